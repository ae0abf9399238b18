#pragma once
// An entry of the vault with its version history (VersionedEntry) and one version of it (Entry).
// Both are thin views over JSON maps of the document: they hold a counted reference to the map and
// read and write it directly, so a change made through them is a change of the document. Copies of a
// wrapper share its map (and, for VersionedEntry, its version list).
//
// Version maps are never changed in place: an edit builds a new Entry and adds it in front of the
// history. The document's search relies on that (it caches per version map).
//
// Shape faults in the maps (a member that is not text, "versions" not an array, ...) throw Exception.
#include "core/model/json_ref.h"
#include "core/model/time_text.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Entry {
public:
    // A new version made now: a fresh map with "time", "label", "tags" and "content", in this order.
    Entry(const QString& content, const QString& label, const QString& tags);
    // Wraps the given version map itself, not a copy. Throws when it is not a JSON object.
    static Entry fromJson(JsonRef map);

    // The member's text, "" when missing.
    QString label() const;
    QString tags() const;
    QString content() const;
    // "time" as stored (not parsed); nothing when missing.
    std::optional<QString> createTime() const;
    // Label, tags and content are all blank after trimming.
    bool isEmpty() const;

    const JsonRef& map() const { return m_map; }
    // Identity: the same map object, not equal content.
    friend bool operator==(const Entry& a, const Entry& b) { return a.m_map == b.m_map; }
    // "Entry{_map: {time: ..., label: ..., ...}}". It holds the secret content: for debugging, never
    // for a log.
    QString toString() const;

private:
    friend class VersionedEntry; // wraps its history's elements as they are, checked where read
    explicit Entry(JsonRef map)
        : m_map(std::move(map)) {}
    JsonRef m_map;
};

class VersionedEntry {
public:
    // A new entry: a fresh map {"id": id, "versions": []}.
    explicit VersionedEntry(qint64 id);
    // Wraps the given entry map itself, not a copy. Throws when it is not a JSON object.
    static VersionedEntry fromJson(JsonRef map);

    qint64 id() const;
    // The history, newest first; an element that is not a version map fails when it is read. Built
    // on first use and cached; only addNewVersion and
    // deleteLastVersion (through this wrapper or a copy of it) rebuild it, so a change made to the same
    // map through an unrelated wrapper is not seen here. A missing "versions" member reads as empty.
    const QList<Entry>& versions() const;
    // The newest version: the first of versions() once that is built, read from the map before.
    // Throws Exception when the history is empty.
    Entry latestEntry() const;
    // Inserts that very map at index 0 of "versions" (creating the array when missing).
    void addNewVersion(const Entry& entry);
    // Removes the version at index 0, when there is one.
    void deleteLastVersion();

    // "deleted_time" is present.
    bool deleted() const;
    // true stamps the entry as deleted now (replacing an earlier stamp); false removes the stamp.
    void setDeleted(bool deleted);
    // Parsed "deleted_time", nothing when not deleted; throws when it is not a time text.
    std::optional<LocalTime> deletedTime() const;
    void setDeletedTime(const LocalTime& time);

    // No versions, or every version is empty.
    bool isEmpty() const;

    const JsonRef& map() const { return m_map; }
    friend bool operator==(const VersionedEntry& a, const VersionedEntry& b) { return a.m_map == b.m_map; }
    // "VersionedEntry{deleted: <time text or null> latestEntry: <Entry text or null>}". Holds secrets.
    QString toString() const;

private:
    friend class BrindlekeepDatabase;
    friend class EntryMatches;
    struct VersionCache {
        bool built = false;
        QList<Entry> list;
    };
    explicit VersionedEntry(JsonRef map);
    VersionedEntry(JsonRef map, std::shared_ptr<VersionCache> versions)
        : m_map(std::move(map))
        , m_versions(std::move(versions)) {}
    // Wrappers for entry maps already known to be objects, with their version caches in one block.
    static QList<VersionedEntry> wrapEach(const std::vector<json_t*>& maps);
    void rebuildVersions();

    JsonRef m_map;
    std::shared_ptr<VersionCache> m_versions;
};

inline size_t qHash(const Entry& entry, size_t seed = 0) noexcept {
    return qHash(entry.map().get(), seed);
}
inline size_t qHash(const VersionedEntry& entry, size_t seed = 0) noexcept {
    return qHash(entry.map().get(), seed);
}

template <>
struct std::hash<Entry> {
    size_t operator()(const Entry& entry) const noexcept { return std::hash<const json_t*>()(entry.map().get()); }
};

template <>
struct std::hash<VersionedEntry> {
    size_t operator()(const VersionedEntry& entry) const noexcept {
        return std::hash<const json_t*>()(entry.map().get());
    }
};
