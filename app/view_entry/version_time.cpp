#include "app/view_entry/version_time.h"

#include "core/model/time_text.h"

#include <QLocale>

QString versionTimeText(const LocalTime& time) {
    // Built from the parts of the stored reading rather than through QDateTime: a local time that
    // falls into a daylight-saving gap would otherwise be shifted by an hour.
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    const auto two = [](int value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return us.monthName(time.month(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(time.day()) +
           QStringLiteral(", ") + QString::number(time.year()) + QLatin1Char(' ') + two(time.hour()) +
           QLatin1Char(':') + two(time.minute()) + QLatin1Char(':') + two(time.second());
}

QString versionTimeText(const std::optional<QString>& createTime) {
    if (!createTime)
        return QString();
    if (const std::optional<LocalTime> parsed = parseTimeText(*createTime))
        return versionTimeText(*parsed);
    return *createTime;
}
