// Fills a user's vault on the configured server with entries, so that the screenshots and demos
// show a realistic list. Not installed; the passphrase comes on standard input, never as an
// argument, so it shows in no process list.
//
//   echo PASSPHRASE | bk_seed_vault USER "Label|tags" ...
#include "app/core/brindlekeep_app.h"
#include "core/error.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

QCoro::Task<void> seed(QString user, QString passphrase, QStringList specs) {
    auto& app = BrindlekeepApp::instance();
    co_await app.openDatabaseFromServer(user, passphrase);
    BrindlekeepDatabase database = *app.database.value();
    for (const QString& spec : specs) {
        VersionedEntry entry = database.addEntry();
        entry.addNewVersion(Entry(BrindlekeepApp::generatePassphrase(), spec.section(QLatin1Char('|'), 0, 0),
                                  spec.section(QLatin1Char('|'), 1)));
    }
    co_await app.saveDatabase();
}

QCoro::Task<void> initAndSeed(QString storeDirectory, QString user, QString passphrase, QStringList specs) {
    co_await BrindlekeepApp::instance().init(InitOptions{storeDirectory, 1});
    co_await seed(std::move(user), std::move(passphrase), std::move(specs));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs("usage: echo PASSPHRASE | bk_seed_vault USER \"Label|tags\" ...\n", stderr);
        return 2;
    }
    QString passphrase = QTextStream(stdin).readLine();
    // The seeder's own local copy and key cache are of no use to anyone.
    QTemporaryDir store;
    int code = 1;
    bool done = false;
    initAndSeed(store.path(), args.at(0), passphrase, args.mid(1))
        .then(
            [&] {
                code = 0;
                done = true;
                QCoreApplication::exit(0);
            },
            [&](const std::exception& e) {
                QTextStream(stderr) << failureText(e) << Qt::endl;
                done = true;
                QCoreApplication::exit(1);
            });
    if (!done)
        application.exec();
    BrindlekeepApp::instance().flushPendingWrites();
    return code;
}
