/*
 * Checks the time text form and LocalTime: writing and reading texts with three or six fraction
 * digits, refusing every other text, round trips of randomly mutated texts, the expanded form for
 * years outside four digits, arithmetic and ordering, the local clock, and conversion to and from
 * QDateTime. The random tests use fixed seeds, so any failure repeats exactly.
 */
#include "core/model/time_text.h"
#include "model_test_util.h"

#include <QDateTime>

#include <random>

namespace {

// One expected instant: its parts, with micro as microseconds within the second, and the exact
// text it must be written as.
struct TextCase {
    int year, month, day, hour, minute, second, micro;
    const char* text;
};

// A whole number of milliseconds is written with three fraction digits and anything else with six,
// e.g. 89'000 gives ".089" and 89'012 gives ".089012"; the cases also cover leap days, the instant
// before 1970, and years 1 and 9999.
const TextCase textCases[] = {
    {2021, 3, 4, 5, 6, 7, 89'000, "2021-03-04T05:06:07.089"},
    {2021, 3, 4, 5, 6, 7, 89'012, "2021-03-04T05:06:07.089012"},
    {2021, 3, 4, 5, 6, 7, 0, "2021-03-04T05:06:07.000"},
    {2021, 3, 4, 5, 6, 7, 1, "2021-03-04T05:06:07.000001"},
    {2021, 3, 4, 5, 6, 7, 999'999, "2021-03-04T05:06:07.999999"},
    {2024, 2, 29, 23, 59, 59, 999'000, "2024-02-29T23:59:59.999"},
    {2000, 2, 29, 0, 0, 0, 0, "2000-02-29T00:00:00.000"},
    {1969, 12, 31, 23, 59, 59, 999'999, "1969-12-31T23:59:59.999999"},
    {1, 1, 1, 0, 0, 0, 0, "0001-01-01T00:00:00.000"},
    {9999, 12, 31, 23, 59, 59, 999'999, "9999-12-31T23:59:59.999999"},
};

TEST(TimeText, WritesAndReadsBothForms) {
    for (const TextCase& c : textCases) {
        SCOPED_TRACE(c.text);
        // ASSERT_TRUE stops this case before *time is dereferenced if no time came back.
        const auto time = LocalTime::fromParts(c.year, c.month, c.day, c.hour, c.minute, c.second, c.micro);
        ASSERT_TRUE(time);
        EXPECT_EQ(toTimeText(*time), QString::fromLatin1(c.text));
        EXPECT_EQ(parseTimeText(QString::fromLatin1(c.text)), time);
        EXPECT_EQ(time->year(), c.year);
        EXPECT_EQ(time->month(), c.month);
        EXPECT_EQ(time->day(), c.day);
        EXPECT_EQ(time->hour(), c.hour);
        EXPECT_EQ(time->minute(), c.minute);
        EXPECT_EQ(time->second(), c.second);
        EXPECT_EQ(time->microsecond(), c.micro);
    }
}

// Reading accepts six digits ending in 000, but writing gives the three-digit text back, so the
// two texts share one time.
TEST(TimeText, SixDigitsWithZeroMicrosecondsReadAsThree) {
    EXPECT_EQ(parseTimeText(QStringLiteral("2021-03-04T05:06:07.089000")),
              parseTimeText(QStringLiteral("2021-03-04T05:06:07.089")));
}

// Covers fraction lengths other than three and six, wrong separators, zones and signs, impossible
// dates (2021 is not a leap year, and neither is 1900, a century not divisible by 400),
// out-of-range times and non-ASCII digits. The expanded year form is refused here even though
// toTimeText writes it for year 10000.
TEST(TimeText, RefusesEverythingElse) {
    const char16_t* bad[] = {
        u"",
        u"2021-03-04T05:06:07",
        u"2021-03-04T05:06:07.",
        u"2021-03-04T05:06:07.08",
        u"2021-03-04T05:06:07.0891",
        u"2021-03-04T05:06:07.08901",
        u"2021-03-04T05:06:07.0890123",
        u"2021-03-04 05:06:07.089",
        u"2021-03-04t05:06:07.089",
        u"2021-03-04T05:06:07,089",
        u"2021-03-04T05:06:07.089Z",
        u"2021-03-04T05:06:07.089+01",
        u"2021/03/04T05:06:07.089",
        u"21-03-04T05:06:07.089000",
        u"+021-03-04T05:06:07.089",
        u"-021-03-04T05:06:07.089",
        u"2021-3-04T05:06:07.0890",
        u" 2021-03-04T05:06:07.089",
        u"2021-00-04T05:06:07.089",
        u"2021-13-04T05:06:07.089",
        u"2021-02-29T05:06:07.089",
        u"1900-02-29T05:06:07.089",
        u"2021-04-31T05:06:07.089",
        u"2021-03-00T05:06:07.089",
        u"2021-03-04T24:00:00.000",
        u"2021-03-04T05:60:07.089",
        u"2021-03-04T05:06:60.089",
        u"2021-03-04T05:06:07.-89",
        u"２０２１-03-04T05:06:07.089", // full-width digits
        u"٢٠٢١-03-04T05:06:07.089",     // Arabic-Indic digits
        u"+010000-01-01T00:00:00.000",
    };
    for (const char16_t* text : bad) {
        const QString s = QString::fromUtf16(text);
        SCOPED_TRACE(s.toStdString());
        EXPECT_FALSE(parseTimeText(s));
    }
    QString withNul = QStringLiteral("2021-03-04T05:06:07.089");
    // Index 22 is the last fraction digit; the text keeps length 23, so only the character check
    // can refuse it.
    withNul[22] = QChar(0);
    EXPECT_FALSE(parseTimeText(withNul));
    // A lone high surrogate takes the place of the leading '2', again keeping the length valid.
    EXPECT_FALSE(parseTimeText(QString(QChar(0xD800)) + QStringLiteral("021-03-04T05:06:07.089")));
}

// Random texts of the two lengths from the characters the form is made of: whatever is accepted must
// be written back as the very same text (or its three-digit twin).
TEST(TimeText, AcceptedTextsRoundTrip) {
    std::mt19937 random(7);
    // 23 of the 27 characters are digits, so most mutations keep the digit/separator pattern and
    // some texts get accepted.
    const QString alphabet = QStringLiteral("0123456789-T:.0123456789012");
    const QString valid = QStringLiteral("2021-03-04T05:06:07.089012");
    int accepted = 0;
    for (int i = 0; i < 200'000; ++i) {
        // 23 is the length of the three-digit form and 26 that of the six-digit form.
        QString text = valid.left(random() % 2 ? 23 : 26);
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c)
            text[static_cast<qsizetype>(random() % text.size())] = alphabet[random() % alphabet.size()];
        const auto time = parseTimeText(text);
        if (!time)
            continue;
        ++accepted;
        const QString written = toTimeText(*time);
        // Only an accepted six-digit text with 000 microseconds can be written differently, as its
        // three-digit twin.
        if (written != text)
            EXPECT_EQ(written + QStringLiteral("000"), text);
    }
    // Keeps the test from passing merely because every mutated text was refused.
    EXPECT_GT(accepted, 1000); // the mutations must also reach valid texts
}

TEST(TimeText, YearsBeyondFourDigitsUseTheExpandedForm) {
    const auto late = LocalTime::fromParts(10000, 1, 1, 0, 0, 0);
    ASSERT_TRUE(late);
    EXPECT_EQ(toTimeText(*late), QStringLiteral("+010000-01-01T00:00:00.000"));
    const auto early = LocalTime::fromParts(-1, 12, 31, 23, 59, 59, 5);
    ASSERT_TRUE(early);
    EXPECT_EQ(toTimeText(*early), QStringLiteral("-000001-12-31T23:59:59.000005"));
}

TEST(LocalTime, ArithmeticAndOrder) {
    const LocalTime a = *LocalTime::fromParts(2021, 3, 1, 12, 0, 0);
    EXPECT_EQ(toTimeText(a.addDays(-30)), QStringLiteral("2021-01-30T12:00:00.000"));
    // Thirty days is 30 × 86'400 seconds × 1'000'000 = 2'592'000'000'000 microseconds.
    EXPECT_EQ(a.addDays(-30).microsecondsTo(a), 2'592'000'000'000);
    EXPECT_EQ(toTimeText(a.addMicroseconds(-1)), QStringLiteral("2021-03-01T11:59:59.999999"));
    EXPECT_LT(a.addMicroseconds(-1), a);
    EXPECT_GT(a.addMicroseconds(1), a);
    // fromMicroseconds counts from 1970-01-01T00:00, so -1 is the microsecond before it.
    EXPECT_EQ(toTimeText(LocalTime::fromMicroseconds(-1)), QStringLiteral("1969-12-31T23:59:59.999999"));
}

TEST(LocalTime, NowIsTheLocalClockToTheMicrosecond) {
    const auto before = LocalTime::fromQDateTime(QDateTime::currentDateTime());
    bool sawMicroseconds = false;
    LocalTime last;
    for (int i = 0; i < 1000; ++i) {
        last = LocalTime::now();
        // QDateTime carries only milliseconds, so a microsecond not divisible by 1000 shows now()
        // reads a finer clock; 1000 reads make an all-zero run unlikely.
        sawMicroseconds = sawMicroseconds || last.microsecond() % 1000 != 0;
    }
    const auto after = LocalTime::fromQDateTime(QDateTime::currentDateTime());
    ASSERT_TRUE(before && after);
    // The 1000-microsecond margin allows for the bounds being cut to whole milliseconds.
    EXPECT_GE(last, before->addMicroseconds(-1000));
    EXPECT_LE(last, after->addMicroseconds(1000));
    EXPECT_TRUE(sawMicroseconds);
}

TEST(LocalTime, ConvertsToAndFromQDateTime) {
    const LocalTime cases[] = {*LocalTime::fromParts(2021, 1, 4, 12, 6, 7, 89'000),
                               *LocalTime::fromParts(1955, 7, 15, 9, 30, 0, 1'000),
                               *LocalTime::fromParts(1, 1, 1, 12, 0, 0)};
    for (const LocalTime& time : cases) {
        SCOPED_TRACE(toTimeText(time).toStdString());
        const QDateTime dateTime = time.toQDateTime();
        EXPECT_EQ(dateTime.date().year(), time.year());
        EXPECT_EQ(dateTime.date().month(), time.month());
        EXPECT_EQ(dateTime.date().day(), time.day());
        // microsecond / 1000 truncates, e.g. 89'000 gives 89 ms; each case holds whole
        // milliseconds, so the round trip below can be exact.
        EXPECT_EQ(dateTime.time().msecsSinceStartOfDay(),
                  ((time.hour() * 60 + time.minute()) * 60 + time.second()) * 1000 + time.microsecond() / 1000);
        EXPECT_EQ(LocalTime::fromQDateTime(dateTime), time);
    }
    // An invalid QDateTime gives no LocalTime.
    EXPECT_FALSE(LocalTime::fromQDateTime(QDateTime()));
}

} // namespace
