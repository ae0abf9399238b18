#pragma once
// The passphrase input: hidden as "•" until the eye at its end shows it. Each field keeps its
// own flag. While hidden its edit menu offers only paste and select-all, so a passphrase cannot
// be copied out of a field that does not show it. It never trims and ignores Enter.
#include "app/commons/text_field.h"

class QAction;

class PasswordField : public TextField {
    Q_OBJECT
public:
    explicit PasswordField(const QString& label, QWidget* parent = nullptr);

    bool obscured() const { return m_obscured; }
    void setObscured(bool obscured);
    // The eye at the end of the input; triggering it flips the flag.
    QAction* toggleAction() const { return m_toggle; }
    // The edit menu as it would open now (the caller owns it): while the text is hidden only
    // paste and select-all; while shown the line edit's usual menu.
    QMenu* createEditMenu();

protected:
    QString extraStyle() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateToggle();

    bool m_obscured = true;
    QAction* m_toggle;
};
