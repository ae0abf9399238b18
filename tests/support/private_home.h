#pragma once
// A home of its own for a program run by a test: the settings file, the Documents folder (the
// local store) and the other XDG folders all lie in a temporary folder, so the user's own are
// never read or touched. Run the program with environment().
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace bktest {

class PrivateHome {
public:
    PrivateHome();

    bool isValid() const { return m_dir.isValid(); }
    const QProcessEnvironment& environment() const { return m_env; }
    // A path inside the home.
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString settingsPath() const { return path(QStringLiteral("config/Brindlekeep/Brindlekeep.conf")); }
    QString documentsDir() const { return path(QStringLiteral("Documents")); }
    QString storeFile() const { return path(QStringLiteral("Documents/brindlekeep.json")); }
    QString backupFile() const { return path(QStringLiteral("Documents/brindlekeep.bak")); }

    // Writes `serverUrl` and `caCertificates` into the settings; false when they could not be written.
    bool pointAt(const QString& serverUrl, const QString& caFile) const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

} // namespace bktest
