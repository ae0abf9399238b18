/*
 * Polls a predicate, pumping Qt events in short slices, until it holds or time runs out.
 */
#include "support/async.h"

#include <QElapsedTimer>
#include <QThread>

namespace bktest {

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) {
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > deadline.count())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace bktest
