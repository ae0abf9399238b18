/*
 * Converts between LocalTime, a signed count of microseconds since 1970-01-01 counted in local
 * wall-clock time, and calendar parts, QDateTime and a fixed ISO-like text. The calendar
 * arithmetic runs on day numbers. daysOf splits the count with floor division, civilFromDays and
 * daysFromCivil map days to and from year, month and day, and microsOfDay gives the rest of the
 * day. For years 0 to 9999, parseTimeText reads back exactly what toTimeText writes. fromParts
 * validates every field before a value is built.
 */
#include "core/model/time_text.h"

#include <QDate>
#include <QTime>

#include <chrono>
#include <ctime>

namespace {

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // C++ division truncates toward zero, so the quotient steps one down when the signs differ and
    // there is a remainder. For example, floorDiv(-1, MICROS_PER_DAY) gives -1, not 0, so a time
    // just before the epoch lands on 1969-12-31.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar (with a year 0), after H. Hinnant's
// public-domain algorithms; valid far beyond the range any LocalTime can hold.
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the previous year, so 2000-02-29 counts in year 1999.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Gives the day within the March-based year. The month index runs from 0 for March to 11 for
    // February, and (153 * index + 2) / 5 is the number of days before that month: 0 for March, 31
    // for April, 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years holds 146097 days, and 719468 is the day count from 0000-03-01 to
    // 1970-01-01. Tracing 1970-01-01 as year 1969, era 4: 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

constexpr CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days inside the era (one every 1460 days, put back every 36524, taken out
    // again at 146096), so dividing by 365 gives the year of the era, from 0 to 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Adds one year back for January and February, undoing the March-based count.
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool isLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int daysInMonth(std::int64_t y, int m) {
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `m` must be 1 to 12 because it indexes the table with m - 1.
    return m == 2 && isLeapYear(y) ? 29 : lengths[m - 1];
}

// Julian day number of 1970-01-01, the bridge to QDate (whose calendar has no year 0, but whose
// Julian days agree with the proleptic Gregorian calendar used here).
constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;

std::int64_t daysOf(const LocalTime& t) {
    return floorDiv(t.microsecondsSinceEpoch(), LocalTime::MICROS_PER_DAY);
}
std::int64_t microsOfDay(const LocalTime& t) {
    // The result is always in [0, MICROS_PER_DAY) because daysOf floors, and this holds for times
    // before 1970 too.
    return t.microsecondsSinceEpoch() - daysOf(t) * LocalTime::MICROS_PER_DAY;
}

// Writes exactly `width` digits, padded with zeros. `value` must not be negative.
void appendDigits(QString& out, std::int64_t value, int width) {
    char buffer[24];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(QLatin1StringView(buffer, width));
}

// Reads `count` ASCII digits at `pos`; -1 when any of them is something else.
int readDigits(const QString& text, qsizetype pos, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

LocalTime LocalTime::now() {
    using namespace std::chrono;
    const std::int64_t micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Floor division, rather than truncation, keeps the sub-second rest added back below between 0
    // and 999999, also before 1970.
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(micros, MICROS_PER_SECOND));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) // only for a clock beyond what struct tm can hold
        return LocalTime(micros);
    // The instant is rebuilt from the local calendar fields, so the stored count is local
    // wall-clock time rather than UTC.
    const std::int64_t days = daysFromCivil(std::int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday);
    // tm_sec may read 60 during a leap second; keep it, the text then shows the next minute's :00.
    const std::int64_t secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return LocalTime((days * 86400 + secondOfDay) * MICROS_PER_SECOND + (micros - seconds * MICROS_PER_SECOND));
}

std::optional<LocalTime> LocalTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                                              int microsecond) {
    // The month is tested before daysInMonth runs, and short-circuiting || keeps its table index
    // in range. A second of 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || microsecond < 0 || microsecond >= MICROS_PER_SECOND)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, day);
    const std::int64_t secondOfDay = hour * 3600 + minute * 60 + second;
    return LocalTime((days * 86400 + secondOfDay) * MICROS_PER_SECOND + microsecond);
}

std::optional<LocalTime> LocalTime::fromQDateTime(const QDateTime& dateTime) {
    if (!dateTime.isValid())
        return std::nullopt;
    const QDateTime local = dateTime.toLocalTime();
    // Julian day numbers bridge QDate to the epoch-based day count. toLocalTime makes the stored
    // fields wall-clock fields, and msecsSinceStartOfDay keeps only millisecond precision.
    const std::int64_t days = local.date().toJulianDay() - UNIX_EPOCH_JULIAN_DAY;
    return LocalTime(days * MICROS_PER_DAY + std::int64_t(local.time().msecsSinceStartOfDay()) * 1000);
}

QDateTime LocalTime::toQDateTime() const {
    const QDate date = QDate::fromJulianDay(daysOf(*this) + UNIX_EPOCH_JULIAN_DAY);
    // QTime holds milliseconds, so the last three microsecond digits are dropped here.
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(microsOfDay(*this) / 1000));
    return QDateTime(date, time, Qt::LocalTime);
}

int LocalTime::year() const {
    return static_cast<int>(civilFromDays(daysOf(*this)).year);
}
int LocalTime::month() const {
    return civilFromDays(daysOf(*this)).month;
}
int LocalTime::day() const {
    return civilFromDays(daysOf(*this)).day;
}
int LocalTime::hour() const {
    // microsOfDay is below one day, so no % 24 is needed.
    return static_cast<int>(microsOfDay(*this) / (3600 * MICROS_PER_SECOND));
}
int LocalTime::minute() const {
    return static_cast<int>(microsOfDay(*this) / (60 * MICROS_PER_SECOND) % 60);
}
int LocalTime::second() const {
    return static_cast<int>(microsOfDay(*this) / MICROS_PER_SECOND % 60);
}
int LocalTime::microsecond() const {
    return static_cast<int>(microsOfDay(*this) % MICROS_PER_SECOND);
}

QString toTimeText(const LocalTime& time) {
    const CivilDate date = civilFromDays(daysOf(time));
    const std::int64_t ofDay = microsOfDay(time);
    const std::int64_t micros = ofDay % LocalTime::MICROS_PER_SECOND;
    const std::int64_t seconds = ofDay / LocalTime::MICROS_PER_SECOND;

    QString out;
    out.reserve(27);
    // Years from 0 to 9999 take four digits. Other years get a sign and six digits, so year -44
    // becomes -000044, which parseTimeText does not accept.
    if (date.year >= 0 && date.year <= 9999) {
        appendDigits(out, date.year, 4);
    } else {
        out.append(date.year < 0 ? u'-' : u'+');
        appendDigits(out, date.year < 0 ? -date.year : date.year, 6);
    }
    out.append(u'-');
    appendDigits(out, date.month, 2);
    out.append(u'-');
    appendDigits(out, date.day, 2);
    out.append(u'T');
    appendDigits(out, seconds / 3600, 2);
    out.append(u':');
    appendDigits(out, seconds / 60 % 60, 2);
    out.append(u':');
    appendDigits(out, seconds % 60, 2);
    out.append(u'.');
    // Milliseconds are always written, and microseconds only when they are not zero. For example,
    // half a second gives .500, and 250 microseconds gives .000250.
    appendDigits(out, micros / 1000, 3);
    if (micros % 1000 != 0)
        appendDigits(out, micros % 1000, 3);
    return out;
}

std::optional<LocalTime> parseTimeText(const QString& text) {
    // yyyy-MM-ddTHH:mm:ss.zzz[uuu]
    if (text.size() != 23 && text.size() != 26)
        return std::nullopt;
    constexpr std::pair<qsizetype, char16_t> separators[] = {{4, u'-'},  {7, u'-'},  {10, u'T'},
                                                             {13, u':'}, {16, u':'}, {19, u'.'}};
    for (const auto& [pos, c] : separators)
        if (text.at(pos) != QChar(c))
            return std::nullopt;
    const int year = readDigits(text, 0, 4);
    const int month = readDigits(text, 5, 2);
    const int day = readDigits(text, 8, 2);
    const int hour = readDigits(text, 11, 2);
    const int minute = readDigits(text, 14, 2);
    const int second = readDigits(text, 17, 2);
    // The fraction has 3 or 6 digits, depending on the length checked above.
    const int fraction = readDigits(text, 20, static_cast<int>(text.size()) - 20);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || fraction < 0)
        return std::nullopt;
    // Three digits are milliseconds, so .250 becomes 250000 microseconds, while six digits are
    // taken as microseconds as they stand.
    const int microsecond = text.size() == 23 ? fraction * 1000 : fraction;
    // fromParts rejects fields outside the calendar, such as month 13, 2023-02-29 or second 60.
    return LocalTime::fromParts(year, month, day, hour, minute, second, microsecond);
}
