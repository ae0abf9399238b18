#include "app/my_app.h"

#include "app/commons/icons.h"
#include "app/core/brindlekeep_app.h"
#include "app/database_loaded/database_loaded_screen.h"
#include "app/login/login_screen.h"

#include <QAction>

MyApp::MyApp(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("myApp"));
    setWindowTitle(QStringLiteral("Brindlekeep"));
    setWindowIcon(icon(QStringLiteral("brindlekeep")));
    setMinimumSize(360, 480);
    resize(480, 720);
    // Ctrl+Q closes the window from any screen, as in other desktop programs.
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
    connect(&BrindlekeepApp::instance().database, &DatabaseNotifier::changed, this, &MyApp::showScreenForDatabase);
    showScreenForDatabase();
}

void MyApp::showScreenForDatabase() {
    const auto& database = BrindlekeepApp::instance().database.value();
    QWidget* next = database ? static_cast<QWidget*>(new DatabaseLoadedScreen(*database))
                             : static_cast<QWidget*>(new LoginScreen());
    // The old screen may be on the call stack (the exit button that closed the vault), so it goes
    // later; it is hidden at once so that it never shows again.
    if (QWidget* previous = takeCentralWidget()) {
        previous->hide();
        previous->deleteLater();
    }
    setCentralWidget(next);
    next->show();
    next->setFocus(Qt::OtherFocusReason);
}
