// Test entry point. Qt needs an application object before any QObject-based code runs; GUI
// tests get a QApplication on the offscreen platform. The platform is set here rather than in
// the ctest environment because test discovery runs the binary without that environment.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QStandardPaths>
#ifdef BK_GUI_TEST
#include <QApplication>
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests never touch the real Documents folder or the real settings file.
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
#ifdef BK_GUI_TEST
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
