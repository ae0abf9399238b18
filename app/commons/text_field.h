#pragma once
// A filled, outlined one-line text input with its label above it. The login form, the search
// input and the passphrase fields share this look.
#include <QColor>
#include <QWidget>

class QLabel;
class QLineEdit;

class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& label, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString label() const;
    QLineEdit* lineEdit() const { return m_edit; }
    QLabel* labelWidget() const { return m_label; }

    // The colour inside the input; an invalid colour restores the theme's fill.
    void setFillColor(const QColor& color);
    QColor fillColor() const { return m_fill; }

signals:
    void textChanged(const QString& text);

protected:
    // Subclasses add to the input's style sheet (the password character, for one).
    virtual QString extraStyle() const { return QString(); }
    void restyle();

private:
    QLabel* m_label;
    QLineEdit* m_edit;
    QColor m_fill;
};
