#pragma once
// The entries a search found, in the order they are listed, without a wrapper made for any of them.
// The search input of a large vault makes a list of up to every entry on each keystroke, while the
// screen shows a few dozen rows: wrappers are made only for the rows that are read.
//
// The list holds counted references to the entry maps it names, so it stays valid (and keeps
// naming the same entries) after the document changes; what it reads of an entry is the entry as
// it is then. Copies share the list.
#include "core/model/entry.h"
#include "core/model/json_ref.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <vector>

class EntryMatches {
public:
    EntryMatches() = default;
    // The entries named by `order`, each an index into `entries`.
    EntryMatches(std::shared_ptr<const std::vector<JsonRef>> entries, std::vector<std::uint32_t> order);

    qsizetype size() const { return static_cast<qsizetype>(m_order ? m_order->size() : 0); }
    bool isEmpty() const { return size() == 0; }
    // A new wrapper for the entry at `index`, which must be below size().
    VersionedEntry at(qsizetype index) const;
    // A wrapper for every entry, in order.
    QList<VersionedEntry> toList() const;

private:
    std::shared_ptr<const std::vector<JsonRef>> m_entries;
    std::shared_ptr<const std::vector<std::uint32_t>> m_order;
};
