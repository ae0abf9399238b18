#pragma once
// The time text of versions and deletion marks: local wall-clock time written as
// "yyyy-MM-ddTHH:mm:ss.zzz", with three more digits of microseconds only when they are not zero.
#include <QDateTime>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

// A local wall-clock time with microsecond precision. It carries no time zone: it is the reading of
// the machine's clock at some moment, which is exactly what the time text stores. Arithmetic is plain
// microsecond arithmetic on that reading (a day is always 86,400 seconds).
class LocalTime {
public:
    static constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
    static constexpr std::int64_t MICROS_PER_DAY = 86'400 * MICROS_PER_SECOND;

    // 1970-01-01T00:00:00.000
    constexpr LocalTime() = default;

    // The current local time, to the microsecond.
    static LocalTime now();
    // Microseconds since 1970-01-01T00:00:00 on the local calendar (negative before it).
    static constexpr LocalTime fromMicroseconds(std::int64_t sinceEpoch) { return LocalTime(sinceEpoch); }
    // Nothing unless every part is in range (month 1-12, day valid for the month, hour 0-23, minute and
    // second 0-59, microsecond 0-999999).
    static std::optional<LocalTime> fromParts(int year, int month, int day, int hour, int minute, int second,
                                              int microsecond = 0);
    // The date and time read in local time; an invalid QDateTime gives nothing.
    static std::optional<LocalTime> fromQDateTime(const QDateTime& dateTime);

    // A local QDateTime (millisecond precision, as QDateTime keeps no more).
    QDateTime toQDateTime() const;

    constexpr std::int64_t microsecondsSinceEpoch() const { return m_micros; }
    constexpr LocalTime addMicroseconds(std::int64_t micros) const { return LocalTime(m_micros + micros); }
    constexpr LocalTime addDays(std::int64_t days) const { return LocalTime(m_micros + days * MICROS_PER_DAY); }
    // other - this, in microseconds.
    constexpr std::int64_t microsecondsTo(const LocalTime& other) const { return other.m_micros - m_micros; }

    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;

    friend constexpr auto operator<=>(const LocalTime&, const LocalTime&) = default;

private:
    explicit constexpr LocalTime(std::int64_t micros)
        : m_micros(micros) {}
    std::int64_t m_micros = 0;
};

// "2021-03-04T05:06:07.089", or "2021-03-04T05:06:07.089012" when the microseconds are not zero.
// Years outside 0000-9999 are written in the expanded form (a sign and six digits), which
// parseTimeText does not accept.
QString toTimeText(const LocalTime& time);

// Reads exactly the two forms toTimeText writes (three or six fraction digits, ASCII digits only,
// every field in range); anything else gives nothing.
std::optional<LocalTime> parseTimeText(const QString& text);
