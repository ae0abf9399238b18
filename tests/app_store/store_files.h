#pragma once
// Small helpers for looking at a store directory from outside the store.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace storetest {

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The permission bits, or -1 when the file is missing.
inline int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline QStringList unreadableCopies(const QString& directory, const QString& fileName) {
    return QDir(directory).entryList({fileName + QStringLiteral(".unreadable-*")}, QDir::Files, QDir::Name);
}

} // namespace storetest
