/*
 * Draws the waiting card as a fixed square painted as a rounded card, with a spinner above a
 * word-wrapped label. The spinner's timer runs only between its show and hide events, and each
 * tick advances the angle and repaints.
 */
#include "app/commons/progress_card.h"

#include "app/commons/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kFrameMs = 16;
// At 6 degrees every 16 ms, a full turn takes 60 frames, about 0.96 s.
constexpr int kDegreesPerFrame = 6;
} // namespace

void paintCard(QWidget* widget, int radius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the 1 px border on pixel centres, so antialiasing keeps it
    // sharp instead of spreading it over two pixels.
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(theme::surface());
    painter.drawRoundedRect(box, radius, radius);
}

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("spinner"));
    // The size is fixed to the hint, 36 by 36, so no layout can stretch the ring.
    setFixedSize(sizeHint());
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + kDegreesPerFrame) % 360;
        update();
    });
}

bool Spinner::isSpinning() const {
    return m_timer->isActive();
}

void Spinner::showEvent(QShowEvent*) {
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent*) {
    m_timer->stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = 4;
    // Insetting by the pen width keeps the 4 px stroke inside the widget, so a 36 px spinner draws
    // a 28 px ring.
    const QRectF arc = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(theme::fill().darker(105), pen));
    painter.drawEllipse(arc);
    painter.setPen(QPen(theme::primary(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree, counter-clockwise; the arc turns clockwise.
    painter.drawArc(arc, -m_angle * 16, 100 * 16);
}

ProgressCard::ProgressCard(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(new QLabel(text, this)) {
    setObjectName(QStringLiteral("progressCard"));
    setFixedSize(SIDE, SIDE);
    auto* layout = new QVBoxLayout(this);
    // With these margins and this spacing, the 100 px square leaves the label 88 px wide and 100 −
    // 14 − 10 − 36 − 8 = 32 px tall.
    layout->setContentsMargins(6, 14, 6, 10);
    layout->setSpacing(8);
    auto* spinner = new Spinner(this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    setAccessibleName(text);
}

QString ProgressCard::text() const {
    return m_text->text();
}

void ProgressCard::paintEvent(QPaintEvent*) {
    paintCard(this);
}
