#pragma once
// How the entry view names a version in its selector: "MMM d, y HH:mm:ss" in United States English,
// whatever the system's locale ("Jan 5, 2027 09:03:07").
#include <QString>

#include <optional>

class LocalTime;

QString versionTimeText(const LocalTime& time);

// The stored "time" member of a version, as the selector shows it. A text that is not a time text is
// shown as it stands rather than hiding the version; a missing one shows as "".
QString versionTimeText(const std::optional<QString>& createTime);
