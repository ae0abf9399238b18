// The exchange with the synchronisation server, against a real HTTPS server on 127.0.0.1.
#include "app/core/server_client.h"
#include "app/core/settings.h"
#include "core/error.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>

#include <optional>
#include <ostream>
#include <set>
#include <string>

// Readable failure messages for texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;
using bktest::HttpsTestServer;
using bktest::TestResponse;

// These characters need no percent-encoding, so the codes appear verbatim in request targets and
// can be searched for in any output.
const QString CODE = QStringLiteral("SeCrEt-code_0123456789abcdefghijklmnopqrstu");
const QString NEW_CODE = QStringLiteral("NeW-SeCrEt_9876543210zyxwvutsrqponmlkjihgf");

// How a call ended: None for a result, or which of the three caught exception types it threw.
enum class Kind { None, Exception, Plain, Other };

template <typename T>
struct Outcome {
    std::optional<T> value;
    Kind kind = Kind::None;
    QString text;    // the failure's text
    QString console; // what the call wrote to standard error
};

// Starts the task only once standard error is captured: a task runs up to its first wait at once.
template <typename Start, typename T = typename std::invoke_result_t<Start>::value_type>
Outcome<T> run(Start start) {
    Outcome<T> outcome;
    testing::internal::CaptureStderr();
    try {
        outcome.value = bktest::runTask(start(), 30s);
    } catch (const Exception& e) {
        outcome.kind = Kind::Exception;
        outcome.text = e.text();
    } catch (const PlainFailure& e) {
        outcome.kind = Kind::Plain;
        outcome.text = e.text();
    } catch (const std::exception& e) {
        outcome.kind = Kind::Other;
        outcome.text = QString::fromUtf8(e.what());
    }
    // The captured text is collected on every path, success or failure, so the console checks work
    // in both cases.
    outcome.console = QString::fromStdString(testing::internal::GetCapturedStderr());
    return outcome;
}

Outcome<QByteArray> fetch(const QString& user = QStringLiteral("alice")) {
    // Fetches always present CODE. Stores present CODE as current and NEW_CODE as next.
    return run([&] { return serverclient::getDatabaseFromServer(user, CODE); });
}

Outcome<bool> store(const QByteArray& data, const QString& user = QStringLiteral("alice")) {
    return run([&] { return serverclient::putDatabaseToServer(user, CODE, NEW_CODE, data); });
}

// Nothing the program shows may reveal the credential or the request URL that carries it.
void expectNoSecrets(const QString& text) {
    EXPECT_FALSE(text.contains(CODE)) << text.toStdString();
    EXPECT_FALSE(text.contains(NEW_CODE)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("securityCode"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("/rest/"))) << text.toStdString();
}

class ServerClientTest : public testing::Test {
protected:
    // SetUp hands the fresh server to bktest::useServer. TearDown restores the default transfer
    // timeout, which the case for a server that never answers lowers to 300 ms.
    void SetUp() override { bktest::useServer(server); }
    void TearDown() override { serverclient::setTransferTimeout(serverclient::DEFAULT_TRANSFER_TIMEOUT); }

    HttpsTestServer server;
};

// ---- Fetch ---------------------------------------------------------------------------------------

struct FetchCase {
    const char* name;
    TestResponse response;
    std::optional<QByteArray> body; // expected result, or nothing when the fetch must fail
    QString failure;                // expected failure text
};

TEST_F(ServerClientTest, FetchFollowsTheStatusRules) {
    // The explicit length of 16 keeps the embedded zero byte and the high bytes in the body.
    const QByteArray container = QByteArray("\x00\x01\x02 container \xff\xfe", 16);
    // An empty 200 body counts as success and returns an empty array, while a 204 fails.
    const FetchCase cases[] = {
        {"200 with a body", {200, container}, container, {}},
        {"200 empty", {200, {}}, QByteArray(), {}},
        {"204", {204, {}}, std::nullopt, QStringLiteral("Exception: HTTP response code 204")},
        {"403", {403, "refused"}, std::nullopt, QStringLiteral("Exception: HTTP response code 403")},
        {"500", {500, {}}, std::nullopt, QStringLiteral("Exception: HTTP response code 500")},
        // A redirect is not followed: it would hand the security code to another address.
        {"302",
         {302, {}, TestResponse::Action::Answer, {{"Location", "/rest/brindlekeep/database/?user=alice"}}},
         std::nullopt,
         QStringLiteral("Exception: HTTP response code 302")},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.respondWith(c.response);
        const Outcome<QByteArray> got = fetch();
        // The request line is logged in every case, before any status is known.
        EXPECT_TRUE(got.console.contains(QStringLiteral("Requesting data for \"alice\" from server\n")));
        if (c.body) {
            ASSERT_EQ(got.kind, Kind::None) << got.text.toStdString();
            EXPECT_EQ(*got.value, *c.body);
            EXPECT_TRUE(got.console.contains(QStringLiteral("Server response code 200\n")));
        } else {
            EXPECT_EQ(got.kind, Kind::Exception);
            EXPECT_EQ(got.text, c.failure);
            // The response code is logged only on success. Failing statuses end up in the
            // exception text instead.
            EXPECT_FALSE(got.console.contains(QStringLiteral("Server response code")));
        }
        expectNoSecrets(got.console);
    }
}

// ---- Store ---------------------------------------------------------------------------------------

TEST_F(ServerClientTest, StoreSucceedsOnlyOn204) {
    // A store succeeds only on 204, the reverse of a fetch, where 204 fails.
    const struct {
        int status;
        QString failure; // empty: the store succeeds
    } cases[] = {
        {204, {}},
        {200, QStringLiteral("Failed to put data on server:\nException: Server response code 200")},
        {403, QStringLiteral("Failed to put data on server:\nException: Server response code 403")},
        {500, QStringLiteral("Failed to put data on server:\nException: Server response code 500")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.respondWith(c.status);
        const Outcome<bool> got = store("data");
        EXPECT_TRUE(got.console.contains(QStringLiteral("Putting data \"alice\" to server\n")));
        // Every status, success or not, is logged as the post response code.
        EXPECT_TRUE(got.console.contains(QStringLiteral("Server post response code %1\n").arg(c.status)));
        if (c.failure.isEmpty()) {
            ASSERT_EQ(got.kind, Kind::None) << got.text.toStdString();
            EXPECT_TRUE(*got.value);
        } else {
            // Store failures are PlainFailure texts that wrap the Exception text under a fixed
            // first line. Fetch failures are bare Exceptions.
            EXPECT_EQ(got.kind, Kind::Plain);
            EXPECT_EQ(got.text, c.failure);
        }
        expectNoSecrets(got.console);
    }
}

// ---- What goes on the wire -----------------------------------------------------------------------

TEST_F(ServerClientTest, RequestsCarryTheExactPathQueryAndBody) {
    // A space, an ampersand, reserved characters, a percent sign and letters beyond ASCII.
    const QString user = QString::fromUtf8("Zo\xc3\xab & Ann +1/2?=%#~-_.\xce\xa9");
    // Spaces become %20, not +. The characters + / ? = % # are all encoded, UTF-8 letters become
    // escaped bytes, and only ~ - _ . and ASCII letters and digits are left as they are.
    const std::string encodedUser = "Zo%C3%AB%20%26%20Ann%20%2B1%2F2%3F%3D%25%23~-_.%CE%A9";
    QByteArray data;
    for (int byte = 0; byte < 256; ++byte)
        data.append(static_cast<char>(byte));
    // The fixed seed 7 gives the same 256 KiB body on every run, and noise.size() / 4 words fill
    // the whole buffer.
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    data += noise;

    const Outcome<bool> stored = run([&] { return serverclient::putDatabaseToServer(user, CODE, NEW_CODE, data); });
    ASSERT_EQ(stored.kind, Kind::None) << stored.text.toStdString();
    // The fetch presents NEW_CODE because the store made the vault adopt it.
    const Outcome<QByteArray> fetched = run([&] { return serverclient::getDatabaseFromServer(user, NEW_CODE); });
    ASSERT_EQ(fetched.kind, Kind::None) << fetched.text.toStdString();
    EXPECT_EQ(*fetched.value, data);
    EXPECT_TRUE(stored.console.contains(QStringLiteral("Putting data \"") + user + QStringLiteral("\" to server\n")));
    EXPECT_TRUE(
        fetched.console.contains(QStringLiteral("Requesting data for \"") + user + QStringLiteral("\" from server\n")));

    const std::vector<bktest::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const bktest::RecordedRequest& put = requests[0];
    const bktest::RecordedRequest& get = requests[1];
    EXPECT_EQ(put.method, "PUT");
    // The PUT path has no trailing slash while the GET path below does; the test holds both
    // exactly.
    EXPECT_EQ(put.target, "/rest/brindlekeep/database?user=" + encodedUser + "&securityCode=" + CODE.toStdString() +
                              "&newSecurityCode=" + NEW_CODE.toStdString());
    EXPECT_TRUE(put.body == data) << "the body differs from the data";
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target,
              "/rest/brindlekeep/database/?user=" + encodedUser + "&securityCode=" + NEW_CODE.toStdString());
    EXPECT_TRUE(get.body.isEmpty());

    // Only what the HTTP stack itself sends; in particular no content type.
    const std::set<std::string> stackHeaders = {"host",       "connection",    "accept-encoding", "accept-language",
                                                "user-agent", "content-length"};
    for (const bktest::RecordedRequest* request : {&put, &get}) {
        SCOPED_TRACE(request->method);
        EXPECT_FALSE(request->hasHeader("Content-Type"));
        for (const auto& [name, value] : request->headers)
            EXPECT_TRUE(stackHeaders.count(QByteArray::fromStdString(name).toLower().toStdString()))
                << name << ": " << value;
    }
    // Each request opens a connection of its own.
    EXPECT_NE(put.remotePort, get.remotePort);
    // The server read the name back as the one value it was.
    EXPECT_EQ(server.storedDatabase(user), data);
}

// Later tests of the vault operations rely on the test server's vault keeping codes as a server must.
TEST_F(ServerClientTest, TheTestVaultChecksAndAdoptsSecurityCodes) {
    const QString other = QStringLiteral("Other-code_0123456789abcdefghijklmnopqrstuv");
    const auto get = [](const QString& user, const QString& code) {
        return run([&] { return serverclient::getDatabaseFromServer(user, code); });
    };
    const auto put = [](const QString& current, const QString& next, const QByteArray& data) {
        return run([&] { return serverclient::putDatabaseToServer(QStringLiteral("bob"), current, next, data); });
    };
    server.setStoredDatabase(QStringLiteral("bob"), CODE, "v1");

    // An unknown user fetches as an empty 200, which the client returns as an empty array.
    EXPECT_EQ(get(QStringLiteral("carol"), CODE).value, QByteArray());
    EXPECT_EQ(get(QStringLiteral("bob"), other).text, QStringLiteral("Exception: HTTP response code 403"));
    // A wrong current code is refused with 403, and the stored data stays "v1".
    EXPECT_EQ(put(other, other, "forged").text,
              QStringLiteral("Failed to put data on server:\nException: Server response code 403"));
    EXPECT_EQ(server.storedDatabase(QStringLiteral("bob")), QByteArray("v1"));

    // A correct put stores the data and adopts the new code, after which the old code is refused.
    EXPECT_EQ(put(CODE, NEW_CODE, "v2").value, true);
    EXPECT_EQ(server.storedSecurityCode(QStringLiteral("bob")), NEW_CODE);
    EXPECT_EQ(get(QStringLiteral("bob"), CODE).text, QStringLiteral("Exception: HTTP response code 403"));
    EXPECT_EQ(get(QStringLiteral("bob"), NEW_CODE).value, QByteArray("v2"));
}

// ---- Failures of the request itself --------------------------------------------------------------

int closedPort() {
    // Port 0 lets the system pick a free port. Once probe is gone nothing listens there, so
    // connecting to it is refused.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort(); // closed again when the probe goes
}

TEST_F(ServerClientTest, TransportFailuresFailWithTheirOwnTextAndNoSecret) {
    const struct {
        const char* name;
        std::function<void(HttpsTestServer&)> arrange;
        QString fragment; // part of the failure's text
    } cases[] = {
        {"refused connection",
         [](HttpsTestServer&) { Settings::setServerUrl(QStringLiteral("https://127.0.0.1:%1").arg(closedPort())); },
         QStringLiteral("refused")},
        {"untrusted certificate", [](HttpsTestServer&) { Settings::setCaCertificatesPath({}); }, QStringLiteral("SSL")},
        // Refused by the file's authority alone and then by the system's roots as well.
        {"certificate of another authority",
         [](HttpsTestServer&) { Settings::setCaCertificatesPath(HttpsTestServer::otherAuthorityPath()); },
         QStringLiteral("SSL")},
        {"server that never answers",
         [](HttpsTestServer& s) {
             // The shorter limit lets the never-answering server time out in 300 ms. TearDown
             // restores the default.
             serverclient::setTransferTimeout(300ms);
             s.respondWith(TestResponse{200, {}, TestResponse::Action::NeverAnswer});
         },
         QStringLiteral("timed out")},
        {"body cut short",
         [](HttpsTestServer& s) {
             s.respondWith(TestResponse{200, QByteArray(4096, 'c'), TestResponse::Action::CloseMidBody});
         },
         QString()},
        {"missing certificate file",
         [](HttpsTestServer&) { Settings::setCaCertificatesPath(QStringLiteral("/nonexistent/authority.pem")); },
         QStringLiteral("/nonexistent/authority.pem")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and the vault behaviour are set up again for every case, because earlier
        // arrangements change the settings and the responses.
        bktest::useServer(server);
        server.useVault();
        c.arrange(server);

        const Outcome<QByteArray> fetched = fetch();
        EXPECT_EQ(fetched.kind, Kind::Exception) << fetched.text.toStdString();
        // The text must carry more than the bare "Exception: " prefix.
        EXPECT_GT(fetched.text.size(), QStringLiteral("Exception: ").size());
        EXPECT_TRUE(fetched.text.contains(c.fragment)) << fetched.text.toStdString();
        EXPECT_FALSE(fetched.console.contains(QStringLiteral("Server response code")));
        expectNoSecrets(fetched.text);
        expectNoSecrets(fetched.console);

        const Outcome<bool> stored = store("data");
        EXPECT_EQ(stored.kind, Kind::Plain) << stored.text.toStdString();
        EXPECT_TRUE(stored.text.startsWith(QStringLiteral("Failed to put data on server:\nException: ")))
            << stored.text.toStdString();
        EXPECT_TRUE(stored.text.contains(c.fragment)) << stored.text.toStdString();
        // Without a response, no status line is logged.
        EXPECT_FALSE(stored.console.contains(QStringLiteral("Server post response code")));
        expectNoSecrets(stored.text);
        expectNoSecrets(stored.console);
    }
}

// Qt writes the request URL into some of its error texts, decoded: spaces included.
TEST(RedactErrorText, LeavesTheOriginAndNoSecret) {
    // StrictMode parses the encoded URL without repairing it, so the codes and the %-escapes
    // arrive as written.
    const QUrl url = QUrl::fromEncoded("https://127.0.0.1:8443/rest/brindlekeep/database?user=Zo%C3%AB%20%26%20Ann"
                                       "&securityCode=" +
                                           CODE.toLatin1() + "&newSecurityCode=" + NEW_CODE.toLatin1(),
                                       QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    const QString origin = QStringLiteral("https://127.0.0.1:8443");
    // Both the encoded and the decoded forms of the request URL shrink to its origin. Another
    // address keeps only its scheme and host, a bare code becomes [redacted], and text without
    // secrets passes unchanged.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Error transferring %1 - server replied: Forbidden").arg(url.toString()),
         QStringLiteral("Error transferring %1 - server replied: Forbidden").arg(origin)},
        {QStringLiteral("Error downloading %1").arg(url.toDisplayString()),
         QStringLiteral("Error downloading %1").arg(origin)},
        {QStringLiteral("Redirected to https://elsewhere.example/x?securityCode=%1 refused").arg(CODE),
         QStringLiteral("Redirected to https://elsewhere.example refused")},
        {QStringLiteral("code %1 was not accepted").arg(NEW_CODE), QStringLiteral("code [redacted] was not accepted")},
        {QStringLiteral("Connection refused"), QStringLiteral("Connection refused")},
        {QStringLiteral("Host vault.example not found"), QStringLiteral("Host vault.example not found")},
    };
    for (const auto& c : cases) {
        // The function is given the request URL and the list of codes to hide.
        const QString out = serverclient::redactErrorText(c.in, url, {CODE, NEW_CODE});
        EXPECT_EQ(out, c.out);
        expectNoSecrets(out);
    }
}

// ---- The server URL setting ----------------------------------------------------------------------

TEST_F(ServerClientTest, ABadServerUrlFailsEveryRequestAndIsLeftAsItIs) {
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const struct {
        QString url;
        QString fragment;
    } cases[] = {
        {QStringLiteral("http://") + origin, QStringLiteral("does not use https")},
        {QStringLiteral("https://") + origin + QStringLiteral("/"), QStringLiteral("ends with a slash")},
        {QStringLiteral("https://") + origin + QStringLiteral("/rest"), QStringLiteral("has a path")},
        {QStringLiteral("https://") + origin + QStringLiteral("?x=1"), QStringLiteral("has a query")},
        {QStringLiteral("https://") + origin + QStringLiteral("#top"), QStringLiteral("has a fragment")},
        {QStringLiteral("https://me:hunter2@") + origin, QStringLiteral("user information")},
        {QStringLiteral("just words"), QStringLiteral("not a valid URL")},
        {QString(), QStringLiteral("not a valid URL")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        Settings::setServerUrl(c.url);
        // The bad URL is saved as given; it fails when a request is made, not when it is stored.
        EXPECT_EQ(Settings::serverUrl(), c.url);

        const Outcome<QByteArray> fetched = fetch();
        EXPECT_EQ(fetched.kind, Kind::Exception);
        EXPECT_TRUE(fetched.text.contains(c.fragment)) << fetched.text.toStdString();
        EXPECT_FALSE(fetched.text.contains(QStringLiteral("hunter2")));
        const Outcome<bool> stored = store("data");
        EXPECT_EQ(stored.kind, Kind::Plain);
        // A store fails with the fetch's text under the put prefix, so both requests go through
        // the same URL check.
        EXPECT_EQ(stored.text, QStringLiteral("Failed to put data on server:\n") + fetched.text);
    }
    // No case ever reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerClientTest, AnHttpsOriginIsAcceptedUnchangedAndTheDefaultIsLocal) {
    for (const QString& url : {QStringLiteral("https://127.0.0.1:8443"), QStringLiteral("https://vault.example"),
                               QStringLiteral("https://[::1]:9443")}) {
        Settings::setServerUrl(url);
        // Valid https origins come back unchanged, including a host without a port and an IPv6
        // literal in brackets.
        EXPECT_EQ(Settings::validatedServerUrl().toString(), url);
    }
    // Once the stored key is removed, both getters fall back to the default origin.
    QSettings(QStringLiteral("Brindlekeep"), QStringLiteral("Brindlekeep")).remove(QStringLiteral("serverUrl"));
    EXPECT_EQ(Settings::serverUrl(), QStringLiteral("https://localhost:8443"));
    EXPECT_EQ(Settings::validatedServerUrl().toString(), QStringLiteral("https://localhost:8443"));
}

} // namespace
