// Renders the entry view and the change-passphrase form as a user sees them, into PNG files, for
// docs/screenshots. It runs the real screens over the real core and the loopback test server with a
// vault made up for the picture. Usage: entry_screenshots <output directory>
#include "app/commons/page_stack.h"
#include "app/commons/password_field.h"
#include "app/commons/theme.h"
#include "app/core/brindlekeep_app.h"
#include "app/core/keys.h"
#include "app/database_loaded/change_passphrase_widget.h"
#include "app/database_loaded/database_loaded_screen.h"
#include "app/view_entry/entry_view_screen.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <jansson.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

const QString USER = QStringLiteral("alice");
const QString PASSPHRASE = QStringLiteral("correct horse battery");

// Ten rounds of event processing with 30 ms waits, about 300 ms in all, let layouts, deferred
// calls and repaints finish before a grab.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// Returns false with a message on stderr when the PNG cannot be written, and prints each written
// path on stdout.
bool save(QWidget* window, const QDir& out, const QString& name) {
    settle();
    // No pointer rests on the picture: the offscreen platform leaves the control that was under its
    // starting point hovered, which a still picture would show as if pressed.
    for (QWidget* child : window->findChildren<QWidget*>())
        if (child->testAttribute(Qt::WA_UnderMouse)) {
            // Clearing the attribute alone does not redraw; update schedules the repaint that the
            // following settle lets happen.
            child->setAttribute(Qt::WA_UnderMouse, false);
            child->update();
        }
    settle();
    const QString path = out.filePath(name);
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A made-up vault: an entry with a history of three versions, and a few more to list.
void fillVault() {
    // The entries and versions added here go into the app's open database, which run() saves right
    // after.
    BrindlekeepDatabase database = *BrindlekeepApp::instance().database.value();
    VersionedEntry mail = database.addEntry();
    mail.addNewVersion(Entry(QStringLiteral("user: alice@example.org\npassword: winter-2025"), QStringLiteral("Mail"),
                             QStringLiteral("web personal")));
    mail.addNewVersion(Entry(QStringLiteral("user: alice@example.org\npassword: spring-2026"), QStringLiteral("Mail"),
                             QStringLiteral("web personal")));
    mail.addNewVersion(Entry(QStringLiteral("user: alice@example.org\npassword: Tq7-vX2m-Lp9s-Ke4w\n\n"
                                            "recovery codes:\n  4821-0937\n  7730-1164"),
                             QStringLiteral("Mail (example.org)"), QStringLiteral("web personal")));
    // Versions made a second apart would all show the same time: give the history its own days.
    const char* times[] = {"2026-06-18T14:22:40.000", "2025-11-03T08:05:12.000"};
    // The index starts at 1, so version 0 keeps its own time while versions 1 and 2 take the first
    // and second of the two strings; json_object_set_new takes over the new string's reference.
    for (int i = 1; i < 3; ++i)
        json_object_set_new(mail.versions().at(i).map().get(), "time", json_string(times[i - 1]));
    for (const char* label : {"Bank", "Router admin", "Wi-Fi at home"}) {
        VersionedEntry entry = database.addEntry();
        entry.addNewVersion(Entry(QStringLiteral("1234"), QString::fromLatin1(label), QString()));
    }
}

// Matches by prefix of the latest label, so "Mail" finds the entry now labelled "Mail
// (example.org)"; if none matches it throws, which main reports.
VersionedEntry entryLabelled(const QString& label) {
    for (const VersionedEntry& entry : BrindlekeepApp::instance().database.value()->getEntries())
        if (entry.latestEntry().label().startsWith(label))
            return entry;
    throw std::runtime_error("no such entry");
}

// Shows the entry through the screen's own method and returns the page then on top of its stack,
// or nullptr if that page is not an entry view.
EntryViewScreen* pushEntry(DatabaseLoadedScreen* screen, const VersionedEntry& entry) {
    screen->_showEntry(entry);
    settle();
    return qobject_cast<EntryViewScreen*>(screen->pageStack()->currentWidget());
}

int run(const QDir& out) {
    // A low scrypt cost (1024, 1, 1, 32-byte key) keeps key derivation quick; the parameters are
    // static because only a pointer to them is handed to the app.
    static const keys::ScryptParams fast{1024, 1, 1, 32, keys::salt()};
    BrindlekeepApp::setSecondStageParamsForTesting(&fast);
    bktest::HttpsTestServer server;
    bktest::useServer(server);
    QTemporaryDir store;
    BrindlekeepApp& app = BrindlekeepApp::instance();
    bktest::runTask(app.init(InitOptions{store.path(), 2}));
    bktest::runTask(app.openDatabaseFromServer(USER, PASSPHRASE));
    fillVault();
    bktest::runTask(app.saveDatabase());

    const QSize size(480, 640);
    bool ok = true;
    {
        auto* screen = new DatabaseLoadedScreen(*app.database.value());
        screen->resize(size);
        screen->show();
        EntryViewScreen* page = pushEntry(screen, entryLabelled(QStringLiteral("Mail")));
        // ok &= lets later pictures be made after one fails, while the exit code still reports the
        // failure.
        ok &= save(screen, out, QStringLiteral("entry-view.png"));

        // Edit mode with the caret placed in the content, so "Generate passphrase" is enabled.
        page->editButton()->click();
        settle();
        page->labelField()->lineEdit()->setText(QStringLiteral("Mail (example.org)"));
        // The click gives the content focus; the cursor is then moved to the end of its second
        // line, placing the caret in the content.
        QTest::mouseClick(page->contentField()->viewport(), Qt::LeftButton);
        QTextCursor cursor = page->contentField()->textCursor();
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::Down);
        cursor.movePosition(QTextCursor::EndOfLine);
        page->contentField()->setTextCursor(cursor);
        ok &= save(screen, out, QStringLiteral("entry-edit.png"));

        // The picture is taken with whatever Discard opens over the edited page; the file name
        // expects its question.
        page->discardButton()->click();
        ok &= save(screen, out, QStringLiteral("entry-discard-question.png"));
        delete screen;
        settle();
    }
    {
        // The passphrase form, with a confirmation that does not match yet.
        auto* screen = new DatabaseLoadedScreen(*app.database.value());
        screen->resize(size);
        screen->show();
        settle();
        screen->changePassphraseAction()->trigger();
        settle();
        auto* form = screen->findChild<ChangePassphraseWidget*>();
        // Without the form no picture can be made and run returns 1.
        if (!form)
            return 1;
        // setText rather than typed keys, since only the end state is pictured; "new one" against
        // "new o" leaves the form in its mismatch state.
        form->findChild<PasswordField*>(QStringLiteral("oldPassphraseField"))->setText(PASSPHRASE);
        form->findChild<PasswordField*>(QStringLiteral("newPassphraseField"))->setText(QStringLiteral("new one"));
        form->findChild<PasswordField*>(QStringLiteral("confirmPassphraseField"))->setText(QStringLiteral("new o"));
        ok &= save(screen, out, QStringLiteral("change-passphrase.png"));
        delete screen;
        settle();
    }
    {
        // Reopening from the local cache instead of the server gives the read-only view; selecting
        // index 1 in the version selector shows an older version than the default.
        app.closeDatabase();
        bktest::runTask(app.openDatabaseFromLocalCache(USER, PASSPHRASE));
        auto* screen = new DatabaseLoadedScreen(*app.database.value());
        screen->resize(size);
        screen->show();
        EntryViewScreen* page = pushEntry(screen, entryLabelled(QStringLiteral("Mail")));
        page->findChild<QComboBox*>(QStringLiteral("versionSelector"))->setCurrentIndex(1);
        ok &= save(screen, out, QStringLiteral("entry-read-only.png"));
        delete screen;
        settle();
    }
    // Pending store writes are flushed before the app instance is reset.
    app.flushPendingWrites();
    BrindlekeepApp::resetInstanceForTesting();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Falls back to the offscreen platform so the tool runs without a display, unless the caller
    // chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Test mode keeps standard paths away from the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    theme::apply(application);
    // Exit codes: 2 for wrong usage, 1 for any failure, 0 when every picture was written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath creates the output directory and any missing parents; it succeeds when they already
    // exist.
    if (!out.mkpath(QStringLiteral(".")))
        return 1;
    try {
        return run(out);
    } catch (const std::exception& e) {
        // Reports exceptions thrown during the run, such as a missing entry or a failed task.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
