// A whole run of use through brindlekeep-cli against brindlekeep-server (create, edit, read, a
// wrong passphrase, change the passphrase, the local copy) must leave no passphrase, key or
// security code in any output, in the store files or in the server's log and database, and the
// files that hold the vault must be readable by their owner only.
#include "app/core/keys.h"
#include "support/private_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <vector>

#if defined(BK_CLI_BINARY) && defined(BK_SERVER_BINARY)

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, and an empty place can never contain a secret. The
// checks after the places are gathered exist to catch this.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only the nine permission bits are kept, so a 0100600 regular file compares equal to 0600. A
// failed stat gives -1, so a missing file fails the mode check instead of passing it.
int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// brindlekeep-server on a free loopback port, its output (the log) in a file.
class Server {
public:
    Server() {
        // Standard output truncates the log file and standard error then appends to the same file,
        // so both streams end up in one log and stderr does not erase what stdout wrote.
        m_process.setStandardOutputFile(logPath());
        m_process.setStandardErrorFile(logPath(), QIODevice::Append);
        m_process.start(QStringLiteral(BK_SERVER_BINARY),
                        {QStringLiteral("--self-signed"), m_dir.filePath(QStringLiteral("tls")),
                         QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                         dataPath()});
        // Listening on port 0 lets the system choose the port, so the only way to learn it is the
        // server's own log line.
        const QRegularExpression listening(QStringLiteral(R"(listening on (https://127\.0\.0\.1:\d+))"));
        // The log is polled every 50 ms for at most 200 tries, about ten seconds. Polling stops
        // early once the process has exited. When no match is found, m_url stays empty, which the
        // test asserts against.
        for (int i = 0; i < 200 && m_url.isEmpty() && m_process.state() != QProcess::NotRunning; ++i) {
            const auto match = listening.match(QString::fromUtf8(log()));
            if (match.hasMatch())
                m_url = match.captured(1);
            else
                QThread::msleep(50);
        }
    }
    ~Server() { stop(); }
    // Returns at once for a process that is not running, so the explicit stop in the test and the
    // later one in the destructor do not clash. Terminate gets ten seconds, then kill gets five
    // more.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString url() const { return m_url; }
    // The certificate is expected at tls/cert.pem inside the directory passed to --self-signed.
    QString caFile() const { return m_dir.filePath(QStringLiteral("tls/cert.pem")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("server.log")); }
    QString dataPath() const { return m_dir.filePath(QStringLiteral("server.sqlite3")); }
    QByteArray log() const { return readFile(logPath()); }

private:
    // Members are destroyed in reverse order, so the process object goes before the temporary
    // directory holding its log, certificate and database is removed.
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_url;
};

struct Outcome {
    QString name;
    // Stays -1 when the process never started, crashed or was killed, so such a run never counts
    // as a success.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The CLI in a home of its own: settings, Documents (the store) and nothing else.
class Cli {
public:
    // A failure to point the home at the server is recorded but does not stop the test, and later
    // runs will then fail their exit-code checks.
    explicit Cli(const Server& server) { EXPECT_TRUE(m_home.pointAt(server.url(), server.caFile())); }

    // Each call starts a fresh process in the same home, so the store and settings carry over from
    // one run to the next.
    Outcome run(const QStringList& arguments, const QString& input) {
        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.start(QStringLiteral(BK_CLI_BINARY), arguments);
        Outcome o;
        o.name = arguments.join(QLatin1Char(' '));
        if (!process.waitForStarted(10000))
            return o;
        process.write(input.toUtf8());
        // Closing stdin after the given lines means a prompt that reads more input gets end of
        // input instead of waiting for the 120-second limit.
        process.closeWriteChannel();
        if (!process.waitForFinished(120000))
            process.kill();
        // The second wait lets a killed process finish, so its output can be read completely.
        process.waitForFinished(5000);
        o.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        o.out = process.readAllStandardOutput();
        o.err = process.readAllStandardError();
        return o;
    }

    QString storeFile() const { return m_home.storeFile(); }
    QString backupFile() const { return m_home.backupFile(); }
    QString settingsPath() const { return m_home.settingsPath(); }

private:
    bktest::PrivateHome m_home;
};

struct Secret {
    QString what; // never the secret itself: a failure message must not print it either
    QByteArray bytes;
};

// Every form in which a key could leak: hex in either case, standard and URL-safe base64, with
// and without padding, and the first half of each (a truncated print is a leak as well).
void addKeyForms(std::vector<Secret>& secrets, const QString& what, const SecureBytes& key) {
    const QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
    const QByteArray forms[] = {
        raw.toHex(),
        raw.toHex().toUpper(),
        raw.toBase64(),
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
    };
    for (const QByteArray& form : forms) {
        secrets.push_back({what, form});
        // For a 32-byte key, the 64 hex characters are also searched as their first 32, and the 44
        // padded base64 characters as their first 22.
        secrets.push_back({what + QStringLiteral(" (first half)"), form.first(form.size() / 2)});
    }
}

// Yields 18 entries per passphrase: the text itself, 8 forms for each of the two keys, and the
// security code.
std::vector<Secret> secretsOf(const QString& name, const QString& passphrase) {
    std::vector<Secret> secrets;
    secrets.push_back({name, passphrase.toUtf8()});
    const SecureBytes bytes = keys::stringToBytes(passphrase);
    // Both stages are derived from the passphrase bytes with different parameters, not one from
    // the other.
    const SecureBytes first = keys::deriveScryptKey(bytes, keys::firstStageParams());
    const SecureBytes second = keys::deriveScryptKey(bytes, keys::secondStageParams());
    addKeyForms(secrets, name + QStringLiteral(": first-stage key"), first);
    addKeyForms(secrets, name + QStringLiteral(": database key"), second);
    secrets.push_back({name + QStringLiteral(": security code"), keys::securityCode(second).toUtf8()});
    return secrets;
}

} // namespace

TEST(Secrets, AWholeRunLeavesNoSecretInOutputsFilesOrLog) {
    Server server;
    ASSERT_FALSE(server.url().isEmpty()) << "brindlekeep-server did not start:\n" << server.log().toStdString();
    Cli cli(server);

    const QString oldPassphrase = QStringLiteral("Old passphrase \u00fc 7Qx!");
    const QString newPassphrase = QStringLiteral("New passphrase \u00f8 3Kz?");
    const QString wrongPassphrase = QStringLiteral("Wrong passphrase 9Lm#");
    const QString user = QStringLiteral("secret keeper");
    // The user name contains a space, and it stays one argument because QProcess passes the list
    // without a shell.
    const QStringList as = {QStringLiteral("--user"), user};

    std::vector<Outcome> runs;
    // A run passes when exit code zero matches the expected success. On a mismatch, its stderr is
    // printed.
    auto run = [&](const QStringList& arguments, const QString& input, bool succeeds) {
        runs.push_back(cli.run(as + arguments, input));
        EXPECT_EQ(runs.back().exitCode == 0, succeeds) << runs.back().name.toStdString() << "\n"
                                                       << runs.back().err.toStdString();
    };
    run({"add", "--label", "Mail", "--tags", "work"}, oldPassphrase + "\nfirst content\n", true);
    run({"add", "--label", "Bank", "--generate"}, oldPassphrase + "\n", true);
    // The content has no trailing newline, so it ends at end of input.
    run({"edit", "0", "--content-stdin"}, oldPassphrase + "\nsecond content", true);
    run({"list"}, oldPassphrase + "\n", true);
    run({"show", "0"}, oldPassphrase + "\n", true);
    // The wrong passphrase must be refused, and its derived keys are searched for below as well.
    run({"list"}, wrongPassphrase + "\n", false);
    // passwd reads the old passphrase, then the new one twice.
    run({"passwd"}, oldPassphrase + "\n" + newPassphrase + "\n" + newPassphrase + "\n", true);
    run({"show", "1"}, newPassphrase + "\n", true);
    run({"--local", "list"}, newPassphrase + "\n", true);
    // After passwd, the local copy must refuse the old passphrase.
    run({"--local", "list"}, oldPassphrase + "\n", false);
    server.stop(); // its log is complete once it has stopped

    std::vector<Secret> secrets;
    for (const auto& [name, passphrase] : {std::pair{QStringLiteral("old passphrase"), oldPassphrase},
                                           std::pair{QStringLiteral("new passphrase"), newPassphrase},
                                           std::pair{QStringLiteral("wrong passphrase"), wrongPassphrase}}) {
        const auto more = secretsOf(name, passphrase);
        secrets.insert(secrets.end(), more.begin(), more.end());
    }

    struct Place {
        QString name;
        QByteArray content;
    };
    std::vector<Place> places;
    for (const Outcome& o : runs) {
        places.push_back({QStringLiteral("stdout of ") + o.name, o.out});
        places.push_back({QStringLiteral("stderr of ") + o.name, o.err});
    }
    places.push_back({QStringLiteral("store file"), readFile(cli.storeFile())});
    places.push_back({QStringLiteral("backup file"), readFile(cli.backupFile())});
    places.push_back({QStringLiteral("settings file"), readFile(cli.settingsPath())});
    places.push_back({QStringLiteral("server log"), server.log()});
    // The write-ahead log file is added because recent SQLite writes can still sit there rather
    // than in the main file.
    places.push_back({QStringLiteral("server database"),
                      readFile(server.dataPath()) + readFile(server.dataPath() + QStringLiteral("-wal"))});

    // The places are what they should be: a search of empty or wrong files would find nothing too.
    EXPECT_TRUE(places[places.size() - 5].content.contains("secret keeper_database"));
    // The indices depend on the push order above: size-5 is the store file and size-4 the backup
    // file.
    EXPECT_TRUE(places[places.size() - 4].content.contains("secret keeper_database"));
    // A PUT in the log shows that requests were logged, so the log search covers real traffic.
    EXPECT_TRUE(server.log().contains("PUT")) << server.log().toStdString();
    // runs[4] is "show 0", after the edit replaced entry 0's content.
    EXPECT_TRUE(runs[4].out.contains("second content"));

    // Every place is checked against all 54 secrets, and a failure names only the place and the
    // secret's description.
    for (const Place& place : places)
        for (const Secret& secret : secrets)
            EXPECT_FALSE(place.content.contains(secret.bytes))
                << place.name.toStdString() << " holds the " << secret.what.toStdString();

    // A missing file yields -1 from modeOf and so fails here as well.
    for (const QString& path : {cli.storeFile(), cli.backupFile(), server.dataPath()})
        EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
}

#endif
