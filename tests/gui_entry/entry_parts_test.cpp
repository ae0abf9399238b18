// The pieces of the entry view that stand on their own: the version time text, the content's
// typeface and the clipboard that forgets a copied secret.
#include "app/view_entry/content_font.h"
#include "app/view_entry/secret_clipboard.h"
#include "app/view_entry/version_time.h"
#include "core/model/time_text.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QLocale>
#include <QMimeData>

#include <optional>

namespace {

// Each stored time is checked under three default locales: the text must keep US English month
// abbreviations, a day without a leading zero and a zero-padded 24-hour time whatever the locale.
// The spring-forward case shows the time is printed as stored, with no time-zone shift applied.
TEST(VersionTimeText, UsEnglishWithoutLeadingZeroInTheDayWhateverTheLocale) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"2027-01-05T09:03:07.000", "Jan 5, 2027 09:03:07"},
        {"1999-12-31T23:59:59.999999", "Dec 31, 1999 23:59:59"},
        {"2021-02-10T00:00:00.000", "Feb 10, 2021 00:00:00"},
        {"2024-09-30T12:34:56.789", "Sep 30, 2024 12:34:56"},
        // A time that does not exist in some zones (a spring-forward gap) is shown as stored.
        {"2025-03-30T02:30:00.000", "Mar 30, 2025 02:30:00"},
    };
    // The default locale is captured first and restored at the end, so later tests in the process
    // see the original; EXPECT does not return early, so the restore always runs.
    const QLocale saved;
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German), QLocale(QLocale::Japanese)}) {
        QLocale::setDefault(locale);
        for (const Case& c : cases)
            EXPECT_EQ(versionTimeText(QString::fromLatin1(c.stored)), QString::fromLatin1(c.shown))
                << c.stored << " in " << locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}

// Text that does not parse as a time comes back unchanged, and an empty optional gives an empty
// string.
TEST(VersionTimeText, TextThatIsNotATimeIsShownAsItStands) {
    EXPECT_EQ(versionTimeText(std::optional<QString>(QStringLiteral("yesterday"))), QStringLiteral("yesterday"));
    EXPECT_EQ(versionTimeText(std::optional<QString>()), QString());
}

// font.family() only echoes what was asked for; QFontInfo reports the face actually resolved, so
// both must match to show the embedded font was loaded, and fixedPitch confirms it is monospaced.
TEST(ContentFont, IsTheEmbeddedSourceCodePro) {
    const QFont font = contentFont();
    EXPECT_EQ(font.family(), QStringLiteral("Source Code Pro"));
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Source Code Pro"));
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
}

class SecretClipboardTest : public ::testing::Test {
protected:
    // The clearing delay is cut to 100 ms to keep these tests short; TearDown restores the default
    // and empties the clipboard, as the singleton would otherwise carry both into later tests.
    void SetUp() override { SecretClipboard::instance().setClearDelay(std::chrono::milliseconds(100)); }
    void TearDown() override {
        SecretClipboard::instance().setClearDelay(SecretClipboard::DEFAULT_CLEAR_DELAY);
        QApplication::clipboard()->clear();
    }
};

TEST_F(SecretClipboardTest, CopiedTextIsMarkedSecretAndClearedAfterTheDelay) {
    QClipboard* clipboard = QApplication::clipboard();
    SecretClipboard::instance().copy(QStringLiteral("pin 1234"));
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_EQ(clipboard->text(), QStringLiteral("pin 1234"));
    // The MIME hint marks the text as a secret for clipboard managers that honour it.
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    // Polls for up to five seconds, far above the 100 ms delay, so a slow run does not fail.
    EXPECT_TRUE(bktest::waitUntil([&] { return clipboard->text().isEmpty(); }, std::chrono::seconds(5)));
}

TEST_F(SecretClipboardTest, WhatTheUserCopiedSinceIsLeftAlone) {
    QClipboard* clipboard = QApplication::clipboard();
    SecretClipboard::instance().copy(QStringLiteral("pin 1234"));
    clipboard->setText(QStringLiteral("a note of my own"));
    bool cleared = false;
    QObject::connect(&SecretClipboard::instance(), &SecretClipboard::cleared, [&] { cleared = true; });
    // 600 ms is six times the delay: if the timer still wiped the clipboard the user had since
    // overwritten, the text would change and the cleared signal would fire.
    EXPECT_FALSE(bktest::waitUntil([&] { return clipboard->text() != QStringLiteral("a note of my own"); },
                                   std::chrono::milliseconds(600)));
    EXPECT_FALSE(cleared);
}

} // namespace
