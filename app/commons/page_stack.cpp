/*
 * pushPage routes the page's closed() signal, found by name at run time, and the page's
 * destruction through a PageClosedRelay on the coroutine frame. It then awaits the relay's typed
 * closed signal. Afterwards it shows the page below again, takes the page off the stack if both
 * still exist, deletes the page later and gives the focus back to the widget that had it.
 */
#include "app/commons/page_stack.h"

#include "app/commons/await_signal.h"

#include <QApplication>
#include <QMetaMethod>
#include <QPointer>

#include <memory>

PageStack::PageStack(QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("pageStack"));
}

QCoro::Task<void> PageStack::pushPage(QWidget* page) {
    const QMetaObject* meta = page->metaObject();
    // A lookup by signature, so any page class with a parameterless closed() signal qualifies.
    const int signalIndex = meta->indexOfSignal("closed()");
    if (signalIndex < 0) {
        qWarning("PageStack: a %s has no closed() signal and cannot be awaited", meta->className());
        page->deleteLater();
        co_return;
    }
    // The relay lives on the coroutine frame, so its connections end when the task ends.
    PageClosedRelay relay;
    QObject::connect(page, meta->method(signalIndex), &relay,
                     relay.metaObject()->method(relay.metaObject()->indexOfSlot("pageClosed()")));
    QObject::connect(page, &QObject::destroyed, &relay, &PageClosedRelay::pageClosed);

    QPointer<QWidget> below = currentWidget();
    QPointer<QWidget> belowFocus = QApplication::focusWidget();
    QPointer<QWidget> guard(page);
    QPointer<PageStack> self(this);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);

    // Closed, or destroyed (as when the stack goes away with the page on it).
    co_await bk::awaitSignal(&relay, &PageClosedRelay::closed);
    // The page is removed only when this stack still exists and still holds the page.
    if (guard && self && self->indexOf(guard) >= 0) {
        if (below)
            self->setCurrentWidget(below);
        self->removeWidget(guard);
    }
    // The page is deleted later even if it had already left the stack.
    if (guard)
        guard->deleteLater();
    if (belowFocus && belowFocus->isVisible())
        belowFocus->setFocus(Qt::OtherFocusReason);
}
