/*
 * Builds the alert card: a warning sign at the top, the failure text as wrapping, selectable plain
 * text, and a round check-mark button whose click is re-emitted as acknowledged(). The card
 * background comes from paintCard, and the widget hands its focus to the button.
 */
#include "app/commons/error_alert.h"

#include "app/commons/icons.h"
#include "app/commons/progress_card.h"
#include "app/commons/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

ErrorAlert::ErrorAlert(const QString& message, QWidget* parent)
    : QWidget(parent)
    , m_message(new QLabel(message, this))
    , m_acknowledge(new QToolButton(this)) {
    setObjectName(QStringLiteral("errorAlert"));
    // The width stays between 280 and 440 pixels and the vertical Maximum policy keeps the card no
    // taller than its size hint, so a long message wraps onto more lines instead of widening the
    // card.
    setMinimumWidth(280);
    setMaximumWidth(440);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 16, 12);
    layout->setSpacing(12);

    auto* sign = new QLabel(this);
    sign->setObjectName(QStringLiteral("warningSign"));
    // The pixmap is rendered at the widget's device pixel ratio so that the 40 by 40 sign stays
    // sharp on high-density screens.
    sign->setPixmap(icon(QStringLiteral("warning"), theme::error()).pixmap(QSize(40, 40), devicePixelRatioF()));
    sign->setAccessibleName(tr("Error"));
    layout->addWidget(sign, 0, Qt::AlignHCenter);

    // Failure texts carry details on their own lines ("Failed to get data from server:\n...");
    // shown as plain text, selectable so that a user can copy them into a report.
    m_message->setObjectName(QStringLiteral("errorMessage"));
    // Plain text, so characters such as "<" in a server's message are shown as they are and never
    // read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(m_message);

    m_acknowledge->setObjectName(QStringLiteral("acknowledgeButton"));
    m_acknowledge->setIcon(icon(QStringLiteral("check"), theme::primary()));
    m_acknowledge->setIconSize(QSize(24, 24));
    m_acknowledge->setFixedSize(40, 40);
    // Hover, focus and pressed backgrounds are all derived from theme::fill(): hover uses it as it
    // is, focus is darker(104) and pressed darker(110).
    m_acknowledge->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:focus { background: %2; }"
                       "QToolButton:pressed { background: %3; }")
            .arg(theme::fill().name(), theme::fill().darker(104).name(), theme::fill().darker(110).name()));
    m_acknowledge->setToolTip(tr("OK"));
    m_acknowledge->setAccessibleName(tr("OK"));
    m_acknowledge->setCursor(Qt::PointingHandCursor);
    connect(m_acknowledge, &QToolButton::clicked, this, &ErrorAlert::acknowledged);
    layout->addWidget(m_acknowledge, 0, Qt::AlignRight);
    // Focusing the alert moves the focus to the button, so a dialog that focuses its content's
    // focus proxy puts the keyboard on the button at once.
    setFocusProxy(m_acknowledge);
}

QString ErrorAlert::message() const {
    return m_message->text();
}

void ErrorAlert::paintEvent(QPaintEvent*) {
    // The same card look as CardFrame, drawn by the shared paintCard.
    paintCard(this);
}
