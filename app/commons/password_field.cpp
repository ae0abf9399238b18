/*
 * Extends TextField with a trailing eye action that switches between hidden and shown text. While
 * the text is hidden, the line edit's context menu is replaced with one offering only Paste and
 * Select All, so the hidden text cannot be copied or cut from it.
 */
#include "app/commons/password_field.h"

#include "app/commons/icons.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

PasswordField::PasswordField(const QString& label, QWidget* parent)
    : TextField(label, parent)
    , m_toggle(new QAction(this)) {
    lineEdit()->addAction(m_toggle, QLineEdit::TrailingPosition);
    // Each trigger flips the state through setObscured, which also updates the icon and texts.
    connect(m_toggle, &QAction::triggered, this, [this] { setObscured(!m_obscured); });
    lineEdit()->setContextMenuPolicy(Qt::DefaultContextMenu);
    lineEdit()->installEventFilter(this);
    restyle(); // the base constructor could not reach this class's style yet
    // The field starts with its text hidden.
    setObscured(true);
}

void PasswordField::setObscured(bool obscured) {
    m_obscured = obscured;
    lineEdit()->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // Password mode sets these hints itself; the shown text keeps them, so no input method learns
    // or completes a passphrase either way.
    lineEdit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
    updateToggle();
}

void PasswordField::updateToggle() {
    // The icon shows what a click will do: the eye while the text is hidden, the crossed-out eye
    // while it is shown.
    m_toggle->setIcon(icon(m_obscured ? QStringLiteral("eye") : QStringLiteral("eye-off")));
    m_toggle->setText(m_obscured ? tr("Show passphrase") : tr("Hide passphrase"));
    m_toggle->setToolTip(m_toggle->text());
}

QString PasswordField::extraStyle() const {
    // "•" rather than the style's own dot.
    return QStringLiteral("lineedit-password-character: 8226;");
}

QMenu* PasswordField::createEditMenu() {
    if (!m_obscured)
        return lineEdit()->createStandardContextMenu();
    auto* menu = new QMenu(lineEdit());
    QLineEdit* edit = lineEdit();
    QAction* paste = menu->addAction(tr("&Paste") + QLatin1Char('\t') +
                                     QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText));
    // Paste is enabled only when the field is editable and the clipboard holds text.
    paste->setEnabled(!edit->isReadOnly() && !QGuiApplication::clipboard()->text().isEmpty());
    connect(paste, &QAction::triggered, edit, &QLineEdit::paste);
    menu->addSeparator();
    QAction* selectAll = menu->addAction(tr("Select All") + QLatin1Char('\t') +
                                         QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    // Select All is disabled on an empty field.
    selectAll->setEnabled(!edit->text().isEmpty());
    connect(selectAll, &QAction::triggered, edit, &QLineEdit::selectAll);
    return menu;
}

bool PasswordField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // The menu is parented to the line edit and deletes itself once closed. popup() does not
        // block, and returning true keeps the line edit from opening its own menu.
        QPointer<QMenu> menu = createEditMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(menuEvent->globalPos());
        return true;
    }
    // Every other event goes on to TextField's filter.
    return TextField::eventFilter(watched, event);
}
