// A writer process is killed (SIGKILL) at random moments, mostly inside a rewrite. After every
// kill both files must hold one complete round each, no round reported as written may be lost,
// and the store must open without falling back to recovery.
#include "app/core/local_store.h"

#include "store_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <jansson.h>

#include <random>

using storetest::readBytes;
using storetest::unreadableCopies;

namespace {

const QString PADDING(100'000, QLatin1Char('x'));

struct Round {
    qlonglong number = -1; // -1: the text is not a consistent round
    QString problem;
};

// The round a store file holds, checking that every key belongs to that same round.
Round roundIn(const QByteArray& text) {
    if (text.isEmpty() || text == "{}")
        return {0, {}};
    json_error_t error;
    json_t* root = json_loadb(text.constData(), static_cast<size_t>(text.size()), 0, &error);
    if (!root || !json_is_object(root)) {
        json_decref(root);
        return {-1, QStringLiteral("not a JSON object: ") + QString::fromUtf8(error.text)};
    }
    auto value = [&](const char* key) {
        json_t* v = json_object_get(root, key);
        return json_is_string(v) ? QString::fromUtf8(json_string_value(v), json_string_length(v)) : QString();
    };
    Round result;
    const qlonglong n = value("round").toLongLong();
    const QString tag = QString::number(n);
    if (n <= 0)
        result.problem = QStringLiteral("no round");
    else if (value("a") != tag + PADDING || value("b") != PADDING + tag)
        result.problem = QStringLiteral("a or b from another round than %1").arg(n);
    else if (json_object_size(root) != static_cast<size_t>(n) + 3)
        result.problem = QStringLiteral("%1 keys for round %2").arg(json_object_size(root)).arg(n);
    for (qlonglong r = 1; r <= n && result.problem.isEmpty(); ++r) {
        if (value(QStringLiteral("r%1").arg(r).toUtf8().constData()) != QString::number(r))
            result.problem = QStringLiteral("round %1 is gone").arg(r);
    }
    json_decref(root);
    if (result.problem.isEmpty())
        result.number = n;
    return result;
}

TEST(LocalStoreCrash, KilledWriterLeavesOneCompleteRoundInEachFile) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = QDir(tmp.path()).filePath(QString::fromLatin1(LocalStore::FILE_NAME));
    const QString backup = QDir(tmp.path()).filePath(QString::fromLatin1(LocalStore::BACKUP_NAME));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 30'000);

    qlonglong lastRound = 0;
    for (int kill = 0; kill < 200; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess writer;
        writer.start(QStringLiteral(STORE_CRASH_WRITER), {tmp.path()});
        ASSERT_TRUE(writer.waitForStarted(10'000));
        // Let it finish a first round so the kill lands inside the write loop.
        ASSERT_TRUE(writer.waitForReadyRead(20'000)) << writer.readAllStandardError().toStdString();
        QThread::usleep(static_cast<unsigned long>(delayUs(random)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(10'000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();

        qlonglong reported = 0;
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                reported = std::max(reported, line.toLongLong());

        const Round inFile = roundIn(readBytes(file));
        ASSERT_GE(inFile.number, 0) << inFile.problem.toStdString();
        EXPECT_GE(inFile.number, reported);
        EXPECT_GE(inFile.number, lastRound);
        // The backup follows the file, one rewrite behind at most.
        const Round inBackup = roundIn(readBytes(backup));
        ASSERT_GE(inBackup.number, 0) << inBackup.problem.toStdString();
        EXPECT_GE(inBackup.number, inFile.number - 1);
        EXPECT_LE(inBackup.number, inFile.number);

        LocalStore store(tmp.path());
        ASSERT_TRUE(store.start());
        EXPECT_EQ(store.read(QStringLiteral("round")).value_or(QStringLiteral("0")).toLongLong(), inFile.number);
        ASSERT_TRUE(unreadableCopies(tmp.path(), QString::fromLatin1(LocalStore::FILE_NAME)).isEmpty());
        lastRound = inFile.number;
    }
    EXPECT_GT(lastRound, 0);
}

} // namespace
