#include "app/commons/password_field.h"

#include "app/commons/icons.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

namespace {

// Object names Qt gives the actions of a line edit's standard menu.
const QStringList kHiddenAllowed = {QStringLiteral("edit-paste"), QStringLiteral("select-all")};

} // namespace

PasswordField::PasswordField(const QString& label, QWidget* parent)
    : TextField(label, parent)
    , m_toggle(new QAction(this)) {
    lineEdit()->addAction(m_toggle, QLineEdit::TrailingPosition);
    connect(m_toggle, &QAction::triggered, this, [this] { setObscured(!m_obscured); });
    lineEdit()->setContextMenuPolicy(Qt::DefaultContextMenu);
    lineEdit()->installEventFilter(this);
    restyle(); // the base constructor could not reach this class's style yet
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
    m_toggle->setIcon(icon(m_obscured ? QStringLiteral("eye") : QStringLiteral("eye-off")));
    m_toggle->setText(m_obscured ? tr("Show passphrase") : tr("Hide passphrase"));
    m_toggle->setToolTip(m_toggle->text());
}

QString PasswordField::extraStyle() const {
    // "•" rather than the style's own dot.
    return QStringLiteral("lineedit-password-character: 8226;");
}

QMenu* PasswordField::createEditMenu() {
    QMenu* menu = lineEdit()->createStandardContextMenu();
    if (m_obscured) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && !kHiddenAllowed.contains(action->objectName()))
                menu->removeAction(action);
        }
        // Removing actions leaves their separators behind.
        const auto actions = menu->actions();
        for (QAction* action : actions)
            if (action->isSeparator())
                menu->removeAction(action);
    }
    return menu;
}

bool PasswordField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QPointer<QMenu> menu = createEditMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(menuEvent->globalPos());
        return true;
    }
    return TextField::eventFilter(watched, event);
}
