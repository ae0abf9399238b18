/*
 * Draws the bar at the top of a screen. FittedLabel draws the title on one line, shrinking its
 * font until the text fits. HeaderBar lays out an optional leading button, the title, a row of
 * action buttons and an optional menu button on a rectangle filled with its own bar colour. Every
 * colour change goes through retint(), which rewrites the palette, the buttons' style sheet and
 * each button's icon from the untinted icon stored on it. For that reason every button must come
 * from makeButton.
 */
#include "app/commons/header_bar.h"

#include "app/commons/icons.h"
#include "app/commons/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kBarHeight = 56;
constexpr int kButtonSide = 40;
constexpr qreal kTitlePointSize = 15.0;
// The floor for shrinking; a title that still does not fit at this size is elided in paintEvent
// instead.
constexpr qreal kSmallestPointSize = 4.0;

// The untinted icon is kept on the button so that a change of title colour can repaint it.
constexpr auto kSourceIconProperty = "bkSourceIcon";

} // namespace

FittedLabel::FittedLabel(QWidget* parent)
    : QWidget(parent) {
    QFont f = font();
    f.setPointSizeF(kTitlePointSize);
    f.setWeight(QFont::Medium);
    setFont(f);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// An equal text returns early, sparing a relayout and a repaint.
void FittedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // sizeHint depends on the text's width, so the layout has to be told that it changed.
    updateGeometry();
    update();
}

void FittedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

qreal FittedLabel::fittedPointSize() const {
    // At least 1 so that the scaling below always has a positive width to work with, even before
    // the label is laid out.
    const qreal available = std::max(1, width());
    QFont f = font();
    qreal size = f.pointSizeF();
    qreal advance = QFontMetricsF(f).horizontalAdvance(m_text);
    // Example: at 15 points an advance of 300 pixels in a width of 200 gives a first guess of 15 ×
    // 200 / 300 = 10 points. The loop then measures at 10 points and, while the text is still too
    // wide, shrinks by 3% a step (9.7, 9.41 and so on). It stops after at most 20 steps or at the
    // 4-point floor.
    if (advance <= available)
        return size;
    // Text does not scale exactly with the point size (hinting), so the first guess is refined.
    size = std::max(kSmallestPointSize, size * available / advance);
    for (int step = 0; step < 20 && size > kSmallestPointSize; ++step) {
        f.setPointSizeF(size);
        if (QFontMetricsF(f).horizontalAdvance(m_text) <= available)
            break;
        size = std::max(kSmallestPointSize, size * 0.97);
    }
    return size;
}

QSize FittedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // The hint asks for the full-size text, but minimumSizeHint has width 0, so the layout may
    // squeeze the label and rely on the fitting to make the text smaller.
    return QSize(metrics.horizontalAdvance(m_text), metrics.height());
}

QSize FittedLabel::minimumSizeHint() const {
    return QSize(0, QFontMetrics(font()).height());
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont f = font();
    f.setPointSizeF(fittedPointSize());
    painter.setFont(f);
    // Its own colour rather than the palette's: the bar's style sheet repolishes its children.
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    // Below the smallest size the text would be unreadable anyway; then it is elided instead.
    const QString shown = QFontMetrics(f).elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

HeaderBar::HeaderBar(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_actionsLayout(new QHBoxLayout())
    , m_title(new FittedLabel(this))
    , m_barColor(theme::primary())
    , m_titleColor(theme::onPrimary()) {
    setObjectName(QStringLiteral("headerBar"));
    // paintEvent fills the whole rectangle with the bar colour, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout->setContentsMargins(8, 0, 8, 0);
    m_layout->setSpacing(4);
    m_title->setObjectName(QStringLiteral("headerTitle"));
    // This spacing sits between the 8-pixel margin and the title. A leading button is inserted at
    // index 0, before it.
    m_layout->addSpacing(8);
    // Stretch 1 gives the title all spare width, which pushes the actions and the menu button to
    // the trailing end.
    m_layout->addWidget(m_title, 1);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(4);
    m_layout->addLayout(m_actionsLayout);
    // Applies the default colours to the palette, style sheet and title before any button exists.
    retint();
}

void HeaderBar::setTitle(const QString& title) {
    m_title->setText(title);
}

QString HeaderBar::title() const {
    return m_title->text();
}

void HeaderBar::setTitleColor(const QColor& color) {
    // An invalid colour resets to the theme default rather than leaving the title uncoloured.
    m_titleColor = color.isValid() ? color : theme::onPrimary();
    retint();
}

void HeaderBar::setBarColor(const QColor& color) {
    m_barColor = color.isValid() ? color : theme::primary();
    retint();
    // The bar colour is used only by paintEvent, so this setter must request a repaint itself.
    update();
}

QToolButton* HeaderBar::makeButton(const QIcon& icon, const QString& toolTip) {
    auto* button = new QToolButton(this);
    // Only the untinted source is stored here; the visible icon is set by retint(), which every
    // caller of makeButton runs after adding the button.
    button->setProperty(kSourceIconProperty, icon);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setIconSize(QSize(24, 24));
    // Reachable with Tab like any other control, but a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* HeaderBar::setLeadingButton(const QIcon& icon, const QString& toolTip) {
    // Any existing button is deleted before the icon is checked, so a null icon only removes it. A
    // button already deleted elsewhere is null in the QPointer and is skipped.
    if (m_leading) {
        m_layout->removeWidget(m_leading);
        delete m_leading;
    }
    if (icon.isNull())
        return nullptr;
    m_leading = makeButton(icon, toolTip);
    m_leading->setObjectName(QStringLiteral("headerLeadingButton"));
    m_layout->insertWidget(0, m_leading);
    retint();
    return m_leading;
}

QToolButton* HeaderBar::addAction(const QIcon& icon, const QString& toolTip) {
    auto* button = makeButton(icon, toolTip);
    // The actions sit in their own nested layout after the title. The menu button is added to the
    // outer layout after that layout, so it stays last.
    m_actionsLayout->addWidget(button);
    m_actions.append(button);
    retint();
    return button;
}

void HeaderBar::clearActions() {
    // Entries are QPointers, so buttons deleted elsewhere are null here and are neither removed
    // nor deleted twice.
    for (const auto& button : std::as_const(m_actions)) {
        if (button) {
            m_actionsLayout->removeWidget(button);
            delete button;
        }
    }
    m_actions.clear();
}

QList<QToolButton*> HeaderBar::actionButtons() const {
    QList<QToolButton*> result;
    for (const auto& button : m_actions)
        if (button)
            result.append(button);
    return result;
}

QToolButton* HeaderBar::setMenu(QMenu* menu) {
    if (m_menuButton) {
        m_layout->removeWidget(m_menuButton);
        delete m_menuButton;
    }
    if (!menu)
        return nullptr;
    // Created from the plain icon; retint() below replaces it with the title-coloured version.
    m_menuButton = makeButton(icon(QStringLiteral("menu")), tr("Menu"));
    m_menuButton->setObjectName(QStringLiteral("headerMenuButton"));
    // QToolButton::setMenu does not take ownership, so the menu survives when this button is
    // replaced or removed.
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    // The menu opens under the button and towards the window, not past its trailing edge.
    menu->installEventFilter(this);
    m_layout->addWidget(m_menuButton);
    retint();
    return m_menuButton;
}

bool HeaderBar::eventFilter(QObject* watched, QEvent* event) {
    // On each Show of the menu, its right edge is aligned with the button's right edge and its top
    // with the button's bottom. Example: a 40-pixel button whose bottom-right corner maps to
    // global x 1000 and a 200-pixel menu put the menu's left at 800.
    if (event->type() == QEvent::Show && m_menuButton && watched == m_menuButton->menu()) {
        auto* menu = static_cast<QMenu*>(watched);
        const QPoint corner = m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height()));
        menu->move(corner.x() - menu->width(), corner.y());
    }
    // The event always goes on to the menu; the filter only moves it.
    return QWidget::eventFilter(watched, event);
}

QSize HeaderBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kBarHeight);
}

void HeaderBar::retint() {
    // WindowText and ButtonText take the title colour and Window the bar colour, for children that
    // read the palette.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_titleColor);
    p.setColor(QPalette::ButtonText, m_titleColor);
    p.setColor(QPalette::Window, m_barColor);
    setPalette(p);
    m_title->setColor(m_titleColor);
    // Round buttons that light up in the title colour when hovered, pressed or focused with Tab.
    // The arrow Fusion adds to a button with a menu would crowd the three dots.
    const auto overlay = [this](int alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(m_titleColor.red())
            .arg(m_titleColor.green())
            .arg(m_titleColor.blue())
            .arg(alpha);
    };
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                 "QToolButton:hover { background: %2; }"
                                 "QToolButton:focus { background: %3; }"
                                 "QToolButton:pressed { background: %4; }"
                                 "QToolButton::menu-indicator { image: none; width: 0px; }")
                      .arg(kButtonSide / 2)
                      .arg(overlay(36), overlay(56), overlay(80)));
    // Every live button is recoloured from its stored source icon, so icons never accumulate tints
    // from earlier colours.
    QList<QToolButton*> buttons = actionButtons();
    if (m_leading)
        buttons.append(m_leading);
    if (m_menuButton)
        buttons.append(m_menuButton);
    for (auto* button : buttons)
        button->setIcon(tintedIcon(button->property(kSourceIconProperty).value<QIcon>(), m_titleColor));
}

void HeaderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole bar is one flat fill of the bar colour; the children draw on top of it.
    painter.fillRect(rect(), m_barColor);
}
