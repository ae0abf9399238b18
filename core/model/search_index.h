#pragma once
// Upper-case forms of the versions' texts, kept for the document's search so that a query does not
// upper-case every text again. Keyed by the version map: version maps are never changed in place,
// so a form stays right as long as its map lives, and the index holds a counted reference to every
// map it has a form for, so no freed map's address can come back under a stale form.
#include "core/model/json_ref.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <unordered_map>

class SearchIndex {
public:
    struct Forms {
        QString tags;
        QString label;
        QString content;
    };

    // Starts a query; forms not used until finish() are candidates for pruning.
    void begin() { ++m_generation; }
    // The forms of a version map, computed on first use. Throws when a text member is not text.
    const Forms& formsOf(json_t* version);
    // Ends a query that asked for `used` forms; drops forms of maps that are gone from the document
    // once they clearly outnumber the live ones.
    void finish(std::size_t used);

    std::size_t size() const { return m_slots.size(); }

private:
    struct Slot {
        JsonRef map;
        Forms forms;
        std::uint64_t generation = 0;
        Slot() = default;
        Slot(Slot&&) = default;
        Slot& operator=(Slot&&) = default;
        ~Slot();
    };

    std::unordered_map<const json_t*, Slot> m_slots;
    std::uint64_t m_generation = 0;
};
