// The login screen and the root window, against the real core and a loopback vault server.
#include "app/commons/error_alert.h"
#include "app/commons/header_bar.h"
#include "app/commons/overlay_dialog.h"
#include "app/commons/password_field.h"
#include "app/commons/progress_card.h"
#include "app/database_loaded/database_loaded_screen.h"
#include "app/login/about_dialog.h"
#include "app/login/login_screen.h"
#include "app/my_app.h"
#include "shell_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>

using shelltest::click;
using shelltest::ShellFixture;
using shelltest::showWindow;

namespace {

// Casts the root window's current screen; each returns null while the window shows the other kind
// of screen.
class LoginScreenTest : public ShellFixture {
protected:
    LoginScreen* loginScreen(MyApp& window) { return qobject_cast<LoginScreen*>(window.screen()); }
    DatabaseLoadedScreen* databaseScreen(MyApp& window) { return qobject_cast<DatabaseLoadedScreen*>(window.screen()); }
};

TEST_F(LoginScreenTest, IdleFormOffersTheLocalCopyOnlyForTheExactName) {
    struct Case {
        const char* storedUser; // nullptr: no default user stored
        const char* copyUnder;  // nullptr: no local copy
        const char* typed;      // nullptr: leave the User input as it starts
        bool localEnabled;
    };
    // Each case gives the stored default user, the name a local copy is kept under, the text typed
    // into the User input, and whether the local button should then be enabled.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, "", nullptr, true}, // a copy under the empty name fits the empty input
        {"alice", "alice", nullptr, true},
        {"alice", "alice", " alice", false}, // the name is not trimmed for this question
        {"alice", "alice", "bob", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.storedUser ? c.storedUser : "<none>") << " / "
                                        << (c.copyUnder ? c.copyUnder : "<none>") << " / "
                                        << (c.typed ? c.typed : "<as it starts>"));
        // Storage is emptied so each case starts with only what it stores itself.
        app().storage->erase();
        if (c.storedUser)
            app().setDefaultUser(QString::fromUtf8(c.storedUser));
        if (c.copyUnder)
            app().setLocalDatabase(QString::fromUtf8(c.copyUnder), QByteArray("container"));

        // A new screen per case, since it reads the stored default user when it is made.
        LoginScreen screen;
        showWindow(&screen, QSize(480, 640));
        EXPECT_EQ(screen.loadState(), LoginScreen::LoadState::Idle);
        EXPECT_EQ(screen.userField()->text(), QString::fromUtf8(c.storedUser ? c.storedUser : ""));
        EXPECT_EQ(screen.passphraseField()->text(), QString());
        EXPECT_TRUE(screen.passphraseField()->obscured());
        if (c.typed) {
            screen.userField()->lineEdit()->clear();
            QTest::keyClicks(screen.userField()->lineEdit(), QString::fromUtf8(c.typed));
        }
        EXPECT_TRUE(screen.loadFromServerButton()->isEnabled());
        // Enabled only when the User input matches the copy's name character for character: "
        // alice" and "bob" both miss "alice".
        EXPECT_EQ(screen.loadFromLocalButton()->isEnabled(), c.localEnabled);
    }
}

TEST_F(LoginScreenTest, TitleMenuAndKeys) {
    LoginScreen screen;
    showWindow(&screen, QSize(480, 640));
    // The title joins the application name with the Qt version the program runs against.
    EXPECT_EQ(screen.headerBar()->title(), QStringLiteral("Brindlekeep 1.2 | Qt ") + QString::fromLatin1(qVersion()));
    QStringList entries;
    for (QAction* action : screen.headerBar()->menuButton()->menu()->actions())
        entries.append(action->text());
    EXPECT_EQ(entries, QStringList({QStringLiteral("Erase local data"), QStringLiteral("About")}));

    // The title shrinks to fit a narrow bar instead of being cut.
    HeaderBar bar;
    bar.setTitle(LoginScreen::title());
    bar.setMenu(new QMenu(&bar));
    FittedLabel* title = bar.titleLabel();
    const qreal natural = title->font().pointSizeF();
    showWindow(&bar, QSize(480, 56));
    // At 480 pixels wide the title fits at its natural size.
    EXPECT_EQ(title->fittedPointSize(), natural);
    bar.resize(180, 56);
    // Lets the resize be handled so the label can work out its fitted size.
    QCoreApplication::processEvents();
    const qreal fitted = title->fittedPointSize();
    EXPECT_LT(fitted, natural);
    QFont shrunk = title->font();
    shrunk.setPointSizeF(fitted);
    // The title's width at the fitted size must not exceed the label, allowing one pixel for
    // rounding.
    EXPECT_LE(QFontMetricsF(shrunk).horizontalAdvance(title->text()), title->width() + 1);

    // Enter starts nothing in either input; Tab runs down the form.
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    screen.userField()->lineEdit()->setFocus();
    QTest::keyClicks(screen.userField()->lineEdit(), QStringLiteral("erin"));
    // Both Return and the keypad Enter are tried, and neither starts a load.
    QTest::keyClick(screen.userField()->lineEdit(), Qt::Key_Return);
    QTest::keyClick(screen.userField()->lineEdit(), Qt::Key_Tab);
    EXPECT_TRUE(screen.passphraseField()->lineEdit()->hasFocus());
    QTest::keyClicks(screen.passphraseField()->lineEdit(), QStringLiteral("pw"));
    QTest::keyClick(screen.passphraseField()->lineEdit(), Qt::Key_Enter);
    QTest::keyClick(screen.passphraseField()->lineEdit(), Qt::Key_Tab);
    EXPECT_TRUE(screen.loadFromServerButton()->hasFocus());
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.loadState(), LoginScreen::LoadState::Idle);
    // No load started, so the loopback server has received no request.
    EXPECT_TRUE(server->requests().empty());
}

// `name` becomes the test name; `storedUser` is what the name is expected to be after the screen
// trims it.
struct OpenCase {
    const char* name;
    QString typedUser;
    QString typedPassphrase;
    QString storedUser;
};

class OpenFromServerTest : public LoginScreenTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFromServerTest, OpensTheVaultAndComesBackFreshAfterExit) {
    const OpenCase& c = GetParam();
    MyApp window;
    showWindow(&window);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brindlekeep"));
    LoginScreen* login = loginScreen(window);
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->userField()->lineEdit()->hasFocus()) << "typing starts in the User input";
    // The user is set directly while the passphrase is typed, so a load follows either way of
    // filling the form.
    login->userField()->setText(c.typedUser);
    QTest::keyClicks(login->passphraseField()->lineEdit(), c.typedPassphrase);

    // The overlay and the disabled button are checked right after the click, while the request is
    // still pending.
    click(login->loadFromServerButton());
    // The overlay shows at once, before the server has answered.
    EXPECT_EQ(login->loadState(), LoginScreen::LoadState::Loading);
    ASSERT_TRUE(login->loadOverlay()->isVisible());
    ASSERT_NE(login->loadOverlay()->progressCard(), nullptr);
    EXPECT_EQ(login->loadOverlay()->progressCard()->text(), QStringLiteral("Loading..."));
    EXPECT_FALSE(login->loadFromServerButton()->isEnabled()) << "no second load while one runs";

    // The root window replaces the login screen only after the load completes, so the test polls
    // for it.
    ASSERT_TRUE(bktest::waitUntil([&] { return databaseScreen(window) != nullptr; }));
    // A vault opened from the server is writable.
    EXPECT_FALSE(app().readOnly);
    QCoreApplication::processEvents();
    EXPECT_TRUE(databaseScreen(window)->searchField()->lineEdit()->hasFocus()) << "typing searches at once";
    // The title is the trimmed name followed by a blank, or a single blank when the name was
    // empty.
    EXPECT_EQ(databaseScreen(window)->headerBar()->title(), c.storedUser + QLatin1Char(' '));

    // Exiting puts up a new login screen object, not the old one reset.
    click(databaseScreen(window)->exitButton());
    LoginScreen* fresh = loginScreen(window);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, login);
    EXPECT_EQ(fresh->loadState(), LoginScreen::LoadState::Idle);
    // The new screen offers the trimmed name, so that name was stored as the default user on open.
    EXPECT_EQ(fresh->userField()->text(), c.storedUser);
    EXPECT_EQ(fresh->passphraseField()->text(), QString());
    // Exit also closes the vault in the core.
    EXPECT_FALSE(app().database.value().has_value());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fresh->userField()->lineEdit()->hasFocus()) << "typing starts in the User input again";
}

// "  alice " must open as "alice"; an empty name with an empty passphrase still opens a vault.
INSTANTIATE_TEST_SUITE_P(Inputs, OpenFromServerTest,
                         ::testing::Values(OpenCase{"TrimmedName", QStringLiteral("  alice "),
                                                    QStringLiteral("correct horse"), QStringLiteral("alice")},
                                           OpenCase{"BothEmpty", QString(), QString(), QString()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScreenTest, FailedLoadShowsTheAlertAndTheCheckMarkBringsTheFormBack) {
    // After this, "bob" is the default user and has a local copy, so both buttons start enabled.
    prepareVault(QStringLiteral("bob"), QStringLiteral("right"), {QStringLiteral("Bank")});
    struct Case {
        const char* name;
        bool fromServer;
        QString passphrase;
        QString expectedPrefix;
    };
    const Case cases[] = {
        {"server answers 500", true, QStringLiteral("right"), QStringLiteral("Failed to get data from server:\n")},
        {"wrong passphrase for the local copy", false, QStringLiteral("wrong"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromServer)
            server->respondWith(500, QByteArray("broken"));
        LoginScreen screen;
        showWindow(&screen, QSize(480, 640));
        EXPECT_EQ(screen.userField()->text(), QStringLiteral("bob"));
        ASSERT_TRUE(screen.loadFromLocalButton()->isEnabled());
        screen.passphraseField()->setText(c.passphrase);

        click(c.fromServer ? screen.loadFromServerButton() : screen.loadFromLocalButton());
        // Failure is reported asynchronously, so the test waits for the Failed state.
        ASSERT_TRUE(bktest::waitUntil([&] { return screen.loadState() == LoginScreen::LoadState::Failed; }));
        ErrorAlert* alert = screen.loadOverlay()->errorAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(alert->isVisible());
        EXPECT_FALSE(alert->message().isEmpty());
        EXPECT_TRUE(alert->message().startsWith(c.expectedPrefix)) << alert->message().toStdString();
        EXPECT_FALSE(app().database.value().has_value());

        // The menu stays usable over a failure.
        EXPECT_TRUE(screen.headerBar()->menuButton()->isEnabled());

        // Acknowledging the alert brings back the form with both inputs as they were and both
        // buttons enabled.
        click(alert->acknowledgeButton());
        EXPECT_EQ(screen.loadState(), LoginScreen::LoadState::Idle);
        EXPECT_FALSE(screen.loadOverlay()->isVisible());
        EXPECT_EQ(screen.userField()->text(), QStringLiteral("bob"));
        EXPECT_EQ(screen.passphraseField()->text(), c.passphrase);
        EXPECT_TRUE(screen.loadFromServerButton()->isEnabled());
        EXPECT_TRUE(screen.loadFromLocalButton()->isEnabled());
        // Restores normal serving so a following case gets the vault again.
        server->useVault();
    }
}

TEST_F(LoginScreenTest, EraseAsksFirstAndOnlyDeleteErases) {
    enum class Answer { Delete, Cancel, ClickBeside, Escape };
    for (Answer answer : {Answer::Cancel, Answer::ClickBeside, Answer::Escape, Answer::Delete}) {
        // The trace shows the enum as a number: 0 Delete, 1 Cancel, 2 ClickBeside, 3 Escape.
        SCOPED_TRACE(static_cast<int>(answer));
        // Stored afresh each round so every answer is tried against the same stored data.
        prepareVault(QStringLiteral("carol"), QStringLiteral("pw"), {QStringLiteral("Mail")});
        const QStringList keysBefore = app().storage->keys();
        ASSERT_TRUE(keysBefore.contains(QStringLiteral("carol_database")));

        LoginScreen screen;
        showWindow(&screen, QSize(480, 640));
        // Escape is sent to the focused widget, which needs the window to be active.
        screen.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
        ASSERT_TRUE(screen.loadFromLocalButton()->isEnabled());
        screen.eraseAction()->trigger();

        QPointer<OverlayDialog> dialog = screen.findChild<OverlayDialog*>(QStringLiteral("eraseDialog"));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                  QStringLiteral("Delete local data?"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        auto* erase = dialog->findChild<QPushButton*>(QStringLiteral("deleteButton"));
        ASSERT_TRUE(cancel && erase);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(erase->text(), QStringLiteral("Delete"));
        // Cancel is placed to the left of Delete.
        EXPECT_LT(cancel->x(), erase->x());

        switch (answer) {
        case Answer::Delete:
            click(erase);
            break;
        case Answer::Cancel:
            click(cancel);
            break;
        case Answer::ClickBeside:
            // A click at the overlay's corner, outside its card, dismisses it like Cancel.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        case Answer::Escape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        }
        // Every answer closes the dialog, which then goes by deferred deletion.
        ASSERT_TRUE(shelltest::waitDeleted(dialog.data()));
        // The User input is left as it was whatever the answer.
        EXPECT_EQ(screen.userField()->text(), QStringLiteral("carol"));
        if (answer == Answer::Delete) {
            EXPECT_TRUE(app().storage->keys().isEmpty());
            EXPECT_FALSE(screen.loadFromLocalButton()->isEnabled());
            LoginScreen nextStart;
            // After erasing, a new screen finds no default user and starts with an empty name.
            EXPECT_EQ(nextStart.userField()->text(), QString());
        } else {
            // Any answer other than Delete leaves every stored key in place.
            EXPECT_EQ(app().storage->keys(), keysBefore);
            EXPECT_TRUE(screen.loadFromLocalButton()->isEnabled());
        }
    }
}

TEST_F(LoginScreenTest, AboutNamesVersionBuildAndLicenses) {
    LoginScreen screen;
    showWindow(&screen, QSize(480, 640));
    screen.aboutAction()->trigger();
    AboutDialog* about = screen.findChild<AboutDialog*>();
    ASSERT_NE(about, nullptr);
    // The dialog is shown asynchronously, so the test waits for it to become visible.
    ASSERT_TRUE(bktest::waitUntil([&] { return about->isVisible(); }));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("applicationName"))->text(), QStringLiteral("Brindlekeep"));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("versionLine"))->text(),
              QStringLiteral(BRINDLEKEEP_VERSION " (" BRINDLEKEEP_BUILD_NUMBER ")"));

    click(about->licensesButton());
    auto* licenses = about->findChild<QTextBrowser*>(QStringLiteral("licensesText"));
    ASSERT_NE(licenses, nullptr);
    const QString text = licenses->toPlainText();
    for (const char* component :
         {"Qt", "QCoro", "libsodium", "Crypto++", "Jansson", "bzip2", "zlib", "Source Code Pro"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(component))) << component;
    for (const char* license :
         {"LGPL-3.0", "MIT", "ISC", "Boost Software License 1.0", "zlib License", "SIL Open Font License 1.1"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(license))) << license;
    // Opening the licence list keeps the about dialog visible underneath.
    EXPECT_TRUE(about->isVisible()) << "the licence list opens over the about dialog";

    // The guard turns null once the dialog is deleted, which is what waitDeleted watches.
    QPointer<QObject> guard(about);
    QTest::keyClick(about, Qt::Key_Escape);
    // Escape closes the dialog, which then removes itself.
    EXPECT_TRUE(shelltest::waitDeleted(guard)) << "Esc closes the about dialog, which then goes";
}

} // namespace
