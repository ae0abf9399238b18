/*
 * Reads and writes the server base URL and the extra-certificates path through QSettings. Each
 * call opens a fresh settings object, so an edit to the file shows at the next read, and each
 * write is flushed with sync before it returns. validatedServerUrl reads the stored text and
 * throws an Exception naming the problem unless the text is a bare https origin.
 */
#include "app/core/settings.h"

#include "core/error.h"

#include <QSettings>

namespace {

QSettings openSettings() {
    return QSettings(Settings::ORGANISATION, Settings::APPLICATION);
}

QString badUrl(const QString& shown, const QString& why) {
    return QStringLiteral("The server URL setting \"%1\" %2; it must be an https origin such as %3")
        .arg(shown, why, Settings::DEFAULT_SERVER_URL);
}

} // namespace

QString Settings::serverUrl() {
    return openSettings().value(SERVER_URL_KEY, DEFAULT_SERVER_URL).toString();
}

void Settings::setServerUrl(const QString& url) {
    QSettings settings = openSettings();
    settings.setValue(SERVER_URL_KEY, url);
    settings.sync();
}

QString Settings::caCertificatesPath() {
    return openSettings().value(CA_CERTIFICATES_KEY).toString();
}

void Settings::setCaCertificatesPath(const QString& path) {
    // An empty path removes the key rather than storing an empty value; caCertificatesPath then
    // reads back empty.
    QSettings settings = openSettings();
    if (path.isEmpty())
        settings.remove(CA_CERTIFICATES_KEY);
    else
        settings.setValue(CA_CERTIFICATES_KEY, path);
    settings.sync();
}

QUrl Settings::validatedServerUrl() {
    const QString text = serverUrl();
    // StrictMode treats characters that tolerant parsing would quietly repair as invalid, so such
    // text fails here.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw Exception(
            QStringLiteral("The server URL setting is not a valid URL; it must be an https origin such as ") +
            DEFAULT_SERVER_URL);
    // User info may hold a password: it is named but never echoed.
    if (!url.userInfo().isEmpty() || text.contains(QLatin1Char('@')))
        throw Exception(QStringLiteral("The server URL setting carries user information; it must be an https origin "
                                       "such as ") +
                        DEFAULT_SERVER_URL);
    if (url.scheme() != QLatin1String("https"))
        throw Exception(badUrl(text, QStringLiteral("does not use https")));
    if (url.path() == QLatin1String("/"))
        throw Exception(badUrl(text, QStringLiteral("ends with a slash")));
    if (!url.path().isEmpty())
        throw Exception(badUrl(text, QStringLiteral("has a path")));
    if (url.hasQuery())
        throw Exception(badUrl(text, QStringLiteral("has a query")));
    if (url.hasFragment())
        throw Exception(badUrl(text, QStringLiteral("has a fragment")));
    return url;
}
