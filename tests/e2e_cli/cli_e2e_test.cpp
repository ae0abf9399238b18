// Drives the real brindlekeep-cli binary, with its settings and local store in a private home,
// against a real HTTPS server on 127.0.0.1: the in-process test server and, when it is built,
// brindlekeep-server itself. The real key derivation runs in the binary, so each new passphrase
// costs a few tenths of a second.
#include "support/https_test_server.h"
#include "support/private_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "exit " << o.exitCode << "\n--- stdout\n"
              << o.out.toStdString() << "--- stderr\n"
              << o.err.toStdString();
}

// The binary in a home of its own: settings file, Documents folder (the store) and nothing else.
class CliHome {
public:
    CliHome() { EXPECT_TRUE(m_home.isValid()); }

    void pointAt(const QString& serverUrl, const QString& caFile) { ASSERT_TRUE(m_home.pointAt(serverUrl, caFile)); }

    QString documentsDir() const { return m_home.documentsDir(); }
    QString storeFile() const { return m_home.storeFile(); }

    Outcome run(const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.start(QStringLiteral(BK_CLI_BINARY), arguments);
        Outcome outcome;
        if (!process.waitForStarted(10000)) {
            outcome.err = QStringLiteral("did not start: ") + process.errorString();
            return outcome;
        }
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            outcome.err = QStringLiteral("timed out");
            return outcome;
        }
        outcome.crashed = process.exitStatus() != QProcess::NormalExit;
        outcome.exitCode = process.exitCode();
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

private:
    bktest::PrivateHome m_home;
};

// A server the binary talks to; stop() takes it away for the offline part of the journey.
class Backend {
public:
    virtual ~Backend() = default;
    virtual QString baseUrl() const = 0;
    virtual QString caFile() const = 0;
    virtual void stop() = 0;
};

class TestServerBackend : public Backend {
public:
    TestServerBackend() { m_server.emplace(); }
    QString baseUrl() const override { return m_url.isEmpty() ? m_server->baseUrl() : m_url; }
    QString caFile() const override { return bktest::HttpsTestServer::caCertificatesPath(); }
    void stop() override {
        m_url = m_server->baseUrl();
        m_server.reset();
    }

private:
    std::optional<bktest::HttpsTestServer> m_server;
    QString m_url;
};

#ifdef BK_SERVER_BINARY
int freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

class ServerProcessBackend : public Backend {
public:
    ServerProcessBackend() {
        // The port is chosen free just before the start; another process taking it in between
        // makes the start fail, so try a few.
        for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
            m_port = freePort();
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start(QStringLiteral(BK_SERVER_BINARY),
                            {QStringLiteral("--self-signed"), m_dir.filePath(QStringLiteral("tls")),
                             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                             QStringLiteral("--data"), m_dir.filePath(QStringLiteral("server.sqlite"))});
            if (!m_process.waitForStarted(10000))
                continue;
            for (int i = 0; i < 100 && m_process.state() == QProcess::Running; ++i) {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
                if (socket.waitForConnected(100) && QFile::exists(caFile())) {
                    m_ready = true;
                    break;
                }
                QThread::msleep(50);
            }
            if (!m_ready) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    ~ServerProcessBackend() override { stop(); }
    bool ready() const { return m_ready; }
    QString baseUrl() const override { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString caFile() const override { return m_dir.filePath(QStringLiteral("tls/cert.pem")); }
    void stop() override {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
};
#endif

QStringList lines(const QString& text) {
    QStringList result = text.split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

class CliJourney : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string which = GetParam();
        if (which == "test-server") {
            m_backend = std::make_unique<TestServerBackend>();
        } else {
#ifdef BK_SERVER_BINARY
            auto server = std::make_unique<ServerProcessBackend>();
            ASSERT_TRUE(server->ready()) << "brindlekeep-server did not start";
            m_backend = std::move(server);
#else
            GTEST_SKIP() << "brindlekeep-server is not built";
#endif
        }
        m_home.pointAt(m_backend->baseUrl(), m_backend->caFile());
    }

    CliHome m_home;
    std::unique_ptr<Backend> m_backend;
};

// A new user adds three entries, edits one, deletes one, searches, reads an older version and a
// single field, changes the passphrase and reopens with the new one only; then, with the server
// gone, opens the local copy read-only.
TEST_P(CliJourney, FromNewUserToOfflineCopy) {
    const QStringList alice = {QStringLiteral("--user"), QStringLiteral("alice")};

    Outcome o =
        m_home.run(alice + QStringList{"add", "--label", "Mail", "--tags", "work email"}, "pass one\nsecret-1\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(o.out, "0\n");
    // The app's own progress lines, on standard error only.
    EXPECT_TRUE(o.err.contains("Database on server was empty. Creating new database")) << o;
    EXPECT_TRUE(o.err.contains("Second stage key derived in ")) << o;

    // From here on the stored default user is used.
    o = m_home.run({"add", "--label", "Bank", "--tags", "money"}, "pass one\npin 1234\nsecond line\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(o.out, "1\n");
    EXPECT_TRUE(o.err.contains("Second stage key decrypted in ")) << o;

    // A tab in a label would split the list's fields: it shows as a blank there, and as itself in show.
    o = m_home.run({"add", "--label", "Mail\tarchive", "--generate"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(o.out, "2\n");

    o = m_home.run({"edit", "0", "--label", "Mail (work)", "--content-stdin"}, "pass one\nsecret-2");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(o.out, "");

    o = m_home.run({"delete", "1"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;

    // "mail" is in the label and the tags ("email") of entry 0, in the label only of entry 2.
    o = m_home.run({"list", "MAIL"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(lines(o.out), QStringList({"0\tMail (work)", "2\tMail archive"}));
    o = m_home.run({"list"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(lines(o.out), QStringList({"0\tMail (work)", "2\tMail archive"})) << "the deleted entry is gone";

    o = m_home.run({"versions", "0"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    const QStringList versions = lines(o.out);
    ASSERT_EQ(versions.size(), 2) << o;
    const QRegularExpression versionLine(
        QStringLiteral(R"(^(\d)\t[A-Z][a-z]{2} [1-9]\d?, \d{4} \d\d:\d\d:\d\d\t(.*)$)"));
    const auto newest = versionLine.match(versions[0]);
    const auto older = versionLine.match(versions[1]);
    ASSERT_TRUE(newest.hasMatch() && older.hasMatch()) << o;
    EXPECT_EQ(newest.captured(1), "0");
    EXPECT_EQ(newest.captured(2), "Mail (work)");
    EXPECT_EQ(older.captured(1), "1");
    EXPECT_EQ(older.captured(2), "Mail");

    o = m_home.run({"show", "0", "--version", "1"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_TRUE(o.out.startsWith("Label: Mail\nTags: work email\nCreate time: ")) << o;
    EXPECT_TRUE(o.out.endsWith("\nContent: secret-1\n")) << o;

    // One field's text, and the final line break of standard input is not part of the content.
    const struct {
        QStringList arguments;
        QString out;
    } fields[] = {
        {{"show", "0", "--field", "content"}, "secret-2\n"},
        {{"show", "0", "--field", "tags"}, "work email\n"},
        {{"show", "0", "--version", "1", "--field", "label"}, "Mail\n"},
    };
    for (const auto& field : fields) {
        o = m_home.run(field.arguments, "pass one\n");
        EXPECT_EQ(o.exitCode, 0) << o;
        EXPECT_EQ(o.out, field.out) << field.arguments.join(' ').toStdString();
    }
    o = m_home.run({"show", "0", "--field", "time"}, "pass one\n");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\n$)").match(o.out).hasMatch())
        << o;

    // The generated content is a passphrase of its own each time.
    o = m_home.run({"show", "2", "--field", "content"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    const QString generated = o.out.trimmed();
    EXPECT_GE(generated.size(), 8) << o;
    o = m_home.run({"edit", "2", "--generate"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    o = m_home.run({"show", "2"}, "pass one\n");
    EXPECT_TRUE(o.out.startsWith("Label: Mail\tarchive\n")) << o << "what is not given keeps its text";
    EXPECT_FALSE(o.out.contains(generated)) << o;

    o = m_home.run({"show", "1", "--field", "content"}, "pass one\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_EQ(o.err.trimmed().split('\n').last(), "Entry 1 is deleted") << o;

    // Unknown entries.
    for (const QStringList& arguments : {QStringList{"show", "9"}, QStringList{"versions", "9"},
                                         QStringList{"edit", "9", "--label", "x"}, QStringList{"delete", "9"}}) {
        o = m_home.run(arguments, "pass one\n");
        EXPECT_EQ(o.exitCode, 1) << o;
        EXPECT_TRUE(o.err.endsWith("No entry with id 9\n")) << o;
        EXPECT_EQ(o.out, "") << o;
    }
    o = m_home.run({"show", "0", "--version", "5"}, "pass one\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("Entry 0 has no version 5")) << o;

    // The decrypted document, on request only.
    o = m_home.run({"export", "--yes-i-know"}, "pass one\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    const QJsonObject document = QJsonDocument::fromJson(o.out.toUtf8()).object();
    EXPECT_EQ(document.value("counter").toInt(), 3);
    const QJsonArray entries = document.value("entries").toArray();
    ASSERT_EQ(entries.size(), 3) << "a deleted entry stays in the document for 30 days";
    EXPECT_TRUE(entries[1].toObject().contains("deleted_time"));
    // Content of several lines is kept as it was given, less the final line break.
    EXPECT_EQ(entries[1].toObject().value("versions").toArray()[0].toObject().value("content").toString(),
              "pin 1234\nsecond line");

    // A new passphrase: old, new and confirmation.
    o = m_home.run({"passwd"}, "pass one\npass two\npass three\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("The new passphrase and its confirmation differ")) << o;
    o = m_home.run({"passwd"}, "pass one\npass two\npass two\n");
    ASSERT_EQ(o.exitCode, 0) << o;

    o = m_home.run({"list"}, "pass one\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("Failed to get data from server:\n")) << o;
    EXPECT_EQ(o.out, "");
    o = m_home.run({"list"}, "pass two\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(lines(o.out), QStringList({"0\tMail (work)", "2\tMail archive"}));

    // Offline: the local copy opens read-only under the new passphrase and refuses changes.
    m_backend->stop();
    o = m_home.run({"list"}, "pass two\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("Failed to get data from server:\n")) << o;
    o = m_home.run({"--local", "list", "mail"}, "pass two\n");
    ASSERT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(lines(o.out), QStringList({"0\tMail (work)", "2\tMail archive"}));
    o = m_home.run({"--local", "show", "0", "--field", "content"}, "pass two\n");
    EXPECT_EQ(o.out, "secret-2\n") << o;
    o = m_home.run({"--local", "list"}, "pass one\n");
    EXPECT_EQ(o.exitCode, 1) << o << "the old passphrase no longer opens the local copy";
    for (const QStringList& change :
         {QStringList{"--local", "add", "--label", "x"}, QStringList{"--local", "delete", "0"},
          QStringList{"edit", "0", "--local", "--label", "x"}, QStringList{"--local", "passwd"}}) {
        o = m_home.run(change, "pass two\nnew content\n");
        EXPECT_EQ(o.exitCode, 1) << o;
        EXPECT_TRUE(o.err.contains("The local copy opens read-only")) << o;
    }

    // Erasing the local data takes the local copy and the default user with it.
    o = m_home.run({"erase-local", "--yes"});
    ASSERT_EQ(o.exitCode, 0) << o;
    QFile store(m_home.storeFile());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), "{}");
    o = m_home.run({"--local", "list"}, "pass two\n");
    EXPECT_EQ(o.exitCode, 2) << o << "no user name stored any more";
    EXPECT_TRUE(o.err.contains("--user NAME")) << o;
    o = m_home.run({"--user", "alice", "--local", "list"}, "pass two\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("No local copy")) << o;
}

INSTANTIATE_TEST_SUITE_P(Servers, CliJourney, ::testing::Values("test-server", "brindlekeep-server"),
                         [](const auto& info) {
                             return std::string(info.param) == "test-server" ? "TestServer" : "BrindlekeepServer";
                         });

// Wrong command lines are refused with status 2 and a usage line before anything starts; help
// goes to standard output with status 0.
TEST(CliUsage, WrongUsageAndHelp) {
    CliHome home;
    const struct {
        QStringList arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"--bogus", "list"}, 2, "unknown option \"--bogus\""},
        {{"list", "--bogus"}, 2, "unknown option \"--bogus\" for list"},
        {{"show"}, 2, "an entry ID is needed"},
        {{"show", "x1"}, 2, "\"x1\" is not an entry ID"},
        {{"show", "1", "2"}, 2, "one entry ID is needed"},
        {{"show", "1", "--field", "secret"}, 2, "--field needs one of label, tags, content, time"},
        {{"show", "1", "--version", "-1"}, 2, "--version needs a version number"},
        {{"add"}, 2, "add needs --label"},
        {{"add", "--label"}, 2, "--label needs a text"},
        {{"edit", "1", "--generate", "--content-stdin"}, 2, "exclude each other"},
        {{"export"}, 2, "--yes-i-know"},
        {{"erase-local"}, 2, "add --yes"},
        {{"--user"}, 2, "--user needs a user name"},
        {{"generate", "extra"}, 2, "unexpected argument \"extra\""},
        // Known only once the store is open: nobody has logged in yet.
        {{"list"}, 2, "no user name given and none stored yet"},
    };
    for (const auto& c : cases) {
        const Outcome o = home.run(c.arguments, "pass\n");
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(o.exitCode, c.exitCode) << what << "\n" << o;
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.says))) << what << "\n" << o;
        EXPECT_TRUE(o.err.contains("Usage: brindlekeep-cli [--user NAME] [--local] ")) << what << "\n" << o;
        EXPECT_EQ(o.out, "") << what;
    }

    for (const QStringList& help : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"show", "--help"},
                                    QStringList{"--local", "passwd", "-h"}}) {
        const Outcome o = home.run(help);
        EXPECT_EQ(o.exitCode, 0) << o;
        EXPECT_TRUE(o.out.startsWith("Usage: brindlekeep-cli [--user NAME] [--local] ")) << o;
        EXPECT_EQ(o.err, "") << o;
    }
    EXPECT_TRUE(home.run({"show", "--help"}).out.contains("show ID [--version N] [--field label|tags|content|time]"));
}

// Faults of the input and the server, each with its text and status 1.
TEST(CliFailures, InputAndServerFaults) {
    CliHome home;
    bktest::HttpsTestServer server;
    home.pointAt(server.baseUrl(), bktest::HttpsTestServer::caCertificatesPath());
    const QStringList bob = {"--user", "bob"};

    Outcome o = home.run(bob + QStringList{"list"}, "");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("The passphrase was not given")) << o;

    o = home.run(bob + QStringList{"add", "--label", " "}, "pw\n \n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("all blank")) << o;

    o = home.run(bob + QStringList{"add", "--label", "x"}, QByteArray("pw\n\xff\xfe bad\n"));
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("is not UTF-8 text")) << o;

    o = home.run(bob + QStringList{"passwd"}, "pw\n\n\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("The new passphrase is empty")) << o;

    // A save the server refuses fails with the app's text, and nothing is printed as a result.
    server.setHandler([](const bktest::RecordedRequest& request) {
        return request.method == "GET" ? bktest::TestResponse{200, {}} : bktest::TestResponse{500, {}};
    });
    o = home.run(bob + QStringList{"add", "--label", "x"}, "pw\ncontent\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.endsWith("Failed to put data on server:\nException: Server response code 500\n")) << o;
    EXPECT_EQ(o.out, "");

    server.respondWith(403);
    o = home.run(bob + QStringList{"list"}, "pw\n");
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.endsWith("Failed to get data from server:\nException: HTTP response code 403\n")) << o;

    // A generated passphrase needs no vault and no server.
    o = home.run({"generate"});
    EXPECT_EQ(o.exitCode, 0) << o;
    EXPECT_EQ(lines(o.out).size(), 1) << o;
    EXPECT_NE(o.out, home.run({"generate"}).out);
}

// A change that never reaches the store file is not a success. The directory is made immutable,
// which stops root too; where the file system cannot do that, the case is skipped.
TEST(CliFailures, StoreThatCannotBeWritten) {
    CliHome home;
    QFile store(home.storeFile());
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(R"({"user":"bob"})");
    store.close();
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), home.documentsDir()}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    auto undo = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), home.documentsDir()});
    });

    const Outcome o = home.run({"erase-local", "--yes"});
    EXPECT_EQ(o.exitCode, 1) << o;
    EXPECT_TRUE(o.err.contains("could not be written")) << o;

    undo.dismiss();
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), home.documentsDir()});
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), R"({"user":"bob"})");
}

} // namespace
