// The change-passphrase form: its enabling and amber rules keystroke by keystroke, and the change
// end to end through the database screen against the loopback vault server.
#include "entry_fixture.h"

#include "app/commons/error_alert.h"
#include "app/commons/password_field.h"
#include "app/commons/progress_dialog.h"
#include "app/database_loaded/change_passphrase_widget.h"
#include "app/database_loaded/database_loaded_screen.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace entrytest;

namespace {

// findChild searches all descendants by object name and yields nullptr when none matches; the
// helpers below use the result directly, so these tests rely on the form keeping the names
// "oldPassphraseField", "newPassphraseField", "confirmPassphraseField", "changeButton" and
// "cancelButton".
PasswordField* field(QWidget* form, const char* name) {
    return form->findChild<PasswordField*>(QLatin1String(name));
}
QPushButton* button(QWidget* form, const char* name) {
    return form->findChild<QPushButton*>(QLatin1String(name));
}

// Amber is read from the confirmation field's fill colour and compared with the widget's own AMBER
// constant, so the test follows whatever colour the form defines rather than a fixed value.
bool isAmber(QWidget* form) {
    return field(form, "confirmPassphraseField")->fillColor() == ChangePassphraseWidget::AMBER;
}
bool changeEnabled(QWidget* form) {
    return button(form, "changeButton")->isEnabled();
}

// keyClicks sends one key event per character to the inner line edit, so the form's per-keystroke
// reactions run as they would for a user, unlike a single setText.
void typeInto(PasswordField* target, const QString& text) {
    QTest::keyClicks(target->lineEdit(), text);
}

class ChangePassphraseTest : public EntryFixture {};

// The table pins the rule: amber whenever the confirmation differs from the new text, including
// while it is still empty after the new one was typed; Change only when both are equal and
// non-empty. The comparison is exact, so a trailing blank on one side or a letter in another case
// counts as a difference.
TEST_F(ChangePassphraseTest, ConfirmationTurnsAmberAndChangeIsEnabledOnlyForEqualNonEmptyTexts) {
    openVault();
    struct Case {
        const char* name;
        QString newPassphrase;
        QString confirmation;
        bool amber;
        bool enabled;
    };
    const Case cases[] = {
        {"both empty", "", "", false, false},
        {"confirmation still empty", "abc", "", true, false},
        {"equal, old passphrase empty", "abc", "abc", false, true},
        {"trailing blank on one side", "abc ", "abc", true, false},
        {"trailing blank on both", "abc ", "abc ", false, true},
        {"differ in case", "Abc", "abc", true, false},
    };
    // A new form per case keeps text typed in one case from reaching the next; checking both flags
    // before typing confirms each form starts neutral.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangePassphraseWidget form;
        showWindow(&form, QSize(400, 300));
        EXPECT_FALSE(isAmber(&form));
        EXPECT_FALSE(changeEnabled(&form));
        typeInto(field(&form, "newPassphraseField"), c.newPassphrase);
        typeInto(field(&form, "confirmPassphraseField"), c.confirmation);
        EXPECT_EQ(isAmber(&form), c.amber);
        // isVisible is only true for a shown window, which is why showWindow runs before typing;
        // the hint must follow the amber state in every case.
        EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("mismatchHint"))->isVisible(), c.amber);
        EXPECT_EQ(changeEnabled(&form), c.enabled);
        // Cancel stays usable in every state of the other two rules.
        EXPECT_TRUE(button(&form, "cancelButton")->isEnabled());
    }
}

TEST_F(ChangePassphraseTest, EveryKeystrokeOfTheConfirmationRedrawsTheForm) {
    openVault();
    ChangePassphraseWidget form;
    showWindow(&form, QSize(400, 300));
    typeInto(field(&form, "newPassphraseField"), QStringLiteral("secret"));
    PasswordField* confirmation = field(&form, "confirmPassphraseField");
    typeInto(confirmation, QStringLiteral("secret"));
    ASSERT_TRUE(changeEnabled(&form));

    // "secret" becomes "secre", one key short: a single keystroke must flip the form to amber and
    // disable Change at once, and typing "t" back must restore both.
    QTest::keyClick(confirmation->lineEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(isAmber(&form));
    EXPECT_FALSE(changeEnabled(&form));
    typeInto(confirmation, QStringLiteral("t"));
    EXPECT_FALSE(isAmber(&form));
    EXPECT_TRUE(changeEnabled(&form));

    // The old passphrase plays no part.
    typeInto(field(&form, "oldPassphraseField"), QStringLiteral("anything"));
    // The old passphrase is not checked while typing; it only matters once Change is pressed, as
    // the wrong-passphrase test shows.
    EXPECT_TRUE(changeEnabled(&form));
    // Each field hides its text at first.
    for (const char* name : {"oldPassphraseField", "newPassphraseField", "confirmPassphraseField"})
        EXPECT_TRUE(field(&form, name)->obscured()) << name;
}

TEST_F(ChangePassphraseTest, CancelChangesNothing) {
    openVault({{QStringLiteral("Bank"), QString(), QStringLiteral("pin")}});
    // The encrypted vault the server holds after openVault saved the entry; comparing the bytes
    // afterwards shows Cancel caused no upload.
    const QByteArray storedBefore = *server->storedDatabase(USER);
    ChangePassphraseWidget form;
    showWindow(&form, QSize(400, 300));
    QSignalSpy closeRequested(&form, &ChangePassphraseWidget::closeRequested);
    typeInto(field(&form, "oldPassphraseField"), PASSPHRASE);
    typeInto(field(&form, "newPassphraseField"), QStringLiteral("other"));
    typeInto(field(&form, "confirmPassphraseField"), QStringLiteral("other"));
    click(button(&form, "cancelButton"));
    // Cancel only asks to close, once; the passphrase in the app is untouched.
    EXPECT_EQ(closeRequested.count(), 1);
    EXPECT_EQ(app().passphrase, PASSPHRASE);
    EXPECT_EQ(*server->storedDatabase(USER), storedBefore);
}

TEST_F(ChangePassphraseTest, WrongOldPassphraseIsReportedAndTheFormKeepsItsFields) {
    openVault();
    ChangePassphraseWidget form;
    showWindow(&form, QSize(400, 300));
    QSignalSpy closeRequested(&form, &ChangePassphraseWidget::closeRequested);
    typeInto(field(&form, "oldPassphraseField"), QStringLiteral("wrong"));
    typeInto(field(&form, "newPassphraseField"), QStringLiteral("next"));
    typeInto(field(&form, "confirmPassphraseField"), QStringLiteral("next"));
    click(button(&form, "changeButton"));
    // The old passphrase is checked asynchronously after the click; waiting for both the progress
    // dialog and its alert avoids reading an alert that does not exist yet.
    ASSERT_TRUE(bktest::waitUntil([] { return openProgress() && openProgress()->errorAlert(); }));
    EXPECT_EQ(openProgress()->errorAlert()->message(), QStringLiteral("Invalid old passphrase"));
    // Acknowledging waits until every dialog is gone, so the checks below see the form as the user
    // gets it back.
    acknowledgeFailure();
    EXPECT_EQ(closeRequested.count(), 0);
    // The fields keep what was typed, so the user can correct only the old passphrase and press
    // Change again, which is still enabled.
    EXPECT_EQ(field(&form, "oldPassphraseField")->text(), QStringLiteral("wrong"));
    EXPECT_EQ(field(&form, "confirmPassphraseField")->text(), QStringLiteral("next"));
    EXPECT_TRUE(changeEnabled(&form));
    EXPECT_EQ(app().passphrase, PASSPHRASE);
}

TEST_F(ChangePassphraseTest, ChangeThroughTheDatabaseScreenRekeysTheVaultOnTheServer) {
    openVault({{QStringLiteral("Bank"), QString(), QStringLiteral("pin")}});
    auto* screen = new DatabaseLoadedScreen(database());
    showWindow(screen);
    screen->changePassphraseAction()->trigger();
    ChangePassphraseWidget* form = nullptr;
    // The action may create the form later from the event loop, so the test polls first for it to
    // exist and then for it to be shown.
    ASSERT_TRUE(bktest::waitUntil([&] { return (form = screen->findChild<ChangePassphraseWidget*>()) != nullptr; }));
    ASSERT_TRUE(bktest::waitUntil([&] { return form->isVisible(); }));
    // A freshly opened form holds no text in any of its three fields.
    for (const char* name : {"oldPassphraseField", "newPassphraseField", "confirmPassphraseField"})
        EXPECT_TRUE(field(form, name)->text().isEmpty()) << name;

    const QString next = QStringLiteral("battery staple");
    typeInto(field(form, "oldPassphraseField"), PASSPHRASE);
    typeInto(field(form, "newPassphraseField"), next);
    typeInto(field(form, "confirmPassphraseField"), next);
    click(button(form, "changeButton"));
    // A successful change closes every overlay dialog while the database screen stays up.
    ASSERT_TRUE(waitForDialogsClosed());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(app().passphrase, next);
    // serverDatabase decrypts with the new passphrase, so reading the first entry's label shows
    // the server copy is now encrypted under it.
    EXPECT_EQ(serverDatabase(next).getEntries().first().latestEntry().label(), QStringLiteral("Bank"));

    // Only the new passphrase opens the vault from the server now.
    delete screen;
    app().closeDatabase();
    // Opening with the old passphrase must throw; the vault is closed again before the retry so
    // the second open starts with nothing loaded.
    EXPECT_ANY_THROW(bktest::runTask(app().openDatabaseFromServer(USER, PASSPHRASE)));
    app().closeDatabase();
    bktest::runTask(app().openDatabaseFromServer(USER, next));
    // database.value() is an optional; a value here shows the open with the new passphrase loaded
    // a vault, whose entry still has its content.
    ASSERT_TRUE(app().database.value().has_value());
    EXPECT_EQ(database().getEntries().first().latestEntry().content(), QStringLiteral("pin"));
}

} // namespace
