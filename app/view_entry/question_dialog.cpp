/*
 * Builds the card of a confirmation question and turns how it was closed into a three-way answer.
 * The constructor lays out the title, the wrapped text and two colored buttons on a card handed to
 * the overlay. Cancel ends with the Cancelled code and the confirming button accepts. ask() awaits
 * the overlay's run and maps those codes to true, false or nothing.
 */
#include "app/view_entry/question_dialog.h"

#include "app/commons/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each button gets its own background, a darker shade of it on hover (darker(115)) and a 2px focus
// ring in the theme's text color. The padding drops from 16px to 14px on focus so the border does
// not make the button wider.
QPushButton* coloredButton(const QString& text, const QColor& background, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                         " border-radius: 4px; padding: 0px 16px; font-weight: 600; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:focus { border: 2px solid %3; padding: 0px 14px; }")
                              .arg(background.name(), background.darker(115).name(), theme::textPrimary().name()));
    return button;
}

} // namespace

QuestionDialog::QuestionDialog(QWidget* context, const QString& title, const QString& text, const QString& confirmText)
    : OverlayDialog(context) {
    auto* card = new CardFrame();
    card->setMinimumWidth(300);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("questionTitle"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    auto* body = new QLabel(text, card);
    body->setObjectName(QStringLiteral("questionText"));
    body->setWordWrap(true);

    m_cancel = coloredButton(QStringLiteral("Cancel"), CANCEL_GREEN, card);
    m_cancel->setObjectName(QStringLiteral("questionCancel"));
    m_confirm = coloredButton(confirmText, CONFIRM_RED, card);
    m_confirm->setObjectName(QStringLiteral("questionConfirm"));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);

    column->addWidget(heading);
    column->addWidget(body);
    column->addSpacing(8);
    column->addLayout(buttons);
    // The harmless answer has the focus, so a stray Enter keeps what was typed.
    card->setFocusProxy(m_cancel);
    setContent(card);

    // Cancel ends with its own code, apart from the reject that Esc or a click beside the card
    // gives, so ask() can tell the two apart.
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(Cancelled); });
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<std::optional<bool>> QuestionDialog::ask(QuestionDialog* dialog) {
    // Any other code, such as a reject, completes with nothing.
    switch (co_await OverlayDialog::run(dialog)) {
    case QDialog::Accepted:
        co_return true;
    case Cancelled:
        co_return false;
    default:
        co_return std::nullopt;
    }
}
