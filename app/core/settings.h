#pragma once
// The program's one setting, the server base URL, and the optional file of further certificates
// to trust for a self-hosted server. Both live in the settings file in the platform's standard
// configuration place (QSettings, organisation and application "Brindlekeep").
#include <QString>
#include <QUrl>

class Settings {
public:
    static inline const QString ORGANISATION = QStringLiteral("Brindlekeep");
    static inline const QString APPLICATION = QStringLiteral("Brindlekeep");
    static inline const QString SERVER_URL_KEY = QStringLiteral("serverUrl");
    static inline const QString CA_CERTIFICATES_KEY = QStringLiteral("caCertificates");
    static inline const QString DEFAULT_SERVER_URL = QStringLiteral("https://localhost:8443");

    // The base URL as configured, or the default when none is. Read anew on every call so that a
    // change to the file applies to the next request.
    static QString serverUrl();
    static void setServerUrl(const QString& url);

    // The path of a PEM file whose certificates are trusted besides the system's, or empty.
    static QString caCertificatesPath();
    static void setCaCertificatesPath(const QString& path);

    // The base URL as an https origin (scheme, host, optional port). Throws Exception with a text
    // that says what is wrong when it is anything else; the value is never adjusted.
    static QUrl validatedServerUrl();
};
