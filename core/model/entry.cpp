/*
 * Implements Entry and VersionedEntry over the document's jansson maps. Entry reads its members as
 * text through json_access. VersionedEntry keeps "versions" newest first, and its versions() fills
 * a shared VersionCache of Entry wrappers on first use. addNewVersion and deleteLastVersion change
 * the array, call json_access::noteEdit, then rebuild that cache. appendMapText and
 * appendValueText render a map recursively for the debug text of toString.
 */
#include "core/model/entry.h"

#include "core/error.h"
#include "core/model/json_access.h"

namespace {

// Names used in failure messages, such as "Version is not a JSON object".
constexpr const char* VERSION = "Version";
constexpr const char* ENTRY = "Entry";

// Declared ahead because it and appendMapText call each other for nested maps and arrays.
void appendValueText(QString& out, const json_t* value);

// The debugging text form of a map: keys and texts unquoted, "{k: v, k: v}".
void appendMapText(QString& out, const json_t* map) {
    out.append(u'{');
    bool first = true;
    const char* key;
    json_t* value;
    // json_object_foreach takes a non-const pointer; the map is only read.
    json_object_foreach(const_cast<json_t*>(map), key, value) {
        if (!first)
            out.append(QLatin1StringView(", "));
        first = false;
        out.append(QString::fromUtf8(key));
        out.append(QLatin1StringView(": "));
        appendValueText(out, value);
    }
    out.append(u'}');
}

void appendValueText(QString& out, const json_t* value) {
    switch (json_typeof(value)) {
    case JSON_OBJECT:
        appendMapText(out, value);
        break;
    case JSON_ARRAY: {
        out.append(u'[');
        for (size_t i = 0; i < json_array_size(value); ++i) {
            if (i > 0)
                out.append(QLatin1StringView(", "));
            appendValueText(out, json_array_get(value, i));
        }
        out.append(u']');
        break;
    }
    case JSON_STRING:
        // Uses the stored length, so a text holding U+0000 is not cut short there.
        out.append(QString::fromUtf8(json_string_value(value), static_cast<qsizetype>(json_string_length(value))));
        break;
    case JSON_INTEGER:
        // The cast picks the qint64 overload of QString::number whatever type json_int_t is.
        out.append(QString::number(static_cast<qint64>(json_integer_value(value))));
        break;
    case JSON_REAL:
        out.append(QString::number(json_real_value(value)));
        break;
    case JSON_TRUE:
        out.append(QLatin1StringView("true"));
        break;
    case JSON_FALSE:
        out.append(QLatin1StringView("false"));
        break;
    case JSON_NULL:
        out.append(QLatin1StringView("null"));
        break;
    }
}

// Returns the same map unchanged, so the wrapper shares it with the caller.
JsonRef requireObject(JsonRef map, const char* what) {
    if (!json_is_object(map.get()))
        throw Exception(QStringLiteral("%1 is not a JSON object").arg(QLatin1StringView(what)));
    return map;
}

} // namespace

// ---- Entry

Entry::Entry(const QString& content, const QString& label, const QString& tags)
    : m_map(json_access::makeObject()) {
    // The time text is that of now, as made by toTimeText.
    json_access::set(m_map.get(), "time", json_access::makeString(toTimeText(LocalTime::now())));
    json_access::set(m_map.get(), "label", json_access::makeString(label));
    json_access::set(m_map.get(), "tags", json_access::makeString(tags));
    json_access::set(m_map.get(), "content", json_access::makeString(content));
}

Entry Entry::fromJson(JsonRef map) {
    return Entry(requireObject(std::move(map), VERSION));
}

QString Entry::label() const {
    return json_access::text(m_map.get(), "label", VERSION);
}
QString Entry::tags() const {
    return json_access::text(m_map.get(), "tags", VERSION);
}
QString Entry::content() const {
    return json_access::text(m_map.get(), "content", VERSION);
}
std::optional<QString> Entry::createTime() const {
    return json_access::optionalText(m_map.get(), "time", VERSION);
}

// A missing member reads as "", so a map with none of the three, or only whitespace in them,
// counts as empty.
bool Entry::isEmpty() const {
    return label().trimmed().isEmpty() && tags().trimmed().isEmpty() && content().trimmed().isEmpty();
}

QString Entry::toString() const {
    QString out = QStringLiteral("Entry{_map: ");
    appendValueText(out, m_map.get());
    out.append(u'}');
    return out;
}

// ---- VersionedEntry

VersionedEntry::VersionedEntry(JsonRef map)
    : m_map(std::move(map))
    , m_versions(std::make_shared<VersionCache>()) {}

VersionedEntry::VersionedEntry(qint64 id)
    : VersionedEntry(json_access::makeObject()) {
    // "id" is set before "versions", giving that member order in the map.
    json_access::set(m_map.get(), "id", JsonRef::adopt(json_integer(id)));
    json_access::set(m_map.get(), "versions", json_access::makeArray());
}

VersionedEntry VersionedEntry::fromJson(JsonRef map) {
    return VersionedEntry(requireObject(std::move(map), ENTRY));
}

QList<VersionedEntry> VersionedEntry::wrapEach(const std::vector<json_t*>& maps) {
    // Lists of thousands of wrappers are made on every search; one allocation for all their caches
    // instead of one each. Each wrapper points at its own cache and shares the block's count.
    auto block = std::make_shared<std::vector<VersionCache>>(maps.size());
    QList<VersionedEntry> list;
    list.reserve(static_cast<qsizetype>(maps.size()));
    for (std::size_t i = 0; i < maps.size(); ++i)
        list.append(VersionedEntry(JsonRef(maps[i]), std::shared_ptr<VersionCache>(block, &(*block)[i])));
    return list;
}

qint64 VersionedEntry::id() const {
    const auto id = json_access::optionalInteger(m_map.get(), "id", ENTRY);
    if (!id)
        throw Exception(QStringLiteral("Entry has no \"id\""));
    return *id;
}

const QList<Entry>& VersionedEntry::versions() const {
    // checkedVersions gives no array when "versions" is missing, and the list stays empty.
    // Elements are wrapped without a check; a non-object fails only when read.
    if (!m_versions->built) {
        QList<Entry> list;
        if (const json_t* array = json_access::checkedVersions(m_map.get())) {
            list.reserve(static_cast<qsizetype>(json_array_size(array)));
            for (size_t i = 0; i < json_array_size(array); ++i)
                list.append(Entry(JsonRef(json_array_get(array, i))));
        }
        // built is set only after the list is complete, so a throw while building leaves the cache
        // unbuilt.
        m_versions->list = std::move(list);
        m_versions->built = true;
    }
    return m_versions->list;
}

// The cache is shared by copies of this wrapper, so clearing and rebuilding it here updates them
// all.
void VersionedEntry::rebuildVersions() {
    m_versions->built = false;
    m_versions->list.clear();
    versions();
}

Entry VersionedEntry::latestEntry() const {
    // Reads the cache when built, otherwise only index 0 of the array; either way an empty history
    // throws.
    if (m_versions->built) {
        if (m_versions->list.isEmpty())
            throw Exception(QStringLiteral("Entry has no versions"));
        return m_versions->list.first();
    }
    // Without the history built, the newest version is read from the map alone: a list shows one
    // label per row and should not pay for every row's whole history.
    const json_t* array = json_access::checkedVersions(m_map.get());
    if (!array || json_array_size(array) == 0)
        throw Exception(QStringLiteral("Entry has no versions"));
    return Entry(JsonRef(json_array_get(array, 0)));
}

void VersionedEntry::addNewVersion(const Entry& entry) {
    json_t* array = json_access::checkedVersions(m_map.get());
    if (!array) {
        json_access::set(m_map.get(), "versions", json_access::makeArray());
        // The array is fetched again from the map, after set has stored it there.
        array = json_object_get(m_map.get(), "versions");
    }
    // Index 0 keeps the history newest first; the version map itself goes into the array.
    if (json_array_insert(array, 0, entry.map().get()) != 0)
        throw Exception(QStringLiteral("Could not add a version"));
    json_access::noteEdit();
    rebuildVersions();
}

void VersionedEntry::deleteLastVersion() {
    json_t* array = json_access::checkedVersions(m_map.get());
    // On an empty history nothing is removed, yet noteEdit and the rebuild still run.
    if (array && json_array_size(array) > 0)
        json_array_remove(array, 0);
    json_access::noteEdit();
    rebuildVersions();
}

bool VersionedEntry::deleted() const {
    // Presence alone counts, whatever the value, even a JSON null.
    return json_object_get(m_map.get(), "deleted_time") != nullptr;
}

void VersionedEntry::setDeleted(bool deleted) {
    if (deleted)
        setDeletedTime(LocalTime::now());
    else if (json_object_del(m_map.get(), "deleted_time") == 0)
        json_access::noteEdit();
}

std::optional<LocalTime> VersionedEntry::deletedTime() const {
    const json_t* value = json_object_get(m_map.get(), "deleted_time");
    if (!value)
        return std::nullopt;
    std::optional<LocalTime> time;
    // A non-string value, such as the number 5, or a text parseTimeText rejects, leaves time empty
    // and throws below.
    if (json_is_string(value))
        time = parseTimeText(
            QString::fromUtf8(json_string_value(value), static_cast<qsizetype>(json_string_length(value))));
    if (!time)
        throw Exception(QStringLiteral("Entry member \"deleted_time\" is not a time text"));
    return time;
}

void VersionedEntry::setDeletedTime(const LocalTime& time) {
    json_access::set(m_map.get(), "deleted_time", json_access::makeString(toTimeText(time)));
    json_access::noteEdit();
}

bool VersionedEntry::isEmpty() const {
    // Builds the version cache if needed; an entry with no versions counts as empty.
    for (const Entry& version : versions())
        if (!version.isEmpty())
            return false;
    return true;
}

QString VersionedEntry::toString() const {
    // Throws on a malformed "deleted_time" before anything is built.
    const std::optional<LocalTime> time = deletedTime();
    const QList<Entry>& list = versions();
    return QStringLiteral("VersionedEntry{deleted: ") + (time ? toTimeText(*time) : QStringLiteral("null")) +
           QStringLiteral(" latestEntry: ") + (list.isEmpty() ? QStringLiteral("null") : list.first().toString()) +
           u'}';
}
