// Writes rounds into a store until it is killed. Each round changes three keys and adds one in a
// single turn, so every complete store file holds one consistent round. After a round is on disk
// its number goes to stdout; the test kills this process at random moments and checks the files.
#include "app/core/local_store.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    LocalStore store(QString::fromLocal8Bit(argv[1]));
    if (!store.start())
        return 1;
    // Large values make each rewrite last long enough for kills to land inside one.
    const QString padding(100'000, QLatin1Char('x'));
    qlonglong round = store.read(QStringLiteral("round")).value_or(QStringLiteral("0")).toLongLong();
    for (;;) {
        ++round;
        const QString tag = QString::number(round);
        store.write(QStringLiteral("round"), tag);
        store.write(QStringLiteral("a"), tag + padding);
        store.write(QStringLiteral("b"), padding + tag);
        store.write(QStringLiteral("r") + tag, tag);
        if (round % 2 == 0) {
            store.flushPendingWrites();
        } else {
            // The path the application takes: the rewrite starts from the event loop.
            QEventLoop loop;
            QObject::connect(&store, &LocalStore::rewriteFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (store.lastRewriteFailed())
            return 3;
        std::printf("%lld\n", round);
        std::fflush(stdout);
    }
}
