// The database screen inside the root window, against the real core and a loopback vault server.
#include "app/commons/header_bar.h"
#include "app/commons/overlay_dialog.h"
#include "app/commons/page_stack.h"
#include "app/commons/text_field.h"
#include "app/database_loaded/change_passphrase_widget.h"
#include "app/database_loaded/database_loaded_screen.h"
#include "app/login/login_screen.h"
#include "app/my_app.h"
#include "app/view_entry/entry_view_screen.h"
#include "shell_fixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

using shelltest::click;
using shelltest::ShellFixture;
using shelltest::showWindow;

namespace {

// Helpers that reach into DatabaseLoadedScreen only through the widgets and actions it exposes, so
// each test reads like a user working the screen.
class DatabaseScreenTest : public ShellFixture {
protected:
    // Opens the vault through the core, as the login screen would, and returns the screen the
    // root window put up for it.
    DatabaseLoadedScreen* open(MyApp& window, const QString& user, const QString& passphrase, bool local) {
        // The core's open runs to completion before the screen is looked up, so the root window is
        // expected to have swapped screens by then; if it has not, the cast below yields null and
        // callers stop at their ASSERT_NE.
        bktest::runTask(local ? app().openDatabaseFromLocalCache(user, passphrase)
                              : app().openDatabaseFromServer(user, passphrase));
        auto* screen = qobject_cast<DatabaseLoadedScreen*>(window.screen());
        if (screen) {
            // Keyboard shortcuts and focus checks in the tests only work on the active window, so
            // the window is activated and waited for before the screen is handed back.
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        }
        return screen;
    }

    // Reads column 0 of the list's model in row order, which is the filtered list once a search is
    // in force; an empty model gives an empty list.
    static QStringList rows(DatabaseLoadedScreen* screen) {
        QStringList labels;
        const QAbstractItemModel* model = screen->listView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            labels.append(model->index(row, 0).data().toString());
        return labels;
    }

    // Selecting everything first makes the typed text replace the old search rather than add to
    // it.
    static void search(DatabaseLoadedScreen* screen, const QString& text) {
        QLineEdit* edit = screen->searchField()->lineEdit();
        edit->selectAll();
        // Typing an empty string would send no keys and leave the old text, so an empty search is
        // made by deleting the selection with Backspace.
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
    }

    // The screen swaps the list for the label, so both halves are checked: a visible label over a
    // still-visible list would not count.
    static bool showsNoItems(DatabaseLoadedScreen* screen) {
        return screen->noItemsLabel()->isVisible() && !screen->listView()->isVisible();
    }
};

TEST_F(DatabaseScreenTest, WritableAndReadOnlyVaults) {
    prepareVault(QStringLiteral("dave"), QStringLiteral("pw"), {QStringLiteral("Bank")});
    struct Case {
        bool local;
        QString title;
    };
    // The user is typed as " dave" with a leading blank, yet both titles carry the bare name, so
    // the name is trimmed on open; the writable title ends in a blank, the cache-opened one says
    // read only.
    for (const Case& c : {Case{false, QStringLiteral("dave ")}, Case{true, QStringLiteral("dave (read only)")}}) {
        SCOPED_TRACE(c.title.toStdString());
        // Each case gets its own root window, which is destroyed at the end of the iteration.
        MyApp window;
        showWindow(&window);
        DatabaseLoadedScreen* screen = open(window, QStringLiteral(" dave"), QStringLiteral("pw"), c.local);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->headerBar()->title(), c.title);
        EXPECT_EQ(screen->addButton()->isVisible(), !c.local);
        EXPECT_EQ(rows(screen), QStringList({QStringLiteral("Bank")}));
        // The menu is offered either way, with its one entry.
        ASSERT_NE(screen->headerBar()->menuButton(), nullptr);
        QStringList entries;
        for (QAction* action : screen->headerBar()->menuButton()->menu()->actions())
            entries.append(action->text());
        EXPECT_EQ(entries, QStringList({QStringLiteral("Change passphrase")}));

        // Ctrl+N starts a new entry in a writable vault only.
        QTest::keyClick(screen->listView(), Qt::Key_N, Qt::ControlModifier);
        // Lets queued reactions to the shortcut run before the page stack is checked; depth 1
        // means one page was pushed for the new entry.
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->pageStack()->depth(), c.local ? 0 : 1);
        // Closing here lets the second case open the same vault again from a clean state.
        app().closeDatabase();
    }
}

TEST_F(DatabaseScreenTest, SearchNarrowsTheListAndTheClearIconRestoresIt) {
    prepareVault(QStringLiteral("erin"), QStringLiteral("pw"),
                 {QStringLiteral("Bank"), QStringLiteral("Email"), QStringLiteral("Bicycle lock")});
    MyApp window;
    showWindow(&window);
    DatabaseLoadedScreen* screen = open(window, QStringLiteral("erin"), QStringLiteral("pw"), false);
    ASSERT_NE(screen, nullptr);
    // The unfiltered list is kept for comparison after the search is lifted.
    const QStringList all = rows(screen);
    EXPECT_EQ(all.size(), 3);
    EXPECT_EQ(screen->searchField()->text(), QString());

    // Ctrl+F puts the cursor in the search input from anywhere on the screen.
    screen->listView()->setFocus();
    QTest::keyClick(screen->listView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(screen->searchField()->lineEdit()->hasFocus());

    search(screen, QStringLiteral("Email"));
    EXPECT_EQ(rows(screen), QStringList({QStringLiteral("Email")}));
    EXPECT_FALSE(showsNoItems(screen));

    // No label matches, so the empty state shows with the "No items" text while the search input
    // stays enabled for further typing.
    search(screen, QStringLiteral("nothing-like-it"));
    EXPECT_TRUE(showsNoItems(screen));
    EXPECT_EQ(screen->noItemsLabel()->text(), QStringLiteral("No items"));
    EXPECT_TRUE(screen->searchField()->lineEdit()->isEnabled());

    // Three blanks are treated as no search at all: the full list of three comes back instead of
    // an empty result.
    search(screen, QStringLiteral("   "));
    EXPECT_EQ(rows(screen), all) << "blanks alone are no search";

    search(screen, QStringLiteral("Bank"));
    // Clearing with the action both empties the input and restores all rows.
    screen->clearSearchAction()->trigger();
    EXPECT_EQ(screen->searchField()->text(), QString());
    EXPECT_EQ(rows(screen), all);
    // A second trigger on an already empty input changes nothing.
    screen->clearSearchAction()->trigger();
    EXPECT_EQ(rows(screen), all);
}

TEST_F(DatabaseScreenTest, EmptyVaultShowsNoItems) {
    MyApp window;
    showWindow(&window);
    // No vault was prepared for this user, yet opening from the server succeeds and yields the
    // empty state with the add button offered.
    DatabaseLoadedScreen* screen = open(window, QStringLiteral("newcomer"), QStringLiteral("pw"), false);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(showsNoItems(screen));
    EXPECT_TRUE(screen->addButton()->isVisible());
}

TEST_F(DatabaseScreenTest, ListIsWorkedOutAgainWhenTheEntryPageReturns) {
    prepareVault(QStringLiteral("fay"), QStringLiteral("pw"),
                 {QStringLiteral("Email home"), QStringLiteral("Email work"), QStringLiteral("Bank"), QString()});
    MyApp window;
    showWindow(&window);
    DatabaseLoadedScreen* screen = open(window, QStringLiteral("fay"), QStringLiteral("pw"), false);
    ASSERT_NE(screen, nullptr);
    // An entry whose newest label is empty is still a row.
    EXPECT_EQ(rows(screen).size(), 4);
    EXPECT_TRUE(rows(screen).contains(QString()));

    // Both "Email home" and "Email work" match, so two rows remain.
    search(screen, QStringLiteral("Email"));
    ASSERT_EQ(rows(screen).size(), 2);

    // Open the first row as a user would; the list stays underneath with its search.
    const QModelIndex first = screen->listView()->model()->index(0, 0);
    // Taken before the click so the entry can be looked for in the list after the page has closed.
    VersionedEntry chosen = screen->visibleEntries().at(0);
    QTest::mouseClick(screen->listView()->viewport(), Qt::LeftButton, {},
                      screen->listView()->visualRect(first).center());
    ASSERT_EQ(screen->pageStack()->depth(), 1);
    // QPointer because the page may be deleted once it closes.
    QPointer<EntryViewScreen> page = qobject_cast<EntryViewScreen*>(screen->pageStack()->currentWidget());
    ASSERT_TRUE(page);

    // What the page did to the document shows once it has closed: here the entry was deleted.
    chosen.setDeleted(true);
    // Emitting closed by hand is what makes the screen pop the page and work out the list again.
    emit page->closed();
    // The page is removed asynchronously, so the test waits for the stack to empty rather than
    // checking at once.
    ASSERT_TRUE(bktest::waitUntil([&] { return screen->pageStack()->depth() == 0; }));
    EXPECT_EQ(screen->searchField()->text(), QStringLiteral("Email")) << "the search stays in force";
    // Of the two "Email" rows one was marked deleted, leaving one.
    EXPECT_EQ(rows(screen).size(), 1);
    EXPECT_FALSE(screen->visibleEntries().contains(chosen));
}

TEST_F(DatabaseScreenTest, ChangePassphraseOpensItsFormAndClosesWithIt) {
    MyApp window;
    showWindow(&window);
    DatabaseLoadedScreen* screen = open(window, QStringLiteral("gil"), QStringLiteral("pw"), false);
    ASSERT_NE(screen, nullptr);
    // The form is closed once through its own close request and once by clicking beside it.
    for (bool byForm : {true, false}) {
        screen->changePassphraseAction()->trigger();
        // Found by object name on the root window, where the overlay dialog is placed.
        QPointer<OverlayDialog> dialog = window.findChild<OverlayDialog*>(QStringLiteral("changePassphraseDialog"));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->isVisible());
        auto* form = dialog->findChild<ChangePassphraseWidget*>();
        ASSERT_NE(form, nullptr);
        if (byForm)
            emit form->closeRequested();
        else
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        // The dialog is deleted later, so the wait also runs the pending deferred deletions.
        ASSERT_TRUE(shelltest::waitDeleted(dialog.data()));
        // Closing the form leaves the screen as it was, title included.
        EXPECT_EQ(screen->headerBar()->title(), QStringLiteral("gil "));
    }
}

} // namespace

// A vault written by another program may hold a version whose label is not text. The list still
// comes up with every entry (without a search nothing is read) and paints that row blank.
TEST_F(DatabaseScreenTest, LabelThatIsNotTextPaintsABlankRow) {
    // Built straight from JSON rather than through the core, with the second entry's label given
    // as a number instead of a string.
    const BrindlekeepDatabase database = BrindlekeepDatabase::parse(
        R"({"entries":[{"id":1,"versions":[{"time":"2024-05-01T10:00:00.000","label":"Bank","tags":"","content":"a"}]},)"
        R"({"id":2,"versions":[{"time":"2024-05-01T10:00:00.000","label":7,"tags":"","content":"b"}]}]})");
    // The screen is made without going through the core's open, so the user is set directly on the
    // application object.
    app().user = QStringLiteral("hal");
    DatabaseLoadedScreen screen(database);
    showWindow(&screen);
    // Forces the rows, including the one with the numeric label, to be painted while the test
    // runs.
    screen.listView()->viewport()->repaint();

    const QAbstractItemModel* model = screen.listView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Bank"));
    // The numeric label reads back as an empty string.
    EXPECT_EQ(model->index(1, 0).data().toString(), QString());
}
