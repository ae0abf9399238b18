#pragma once
// The root of the interface: the main window. It shows a fresh login screen while no database is
// open and the database screen for the open one, and switches whenever the application object's
// database notifier changes. No screen navigates between the two itself.
#include <QMainWindow>

class MyApp : public QMainWindow {
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);

    // The screen shown now: a LoginScreen or a DatabaseLoadedScreen.
    QWidget* screen() const { return centralWidget(); }

private:
    void showScreenForDatabase();
};
