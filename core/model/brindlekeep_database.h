#pragma once
// The whole password database of one user: a thin view over the document's JSON map. Copies share
// the map and the search cache; the JSON text is always exactly that map written out, members this
// program does not know included.
//
// Change the document through these classes (Entry, VersionedEntry, BrindlekeepDatabase): the search
// keeps what it learned between queries and notices every change made through them, but not a
// version or entry map edited in place with jansson. Use a document and its copies from one thread
// at a time.
#include "core/model/entry.h"
#include "core/model/entry_matches.h"
#include "core/model/json_ref.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class SearchIndex;

class BrindlekeepDatabase {
public:
    // A new, empty document: {"entries":[]}.
    BrindlekeepDatabase();
    // Wraps the given map itself, unchanged and unchecked; operations that meet a shape fault throw.
    static BrindlekeepDatabase fromJson(JsonRef map);
    // Parses the document's JSON text (UTF-8). Throws Exception when it is not valid JSON (invalid
    // UTF-8 included) or not a JSON object. The message never quotes the text, which holds secrets.
    static BrindlekeepDatabase parse(const QByteArray& utf8);

    // Compact JSON, members in map order, non-ASCII written as UTF-8 and "/" unescaped, so a document
    // written here reads back and writes out to the same bytes.
    QByteArray toJson() const;

    // Returns "counter" (0 when absent) and stores it plus one.
    qint64 getAndIncrementCounter();
    // A new entry with the next identifier and no versions, appended to "entries".
    VersionedEntry addEntry();
    // Removes every element of "entries" that is the very map the given entry wraps.
    void removeEntry(const VersionedEntry& entry);
    // A new wrapper (with a fresh version cache) for each element of "entries", in order.
    QList<VersionedEntry> allEntries() const;
    // The live entries whose newest version matches the search text, best match first; every live
    // entry with a version when the text has no terms. Terms are the pieces between single spaces.
    QList<VersionedEntry> getEntries(const QString& searchTerm = QString()) const;
    // The same entries in the same order, unwrapped: for long lists of which only a few are read.
    EntryMatches findEntries(const QString& searchTerm = QString()) const;
    // Removes entries deleted more than 30 days ago and entries that hold nothing. Either every such
    // entry is removed or, when a shape fault is met, nothing is.
    void cleanUp();

    const JsonRef& map() const { return m_map; }
    friend bool operator==(const BrindlekeepDatabase& a, const BrindlekeepDatabase& b) { return a.m_map == b.m_map; }

private:
    explicit BrindlekeepDatabase(JsonRef map);

    JsonRef m_map;
    std::shared_ptr<SearchIndex> m_search;
};
