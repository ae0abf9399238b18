// The desktop program: sets up the look, starts the application object and shows the window only
// once the start-up has completed. A failed start-up shows no window: its text goes to standard
// error and the program ends with 1.
#include "app/commons/icons.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"
#include "app/core/server_client.h"
#include "app/my_app.h"
#include "core/error.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    serverclient::prepareTlsForProcess();
    QApplication application(argc, argv);
    theme::apply(application);
    QApplication::setWindowIcon(icon(QStringLiteral("brindlekeep")));

    std::unique_ptr<MyApp> window;
    bool failed = false;
    bool running = false;
    BrindlekeepApp::instance().init().then(
        [&window] {
            window = std::make_unique<MyApp>();
            window->show();
        },
        [&failed, &running](const std::exception& e) {
            QTextStream(stderr) << failureText(e) << Qt::endl;
            failed = true;
            if (running)
                QCoreApplication::exit(1);
        });
    if (failed)
        return 1;

    running = true;
    const int code = QApplication::exec();
    window.reset();
    // The store rewrites its file behind; the last change must reach the disk before the process
    // goes.
    BrindlekeepApp::instance().flushPendingWrites();
    return failed ? 1 : code;
}
