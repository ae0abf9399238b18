/*
 * Shared set-up and helpers for the entry-view GUI tests. SetUp applies the theme, starts a
 * loopback HTTPS vault server and a fresh app over a temporary store. TearDown deletes any
 * leftover windows, lets pending events run, then stops the app before dropping the server.
 * Between them, tests open a vault from that server, drive widgets with simulated clicks and keys,
 * and find overlay dialogs through OverlayDialog::openDialogs, searched newest first.
 */
#include "entry_fixture.h"

#include "app/commons/error_alert.h"
#include "app/commons/progress_dialog.h"
#include "app/commons/theme.h"
#include "app/view_entry/question_dialog.h"
#include "support/app_start.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace entrytest {

namespace {

// Walks the open dialogs from the back so the most recently opened one of type T wins;
// qobject_cast skips dialogs of other kinds, and nullptr means none is open.
template <typename T>
T* newestOpen() {
    const QList<OverlayDialog*> open = OverlayDialog::openDialogs();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (auto* found = qobject_cast<T*>(*it))
            return found;
    return nullptr;
}

} // namespace

void EntryFixture::SetUp() {
    ASSERT_TRUE(storeDir.isValid());
    theme::apply(*qApp);
    server = std::make_unique<bktest::HttpsTestServer>();
    bktest::startFreshApp(storeDir.path(), *server);
}

void EntryFixture::TearDown() {
    // Only windows of their own: popups (a selector's list) belong to a widget and die with it.
    QList<QPointer<QWidget>> windows;
    // Windows are held through QPointer so that one destroyed while an earlier one is deleted
    // reads as null, and deleting null does nothing.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (!widget->parentWidget())
            windows.append(widget);
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
    // Let deferred deletions and finished coroutines run before the core goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The app is stopped before the server is reset, leaving the server in place while the app
    // shuts down.
    bktest::stopApp();
    server.reset();
}

std::optional<VersionedEntry> EntryFixture::openVault(const QList<Version>& versions) {
    bktest::runTask(app().openDatabaseFromServer(USER, PASSPHRASE));
    // With no versions nothing is added or saved, so the vault stays as the server sent it.
    if (versions.isEmpty())
        return std::nullopt;
    VersionedEntry entry = database().addEntry();
    for (const Version& version : versions)
        entry.addNewVersion(Entry(version.content, version.label, version.tags));
    // EXPECT rather than ASSERT because the function returns a value; a failed save is recorded
    // and the entry is still returned.
    EXPECT_TRUE(bktest::runTask(app().saveDatabase()));
    return entry;
}

BrindlekeepDatabase EntryFixture::serverDatabase(const QString& passphrase) {
    const std::optional<QByteArray> stored = server->storedDatabase(USER);
    // Throwing here keeps a missing upload from passing as an empty vault.
    if (!stored)
        throw std::runtime_error("the server holds nothing for the user");
    const SecureBytes key = bktest::runTask(app().getDbEncryptionKey(passphrase));
    return BrindlekeepApp::decryptDatabase(*stored, key);
}

void showWindow(QWidget* widget, QSize size) {
    widget->resize(size);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    // Key clicks go to the active window, so the helper makes the widget active and waits until it
    // is.
    QApplication::setActiveWindow(widget);
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
}

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    // The click lands in the middle of the widget's own rectangle with no modifier keys.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    // Header buttons do their work from the event loop.
    QCoreApplication::processEvents();
}

void type(QWidget* widget, const QString& text) {
    QTest::keyClicks(widget, text);
}

QuestionDialog* openQuestion() {
    return newestOpen<QuestionDialog>();
}

ProgressDialog* openProgress() {
    return newestOpen<ProgressDialog>();
}

bool waitForDialogsClosed() {
    return bktest::waitUntil([] { return OverlayDialog::openDialogs().isEmpty(); });
}

void clickBeside(OverlayDialog* dialog) {
    ASSERT_NE(dialog, nullptr);
    // The point is in the dialog's coordinates, three pixels from its top-left corner, off the
    // content, so it hits the barrier.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QCoreApplication::processEvents();
}

void acknowledgeFailure() {
    ASSERT_TRUE(bktest::waitUntil([] { return openProgress() && openProgress()->errorAlert(); }));
    click(openProgress()->errorAlert()->acknowledgeButton());
    ASSERT_TRUE(waitForDialogsClosed());
}

} // namespace entrytest
