// The entry view against the real core and the loopback vault server: its modes, the commit and
// delete flows with their saves (and failed saves), the discard question and the back guard.
#include "entry_fixture.h"

#include "app/commons/error_alert.h"
#include "app/commons/header_bar.h"
#include "app/commons/page_stack.h"
#include "app/commons/progress_dialog.h"
#include "app/commons/text_field.h"
#include "app/commons/theme.h"
#include "app/database_loaded/database_loaded_screen.h"
#include "app/view_entry/entry_view_screen.h"
#include "app/view_entry/question_dialog.h"
#include "app/view_entry/version_time.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <ostream>

using namespace entrytest;

namespace entrytest {
// Compares all three texts field by field, so EXPECT_EQ can set a Version read off the page
// against one read from a stored entry; it sits in the namespace of Version so argument-dependent
// lookup finds it.
bool operator==(const Version& a, const Version& b) {
    return a.label == b.label && a.tags == b.tags && a.content == b.content;
}
// gtest finds PrintTo by argument-dependent lookup and uses it to print both sides of a failed
// comparison; the texts go out raw, so a multi-line content spans lines in the message.
void PrintTo(const Version& v, std::ostream* os) {
    *os << "{" << v.label.toStdString() << " | " << v.tags.toStdString() << " | " << v.content.toStdString() << "}";
}
} // namespace entrytest

namespace {

// Reads what the page displays at this moment: label and tags from their fields, the content as
// plain text, whatever the mode.
Version shown(EntryViewScreen* page) {
    return {page->labelField()->text(), page->tagsField()->text(), page->contentField()->toPlainText()};
}

// Index 0 is the newest version: after a commit the committed texts show up at index 0 (see the
// commit tests below).
Version versionAt(const VersionedEntry& entry, int index) {
    const Entry& version = entry.versions().at(index);
    return {version.label(), version.tags(), version.content()};
}

// Replaces the text of an input the way a user does: place the cursor, select all, type.
void retype(QWidget* input, const QString& text) {
    // A QPlainTextEdit takes mouse input on its viewport, so the click has to go there to place
    // the cursor; a line edit takes the click itself.
    QWidget* target = input;
    if (auto* edit = qobject_cast<QPlainTextEdit*>(input))
        target = edit->viewport();
    // The click gives the input focus and a cursor, which the generate-passphrase button waits for
    // before it enables.
    QTest::mouseClick(target, Qt::LeftButton);
    // Ctrl+A then Delete empties the input; on an already empty input both keys do nothing.
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_Delete);
    // Line breaks are typed as Return presses, e.g. "third\nsecret" becomes "third", Return,
    // "secret"; an empty text splits into one empty piece, so the input is only cleared.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(input, Qt::Key_Return);
        QTest::keyClicks(input, lines.at(i));
    }
}

// Each retype clicks its own input, so after this call the focus and caret are in the content
// field.
void fill(EntryViewScreen* page, const Version& version) {
    retype(page->labelField()->lineEdit(), version.label);
    retype(page->tagsField()->lineEdit(), version.tags);
    retype(page->contentField(), version.content);
}

// Sends the key to the focused widget, as a user's keystroke would, so window shortcuts such as
// Ctrl+E, Ctrl+S and Esc are resolved the normal way; falls back to the page when nothing has
// focus.
void press(QWidget* page, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(page->focusWidget() ? page->focusWidget() : page, key, modifiers);
    // Lets the shortcut's handler and any widget updates it queues run before the caller checks
    // the page.
    QCoreApplication::processEvents();
}

// Waits until the progress dialog has closed or shows a failure.
void waitForSave() {
    // Success closes the progress dialog; a failure keeps it open with an error alert, which the
    // caller then dismisses with acknowledgeFailure.
    ASSERT_TRUE(bktest::waitUntil([] { return !openProgress() || openProgress()->errorAlert(); }));
    QCoreApplication::processEvents();
}

void commitAndWait(EntryViewScreen* page) {
    click(page->commitButton());
    waitForSave();
}

// Keeps the pointer to this particular question, so the wait below can look for it alone among the
// open dialogs.
void answer(bool confirm) {
    QuestionDialog* question = openQuestion();
    ASSERT_NE(question, nullptr);
    click(confirm ? question->confirmButton() : question->cancelButton());
    // Only the question: a confirmed delete opens the progress dialog straight after.
    ASSERT_TRUE(bktest::waitUntil([question] { return !OverlayDialog::openDialogs().contains(question); }));
    QCoreApplication::processEvents();
}

// Gives an empty list when no question is open, so a comparison fails with a readable diff instead
// of dereferencing null; the order is title, text, cancel label, confirm label.
QStringList questionTexts() {
    QuestionDialog* question = openQuestion();
    if (!question)
        return {};
    return {question->findChild<QLabel*>(QStringLiteral("questionTitle"))->text(),
            question->findChild<QLabel*>(QStringLiteral("questionText"))->text(), question->cancelButton()->text(),
            question->confirmButton()->text()};
}

// Oldest first: an entry built from all three shows HISTORY[2] at selector index 0 and HISTORY[0]
// at index 2; the last content holds a line break to exercise multi-line typing.
const QList<Version> HISTORY{{QStringLiteral("Mail old"), QStringLiteral("t0"), QStringLiteral("first secret")},
                             {QStringLiteral("Mail"), QStringLiteral("t1"), QStringLiteral("second secret")},
                             {QStringLiteral("Mail new"), QStringLiteral("t2"), QStringLiteral("third\nsecret")}};

class EntryViewTest : public EntryFixture {};

// The page is built with no entry, which makes it a new entry; the one stored entry gives a number
// to count on from.
TEST_F(EntryViewTest, NewEntryStartsInEditModeAndItsFirstCommitTakesTheNextNumber) {
    const std::optional<VersionedEntry> existing = openVault({HISTORY.first()});
    auto* page = new EntryViewScreen(std::nullopt);
    showWindow(page);

    EXPECT_TRUE(page->editing());
    EXPECT_EQ(page->headerBar()->title(), QStringLiteral("Edit"));
    EXPECT_EQ(page->headerBar()->titleColor(), QColor(Qt::black));
    EXPECT_EQ(page->headerBar()->barColor(), EntryViewScreen::EDIT_BAR_RED);
    EXPECT_TRUE(page->commitButton() && page->discardButton());
    EXPECT_FALSE(page->editButton() || page->deleteButton());
    EXPECT_EQ(page->createTimeLabel()->text(), QStringLiteral("Create time: "));
    EXPECT_FALSE(page->versionSelector()->isVisible());
    EXPECT_EQ(shown(page), (Version{}));
    EXPECT_FALSE(page->contentField()->isReadOnly());
    // The generate button is visible in edit mode but only enables once the content field has a
    // cursor, placed here by a click.
    EXPECT_TRUE(page->generatePassphraseButton()->isVisible());
    EXPECT_FALSE(page->generatePassphraseButton()->isEnabled());
    QTest::mouseClick(page->contentField()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(page->generatePassphraseButton()->isEnabled());

    const Version typed{QStringLiteral("Bank"), QStringLiteral("money web"), QStringLiteral("pin 1234\nline two")};
    fill(page, typed);
    commitAndWait(page);

    EXPECT_FALSE(page->editing());
    EXPECT_FALSE(page->isClosed());
    ASSERT_TRUE(page->entry().has_value());
    // The new entry takes the number right after the one already in the vault, e.g. 0 then 1.
    EXPECT_EQ(page->entry()->id(), existing->id() + 1);
    EXPECT_EQ(shown(page), typed);
    EXPECT_EQ(page->headerBar()->barColor(), theme::primary());
    EXPECT_TRUE(page->headerBar()->title().isEmpty());
    EXPECT_TRUE(page->editButton() && page->deleteButton());
    EXPECT_FALSE(page->generatePassphraseButton()->isVisible());
    EXPECT_TRUE(page->contentField()->isReadOnly());
    ASSERT_EQ(page->versionSelector()->count(), 1);
    EXPECT_TRUE(page->versionSelector()->isVisible());
    // After the first commit the selector lists one version, labelled with that version's create
    // time.
    EXPECT_EQ(page->versionSelector()->itemText(0), versionTimeText(page->entry()->latestEntry().createTime()));

    // Reads the vault as the loopback server holds it, asking for entries by the label "Bank":
    // exactly one must come back, with the typed texts as its only version.
    const QList<VersionedEntry> stored = serverDatabase().getEntries(QStringLiteral("Bank"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(versionAt(stored.first(), 0), typed);
    // The local copy now holds the earlier entry and the new one.
    EXPECT_EQ(database().getEntries().size(), 2);
}

TEST_F(EntryViewTest, FailedFirstCommitKeepsTheTextsAndTheNextCommitTakesTheFollowingNumber) {
    openVault();
    auto* page = new EntryViewScreen(std::nullopt);
    showWindow(page);
    const Version typed{QStringLiteral("Shop"), QString(), QStringLiteral("hunter2")};
    fill(page, typed);

    // The loopback server answers the next save with status 500, which the page reports through
    // the progress dialog's error alert.
    server->respondWith(500);
    commitAndWait(page);
    acknowledgeFailure();
    EXPECT_TRUE(page->editing());
    EXPECT_FALSE(page->entry().has_value());
    EXPECT_EQ(shown(page), typed);
    EXPECT_FALSE(page->versionSelector()->isVisible());
    // A failed save leaves no entry in the local database either.
    EXPECT_TRUE(database().allEntries().isEmpty());

    // The server goes back to serving the vault normally for the retry.
    server->useVault();
    commitAndWait(page);
    ASSERT_TRUE(page->entry().has_value());
    // Number 0 went to the failed commit and is never handed out again.
    EXPECT_EQ(page->entry()->id(), 1);
    EXPECT_EQ(page->entry()->versions().size(), 1);
    const QList<VersionedEntry> stored = serverDatabase().allEntries();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().id(), 1);
    EXPECT_EQ(versionAt(stored.first(), 0), typed);
}

// A commit with all three fields empty still goes through the save and leaves the page in view
// mode with one version in memory.
TEST_F(EntryViewTest, BlankFirstCommitSavesAndTheCleanUpTakesTheEntryOut) {
    openVault();
    auto* page = new EntryViewScreen(std::nullopt);
    showWindow(page);
    commitAndWait(page);

    EXPECT_FALSE(page->editing());
    ASSERT_TRUE(page->entry().has_value());
    EXPECT_EQ(page->entry()->versions().size(), 1);
    EXPECT_EQ(page->versionSelector()->count(), 1);
    // Neither the local nor the server copy lists the blank entry afterwards.
    EXPECT_TRUE(database().allEntries().isEmpty());
    EXPECT_TRUE(serverDatabase().allEntries().isEmpty());
}

TEST_F(EntryViewTest, ViewModeBrowsesVersionsAndOffersEditOnlyOnTheNewest) {
    // The page opens on the newest version, HISTORY[2], in view mode.
    const VersionedEntry entry = *openVault(HISTORY);
    auto* page = new EntryViewScreen(entry);
    showWindow(page);

    EXPECT_FALSE(page->editing());
    EXPECT_EQ(page->headerBar()->barColor(), theme::primary());
    EXPECT_TRUE(page->headerBar()->title().isEmpty());
    EXPECT_FALSE(page->commitButton() || page->discardButton());
    EXPECT_TRUE(page->labelField()->lineEdit()->isReadOnly());
    EXPECT_TRUE(page->contentField()->isReadOnly());
    EXPECT_FALSE(page->generatePassphraseButton()->isVisible());
    EXPECT_EQ(shown(page), HISTORY[2]);
    ASSERT_EQ(page->versionSelector()->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(page->versionSelector()->itemText(i), versionTimeText(entry.versions().at(i).createTime()));

    // Index 2 is the oldest version, HISTORY[0]; editing is only offered on index 0, so there is
    // no edit button and Ctrl+E does nothing, while delete stays.
    page->versionSelector()->setCurrentIndex(2);
    EXPECT_EQ(page->versionIndex(), 2);
    EXPECT_EQ(shown(page), HISTORY[0]);
    EXPECT_EQ(page->editButton(), nullptr);
    EXPECT_NE(page->deleteButton(), nullptr);
    press(page, Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(page->editing());

    page->versionSelector()->setCurrentIndex(0);
    EXPECT_EQ(shown(page), HISTORY[2]);
    ASSERT_NE(page->editButton(), nullptr);
    press(page, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(page->headerBar()->barColor(), EntryViewScreen::EDIT_BAR_RED);
    EXPECT_EQ(shown(page), HISTORY[2]);
    // The loaded content has no cursor until the user places one.
    EXPECT_FALSE(page->generatePassphraseButton()->isEnabled());
    // The selector stays usable while editing; the next test relies on this to commit an older
    // version.
    EXPECT_TRUE(page->versionSelector()->isEnabled());
}

TEST_F(EntryViewTest, OlderVersionChosenWhileEditingBecomesTheNewestOnCommit) {
    const VersionedEntry entry = *openVault(HISTORY);
    auto* page = new EntryViewScreen(entry);
    showWindow(page);
    click(page->editButton());
    ASSERT_TRUE(page->editing());
    // These typed texts are lost below: choosing another version while editing replaces the fields
    // with that version's texts.
    retype(page->labelField()->lineEdit(), QStringLiteral("typed and lost"));

    page->versionSelector()->setCurrentIndex(1);
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(shown(page), HISTORY[1]);
    commitAndWait(page);
    EXPECT_FALSE(page->editing());
    // After the commit the page selects index 0, which now holds the committed copy of HISTORY[1].
    EXPECT_EQ(page->versionIndex(), 0);
    EXPECT_EQ(page->versionSelector()->currentIndex(), 0);
    // entry is the value read before the page opened, yet it sees the added version, so the test
    // and the page look at the same underlying entry; 3 versions plus the commit make 4.
    ASSERT_EQ(entry.versions().size(), 4);
    EXPECT_EQ(versionAt(entry, 0), HISTORY[1]);

    // A commit without any change still adds a version; Ctrl+E and Ctrl+S do what the buttons do.
    press(page, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(page->editing());
    press(page, Qt::Key_S, Qt::ControlModifier);
    waitForSave();
    EXPECT_FALSE(page->editing());
    // 4 versions plus the unchanged commit make 5, on the page and on the server alike.
    EXPECT_EQ(page->versionSelector()->count(), 5);
    EXPECT_EQ(versionAt(serverDatabase().getEntries().first(), 0), HISTORY[1]);
    EXPECT_EQ(serverDatabase().getEntries().first().versions().size(), 5);
}

TEST_F(EntryViewTest, FailedCommitIsUndoneInMemoryAndTheTypedTextsStay) {
    const VersionedEntry entry = *openVault({HISTORY[0]});
    auto* page = new EntryViewScreen(entry);
    showWindow(page);
    click(page->editButton());
    const Version typed{QStringLiteral("Renamed"), QStringLiteral("x"), QStringLiteral("new secret")};
    fill(page, typed);

    // Makes the next save fail; the failure must not leave a half-applied commit anywhere.
    server->respondWith(500);
    commitAndWait(page);
    ASSERT_NE(openProgress(), nullptr);
    // The alert text starts with the fixed prefix and continues with the server's error.
    EXPECT_TRUE(openProgress()->errorAlert()->message().startsWith(QStringLiteral("Failed to put data on server:\n")));
    acknowledgeFailure();
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(shown(page), typed);
    // The version added for the failed commit is taken off again: memory, local database and
    // server all still have only HISTORY[0].
    EXPECT_EQ(entry.versions().size(), 1);
    EXPECT_EQ(versionAt(database().getEntries().first(), 0), HISTORY[0]);
    EXPECT_EQ(page->versionSelector()->count(), 1);
    EXPECT_EQ(versionAt(serverDatabase().getEntries().first(), 0), HISTORY[0]);
}

TEST_F(EntryViewTest, DiscardQuestionKeepsEditingUnlessConfirmedThenRestoresTheShownVersion) {
    const VersionedEntry entry = *openVault({HISTORY[0], HISTORY[1]});
    auto* page = new EntryViewScreen(entry);
    showWindow(page);
    QSignalSpy closed(page, &EntryViewScreen::closed);
    click(page->editButton());
    retype(page->labelField()->lineEdit(), QStringLiteral("changed"));

    // The discard button always asks first; cancelling keeps the typed text in the fields.
    click(page->discardButton());
    EXPECT_EQ(questionTexts(), (QStringList{QStringLiteral("Discard changes"), QStringLiteral("Discard changes?"),
                                            QStringLiteral("Cancel"), QStringLiteral("Discard changes")}));
    answer(false);
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(page->labelField()->text(), QStringLiteral("changed"));

    click(page->discardButton());
    // Clicking outside the question counts as cancel: the page stays in edit mode.
    clickBeside(openQuestion());
    ASSERT_TRUE(waitForDialogsClosed());
    EXPECT_TRUE(page->editing());

    // Back in edit mode asks the same question; "Cancel" keeps the page.
    press(page, Qt::Key_Escape);
    ASSERT_NE(openQuestion(), nullptr);
    answer(false);
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(page->labelField()->text(), QStringLiteral("changed"));
    EXPECT_EQ(closed.count(), 0);

    // Discarding brings back the version at the chosen position, not the newest.
    page->versionSelector()->setCurrentIndex(1);
    retype(page->contentField(), QStringLiteral("typed over the old one"));
    click(page->discardButton());
    answer(true);
    EXPECT_FALSE(page->editing());
    // Discarding returns to view mode but keeps the chosen position 1, which shows HISTORY[0];
    // since that is not index 0, there is no edit button.
    EXPECT_EQ(page->versionIndex(), 1);
    EXPECT_EQ(shown(page), HISTORY[0]);
    EXPECT_EQ(page->editButton(), nullptr);
    // Discarding adds no version.
    EXPECT_EQ(entry.versions().size(), 2);
    EXPECT_EQ(closed.count(), 0);

    // In view mode back closes at once.
    click(page->backButton());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(openQuestion(), nullptr);
}

TEST_F(EntryViewTest, DiscardingANewEntryClosesOnlyItsOwnPage) {
    openVault({HISTORY[0]});
    // The loaded screen hosts entry pages on its page stack: depth 1 while a page is open, 0 once
    // it has closed.
    auto* screen = new DatabaseLoadedScreen(database());
    showWindow(screen);

    struct Way {
        const char* name;
        std::function<void(EntryViewScreen*)> discard;
    };
    // Three routes out of edit mode on a new entry; each must ask the same discard question and
    // then close the page.
    const Way ways[] = {
        {"discard button",
         [](EntryViewScreen* page) {
             click(page->discardButton());
         }},
        {"Esc",
         [](EntryViewScreen* page) {
             press(page, Qt::Key_Escape);
         }},
        {"back button",
         [](EntryViewScreen* page) {
             click(page->backButton());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The add button pushes a new, empty entry page onto the stack.
        click(screen->addButton());
        ASSERT_TRUE(bktest::waitUntil([&] { return screen->pageStack()->depth() == 1; }));
        auto* page = qobject_cast<EntryViewScreen*>(screen->pageStack()->currentWidget());
        ASSERT_NE(page, nullptr);
        QSignalSpy closed(page, &EntryViewScreen::closed);
        retype(page->labelField()->lineEdit(), QStringLiteral("never kept"));
        way.discard(page);
        answer(true);
        ASSERT_TRUE(bktest::waitUntil([&] { return screen->pageStack()->depth() == 0; }));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_TRUE(screen->isVisible());
        // The discarded entry is stored nowhere: the one entry from the vault is all there is, in
        // the database and in the screen's list.
        EXPECT_EQ(database().allEntries().size(), 1);
        EXPECT_EQ(screen->visibleEntries().size(), 1);
    }

    // Once committed, a new entry is still new: edit and discard leave the page.
    click(screen->addButton());
    ASSERT_TRUE(bktest::waitUntil([&] { return screen->pageStack()->depth() == 1; }));
    auto* page = qobject_cast<EntryViewScreen*>(screen->pageStack()->currentWidget());
    retype(page->labelField()->lineEdit(), QStringLiteral("Fresh"));
    // After its first commit the entry exists, but the page still counts it as a new entry.
    commitAndWait(page);
    ASSERT_FALSE(page->editing());
    click(page->editButton());
    click(page->discardButton());
    answer(true);
    ASSERT_TRUE(bktest::waitUntil([&] { return screen->pageStack()->depth() == 0; }));
    // The discard takes back only the edit, not the committed entry, so the list now shows two.
    EXPECT_EQ(screen->visibleEntries().size(), 2);
}

TEST_F(EntryViewTest, DeletingAnEntryFromTheListMarksItAndClosesThePageAfterTheSave) {
    const VersionedEntry entry = *openVault({HISTORY[0]});
    auto* page = new EntryViewScreen(entry);
    showWindow(page);
    QSignalSpy closed(page, &EntryViewScreen::closed);

    // The delete question has its own texts; cancel and a click beside it both leave the entry
    // unmarked and the page open.
    click(page->deleteButton());
    EXPECT_EQ(questionTexts(), (QStringList{QStringLiteral("Delete entry"), QStringLiteral("Are you sure?"),
                                            QStringLiteral("Cancel"), QStringLiteral("Delete")}));
    answer(false);
    click(page->deleteButton());
    clickBeside(openQuestion());
    ASSERT_TRUE(waitForDialogsClosed());
    EXPECT_FALSE(entry.deleted());
    EXPECT_EQ(closed.count(), 0);

    click(page->deleteButton());
    answer(true);
    // The page only closes once the delete has been saved, so the test waits for the closed
    // signal.
    ASSERT_TRUE(bktest::waitUntil([&] { return closed.count() == 1; }));
    EXPECT_TRUE(entry.deleted());
    // Marked, not removed: it stays in the document until a clean-up long after.
    EXPECT_TRUE(database().allEntries().contains(entry));
    // getEntries leaves out deleted entries while allEntries keeps them; the server copy carries
    // the same mark.
    EXPECT_TRUE(database().getEntries().isEmpty());
    const BrindlekeepDatabase stored = serverDatabase();
    ASSERT_EQ(stored.allEntries().size(), 1);
    EXPECT_TRUE(stored.allEntries().first().deleted());
}

// An entry committed on this page and deleted during the same visit is removed outright rather
// than marked.
TEST_F(EntryViewTest, DeletingAnEntryMadeDuringTheVisitTakesItOutOfTheDocument) {
    openVault();
    auto* page = new EntryViewScreen(std::nullopt);
    showWindow(page);
    QSignalSpy closed(page, &EntryViewScreen::closed);
    fill(page, HISTORY[0]);
    commitAndWait(page);
    ASSERT_EQ(database().allEntries().size(), 1);

    click(page->deleteButton());
    answer(true);
    ASSERT_TRUE(bktest::waitUntil([&] { return closed.count() == 1; }));
    EXPECT_TRUE(database().allEntries().isEmpty());
    EXPECT_TRUE(serverDatabase().allEntries().isEmpty());
}

TEST_F(EntryViewTest, FailedDeleteKeepsThePageWithTheMarkInMemory) {
    const VersionedEntry entry = *openVault({HISTORY[0]});
    auto* page = new EntryViewScreen(entry);
    showWindow(page);
    QSignalSpy closed(page, &EntryViewScreen::closed);

    // The delete's save fails: the page stays open and out of edit mode.
    server->respondWith(500);
    click(page->deleteButton());
    answer(true);
    acknowledgeFailure();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(page->editing());
    // The mark stays in memory, so the local list hides the entry, while the server copy is still
    // unmarked.
    EXPECT_TRUE(entry.deleted());
    EXPECT_TRUE(database().getEntries().isEmpty());
    EXPECT_FALSE(serverDatabase().allEntries().first().deleted());
}

TEST_F(EntryViewTest, GeneratePassphraseReplacesTheSelectionAndLeavesTheCaretAfterIt) {
    openVault();
    const QString before = QStringLiteral("abcdef");
    struct Case {
        const char* name;
        int anchor;
        int position;
    };
    // Anchor and position set the selection's two ends; when the anchor comes after the position
    // the selection runs backward.
    const Case cases[] = {
        {"caret at the start", 0, 0}, {"caret inside", 3, 3},       {"caret at the end", 6, 6},
        {"selection", 1, 4},          {"backward selection", 4, 1}, {"everything", 0, 6},
    };
    auto* page = new EntryViewScreen(std::nullopt);
    showWindow(page);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the text to "abcdef" and clicks into the field, which also enables the generate
        // button for this case.
        retype(page->contentField(), before);
        ASSERT_TRUE(page->generatePassphraseButton()->isEnabled());
        QTextCursor cursor = page->contentField()->textCursor();
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.position, QTextCursor::KeepAnchor);
        page->contentField()->setTextCursor(cursor);

        click(page->generatePassphraseButton());
        // The inserted passphrase is whatever lies between the kept head and the kept tail, e.g.
        // selection 1..4 keeps "a" and "ef", so an after text of "aXYZef" gives after.mid(1, 6 - 1
        // - 2) = "XYZ".
        const int start = std::min(c.anchor, c.position);
        const int end = std::max(c.anchor, c.position);
        const QString after = page->contentField()->toPlainText();
        const QString inserted = after.mid(start, after.size() - start - (before.size() - end));
        EXPECT_FALSE(inserted.isEmpty());
        EXPECT_EQ(after, before.left(start) + inserted + before.mid(end));
        // The caret lands right after the inserted text, with no selection left.
        EXPECT_EQ(page->contentField()->textCursor().position(), start + inserted.size());
        EXPECT_FALSE(page->contentField()->textCursor().hasSelection());

        // A further press adds a further passphrase at the caret.
        ASSERT_TRUE(page->generatePassphraseButton()->isEnabled());
        click(page->generatePassphraseButton());
        const QString again = page->contentField()->toPlainText();
        EXPECT_TRUE(again.startsWith(before.left(start) + inserted));
        EXPECT_TRUE(again.endsWith(before.mid(end)));
        EXPECT_GT(again.size(), after.size());
        // The second passphrase goes in at the caret, so the old tail still ends the text and the
        // caret sits just before it.
        EXPECT_EQ(page->contentField()->textCursor().position(), again.size() - (before.size() - end));
    }
}

TEST_F(EntryViewTest, ReadOnlyVaultShowsVersionsButOffersNoActions) {
    openVault({HISTORY[0], HISTORY[1]});
    // Reopening from the local cache alone leaves the vault read-only.
    app().closeDatabase();
    bktest::runTask(app().openDatabaseFromLocalCache(USER, PASSPHRASE));
    ASSERT_TRUE(app().readOnly);
    auto* page = new EntryViewScreen(database().getEntries().first());
    showWindow(page);
    QSignalSpy closed(page, &EntryViewScreen::closed);

    EXPECT_EQ(page->headerBar()->title(), QStringLiteral("Read only"));
    // A read-only vault gives the header no action buttons, every field is read-only and Ctrl+E
    // does nothing.
    EXPECT_TRUE(page->headerBar()->actionButtons().isEmpty());
    EXPECT_EQ(page->headerBar()->barColor(), theme::primary());
    EXPECT_TRUE(page->labelField()->lineEdit()->isReadOnly());
    EXPECT_TRUE(page->tagsField()->lineEdit()->isReadOnly());
    EXPECT_TRUE(page->contentField()->isReadOnly());
    EXPECT_FALSE(page->generatePassphraseButton()->isVisible());
    press(page, Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(page->editing());

    // Index 1 of two versions is the older one, HISTORY[0].
    page->versionSelector()->setCurrentIndex(1);
    EXPECT_EQ(shown(page), HISTORY[0]);
    // Copying works in every mode and marks the text as a secret.
    click(page->copyContentButton());
    EXPECT_EQ(QApplication::clipboard()->text(), HISTORY[0].content);
    // The MIME entry "x-kde-passwordManagerHint" with the value "secret" is the hint KDE clipboard
    // managers read to keep the text out of their history.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
              QByteArray("secret"));
    click(page->copyLabelButton());
    EXPECT_EQ(QApplication::clipboard()->text(), HISTORY[0].label);
    // Empties the clipboard so the copied secret does not outlive the test.
    QApplication::clipboard()->clear();
    // Not editing, so Esc closes the page at once without a question.
    press(page, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(openQuestion(), nullptr);
}

} // namespace
