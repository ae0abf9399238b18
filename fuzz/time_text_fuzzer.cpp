// The time text reader: whatever it accepts must be a time whose parts are the digits read and
// that writes back to the same text (six fraction digits ending in "000" write as three).
#include "fuzz_support.h"

#include "core/model/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<LocalTime> time = parseTimeText(text);
    if (!time)
        return 0;

    const QString written = toTimeText(*time);
    const bool sixDigits = text.size() == 26;
    const QString canonical = sixDigits && text.endsWith(QStringLiteral("000")) ? text.left(23) : text;
    if (written != canonical)
        bkfuzz::broken("an accepted time text does not write back to itself");

    const auto field = [&](int from, int length) {
        return text.mid(from, length).toInt();
    };
    const int fraction = sixDigits ? field(20, 6) : field(20, 3) * 1000;
    if (time->year() != field(0, 4) || time->month() != field(5, 2) || time->day() != field(8, 2) ||
        time->hour() != field(11, 2) || time->minute() != field(14, 2) || time->second() != field(17, 2) ||
        time->microsecond() != fraction)
        bkfuzz::broken("an accepted time text reads as another moment");

    if (parseTimeText(written) != time)
        bkfuzz::broken("a written time text reads back as another moment");
    const auto rebuilt = LocalTime::fromParts(time->year(), time->month(), time->day(), time->hour(), time->minute(),
                                              time->second(), time->microsecond());
    if (rebuilt != time)
        bkfuzz::broken("the parts of an accepted time make another moment");
    return 0;
}
