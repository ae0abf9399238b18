/*
 * Builds wrappers only when asked. Each position in the order list selects an entry reference from
 * the shared entries vector, and only at() or toList() makes a VersionedEntry from it.
 */
#include "core/model/entry_matches.h"

EntryMatches::EntryMatches(std::shared_ptr<const std::vector<JsonRef>> entries, std::vector<std::uint32_t> order)
    : m_entries(std::move(entries))
    , m_order(std::make_shared<const std::vector<std::uint32_t>>(std::move(order))) {}

VersionedEntry EntryMatches::at(qsizetype index) const {
    return VersionedEntry((*m_entries)[(*m_order)[static_cast<std::size_t>(index)]]);
}

QList<VersionedEntry> EntryMatches::toList() const {
    std::vector<json_t*> maps;
    maps.reserve(static_cast<std::size_t>(size()));
    for (qsizetype i = 0; i < size(); ++i)
        maps.push_back((*m_entries)[(*m_order)[static_cast<std::size_t>(i)]].get());
    return VersionedEntry::wrapEach(maps);
}
