#pragma once
// Pages pushed above a screen and awaited, such as the entry view above the database screen.
#include <QCoroTask>
#include <QStackedWidget>

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);

    // Shows the page above the current one (the stack takes ownership) and completes when the page
    // emits its closed() signal, or is destroyed. The page below comes back with its focus, and
    // the closed page is deleted later. A page without a closed() signal is refused (the task
    // completes at once and the page is deleted).
    QCoro::Task<void> pushPage(QWidget* page);

    // How many pages are pushed above the first one.
    int depth() const { return count() > 0 ? count() - 1 : 0; }
};

// Carries the closed() signal of any page to a typed signal that can be awaited.
class PageClosedRelay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void pageClosed() { emit closed(); }
signals:
    void closed();
};
