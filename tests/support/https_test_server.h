#pragma once
// A loopback HTTPS server for tests that talk to the synchronisation server.
//
// It listens on 127.0.0.1 on a free port, on threads of its own, with a certificate for
// 127.0.0.1 and localhost that is issued by a throw-away certificate authority made when the
// tests run (its PEM file lies in a temporary directory). Every request is recorded as it arrived:
// method, the raw request target (the query exactly as sent), headers and body.
//
// What it answers is scriptable: by default it behaves as an in-memory vault server (see
// Mode::Vault); setHandler() answers each request from a test's own function, which may also
// choose never to answer or to close the connection in the middle of the body.
//
// Pointing the program at it: useServer() writes the server URL and the certificate authority's
// file into the settings. Before that it moves the settings file of this process into a private
// temporary directory (isolateSettings()), because tests run in parallel and the test mode of
// QStandardPaths gives every test process the same settings file.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bktest {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query, byte for byte as they arrived
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
    int remotePort = 0; // tells one connection from another

    std::string path() const;                      // the target up to the "?"
    std::string query() const;                     // the target after the "?", or empty
    bool hasHeader(const std::string& name) const; // name compared without regard to case
    std::string header(const std::string& name) const;
};

struct TestResponse {
    enum class Action {
        Answer,       // send status and body
        NeverAnswer,  // hold the connection without a reply until the server is destroyed
        CloseMidBody, // announce the whole body, send half of it and close the connection
    };
    int status = 200;
    QByteArray body;
    Action action = Action::Answer;
    std::vector<std::pair<std::string, std::string>> headers{}; // sent besides those the server adds
};

class HttpsTestServer {
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    // Listens at once, in vault mode.
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const;
    QString baseUrl() const;             // "https://127.0.0.1:<port>"
    static QString caCertificatesPath(); // PEM file of the authority that issued the certificate
    static QString otherAuthorityPath(); // PEM file of an authority that issued nothing here

    // Answers every later request with the handler's response (called on a server thread).
    void setHandler(Handler handler);
    // Answers every later request with the same response.
    void respondWith(int status, QByteArray body = {});
    void respondWith(TestResponse response);
    // Back to the in-memory vault: a GET of "/rest/brindlekeep/database/" answers 200 with the
    // stored container (empty for an unknown user) when "securityCode" fits, else 403; a PUT of
    // "/rest/brindlekeep/database" stores the body for an unknown user, or replaces it when
    // "securityCode" fits, adopts "newSecurityCode" and answers 204; else 403.
    void useVault();

    // The vault's content, by user name (decoded).
    void setStoredDatabase(const QString& user, const QString& securityCode, const QByteArray& data);
    std::optional<QByteArray> storedDatabase(const QString& user) const;
    std::optional<QString> storedSecurityCode(const QString& user) const;

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Moves this process's settings file into a private temporary directory (once per process).
void isolateSettings();

// Points the program's settings (server URL and extra trusted certificates) at the server.
void useServer(const HttpsTestServer& server);

// The value of one query parameter, percent-decoded as UTF-8; nothing when it is absent.
std::optional<QString> queryParameter(const std::string& query, const std::string& name);

} // namespace bktest
