#pragma once
// What the document's search keeps between queries: the upper-case forms of the newest version of
// every live entry, laid out one after another in a single UTF-8 buffer, so that a query is a scan
// over memory rather than a walk through the JSON maps.
//
// The snapshot stands for the document as long as no edit has been made through the model's
// classes (they count every edit) and "entries" still holds the same maps in the same order (checked
// on every query, so even entries added or removed behind the classes' back are noticed). Edits made
// with jansson directly inside an entry map are not seen: change entries only through the classes.
//
// Forms belong to a version map. Version maps are never changed in place, so a form stays right as
// long as its map lives, and the index holds a counted reference to every map it has a form for (and
// to every entry map it lists), so a freed map's address cannot come back under a stale form. A
// rebuild takes over the forms of entries whose newest version is unchanged and keeps no others.
#include "core/model/entry_matches.h"
#include "core/model/json_ref.h"
#include "core/secure_bytes.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SearchIndex {
public:
    SearchIndex() = default;
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // The live entries with a version that match at least one of the upper-case terms, the highest
    // score first and in document order among equal scores; every such entry, in document order,
    // when there are no terms. Throws Exception on the shape faults the wrappers throw on, at the
    // same entry.
    EntryMatches match(const JsonRef& document, const QStringList& upperTerms);

private:
    struct Snapshot {
        std::uint64_t edits = 0;
        JsonRef entries;
        // Every element of "entries", to notice a changed list. Shared with the matches handed out,
        // which outlive the snapshot; never changed once built.
        std::shared_ptr<const std::vector<JsonRef>> all;
        // Per live entry, in document order: its index in `all`, the version its forms were made
        // from, and where its tags, label and content start in `forms` (three per entry, then the end).
        std::vector<std::uint32_t> live;
        std::vector<JsonRef> versions;
        std::vector<std::size_t> segments;
        // UTF-8. The forms are copies of secrets: the allocator wipes every buffer it gives back.
        std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> forms;
    };

    bool isCurrent(json_t* entries) const;
    // For terms that are not valid UTF-16 (a lone surrogate can match half of a pair, which no UTF-8
    // form can show): the texts compared as the plain rule does.
    void scoreByText(const QStringList& upperTerms, std::vector<int>& scores) const;
    static json_t* liveEntry(const Snapshot& snapshot, std::size_t position) {
        return (*snapshot.all)[snapshot.live[position]].get();
    }
    // Throws, leaving the old snapshot in place, when a live entry's version holds a non-text member.
    void rebuild(json_t* entries);

    std::optional<Snapshot> m_snapshot;
};
