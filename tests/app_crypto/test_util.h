#pragma once
// Small helpers shared by the crypto tests: hex fixtures and running standard command-line tools
// (openssl, bzip2, tar) as independent references.
#include "core/secure_bytes.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace cryptotest {

inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}
inline SecureBytes keyHex(const char* text) {
    return toSecureBytes(hex(text));
}
inline QByteArray toBytes(const SecureBytes& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline bool haveTool(const QString& name) {
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// Runs a tool with the given standard input, waiting at most 60 s.
inline ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                          const QString& workingDirectory = {}) {
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace cryptotest
