/*
 * Runs a loopback HTTPS server for tests on cpp-httplib, with a process-wide test authority and
 * server certificate made with OpenSSL on first use. Each request is copied into a RecordedRequest
 * under the shared State's mutex. It is then answered either by a test's Handler or by the
 * in-memory vault, and the response's Action decides whether the server answers, holds the
 * connection until destruction, or cuts the body short. The destructor releases held handlers
 * before stopping the server and joining its thread. useServer points the program's QSettings at
 * the server after isolateSettings has moved the settings path, once per process.
 */
#include "support/https_test_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace bktest {

namespace {

// Lets unique_ptr free each OpenSSL object with its matching free function.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

// Turns an OpenSSL failure into an exception that names the step that failed.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// A fresh EC key on the P-256 curve; a null result throws.
KeyPtr makeKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// Builds one extension from its configuration text, such as "critical,CA:TRUE". Issuer and subject
// are set in the context so that "hash" and "keyid:always" can be computed. The extension is
// appended to the end of the certificate's list and then freed here, because the certificate keeps
// its own copy.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(added == 1, "X509_add_ext");
}

// Issues a certificate for `subjectKey`, signed by `issuerKey` (self-signed when `issuer` is null).
CertPtr makeCertificate(const char* commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The version value is zero-based, so 2 means an X.509 v3 certificate, which extensions need.
    check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
    unsigned char serial[8];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    // Clearing the top bit keeps the 8-byte serial positive when it is read as a signed integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
    BN_free(bn);
    // The certificate is valid from an hour back, so small clock differences can't make it not yet
    // valid, until seven days (604800 seconds) ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                     -1, 0) == 1,
          "subject");
    // With no issuer the certificate signs itself: its own subject becomes its issuer name, and
    // its key identifiers come from itself.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "X509_set_pubkey");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signed with the issuer's key, which for a self-signed authority is the subject key itself.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// The PEM text is copied out of the memory BIO before the BIO is freed, since the data pointer
// belongs to the BIO.
QByteArray toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    return pem;
}

// One authority and one server certificate for the whole test process: making them takes a few
// milliseconds, and every server may share them.
struct Credentials {
    KeyPtr caKey;
    CertPtr caCert;
    KeyPtr serverKey;
    CertPtr serverCert;
    // Holds the PEM files, which are removed with the directory when the process-wide instance is
    // destroyed at exit.
    QTemporaryDir dir;
    QString caPath;
    QString otherCaPath;

    // The order matters: the server certificate needs the authority's certificate and key, and the
    // directory must be valid before any file is written.
    Credentials() {
        caKey = makeKey();
        caCert = makeCertificate("Brindlekeep test authority", caKey.get(), nullptr, caKey.get(), true);
        serverKey = makeKey();
        serverCert = makeCertificate("127.0.0.1", serverKey.get(), caCert.get(), caKey.get(), false);
        check(dir.isValid(), "temporary directory");
        caPath = writePem(QStringLiteral("test-authority.pem"), caCert.get());
        // The unrelated authority's key and certificate are freed at the end of the constructor;
        // only its PEM file remains.
        const KeyPtr otherKey = makeKey();
        const CertPtr otherCert =
            makeCertificate("Unrelated test authority", otherKey.get(), nullptr, otherKey.get(), true);
        otherCaPath = writePem(QStringLiteral("other-authority.pem"), otherCert.get());
    }

    QString writePem(const QString& name, X509* cert) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // Throws when the file can't be opened or when nothing was written.
        check(file.open(QIODevice::WriteOnly) && file.write(toPem(cert)) > 0, "writing an authority's file");
        return path;
    }
};

// A function-local static, so it is built once on first use, and C++ makes that initialisation
// thread-safe.
Credentials& credentials() {
    static Credentials instance;
    return instance;
}

// The fetch path ends in a slash and the store path does not; vaultAnswer compares each exactly
// against the request path.
const std::string FETCH_PATH = "/rest/brindlekeep/database/";
const std::string STORE_PATH = "/rest/brindlekeep/database";

// The server library files the peer's and its own address among the request headers.
bool isAddedByTheServer(const std::string& name) {
    // Headers with these names are left out of RecordedRequest, so tests see only what the client
    // sent.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

struct StoredVault {
    QByteArray data;
    QString securityCode;
};

} // namespace

// ---- RecordedRequest ---------------------------------------------------------------------------

std::string RecordedRequest::path() const {
    // Without a "?", find returns npos, and substr(0, npos) then yields the whole target.
    return target.substr(0, target.find('?'));
}

std::string RecordedRequest::query() const {
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    // Both names are lowered before they are compared; the first matching header wins.
    const QByteArray wanted = QByteArray::fromStdString(name).toLower();
    for (const auto& [key, value] : headers)
        if (QByteArray::fromStdString(key).toLower() == wanted)
            return true;
    return false;
}

std::string RecordedRequest::header(const std::string& name) const {
    // Same case-insensitive search as hasHeader; an absent header yields an empty string.
    const QByteArray wanted = QByteArray::fromStdString(name).toLower();
    for (const auto& [key, value] : headers)
        if (QByteArray::fromStdString(key).toLower() == wanted)
            return value;
    return {};
}

// Splits the query on "&" and compares each key byte for byte without decoding it; only the value
// is percent-decoded. A key with no "=" gives an empty value: for "a&b=1", "a" gives "" and "b"
// gives "1". The first match wins.
std::optional<QString> queryParameter(const std::string& query, const std::string& name) {
    const QByteArray bytes = QByteArray::fromStdString(query);
    for (const QByteArray& pair : bytes.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        if (key.toStdString() == name)
            return QUrl::fromPercentEncoding(equals < 0 ? QByteArray() : pair.mid(equals + 1));
    }
    return std::nullopt;
}

// ---- HttpsTestServer ---------------------------------------------------------------------------

struct HttpsTestServer::State {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Set by the server thread when listen_after_bind returns, so the constructor stops waiting
    // even if the accept loop never ran.
    std::atomic<bool> listenReturned{false};
    int port = 0;

    // Guards stopping, handler, vault and requests; it is mutable so the const accessors can lock
    // it.
    mutable std::mutex lock;
    // Wakes the workers held by NeverAnswer once stopping is set.
    std::condition_variable released;
    bool stopping = false;
    Handler handler; // empty: the vault answers
    std::map<QString, StoredVault> vault;
    std::vector<RecordedRequest> requests;

    // Answers as the vault, and both "user" and "securityCode" are required, or else 400. A GET on
    // the fetch path gives 200 with an empty body for an unknown user, 403 for a wrong code, and
    // otherwise the stored data. A PUT on the store path also needs "newSecurityCode". It refuses
    // a wrong code for a known user with 403, and otherwise stores the body under the new code and
    // answers 204. Anything else gets 404.
    TestResponse vaultAnswer(const RecordedRequest& request) {
        const std::string query = request.query();
        const std::optional<QString> user = queryParameter(query, "user");
        const std::optional<QString> code = queryParameter(query, "securityCode");
        if (!user || !code)
            return {400, {}};
        // The query is parsed before the lock is taken, and the lock is held until the answer is
        // built.
        const std::lock_guard<std::mutex> guard(lock);
        const auto stored = vault.find(*user);
        if (request.method == "GET" && request.path() == FETCH_PATH) {
            if (stored == vault.end())
                return {200, {}};
            if (stored->second.securityCode != *code)
                return {403, {}};
            return {200, stored->second.data};
        }
        if (request.method == "PUT" && request.path() == STORE_PATH) {
            const std::optional<QString> newCode = queryParameter(query, "newSecurityCode");
            if (!newCode)
                return {400, {}};
            if (stored != vault.end() && stored->second.securityCode != *code)
                return {403, {}};
            vault[*user] = StoredVault{request.body, *newCode};
            return {204, {}};
        }
        return {404, {}};
    }

    // Runs on a server worker thread. The request is recorded and the handler copied under the
    // lock, then the handler runs without the lock held. A slow handler therefore blocks no one
    // else, and a handler may call the server's locking accessors.
    void serve(const httplib::Request& in, httplib::Response& out) {
        RecordedRequest request;
        request.method = in.method;
        request.target = in.target;
        for (const auto& [key, value] : in.headers)
            if (!isAddedByTheServer(key))
                request.headers.emplace_back(key, value);
        request.body = QByteArray::fromStdString(in.body);
        request.remotePort = in.remote_port;

        Handler current;
        {
            const std::lock_guard<std::mutex> guard(lock);
            requests.push_back(request);
            // Copying the handler lets setHandler replace it while this request is still being
            // answered.
            current = handler;
        }
        const TestResponse response = current ? current(request) : vaultAnswer(request);
        for (const auto& [name, value] : response.headers)
            out.set_header(name, value);

        switch (response.action) {
        // Blocks this worker until the destructor sets stopping and notifies. The predicate also
        // covers a notification that arrives before the wait starts.
        case TestResponse::Action::NeverAnswer: {
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [this] { return stopping; });
            // The client has long given up; whatever goes out now reaches nobody.
            out.status = 503;
            return;
        }
        case TestResponse::Action::CloseMidBody: {
            out.status = response.status;
            // A body shorter than 2 bytes is replaced by 64 'x' bytes, so that half of it is at
            // least one byte: 64 bytes are announced and 32 are sent.
            const std::string body = response.body.size() >= 2 ? response.body.toStdString() : std::string(64, 'x');
            out.set_content_provider(body.size(), "application/octet-stream",
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             sink.write(body.data(), body.size() / 2);
                                         return false; // drops the connection with the rest unsent
                                     });
            return;
        }
        case TestResponse::Action::Answer:
            out.status = response.status;
            // An empty body is not set, so only the status and headers go out.
            if (!response.body.isEmpty())
                out.set_content(response.body.toStdString(), "application/octet-stream");
            return;
        }
    }
};

HttpsTestServer::HttpsTestServer()
    : m_state(std::make_shared<State>()) {
    Credentials& creds = credentials();
    // Every server uses the same process-wide certificate and key.
    m_state->server = std::make_unique<httplib::SSLServer>(creds.serverCert.get(), creds.serverKey.get());
    if (!m_state->server->is_valid())
        throw std::runtime_error("the test HTTPS server could not set up TLS");
    // Keeps shutdown quick: an idle kept-alive connection holds a worker only this long.
    m_state->server->set_keep_alive_timeout(1);
    // Head and body go out in separate writes; without this, Nagle's algorithm meets the client's
    // delayed acknowledgement and every answer waits 40 ms.
    m_state->server->set_tcp_nodelay(true);
    // The raw pointer stays valid as long as the handlers can run, because the destructor joins
    // the server thread before m_state is released.
    State* state = m_state.get();
    const auto serve = [state](const httplib::Request& in, httplib::Response& out) {
        state->serve(in, out);
    };
    // ".*" matches every path, so every request with one of these six methods reaches serve.
    const std::string any = ".*";
    m_state->server->Get(any, serve);
    m_state->server->Put(any, serve);
    m_state->server->Post(any, serve);
    m_state->server->Delete(any, serve);
    m_state->server->Patch(any, serve);
    m_state->server->Options(any, serve);
    // The system picks a free port, so parallel tests don't collide; a value of 0 or below means
    // binding failed.
    m_state->port = m_state->server->bind_to_any_port("127.0.0.1");
    if (m_state->port <= 0)
        throw std::runtime_error("the test HTTPS server could not bind to 127.0.0.1");
    // The socket already listens, so clients may connect before the accept loop runs.
    m_state->thread = std::thread([state] {
        state->server->listen_after_bind();
        state->listenReturned = true;
    });
    // stop() only takes effect once the accept loop runs; a server destroyed before that would
    // keep its thread waiting for ever.
    while (!m_state->server->is_running() && !m_state->listenReturned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets stopping and notifies before stop(), so workers held by NeverAnswer return instead of
// holding up the shutdown. The listening thread is then joined.
HttpsTestServer::~HttpsTestServer() {
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopping = true;
    }
    m_state->released.notify_all();
    m_state->server->stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

int HttpsTestServer::port() const {
    return m_state->port;
}

QString HttpsTestServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_state->port);
}

QString HttpsTestServer::caCertificatesPath() {
    return credentials().caPath;
}

QString HttpsTestServer::otherAuthorityPath() {
    return credentials().otherCaPath;
}

// Replaces the handler under the lock; requests already being answered keep the copy they took.
void HttpsTestServer::setHandler(Handler handler) {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->handler = std::move(handler);
}

void HttpsTestServer::respondWith(int status, QByteArray body) {
    respondWith(TestResponse{status, std::move(body)});
}

void HttpsTestServer::respondWith(TestResponse response) {
    // The response is copied into the lambda, so every later request gets the same status, body,
    // action and headers.
    setHandler([response](const RecordedRequest&) { return response; });
}

void HttpsTestServer::useVault() {
    // An empty handler makes serve fall back to vaultAnswer.
    setHandler(nullptr);
}

// Replaces any existing entry for the user, data and code alike.
void HttpsTestServer::setStoredDatabase(const QString& user, const QString& securityCode, const QByteArray& data) {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->vault[user] = StoredVault{data, securityCode};
}

std::optional<QByteArray> HttpsTestServer::storedDatabase(const QString& user) const {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    const auto found = m_state->vault.find(user);
    return found == m_state->vault.end() ? std::nullopt : std::optional<QByteArray>(found->second.data);
}

std::optional<QString> HttpsTestServer::storedSecurityCode(const QString& user) const {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    const auto found = m_state->vault.find(user);
    return found == m_state->vault.end() ? std::nullopt : std::optional<QString>(found->second.securityCode);
}

// Returns a copy taken under the lock, so the list can be read while the server goes on recording.
std::vector<RecordedRequest> HttpsTestServer::requests() const {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->requests;
}

void HttpsTestServer::clearRequests() {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->requests.clear();
}

// ---- Settings ----------------------------------------------------------------------------------

void isolateSettings() {
    // The directory lives until the process ends, and the static initialiser runs at most once, so
    // every later call does nothing. If the initialiser throws, the next call tries again.
    static QTemporaryDir dir;
    static const bool done = [] {
        if (!dir.isValid())
            throw std::runtime_error("no temporary directory for the settings");
        // Both formats are moved, so a QSettings object in either format lands in the temporary
        // directory.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        return true;
    }();
    (void)done;
}

void useServer(const HttpsTestServer& server) {
    isolateSettings();
    // The same file and keys the program reads (organisation and application "Brindlekeep").
    QSettings settings(QStringLiteral("Brindlekeep"), QStringLiteral("Brindlekeep"));
    settings.setValue(QStringLiteral("serverUrl"), server.baseUrl());
    settings.setValue(QStringLiteral("caCertificates"), HttpsTestServer::caCertificatesPath());
    // sync() writes the values out at once, rather than at some later point.
    settings.sync();
}

} // namespace bktest
