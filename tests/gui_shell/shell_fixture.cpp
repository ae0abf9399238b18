/*
 * Gives each shell GUI test a started application over a temporary store, with a loopback HTTPS
 * server, and tears them down in reverse order. Fixture-owned state is the temporary directory and
 * the server, both created before the application starts. The helpers here click, show and wait
 * for deletion the way a test body needs.
 */
#include "shell_fixture.h"

#include "app/commons/theme.h"

#include <QPointer>

namespace shelltest {

void ShellFixture::SetUp() {
    // Every test needs a usable store directory, so an invalid one stops SetUp at once.
    ASSERT_TRUE(storeDir.isValid());
    theme::apply(*qApp);
    server = std::make_unique<bktest::HttpsTestServer>();
    bktest::startFreshApp(storeDir.path(), *server);
}

void ShellFixture::TearDown() {
    // Windows left open by a test must not outlive the application object they watch.
    deleteTopLevelWidgets();
    bktest::stopApp();
    server.reset();
}

void ShellFixture::prepareVault(const QString& user, const QString& passphrase, const QStringList& labels) {
    // Opening from the server, the vault is filled and saved, then closed, as a previous session
    // would leave it.
    bktest::runTask(app().openDatabaseFromServer(user, passphrase));
    BrindlekeepDatabase database = *app().database.value();
    for (const QString& label : labels) {
        VersionedEntry entry = database.addEntry();
        entry.addNewVersion(Entry(QStringLiteral("secret of ") + label, label, QString()));
    }
    // An ASSERT in this helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(bktest::runTask(app().saveDatabase()));
    app().closeDatabase();
}

void deleteTopLevelWidgets() {
    // Deleting one may delete others (its dialogs), hence the guards.
    QList<QPointer<QWidget>> widgets;
    // Each widget is wrapped in a QPointer first, so one deleted along with another is seen as
    // null and not deleted twice.
    for (QWidget* widget : QApplication::topLevelWidgets())
        widgets.append(widget);
    for (const auto& widget : widgets)
        delete widget.data();
}

bool waitDeleted(const QPointer<QObject>& object) {
    return bktest::waitUntil([&] {
        // Deferred deletions are carried out here on each poll, since the test body runs outside
        // any event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return object.isNull();
    });
}

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    // The click lands in the middle of the widget's own rectangle.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void showWindow(QWidget* widget, QSize size) {
    widget->resize(size);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
}

} // namespace shelltest
