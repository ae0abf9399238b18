// The shared controls: the passphrase field, the progress dialog, the dialogs drawn over a window,
// the page stack and the icons.
#include "app/commons/await_signal.h"
#include "app/commons/error_alert.h"
#include "app/commons/icons.h"
#include "app/commons/page_stack.h"
#include "app/commons/password_field.h"
#include "app/commons/progress_card.h"
#include "app/commons/progress_dialog.h"
#include "app/commons/theme.h"
#include "core/error.h"
#include "shell_fixture.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

using shelltest::click;
using shelltest::showWindow;

namespace {

class ControlsTest : public ::testing::Test {
protected:
    // Applies the application theme, so the controls get the palette, sizes and icons they have in
    // the app.
    void SetUp() override { theme::apply(*qApp); }
    // Deletes every top-level widget, so a dialog left open by one test cannot catch the input of
    // the next.
    void TearDown() override { shelltest::deleteTopLevelWidgets(); }
};

// The entries of a menu as a user reads them: without the mnemonic and the shortcut.
QStringList menuEntries(QMenu* menu) {
    // Separators are skipped; section before the tab drops the shortcut and removing '&' drops the
    // mnemonic, e.g. "&Paste\tCtrl+V" reads "Paste".
    QStringList names;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            names.append(action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')));
    return names;
}

// ---- PasswordField ---------------------------------------------------------------------------

TEST_F(ControlsTest, PassphraseFieldHidesUntilItsOwnEyeIsPressed) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new PasswordField(QStringLiteral("Passphrase"));
    auto* second = new PasswordField(QStringLiteral("Repeat"));
    layout->addWidget(first);
    layout->addWidget(second);
    showWindow(&window, QSize(320, 200));

    // Typed as is: surrounding blanks stay, Enter adds nothing.
    QTest::keyClicks(first->lineEdit(), QStringLiteral(" open sesame "));
    QTest::keyClick(first->lineEdit(), Qt::Key_Return);
    second->setText(QStringLiteral("abc"));
    EXPECT_EQ(first->text(), QStringLiteral(" open sesame "));
    EXPECT_TRUE(first->obscured());
    // 13 characters, blanks included, show as 13 bullets (U+2022).
    EXPECT_EQ(first->lineEdit()->displayText(), QString(13, QChar(0x2022)));

    // The eye is a plain tap target, never a stop of the Tab order.
    auto* eye = first->lineEdit()->findChild<QToolButton*>();
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->focusPolicy(), Qt::NoFocus);

    // The eye toggles only its own field: the second field stays hidden, and a second click hides
    // the first again.
    click(eye);
    EXPECT_FALSE(first->obscured());
    EXPECT_EQ(first->lineEdit()->displayText(), QStringLiteral(" open sesame "));
    EXPECT_TRUE(second->obscured()) << "each field has its own flag";
    EXPECT_EQ(second->lineEdit()->displayText(), QString(3, QChar(0x2022)));

    click(eye);
    EXPECT_TRUE(first->obscured());
    EXPECT_EQ(first->lineEdit()->displayText(), QString(13, QChar(0x2022)));
}

TEST_F(ControlsTest, HiddenPassphraseCanBePastedButNotCopied) {
    PasswordField field(QStringLiteral("Passphrase"));
    field.setText(QStringLiteral("secret"));

    // The caller owns the menu that createEditMenu returns, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> hidden(field.createEditMenu());
    // While hidden, the menu offers only Paste and Select All; Cut and Copy only appear once the
    // text is shown.
    EXPECT_EQ(menuEntries(hidden.get()), QStringList({QStringLiteral("Paste"), QStringLiteral("Select All")}));

    field.setObscured(false);
    std::unique_ptr<QMenu> shown(field.createEditMenu());
    const QStringList names = menuEntries(shown.get());
    for (const char* name : {"Cut", "Copy", "Paste", "Select All"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
}

// ---- showProgressDialog ------------------------------------------------------------------------

// An operation that ends when the test opens its gate, with success or with a failure.
QCoro::Task<void> gatedOperation(QAction* gate, bool* finished, std::optional<QString> failure) {
    // The operation waits for the gate; finished is set before the failure is thrown, so the test
    // can tell the operation ran even when it fails.
    co_await bk::awaitSignal(gate, &QAction::triggered);
    *finished = true;
    if (failure)
        throw Exception(*failure);
}

// Stores the dialog's result when its task ends: outer optional empty while still running, inner
// nullopt when dismissed, true on success, false on an acknowledged failure.
QCoro::Task<void> keepOutcome(QCoro::Task<std::optional<bool>> dialog, std::optional<std::optional<bool>>* out) {
    *out = co_await std::move(dialog);
}

enum class UserAction { None, Acknowledge, ClickBeside, Escape };

struct ProgressCase {
    const char* name;
    bool endsBeforeDialog;
    bool fails;
    UserAction action;
    // expected is the dialog's result: true on success, false on an acknowledged failure, nullopt
    // when the dialog is dismissed.
    std::optional<bool> expected;
};

class ProgressDialogTest : public ControlsTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressDialogTest, EndsAsTheOperationAndTheUserDecide) {
    const ProgressCase& c = GetParam();
    QWidget context;
    showWindow(&context, QSize(400, 300));
    // The window has to be active so the dialog gets keyboard focus and the Esc case reaches it.
    context.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&context));

    QAction gate;
    bool finished = false;
    auto operation = gatedOperation(&gate, &finished, c.fails ? std::optional(QStringLiteral("boom")) : std::nullopt);
    // With the operation already over, the dialog is shown for a task that has ended, with success
    // or with the failure.
    if (c.endsBeforeDialog) {
        gate.trigger();
        ASSERT_TRUE(bktest::waitUntil([&] { return finished; }));
    }

    std::optional<std::optional<bool>> outcome;
    auto running =
        keepOutcome(showProgressDialog(&context, std::move(operation), QStringLiteral("Working...")), &outcome);
    // The dialog is created as a child of the context window, so it can be found there; QPointer
    // turns null once it is deleted.
    QPointer<ProgressDialog> dialog = context.findChild<ProgressDialog*>();
    ASSERT_TRUE(dialog);

    if (!c.endsBeforeDialog) {
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_NE(dialog->progressCard(), nullptr);
        EXPECT_EQ(dialog->progressCard()->text(), QStringLiteral("Working..."));
        EXPECT_EQ(dialog->progressCard()->size(), QSize(ProgressCard::SIDE, ProgressCard::SIDE));
        // Only these cases let the operation end; the dismissal cases keep the gate shut to check
        // that the operation keeps running afterwards.
        if (c.action == UserAction::None || c.action == UserAction::Acknowledge)
            gate.trigger();
    }
    if (c.fails && c.action == UserAction::Acknowledge) {
        ASSERT_TRUE(bktest::waitUntil([&] { return dialog && dialog->errorAlert(); }));
        EXPECT_EQ(dialog->errorAlert()->message(), QStringLiteral("Exception: boom"));
        EXPECT_FALSE(outcome.has_value()) << "the alert waits for the check-mark";
        click(dialog->errorAlert()->acknowledgeButton());
    }
    if (c.action == UserAction::ClickBeside)
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    if (c.action == UserAction::Escape)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    ASSERT_TRUE(bktest::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_TRUE(shelltest::waitDeleted(dialog.data())) << "the dialog goes once it has closed";

    if (!c.endsBeforeDialog && (c.action == UserAction::ClickBeside || c.action == UserAction::Escape)) {
        // Dismissed while it ran: the operation was neither cancelled nor left hanging.
        EXPECT_FALSE(finished);
        gate.trigger();
        EXPECT_TRUE(bktest::waitUntil([&] { return finished; }));
    }
}

// The last case differs from the acknowledged failure: a click beside the alert dismisses it and
// gives nullopt, not false.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProgressDialogTest,
    ::testing::Values(ProgressCase{"Completes", false, false, UserAction::None, true},
                      ProgressCase{"CompletedAlready", true, false, UserAction::None, true},
                      ProgressCase{"FailsAndIsAcknowledged", false, true, UserAction::Acknowledge, false},
                      ProgressCase{"ClickBesideWhileRunning", false, false, UserAction::ClickBeside, std::nullopt},
                      ProgressCase{"EscapeWhileRunning", false, false, UserAction::Escape, std::nullopt},
                      ProgressCase{"ClickBesideTheAlert", true, true, UserAction::ClickBeside, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, DialogKeepsTheKeysFromTheScreenBeneath) {
    // A screen that binds Esc (back) and Ctrl+S (commit) must not see them while a dialog covers it.
    QWidget context;
    // The line edit gives the screen its own focus target, so the test can see that the focus left
    // it for the dialog.
    auto* input = new QLineEdit(&context);
    (void)input;
    int backs = 0;
    int commits = 0;
    QAction back(&context);
    back.setShortcut(Qt::Key_Escape);
    QObject::connect(&back, &QAction::triggered, [&] { ++backs; });
    QAction commit(&context);
    commit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QObject::connect(&commit, &QAction::triggered, [&] { ++commits; });
    context.addAction(&back);
    context.addAction(&commit);
    showWindow(&context, QSize(400, 300));
    context.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&context));

    QAction gate;
    bool finished = false;
    std::optional<std::optional<bool>> outcome;
    auto running = keepOutcome(showProgressDialog(&context, gatedOperation(&gate, &finished, std::nullopt)), &outcome);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, input) << "the focus moved into the dialog";
    // Ctrl+S and Tab are sent inside the dialog; neither may reach the screen's actions or move
    // the focus back out.
    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), input) << "Tab stays inside the dialog";
    // Esc closes the dialog, not the screen: backs stays 0.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    ASSERT_TRUE(bktest::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt) << "Esc closed the dialog";
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(commits, 0);

    // With the dialog gone the screen's keys work again.
    QTest::keyClick(input, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(commits, 1);
    gate.trigger();
    EXPECT_TRUE(bktest::waitUntil([&] { return finished; }));
}

// ---- PageStack ---------------------------------------------------------------------------------

class ClosablePage : public QWidget {
    Q_OBJECT
signals:
    void closed();
};

// Sets returned only after pushPage's task has ended, so the test can see when the stack stops
// waiting on the page.
QCoro::Task<void> pushAndMark(PageStack* stack, QWidget* page, bool* returned) {
    co_await stack->pushPage(page);
    *returned = true;
}

TEST_F(ControlsTest, PushedPageIsAwaitedUntilItClosesOrGoes) {
    PageStack stack;
    auto* home = new QWidget();
    stack.addWidget(home);
    showWindow(&stack, QSize(300, 300));

    // A page may leave the stack by emitting closed or by being deleted; both must end the wait
    // and bring back home.
    for (bool destroyInstead : {false, true}) {
        SCOPED_TRACE(destroyInstead ? "destroyed" : "closed");
        QPointer<ClosablePage> page = new ClosablePage();
        bool returned = false;
        auto pushing = pushAndMark(&stack, page, &returned);
        EXPECT_EQ(stack.currentWidget(), page.data());
        // depth counts pushed pages only, not the home widget underneath.
        EXPECT_EQ(stack.depth(), 1);
        // Runs pending events, so an early end of pushPage would show up in returned here.
        QCoreApplication::processEvents();
        EXPECT_FALSE(returned);

        if (destroyInstead)
            delete page.data();
        else
            emit page->closed();
        ASSERT_TRUE(bktest::waitUntil([&] { return returned; }));
        EXPECT_EQ(stack.currentWidget(), home);
        EXPECT_EQ(stack.depth(), 0);
        // Once closed, the stack deletes the page, which the QPointer observes as null.
        EXPECT_TRUE(shelltest::waitDeleted(page.data())) << "the closed page is deleted";
    }
}

// ---- Icons -------------------------------------------------------------------------------------

TEST_F(ControlsTest, EveryIconIsDrawnInTheColourAskedFor) {
    for (const char* name : {"exit", "menu", "clear", "plus", "eye", "eye-off", "check", "warning", "pencil", "delete",
                             "commit", "discard", "back", "copy"}) {
        SCOPED_TRACE(name);
        // Renders each icon in red at 48x48 and device pixel ratio 1, and checks every clearly
        // drawn pixel.
        const QImage image = icon(QString::fromLatin1(name), QColor(Qt::red)).pixmap(QSize(48, 48), 1.0).toImage();
        ASSERT_FALSE(image.isNull());
        int inked = 0;
        int offColour = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels with alpha under 200 are treated as background or soft edges and skipped.
                if (pixel.alpha() < 200)
                    continue;
                ++inked;
                // A drawn pixel must be close to pure red: red at least 200, green and blue at
                // most 60.
                if (pixel.red() < 200 || pixel.green() > 60 || pixel.blue() > 60)
                    ++offColour;
            }
        }
        // At least 20 drawn pixels, so an empty image cannot pass the colour check with nothing to
        // check.
        EXPECT_GT(inked, 20);
        EXPECT_EQ(offColour, 0);
    }
    // An unknown name gives a null icon; the application's own icon is asked for without a colour.
    EXPECT_TRUE(icon(QStringLiteral("no-such-icon")).isNull());
    EXPECT_FALSE(icon(QStringLiteral("brindlekeep")).isNull());
}

} // namespace

#include "commons_test.moc"
