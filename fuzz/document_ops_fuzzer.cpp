// The document operations over arbitrary JSON: the input is a search text, the separator, and
// the document's JSON text. The search (with its cache) must agree with the plain rule before
// and after edits, a failed clean-up must leave the document as it was, and the JSON text must
// read back to itself.
#include "fuzz_support.h"

#include "core/model/brindlekeep_database.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

struct Scored {
    VersionedEntry entry;
    int score = 0;
};

// The search as the rule reads, without any cache: every live entry with a version, scored per
// term and per text (tags, label, content) that holds it, upper-cased; stable, best first.
QList<Scored> plainSearch(const BrindlekeepDatabase& db, const QString& searchText) {
    QStringList terms;
    for (const QString& piece : searchText.trimmed().split(u' '))
        if (!piece.isEmpty())
            terms.append(piece.toUpper());
    QList<Scored> kept;
    for (const VersionedEntry& entry : db.allEntries()) {
        if (entry.deleted() || entry.versions().isEmpty())
            continue;
        const Entry latest = entry.latestEntry();
        int score = 1;
        if (!terms.isEmpty()) {
            score = 0;
            const QString texts[] = {latest.tags().toUpper(), latest.label().toUpper(), latest.content().toUpper()};
            for (const QString& term : terms)
                for (const QString& text : texts)
                    score += text.contains(term) ? 1 : 0;
        }
        if (score >= 1)
            kept.append({entry, score});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    return kept;
}

// Runs both searches; they must fail together or give the same entries in an allowed order
// (equal scores keep the document's order up to 33 results, beyond that any order).
void compareSearches(const BrindlekeepDatabase& db, const QString& term) {
    std::optional<QList<Scored>> expected;
    std::optional<QList<VersionedEntry>> actual;
    try {
        expected = plainSearch(db, term);
    } catch (const std::exception&) {
    }
    try {
        actual = db.getEntries(term);
    } catch (const std::exception&) {
    }
    if (expected.has_value() != actual.has_value())
        bkfuzz::broken(expected ? "getEntries failed where the plain rule gives a result"
                                : "getEntries gave a result where the plain rule meets a shape fault");
    if (!expected)
        return;
    if (expected->size() != actual->size())
        bkfuzz::broken("getEntries gives another number of entries than the plain rule");
    const bool exactOrder = expected->size() <= 33;
    for (qsizetype i = 0; i < expected->size(); ++i) {
        if (exactOrder) {
            if (!((*expected)[i].entry == (*actual)[i]))
                bkfuzz::broken("getEntries gives another order than the plain rule");
            continue;
        }
        // Beyond 33 results: the entry at i must have the score the rule puts at i.
        const auto found =
            std::find_if(expected->begin(), expected->end(), [&](const Scored& s) { return s.entry == (*actual)[i]; });
        if (found == expected->end() || found->score != (*expected)[i].score)
            bkfuzz::broken("getEntries ranks an entry where the plain rule gives another score");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [termBytes, json] =
        bkfuzz::splitOnce(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QString term = QString::fromUtf8(termBytes);

    std::optional<BrindlekeepDatabase> db;
    try {
        db.emplace(BrindlekeepDatabase::parse(json));
    } catch (const std::exception&) {
        return 0;
    }

    compareSearches(*db, term);
    compareSearches(*db, term); // answered from the cache this time

    // Edits through wrappers must reach the search at once.
    try {
        const QList<VersionedEntry> all = db->allEntries();
        for (const VersionedEntry& entry : all) {
            if (entry.versions().isEmpty())
                continue;
            entry.latestEntry(); // a fault in the history throws here, before anything changes
            VersionedEntry(entry).addNewVersion(Entry(term, term.left(3), QStringLiteral("fuzz")));
            compareSearches(*db, term);
            VersionedEntry(entry).deleteLastVersion();
            compareSearches(*db, term);
            break;
        }
        if (!all.isEmpty()) {
            VersionedEntry(all.last()).setDeleted(true);
            compareSearches(*db, term);
        }
        VersionedEntry added = db->addEntry();
        added.addNewVersion(Entry(QStringLiteral("content"), term, QString()));
        compareSearches(*db, term);
    } catch (const std::exception&) {
    }

    // A clean-up either does all of its work or, on a shape fault, none of it.
    const QByteArray before = db->toJson();
    try {
        db->cleanUp();
    } catch (const std::exception&) {
        if (db->toJson() != before)
            bkfuzz::broken("a failed clean-up changed the document");
    }
    compareSearches(*db, term);

    const QByteArray text = db->toJson();
    try {
        if (BrindlekeepDatabase::parse(text).toJson() != text)
            bkfuzz::broken("toJson does not read back to itself");
    } catch (const std::exception&) {
        bkfuzz::broken("toJson wrote a text that does not parse");
    }
    return 0;
}
