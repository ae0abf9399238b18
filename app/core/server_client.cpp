#include "app/core/server_client.h"

#include "app/core/console.h"
#include "app/core/settings.h"
#include "core/error.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace serverclient {

namespace {

const QByteArray FETCH_PATH = QByteArrayLiteral("/rest/brindlekeep/database/");
const QByteArray STORE_PATH = QByteArrayLiteral("/rest/brindlekeep/database");

std::atomic<qint64> g_transferTimeoutMs{DEFAULT_TRANSFER_TIMEOUT.count()};

struct Parameter {
    const char* name;
    const QString& value;
};

// The URL is assembled from percent-encoded bytes and taken as is (strict parsing, no re-encoding),
// so that the server sees exactly the unreserved characters unescaped and everything else as %XX.
QUrl requestUrl(const QUrl& base, const QByteArray& path, std::initializer_list<Parameter> parameters) {
    QByteArray bytes = base.toEncoded() + path;
    char separator = '?';
    for (const Parameter& parameter : parameters) {
        bytes += separator;
        bytes += parameter.name;
        bytes += '=';
        bytes += QUrl::toPercentEncoding(parameter.value);
        separator = '&';
    }
    QUrl url = QUrl::fromEncoded(bytes, QUrl::StrictMode);
    if (!url.isValid())
        throw Exception(QStringLiteral("The request URL could not be built from the server URL setting"));
    return url;
}

// Which roots a request trusts. With a `caCertificates` file (a self-hosted server), the file's
// certificates alone are tried first: reading the system's roots costs about 100 ms of CPU per
// process, more than the whole of a command-line request. A handshake that fails with them is
// tried again with the system's roots added, so a server with a public certificate still works,
// and the process trusts both from then on.
std::atomic<bool> g_extraRootsFellShort{false};

QSslConfiguration tlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Verification is never relaxed; the extra file only widens the set of trusted roots.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString path = Settings::caCertificatesPath();
    if (path.isEmpty())
        return configuration;
    if (!QFileInfo(path).isFile())
        throw Exception(
            QStringLiteral("The CA certificates file \"%1\" named in the settings cannot be found").arg(path));
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    if (extra.isEmpty())
        throw Exception(
            QStringLiteral("The CA certificates file \"%1\" named in the settings holds no PEM certificate").arg(path));
    if (!g_extraRootsFellShort.load()) {
        configuration.setCaCertificates(extra);
        return configuration;
    }
    // An explicit list ends Qt's loading of system roots on demand, so the system's roots go into the
    // list too. Reading them is costly; once per process is enough.
    static const QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
    configuration.setCaCertificates(systemRoots + extra);
    return configuration;
}

QNetworkRequest makeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setSslConfiguration(tlsConfiguration());
    request.setTransferTimeout(static_cast<int>(g_transferTimeoutMs.load()));
    // A redirect would carry the security code to another URL; any status but the expected one
    // is a failure instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QString timeoutText(qint64 ms) {
    const QString span = ms % 1000 == 0 ? QStringLiteral("%1 seconds").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
    return QStringLiteral("The server made no progress for %1; the transfer timed out").arg(span);
}

struct Outcome {
    std::optional<int> status; // set when the server answered with a status line and the transfer completed
    QByteArray body;
    QString error; // the transport failure's text, already free of the request URL
    bool handshakeFailed = false;
};

// Sends one request on a network manager of its own, so that its connection is closed when the
// exchange is over, and waits for the whole response.
QCoro::Task<Outcome> exchange(QNetworkRequest request, QByteArray verb, std::optional<QByteArray> body,
                              QStringList secrets) {
    const qint64 timeoutMs = request.transferTimeout();
    auto manager = std::make_unique<QNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> reply(body ? manager->sendCustomRequest(request, verb, *body)
                                              : manager->sendCustomRequest(request, verb));
    co_await reply.get();

    Outcome outcome;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    // Qt reports a status of 400 or more as an error of its own; that is a status, not a failure
    // of the transfer. Below 400, any error (a body cut short, say) means the response is not whole.
    if (status > 0 && (error == QNetworkReply::NoError || status >= 400)) {
        outcome.status = status;
        outcome.body = reply->readAll();
    } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Nothing here aborts a reply, so a cancellation is the transfer timeout.
        outcome.error = timeoutText(timeoutMs);
    } else {
        outcome.error = redactErrorText(reply->errorString(), request.url(), secrets);
        outcome.handshakeFailed = error == QNetworkReply::SslHandshakeFailedError;
    }
    // The reply must not be deleted inside its own finished signal, which resumed this coroutine.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    reply.reset();
    manager.reset();
    co_return outcome;
}

// The exchange, tried once more with the system's roots when the extra roots alone did not verify
// the server. Nothing was sent before a handshake failed, so sending again is safe.
QCoro::Task<Outcome> verifiedExchange(QUrl url, QByteArray verb, std::optional<QByteArray> body, QStringList secrets) {
    const bool extraOnly = !Settings::caCertificatesPath().isEmpty() && !g_extraRootsFellShort.load();
    Outcome outcome = co_await exchange(makeRequest(url), verb, body, secrets);
    if (extraOnly && outcome.handshakeFailed) {
        g_extraRootsFellShort = true;
        outcome = co_await exchange(makeRequest(url), verb, body, secrets);
    }
    co_return outcome;
}

} // namespace

void prepareTlsForProcess() {
    // Only the first initialisation decides; Qt's own comes later. Should this one fail, Qt's
    // fails the same way and the first request reports it.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void setTransferTimeout(std::chrono::milliseconds timeout) {
    g_transferTimeoutMs = timeout.count();
}

std::chrono::milliseconds transferTimeout() {
    return std::chrono::milliseconds(g_transferTimeoutMs.load());
}

QString redactErrorText(const QString& text, const QUrl& requestUrl, const QStringList& secrets) {
    QString result = text;
    if (requestUrl.isValid()) {
        const QString origin = requestUrl.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                                   QUrl::RemoveFragment | QUrl::StripTrailingSlash);
        // Decoded forms may hold spaces, so the whole URL is replaced before the generic pass.
        QStringList forms = {requestUrl.toString(), requestUrl.toString(QUrl::FullyEncoded),
                             requestUrl.toString(QUrl::FullyDecoded), requestUrl.toDisplayString(),
                             QString::fromUtf8(requestUrl.toEncoded())};
        std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& form : forms)
            result.replace(form, origin);
    }
    // Keep the origin: it tells the user which server failed and carries no secret.
    static const QRegularExpression anyUrl(QStringLiteral(R"(\b([A-Za-z][A-Za-z0-9+.-]*://[^\s/?#"']*)[^\s"']*)"));
    result.replace(anyUrl, QStringLiteral("\\1"));
    for (const QString& secret : secrets) {
        // Real codes have 43 characters; blotting out a stray short text would only garble the message.
        if (secret.size() < 8)
            continue;
        result.replace(secret, QStringLiteral("[redacted]"));
        result.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), QStringLiteral("[redacted]"));
    }
    return result;
}

QCoro::Task<QByteArray> getDatabaseFromServer(QString user, QString securityCode) {
    consoleLine(QStringLiteral("Requesting data for \"") + user + QStringLiteral("\" from server"));
    const QUrl url =
        requestUrl(Settings::validatedServerUrl(), FETCH_PATH, {{"user", user}, {"securityCode", securityCode}});
    const Outcome outcome = co_await verifiedExchange(url, QByteArrayLiteral("GET"), std::nullopt, {securityCode});
    if (!outcome.status)
        throw Exception(outcome.error);
    if (*outcome.status != 200)
        throw Exception(QStringLiteral("HTTP response code ") + QString::number(*outcome.status));
    consoleLine(QStringLiteral("Server response code 200"));
    co_return outcome.body;
}

QCoro::Task<bool> putDatabaseToServer(QString user, QString currentSecurityCode, QString newSecurityCode,
                                      QByteArray data) {
    consoleLine(QStringLiteral("Putting data \"") + user + QStringLiteral("\" to server"));
    try {
        const QUrl url =
            requestUrl(Settings::validatedServerUrl(), STORE_PATH,
                       {{"user", user}, {"securityCode", currentSecurityCode}, {"newSecurityCode", newSecurityCode}});
        const Outcome outcome = co_await verifiedExchange(url, QByteArrayLiteral("PUT"), std::move(data),
                                                          {currentSecurityCode, newSecurityCode});
        if (!outcome.status)
            throw Exception(outcome.error);
        consoleLine(QStringLiteral("Server post response code ") + QString::number(*outcome.status));
        if (*outcome.status != 204)
            throw Exception(QStringLiteral("Server response code ") + QString::number(*outcome.status));
    } catch (const Failure& failure) {
        throw PlainFailure(QStringLiteral("Failed to put data on server:\n") + failure.text());
    }
    co_return true;
}

} // namespace serverclient
