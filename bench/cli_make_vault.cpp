// Makes the vault that the CLI benchmark lists: N entries for one user, saved once through the
// app's own operations, so that the server holds it and the local store (in the Documents folder
// of $HOME) holds its copy and a warm key cache.
//
//   printf 'PASSPHRASE\n' | bench_cli_make_vault USER ENTRIES
//
// The server is the one the settings name (serverUrl, caCertificates), as for the app.
#include "app/core/brindlekeep_app.h"
#include "core/error.h"
#include "core/model/brindlekeep_database.h"
#include "core/model/entry.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Labels of about 20 characters, tags of 15, content of 60, some of it outside ASCII.
Entry makeVersion(int i) {
    static const char* const WORDS[] = {"mail", "bank", "router", "forum", "büro", "shop", "cloud", "wifi"};
    const QString word = QString::fromUtf8(WORDS[i % 8]);
    const QString label = QStringLiteral("%1 account %2").arg(word).arg(i, 4, 10, QLatin1Char('0'));
    const QString tags = QStringLiteral("%1 personal").arg(QString::fromUtf8(WORDS[(i / 8) % 8]));
    const QString content = QStringLiteral("user%1@example.org / %2-Zq8#pW3xLr9tKvNb2mYc4hJ7")
                                .arg(i)
                                .arg(i * 7919 % 100000, 5, 10, QLatin1Char('0'));
    return Entry(content, label, tags);
}

QCoro::Task<int> makeVault(QString user, int entries, QString passphrase) {
    BrindlekeepApp& app = BrindlekeepApp::instance();
    co_await app.init({.workerCount = 1});
    co_await app.openDatabaseFromServer(user, passphrase);
    BrindlekeepDatabase database = *app.database.value();
    if (!database.allEntries().isEmpty()) {
        std::cerr << "the vault on the server is not empty; use a new user name\n";
        co_return 1;
    }
    for (int i = 0; i < entries; ++i)
        database.addEntry().addNewVersion(makeVersion(i));
    co_await app.saveDatabase();
    co_await app.waitForPendingWrites();
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: printf 'PASSPHRASE\\n' | bench_cli_make_vault USER ENTRIES\n";
        return 2;
    }
    std::string line;
    std::getline(std::cin, line);
    const QString user = QString::fromLocal8Bit(argv[1]);
    const int entries = std::stoi(argv[2]);
    const QString passphrase = QString::fromStdString(line);

    int status = 1;
    std::optional<QCoro::Task<void>> running;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            status = co_await makeVault(user, entries, passphrase);
        } catch (const std::exception& e) {
            std::cerr << failureText(e).toStdString() << "\n";
        }
        QCoreApplication::exit(status);
    };
    QTimer::singleShot(0, &application, [&] { running.emplace(run()); });
    application.exec();
    BrindlekeepApp::instance().flushPendingWrites();
    return status;
}
