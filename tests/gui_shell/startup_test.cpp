// The program itself: a start-up that fails shows no window, says why and ends with 1.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

TEST(ProgramStart, FailedStartShowsNoWindowAndExitsWithOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A home that is a plain file: no Documents folder can be made inside it.
    const QString home = dir.filePath(QStringLiteral("home"));
    QFile file(home);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(BK_BINARY_DIR "/app/brindlekeep"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // A program that showed its window would run until closed; this one must end by itself.
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("Exception: Local storage init failed"));
}

} // namespace
