#include "core/model/search_index.h"

#include "core/error.h"
#include "core/model/json_access.h"
#include "core/model/text_search.h"
#include "core/secure_bytes.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Terms never hold a space (the search text is split at spaces), so no match can run from one text
// into the next across it.
constexpr char SEPARATOR = ' ';

bool isValidUtf16(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

// The newest version of an entry that the search lists, or nullptr for a deleted entry or one
// without versions.
json_t* searchedVersion(json_t* entry) {
    if (json_object_get(entry, "deleted_time"))
        return nullptr;
    json_t* versions = json_access::checkedVersions(entry);
    return versions && json_array_size(versions) > 0 ? json_array_get(versions, 0) : nullptr;
}

} // namespace

bool SearchIndex::isCurrent(json_t* entries) const {
    if (!m_snapshot || m_snapshot->edits != json_access::editCount() || m_snapshot->entries.get() != entries)
        return false;
    const std::vector<JsonRef>& all = *m_snapshot->all;
    const std::size_t count = json_array_size(entries);
    if (count != all.size())
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (json_array_get(entries, i) != all[i].get())
            return false;
    return true;
}

void SearchIndex::rebuild(json_t* entries) {
    Snapshot next;
    next.edits = json_access::editCount();
    next.entries = JsonRef(entries);
    const std::size_t count = json_array_size(entries);
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw Exception(QStringLiteral("The document holds too many entries"));
    auto all = std::make_shared<std::vector<JsonRef>>();
    all->reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        all->emplace_back(json_access::checkedEntry(entries, i));
    next.all = all;

    next.live.reserve(count);
    next.versions.reserve(count);
    next.segments.reserve(3 * count + 1);
    // Forms are taken over from the old snapshot when an entry still has the newest version they were
    // made from. Entries keep their order between rebuilds, so the old snapshot is followed with a
    // cursor; an index is built only when an entry is not where the cursor expects it. The old
    // snapshot gives up its references rather than have them counted up here and down again.
    Snapshot* previous = m_snapshot ? &*m_snapshot : nullptr;
    std::size_t cursor = 0;
    QHash<const json_t*, std::size_t> previousPositions;
    for (std::size_t i = 0; i < count; ++i) {
        json_t* entry = (*all)[i].get();
        json_t* version = searchedVersion(entry);
        if (!version)
            continue;

        std::optional<std::size_t> reuse;
        if (previous) {
            if (cursor < previous->live.size() && liveEntry(*previous, cursor) == entry) {
                reuse = cursor;
            } else {
                if (previousPositions.isEmpty())
                    for (std::size_t p = 0; p < previous->live.size(); ++p)
                        previousPositions.emplace(liveEntry(*previous, p), p);
                if (const auto found = previousPositions.constFind(entry); found != previousPositions.cend())
                    reuse = *found;
            }
            if (reuse) {
                cursor = *reuse + 1;
                if (previous->versions[*reuse].get() != version) // edited, or already taken over
                    reuse.reset();
            }
        }

        const std::size_t start = next.forms.size();
        if (reuse) {
            const std::size_t* old = &previous->segments[3 * *reuse];
            next.forms.append(std::string_view(previous->forms).substr(old[0], old[3] - old[0]));
            next.segments.insert(next.segments.end(), {start, start + old[1] - old[0], start + old[2] - old[0]});
            next.versions.push_back(std::move(previous->versions[*reuse]));
        } else {
            const char* members[] = {"tags", "label", "content"};
            for (const char* member : members) {
                next.segments.push_back(next.forms.size());
                QByteArray form = json_access::text(version, member, "Version").toUpper().toUtf8();
                next.forms.append(form.constData(), static_cast<std::size_t>(form.size()));
                next.forms.push_back(SEPARATOR);
                wipeBytes(form);
            }
            next.versions.emplace_back(version);
        }
        next.live.push_back(static_cast<std::uint32_t>(i));
    }
    next.segments.push_back(next.forms.size());
    m_snapshot = std::move(next);
}

void SearchIndex::scoreByText(const QStringList& upperTerms, std::vector<int>& scores) const {
    for (std::size_t i = 0; i < m_snapshot->live.size(); ++i) {
        json_t* version = searchedVersion(liveEntry(*m_snapshot, i));
        const QString texts[] = {json_access::text(version, "tags", "Version").toUpper(),
                                 json_access::text(version, "label", "Version").toUpper(),
                                 json_access::text(version, "content", "Version").toUpper()};
        for (const QString& term : upperTerms)
            for (const QString& text : texts)
                scores[i] += text.contains(term) ? 1 : 0;
    }
}

EntryMatches SearchIndex::match(const JsonRef& document, const QStringList& upperTerms) {
    json_t* entries = json_access::entriesArray(document.get());

    if (!isCurrent(entries)) {
        try {
            rebuild(entries);
        } catch (const Exception&) {
            if (!upperTerms.isEmpty())
                throw;
            // Without terms no text is read, so a version member that is not text is no fault here;
            // list the entries without a snapshot. Faults in the entry list itself throw again below.
            m_snapshot.reset();
            auto all = std::make_shared<std::vector<JsonRef>>();
            for (std::size_t i = 0; i < json_array_size(entries); ++i)
                all->emplace_back(json_access::checkedEntry(entries, i));
            std::vector<std::uint32_t> order;
            for (std::size_t i = 0; i < all->size(); ++i)
                if (searchedVersion((*all)[i].get()))
                    order.push_back(static_cast<std::uint32_t>(i));
            return EntryMatches(std::move(all), std::move(order));
        }
    }

    const Snapshot& snapshot = *m_snapshot;
    if (upperTerms.isEmpty())
        return EntryMatches(snapshot.all, snapshot.live);

    std::vector<int> scores(snapshot.live.size(), 0);
    std::vector<QByteArray> needles;
    for (const QString& term : upperTerms) {
        if (!isValidUtf16(term)) {
            scoreByText(upperTerms, scores);
            needles.clear();
            break;
        }
        needles.push_back(term.toUtf8());
    }
    constexpr std::size_t SLICE = 256; // entries, about 50 KiB of forms
    const std::size_t live = snapshot.live.size();
    for (std::size_t first = 0; first < live && !needles.empty(); first += SLICE) {
        const std::size_t end = std::min(live, first + SLICE);
        const std::string_view slice = std::string_view(snapshot.forms).substr(0, snapshot.segments[3 * end]);
        for (const QByteArray& term : needles) {
            const std::string_view needle(term.constData(), static_cast<std::size_t>(term.size()));
            std::size_t text = 3 * first;
            findEach(slice, needle, snapshot.segments[text], [&](std::size_t at) {
                while (snapshot.segments[text + 1] <= at)
                    ++text;
                ++scores[text / 3];
                // One count per text: go on from the next text.
                return snapshot.segments[text + 1];
            });
        }
    }

    // Scores are small (at most one per term and text), so the order is a counting sort: stable,
    // highest first, in one pass over the scores.
    const int top = scores.empty() ? 0 : *std::max_element(scores.begin(), scores.end());
    std::vector<std::size_t> next(static_cast<std::size_t>(top) + 1, 0);
    for (int score : scores)
        ++next[static_cast<std::size_t>(score)];
    std::size_t found = 0;
    for (int score = top; score >= 1; --score) {
        const std::size_t count = next[static_cast<std::size_t>(score)];
        next[static_cast<std::size_t>(score)] = found;
        found += count;
    }
    std::vector<std::uint32_t> order(found);
    for (std::size_t i = 0; i < live; ++i)
        if (const int score = scores[i]; score >= 1)
            order[next[static_cast<std::size_t>(score)]++] = snapshot.live[i];
    return EntryMatches(snapshot.all, std::move(order));
}
