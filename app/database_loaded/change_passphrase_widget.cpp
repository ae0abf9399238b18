#include "app/database_loaded/change_passphrase_widget.h"

#include "app/commons/password_field.h"
#include "app/commons/progress_dialog.h"
#include "app/core/brindlekeep_app.h"

#include <QHBoxLayout>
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

    m_changeButton = new QPushButton(QStringLiteral("Change"), this);
    m_changeButton->setObjectName(QStringLiteral("changeButton"));
    m_changeButton->setAutoDefault(false);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFlat(true);
    m_cancelButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_changeButton);
    buttons->addWidget(m_cancelButton);

    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->addWidget(_oldPassphraseField);
    column->addWidget(_newPassphraseField);
    column->addWidget(_confirmPassphraseField);
    column->addSpacing(8);
    column->addLayout(buttons);

    // Only the two new fields decide the enabling and the amber fill; the old one plays no part.
    connect(_newPassphraseField, &PasswordField::textChanged, this, &ChangePassphraseWidget::redraw);
    connect(_confirmPassphraseField, &PasswordField::textChanged, this, &ChangePassphraseWidget::redraw);
    connect(m_changeButton, &QPushButton::clicked, this, &ChangePassphraseWidget::_changePassphrase);
    connect(m_cancelButton, &QPushButton::clicked, this, &ChangePassphraseWidget::_cancelChange);
    redraw();
}

bool ChangePassphraseWidget::_isNewPassphraseValid() const {
    // Character for character: a trailing blank on one side only makes them differ.
    return _newPassphraseField->text() == _confirmPassphraseField->text();
}

void ChangePassphraseWidget::redraw() {
    const bool valid = _isNewPassphraseValid();
    _confirmPassphraseField->setFillColor(valid ? QColor() : AMBER);
    m_changeButton->setEnabled(!m_changing && valid && !_newPassphraseField->text().isEmpty());
}

void ChangePassphraseWidget::_changePassphrase() {
    if (m_changing)
        return;
    QPointer<ChangePassphraseWidget> self(this);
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
    m_changing = true;
    redraw();
    QCoro::Task<bool> change = BrindlekeepApp::instance().changePassphrase(_newPassphraseField->text(),
                                                                           _oldPassphraseField->text(), _userField);
    const std::optional<bool> result = co_await showProgressDialog(this, std::move(change));
    if (!self)
        co_return;
    m_changing = false;
    redraw();
    if (result == true)
        emit closeRequested();
}

void ChangePassphraseWidget::_cancelChange() {
    emit closeRequested();
}
