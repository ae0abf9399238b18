/*
 * Builds the change-passphrase form and drives its one operation. redraw keeps the Change button,
 * the confirmation's fill and the mismatch hint in step with the two new fields and with
 * m_changing. The Change button starts runChange, which hands the application's changePassphrase
 * task to a progress dialog and emits closeRequested only when that task yields true. m_changing
 * blocks a second start while a change is under way, and it is cleared again once the dialog
 * returns or fails.
 */
#include "app/database_loaded/change_passphrase_widget.h"

#include "app/commons/password_field.h"
#include "app/commons/progress_dialog.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ChangePassphraseWidget::ChangePassphraseWidget(QWidget* parent)
    : QWidget(parent)
    , _userField(BrindlekeepApp::instance().defaultUser()) {
    _oldPassphraseField = new PasswordField(QStringLiteral("Old passphrase"), this);
    _oldPassphraseField->setObjectName(QStringLiteral("oldPassphraseField"));
    _newPassphraseField = new PasswordField(QStringLiteral("New passphrase"), this);
    _newPassphraseField->setObjectName(QStringLiteral("newPassphraseField"));
    _confirmPassphraseField = new PasswordField(QStringLiteral("Confirm new passphrase"), this);
    _confirmPassphraseField->setObjectName(QStringLiteral("confirmPassphraseField"));

    // Says why the field is amber, which the colour alone does not.
    m_mismatchHint = new QLabel(QStringLiteral("Does not match the new passphrase"), this);
    m_mismatchHint->setObjectName(QStringLiteral("mismatchHint"));
    QPalette hintPalette = m_mismatchHint->palette();
    hintPalette.setColor(QPalette::WindowText, theme::textSecondary());
    m_mismatchHint->setPalette(hintPalette);
    // Its line is kept while it is hidden, so the form does not jump at each keystroke.
    QSizePolicy hintPolicy = m_mismatchHint->sizePolicy();
    hintPolicy.setRetainSizeWhenHidden(true);
    m_mismatchHint->setSizePolicy(hintPolicy);

    m_changeButton = new QPushButton(QStringLiteral("Change"), this);
    m_changeButton->setObjectName(QStringLiteral("changeButton"));
    // With auto-default off, Enter in a passphrase field does not press this button when the form
    // sits in a dialog.
    m_changeButton->setAutoDefault(false);
    m_changeButton->setMinimumHeight(36);
    m_changeButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1;"
                       " border-radius: 4px; padding: 0px 16px; font-weight: 600; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:focus { border: 2px solid %1; padding: 0px 15px; }"
                       "QPushButton:disabled { color: %3; border-color: %3; }")
            .arg(theme::primary().name(), theme::fill().name(), theme::outline().name()));
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFlat(true);
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setMinimumHeight(36);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_changeButton);
    buttons->addWidget(m_cancelButton);

    auto* column = new QVBoxLayout(this);
    // The layout makes the form's minimum follow its contents, so the dialog cannot be shrunk far
    // enough to cut off a field.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    setMinimumWidth(320);
    column->addWidget(_oldPassphraseField);
    column->addWidget(_newPassphraseField);
    column->addWidget(_confirmPassphraseField);
    column->addWidget(m_mismatchHint);
    column->addSpacing(8);
    column->addLayout(buttons);

    // Only the two new fields decide the enabling and the amber fill; the old one plays no part.
    connect(_newPassphraseField, &PasswordField::textChanged, this, &ChangePassphraseWidget::redraw);
    connect(_confirmPassphraseField, &PasswordField::textChanged, this, &ChangePassphraseWidget::redraw);
    connect(m_changeButton, &QPushButton::clicked, this, &ChangePassphraseWidget::_changePassphrase);
    connect(m_cancelButton, &QPushButton::clicked, this, &ChangePassphraseWidget::_cancelChange);
    // This sets the starting state: both new fields are empty and so match, which hides the hint,
    // but the button stays disabled because the new passphrase is empty.
    redraw();
}

bool ChangePassphraseWidget::_isNewPassphraseValid() const {
    // Character for character: a trailing blank on one side only makes them differ.
    return _newPassphraseField->text() == _confirmPassphraseField->text();
}

void ChangePassphraseWidget::redraw() {
    const bool valid = _isNewPassphraseValid();
    _confirmPassphraseField->setFillColor(valid ? QColor() : AMBER);
    m_mismatchHint->setVisible(!valid);
    // All three conditions must hold. For example, new "abc" with confirmation "abc" enables the
    // button; confirmation "abd", or a change under way, disables it; and two empty fields match
    // yet still leave it disabled.
    m_changeButton->setEnabled(!m_changing && valid && !_newPassphraseField->text().isEmpty());
}

void ChangePassphraseWidget::_changePassphrase() {
    // A start while a change is already under way is ignored.
    if (m_changing)
        return;
    // A QPointer, because the widget may be destroyed while the task is pending; the error handler
    // must then leave it alone.
    QPointer<ChangePassphraseWidget> self(this);
    // Success needs no handling here, because runChange itself resets the state and emits
    // closeRequested.
    runChange().then([] {},
                     [self](const std::exception&) {
                         // showProgressDialog reports the change's own failure; anything reaching here is a fault of
                         // the dialog itself, and the form stays usable.
                         if (self) {
                             self->m_changing = false;
                             self->redraw();
                         }
                     });
}

QCoro::Task<void> ChangePassphraseWidget::runChange() {
    QPointer<ChangePassphraseWidget> self(this);
    // m_changing is set and the form redrawn before the task starts, so the button stays disabled
    // for the whole change.
    m_changing = true;
    redraw();
    // The arguments are given new passphrase first, then the old one, then the user.
    QCoro::Task<bool> change = BrindlekeepApp::instance().changePassphrase(_newPassphraseField->text(),
                                                                           _oldPassphraseField->text(), _userField);
    // Only an explicit true closes the form; false, or no result from the dialog, leaves the form
    // open for another try.
    const std::optional<bool> result = co_await showProgressDialog(this, std::move(change));
    // The widget may have been deleted during the await, for instance when the vault closed; then
    // no member may be touched.
    if (!self)
        co_return;
    m_changing = false;
    redraw();
    if (result == true)
        emit closeRequested();
}

// Cancel does not stop a change that is under way; it only asks the holder to close.
void ChangePassphraseWidget::_cancelChange() {
    emit closeRequested();
}
