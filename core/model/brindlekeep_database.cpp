/*
 * Implements the document operations on its jansson map: reading and writing its JSON text,
 * handing out identifiers from "counter", adding, removing, listing and searching the maps in
 * "entries", and cleaning up. Copies share m_map and m_search, so a change through one copy is
 * seen by all. addEntry, removeEntry and cleanUp call json_access::noteEdit after changing the
 * entries array.
 */
#include "core/model/brindlekeep_database.h"

#include "core/error.h"
#include "core/model/json_access.h"
#include "core/model/search_index.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

namespace {

// Sink for json_dump_callback: appends each chunk to the QByteArray passed as data; returning 0
// lets the dump go on.
int appendToByteArray(const char* buffer, size_t size, void* data) {
    static_cast<QByteArray*>(data)->append(buffer, static_cast<qsizetype>(size));
    return 0;
}

// jansson's messages end in " near '<token>'", quoting the document; the document holds secrets.
QString withoutQuote(const char* message) {
    QString text = QString::fromUtf8(message);
    const qsizetype near = text.indexOf(QLatin1StringView(" near '"));
    if (near >= 0)
        text.truncate(near);
    return text;
}

} // namespace

BrindlekeepDatabase::BrindlekeepDatabase(JsonRef map)
    : m_map(std::move(map))
    , m_search(std::make_shared<SearchIndex>()) {}

BrindlekeepDatabase::BrindlekeepDatabase()
    : BrindlekeepDatabase(json_access::makeObject()) {
    json_access::set(m_map.get(), "entries", json_access::makeArray());
}

BrindlekeepDatabase BrindlekeepDatabase::fromJson(JsonRef map) {
    return BrindlekeepDatabase(std::move(map));
}

BrindlekeepDatabase BrindlekeepDatabase::parse(const QByteArray& utf8) {
    json_error_t error;
    // JSON_ALLOW_NUL: a text holding U+0000 is written as \u0000, and what we write we must read back.
    JsonRef document = JsonRef::adopt(
        json_loadb(utf8.constData(), static_cast<size_t>(utf8.size()), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error));
    if (!document)
        throw Exception(QStringLiteral("Database document is not valid JSON: %1 (line %2, column %3)")
                            .arg(withoutQuote(error.text))
                            .arg(error.line)
                            .arg(error.column));
    if (!json_is_object(document.get()))
        throw Exception(QStringLiteral("Database document is not a JSON object"));
    return BrindlekeepDatabase(std::move(document));
}

QByteArray BrindlekeepDatabase::toJson() const {
    QByteArray out;
    // Also throws for a database without a map.
    if (!m_map || json_dump_callback(m_map.get(), appendToByteArray, &out, JSON_COMPACT) != 0)
        throw Exception(QStringLiteral("Database document cannot be written as JSON"));
    return out;
}

qint64 BrindlekeepDatabase::getAndIncrementCounter() {
    // A missing counter starts at 0. With "counter": 5 this stores 6 and returns 5. The check
    // before adding one keeps the increment from overflowing qint64.
    const qint64 counter = json_access::optionalInteger(m_map.get(), "counter", "Database").value_or(0);
    if (counter == std::numeric_limits<qint64>::max())
        throw Exception(QStringLiteral("Database counter is exhausted"));
    json_access::set(m_map.get(), "counter", JsonRef::adopt(json_integer(counter + 1)));
    return counter;
}

VersionedEntry BrindlekeepDatabase::addEntry() {
    json_t* entries = json_access::entriesArray(m_map.get());
    // The id is taken from the counter before the map is appended, so the counter advances even
    // when the append then fails.
    VersionedEntry entry(getAndIncrementCounter());
    if (json_array_append(entries, entry.map().get()) != 0)
        throw Exception(QStringLiteral("Could not add an entry"));
    json_access::noteEdit();
    return entry;
}

void BrindlekeepDatabase::removeEntry(const VersionedEntry& entry) {
    json_t* entries = json_access::entriesArray(m_map.get());
    // Walks backwards so removing index i does not shift elements not yet visited; every
    // occurrence of the map is removed.
    for (size_t i = json_array_size(entries); i-- > 0;)
        if (json_array_get(entries, i) == entry.map().get())
            json_array_remove(entries, i);
    json_access::noteEdit();
}

QList<VersionedEntry> BrindlekeepDatabase::allEntries() const {
    json_t* entries = json_access::entriesArray(m_map.get());
    const size_t count = json_array_size(entries);
    std::vector<json_t*> maps;
    maps.reserve(count);
    // Every element passes checkedEntry before any wrapper is made.
    for (size_t i = 0; i < count; ++i)
        maps.push_back(json_access::checkedEntry(entries, i));
    return VersionedEntry::wrapEach(maps);
}

QList<VersionedEntry> BrindlekeepDatabase::getEntries(const QString& searchTerm) const {
    return findEntries(searchTerm).toList();
}

EntryMatches BrindlekeepDatabase::findEntries(const QString& searchTerm) const {
    // "  foo  Bar " gives the terms FOO and BAR.
    QStringList terms = searchTerm.trimmed().split(u' ', Qt::SkipEmptyParts);
    for (QString& term : terms)
        term = term.toUpper();
    return m_search->match(m_map, terms);
}

void BrindlekeepDatabase::cleanUp() {
    const LocalTime cutOff = LocalTime::now().addDays(-30);
    // Decide everything before touching the document, so a faulty entry leaves it as it was.
    std::unordered_set<const json_t*> gone;
    for (const VersionedEntry& entry : allEntries()) {
        if (entry.deleted()) {
            // A deleted entry past the cut-off is removed outright. A recently deleted one is
            // still removed if it holds nothing. deletedTime may throw here, before anything has
            // changed.
            if (*entry.deletedTime() < cutOff) {
                gone.insert(entry.map().get());
                continue;
            }
        }
        if (entry.isEmpty())
            gone.insert(entry.map().get());
    }
    if (gone.empty())
        return;

    // One pass instead of a removeEntry per entry, which would make a large clean-up quadratic.
    json_t* entries = json_access::entriesArray(m_map.get());
    // Holding a reference to each kept map keeps it alive while json_array_clear drops the array's
    // references.
    std::vector<JsonRef> keep;
    keep.reserve(json_array_size(entries));
    for (size_t i = 0; i < json_array_size(entries); ++i) {
        json_t* entry = json_array_get(entries, i);
        if (!gone.contains(entry))
            keep.emplace_back(entry);
    }
    json_access::noteEdit();
    json_array_clear(entries);
    // The kept entries are re-appended in their former order.
    for (const JsonRef& entry : keep)
        if (json_array_append(entries, entry.get()) != 0)
            throw Exception(QStringLiteral("Could not rebuild the entries"));
}
