#pragma once
// The form that gives the open vault a new passphrase: the old one, the new one twice. It only checks
// that the new passphrase is not empty and was typed the same way twice; whether the old one is right
// is for the change itself to decide.
#include <QColor>
#include <QString>
#include <QWidget>

#include <QCoroTask>

class PasswordField;
class QLabel;
class QPushButton;

class ChangePassphraseWidget : public QWidget {
    Q_OBJECT
public:
    // The confirmation's fill while it differs from the new passphrase.
    static inline const QColor AMBER{0xFF, 0xC1, 0x07};

    explicit ChangePassphraseWidget(QWidget* parent = nullptr);

signals:
    // After a successful change, and on "Cancel": the holder closes the form's dialog.
    void closeRequested();

private:
    bool _isNewPassphraseValid() const;
    void redraw();
    void _changePassphrase();
    QCoro::Task<void> runChange();
    void _cancelChange();

    // The user name of the moment the form was opened; not shown, not editable.
    QString _userField;
    PasswordField* _oldPassphraseField = nullptr;
    PasswordField* _newPassphraseField = nullptr;
    PasswordField* _confirmPassphraseField = nullptr;
    QLabel* m_mismatchHint = nullptr;
    QPushButton* m_changeButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_changing = false;
};
