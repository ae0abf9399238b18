/*
 * Builds a temporary home holding config and Documents folders, with an environment whose HOME and
 * XDG variables point into it. pointAt writes the server settings into that home's INI file.
 */
#include "support/private_home.h"

#include <QDir>
#include <QSettings>

namespace bktest {

PrivateHome::PrivateHome() {
    QDir(m_dir.path()).mkpath(QStringLiteral("config/Brindlekeep"));
    QDir(m_dir.path()).mkpath(QStringLiteral("Documents"));
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("HOME"), m_dir.path());
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    // Points at a path inside the home that is never created.
    m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("config-dirs")));
    m_env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), documentsDir());
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
}

bool PrivateHome::pointAt(const QString& serverUrl, const QString& caFile) const {
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("serverUrl"), serverUrl);
    settings.setValue(QStringLiteral("caCertificates"), caFile);
    settings.sync();
    // status() reports whether the sync just done failed to write or read the file.
    return settings.status() == QSettings::NoError;
}

} // namespace bktest
