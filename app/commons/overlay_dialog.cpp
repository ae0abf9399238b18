/*
 * Runs the modal overlay inside its window. A file-wide list of open dialogs, oldest first, is
 * joined in showEvent and left in done() or the destructor. While open, each dialog filters the
 * events of the whole application, so the newest one can swallow shortcuts aimed at widgets
 * outside it. It also watches its host window's resizes to keep covering it. run() is the
 * awaitable entry point: it shows the dialog, waits for finished() or destruction, reads the
 * result and deletes the dialog later.
 */
#include "app/commons/overlay_dialog.h"

#include "app/commons/await_signal.h"
#include "app/commons/progress_card.h"
#include "app/commons/theme.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QShortcutEvent>

#include <algorithm>

namespace {

QList<QPointer<OverlayDialog>>& openList() {
    // QPointers, so a destroyed dialog turns null in the list; openDialogs skips such entries.
    static QList<QPointer<OverlayDialog>> list;
    return list;
}

// True when the widget is the ancestor itself or any descendant of it; a null widget gives false.
bool isInside(const QWidget* widget, const QWidget* ancestor) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

} // namespace

OverlayDialog::OverlayDialog(QWidget* context)
    : QDialog(context ? context->window() : nullptr)
    , m_host(context ? context->window() : nullptr) {
    // A child of the window, not a window: see the header.
    if (m_host)
        setWindowFlags(Qt::Widget);
    // The barrier drawn in paintEvent is translucent, so no opaque system background may be
    // painted under it.
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("overlayDialog"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    if (m_host) {
        m_host->installEventFilter(this);
        coverHost();
    }
    // Hidden explicitly, so that the child appears only when it is shown and not along with its
    // window.
    hide();
}

OverlayDialog::~OverlayDialog() {
    // Removes a dialog that is destroyed without ever reaching done().
    openList().removeAll(this);
}

void OverlayDialog::setContent(QWidget* content) {
    auto* grid = static_cast<QGridLayout*>(layout());
    if (m_content) {
        grid->removeWidget(m_content);
        // deleteLater rather than delete, so replacing the content from inside one of its own
        // handlers does not destroy the object whose code is running.
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        grid->addWidget(content, 0, 0, Qt::AlignCenter);
        content->show();
    }
}

void OverlayDialog::coverHost() {
    if (m_host)
        setGeometry(m_host->rect());
}

QList<OverlayDialog*> OverlayDialog::openDialogs() {
    QList<OverlayDialog*> result;
    for (const auto& dialog : std::as_const(openList()))
        if (dialog)
            result.append(dialog);
    return result;
}

void OverlayDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A repeated show of the same dialog neither records the focus again nor installs the
    // application filter twice.
    if (!openList().contains(this)) {
        m_previousFocus = QApplication::focusWidget();
        openList().append(this);
        qApp->installEventFilter(this);
    }
    // Covers the host and moves above any sibling widgets that were added after the dialog.
    coverHost();
    raise();
    // The content's chosen control (its focus proxy), or else its first one, takes the focus so
    // that Tab, Enter and Esc work at once.
    if (m_content && m_content->focusProxy())
        m_content->setFocus(Qt::PopupFocusReason);
    else
        focusNextPrevChild(true);
}

void OverlayDialog::done(int result) {
    // Makes done() run once: a second accept or reject is ignored, and a finished dialog stays
    // finished.
    if (m_finished)
        return;
    m_finished = true;
    openList().removeAll(this);
    qApp->removeEventFilter(this);
    QDialog::done(result);
    // Focus returns to the earlier widget only if it still exists and is visible.
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::barrier());
}

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The press is accepted so that it never reaches the window beneath. Only a press outside the
    // content's rectangle, with the barrier dismissible, rejects.
    const bool onContent = m_content && m_content->geometry().contains(event->position().toPoint());
    if (!onContent && m_dismissible)
        reject();
}

// A QShortcut belongs to the dialog when its parent widget is inside it; a QAction belongs when
// any of its associated widgets is inside it.
bool OverlayDialog::ownsShortcut(QObject* receiver) const {
    if (auto* shortcut = qobject_cast<QShortcut*>(receiver))
        return isInside(qobject_cast<QWidget*>(shortcut->parent()), this);
    if (auto* action = qobject_cast<QAction*>(receiver)) {
        const auto owners = action->associatedObjects();
        return std::any_of(owners.begin(), owners.end(),
                           [this](QObject* owner) { return isInside(qobject_cast<QWidget*>(owner), this); });
    }
    return false;
}

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        coverHost();
        // Returning false lets the host handle its own resize normally.
        return false;
    }
    // Only the newest open dialog guards the shortcuts; the ones beneath it are covered too.
    if (event->type() == QEvent::Shortcut && !m_finished && openDialogs().value(openDialogs().size() - 1) == this) {
        if (!ownsShortcut(watched)) {
            // The screen beneath may bind Esc itself (a back action); here Esc belongs to the dialog.
            if (static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape))
                reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool OverlayDialog::focusNextPrevChild(bool next) {
    // Tab cycles through the dialog's own controls and never reaches the screen beneath.
    QList<QWidget*> chain;
    // Walks the focus chain once around, from the dialog back to itself. It keeps visible, enabled
    // widgets inside the dialog that accept Tab and do not forward their focus to a proxy.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isInside(w, this) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            chain.append(w);
    }
    if (chain.isEmpty()) {
        // Nothing to move to: the dialog keeps the focus rather than handing it to the window.
        if (!isInside(QApplication::focusWidget(), this))
            setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype target = 0;
    // With no control focused, the move goes to the first or last control. Otherwise it wraps
    // around: with three controls, next from index 2 gives (2 + 1) % 3 = 0, and previous from 0
    // gives (0 + 2) % 3 = 2.
    if (at < 0)
        target = next ? 0 : chain.size() - 1;
    else
        target = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QCoro::Task<int> OverlayDialog::run(OverlayDialog* dialog) {
    // The dialog may be destroyed while the coroutine waits; the QPointer shows that, and
    // awaitSignal also ends on destruction.
    QPointer<OverlayDialog> guard(dialog);
    dialog->show();
    // If the dialog was already closed while being shown, finished() has already been emitted, and
    // waiting for it would never end.
    if (!dialog->isFinished())
        co_await bk::awaitSignal(dialog, &QDialog::finished);
    if (!guard)
        co_return QDialog::Rejected;
    const int result = guard->result();
    // Deleted later, not at once, because run() may resume while the dialog is still in use.
    guard->deleteLater();
    co_return result;
}

CardFrame::CardFrame(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("cardFrame"));
}

void CardFrame::paintEvent(QPaintEvent*) {
    paintCard(this);
}
