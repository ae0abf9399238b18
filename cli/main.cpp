// brindlekeep-cli: the vault from a terminal. Exit status 0 on success, 1 on failure (with the
// failure's text on standard error), 2 on wrong usage (with a usage line).
#include "app/core/brindlekeep_app.h"
#include "app/core/local_store.h"
#include "app/core/server_client.h"
#include "cli/arguments.h"
#include "cli/interrupts.h"
#include "cli/vault_commands.h"
#include "core/error.h"
#include "core/secure_bytes.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Writes everything or says why not. A reader that went away (EPIPE) is no reason for a message.
bool writeAll(int fd, const QByteArray& bytes, QString* error) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error && errno != EPIPE)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void printError(const QString& text) {
    writeAll(STDERR_FILENO, (text + QLatin1Char('\n')).toUtf8(), nullptr);
}

void printUsageError(const QString& message, const QString& usage) {
    printError(QStringLiteral("brindlekeep-cli: ") + message + QLatin1Char('\n') + usage +
               QStringLiteral("\nTry \"brindlekeep-cli --help\"."));
}

} // namespace

int main(int argc, char** argv) {
    serverclient::prepareTlsForProcess();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // A wrong command line is refused before anything starts.
    const cli::ParseResult parsed = cli::parseArguments(arguments);
    if (parsed.kind == cli::ParseResult::Kind::Help) {
        QString error;
        if (!writeAll(STDOUT_FILENO, parsed.text.toUtf8(), &error) && !error.isEmpty())
            printError(QStringLiteral("Could not write to standard output: ") + error);
        return 0;
    }
    if (parsed.kind == cli::ParseResult::Kind::UsageError) {
        printUsageError(parsed.text, parsed.usage);
        return EXIT_USAGE;
    }

    cli::interrupts::install();
    QCoreApplication application(argc, argv);

    std::optional<QSocketNotifier> wakeUp;
    if (cli::interrupts::wakeUpDescriptor() >= 0) {
        wakeUp.emplace(cli::interrupts::wakeUpDescriptor(), QSocketNotifier::Read);
        QObject::connect(&*wakeUp, &QSocketNotifier::activated, &application, [] { QCoreApplication::exit(); });
    }

    int status = EXIT_FAILED;
    QByteArray output;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            output = co_await cli::runCommand(parsed.invocation);
            status = 0;
        } catch (const cli::UsageFailure& failure) {
            printUsageError(failure.text(), cli::usageOf(parsed.invocation.command));
            status = EXIT_USAGE;
        } catch (const std::exception& failure) {
            if (!cli::interrupts::pendingSignal())
                printError(failureText(failure));
            status = EXIT_FAILED;
        } catch (...) {
            printError(QStringLiteral("Exception: unknown failure"));
            status = EXIT_FAILED;
        }
        QCoreApplication::exit(status);
    };
    std::optional<QCoro::Task<void>> running;
    // Started from inside the loop, so that an exit requested at once is not lost.
    QTimer::singleShot(0, &application, [&] { running.emplace(run()); });
    application.exec();

    BrindlekeepApp& app = BrindlekeepApp::instance();
    if (const int signal = cli::interrupts::pendingSignal()) {
        // Whatever was going on is dropped; only what the store still holds back is written.
        app.flushPendingWrites();
        cli::interrupts::endBySignal(signal);
    }

    QString writeError;
    if (!writeAll(STDOUT_FILENO, output, &writeError)) {
        if (!writeError.isEmpty())
            printError(QStringLiteral("Could not write to standard output: ") + writeError);
        status = EXIT_FAILED;
    }
    wipeBytes(output);
    app.closeDatabase();
    app.flushPendingWrites();
    // The store keeps a failed rewrite to itself; a command whose change never reached the disk
    // (an erase, a new local copy) must not end as a success.
    if (app.storage && app.storage->lastRewriteFailed()) {
        printError(QStringLiteral("The local store file %1 could not be written; this command's local "
                                  "changes are lost")
                       .arg(app.storage->filePath()));
        status = EXIT_FAILED;
    }
    return status;
}
