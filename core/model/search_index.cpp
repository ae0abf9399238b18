#include "core/model/search_index.h"

#include "core/model/json_access.h"
#include "core/secure_bytes.h"

SearchIndex::Slot::~Slot() {
    // The forms are copies of secrets; do not leave them behind in freed memory.
    wipeString(forms.tags);
    wipeString(forms.label);
    wipeString(forms.content);
}

const SearchIndex::Forms& SearchIndex::formsOf(json_t* version) {
    auto found = m_slots.find(version);
    if (found == m_slots.end()) {
        Forms forms;
        forms.tags = json_access::text(version, "tags", "Version").toUpper();
        forms.label = json_access::text(version, "label", "Version").toUpper();
        forms.content = json_access::text(version, "content", "Version").toUpper();
        found = m_slots.try_emplace(version).first;
        found->second.map = JsonRef(version);
        found->second.forms = std::move(forms);
    }
    found->second.generation = m_generation;
    return found->second.forms;
}

void SearchIndex::finish(std::size_t used) {
    // Pruning walks every slot, so do it only when the dead outnumber the live by a margin: the cost
    // then stays proportional to the work of the queries that left them.
    if (m_slots.size() <= 2 * used + 1024)
        return;
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (it->second.generation != m_generation)
            it = m_slots.erase(it);
        else
            ++it;
    }
}
