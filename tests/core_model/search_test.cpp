// The search keeps upper-case forms of the texts between queries. Whatever happens to the document,
// it must give exactly what the plain rule gives, computed here from scratch on every query.
#include "core/model/brindlekeep_database.h"
#include "core/model/text_search.h"
#include "model_test_util.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace {

QList<const json_t*> plainSearch(const BrindlekeepDatabase& db, const QString& searchTerm) {
    QStringList terms = searchTerm.trimmed().split(u' ', Qt::SkipEmptyParts);
    std::vector<std::pair<int, const json_t*>> kept;
    for (const VersionedEntry& entry : db.allEntries()) {
        if (entry.deleted() || entry.versions().isEmpty())
            continue;
        const Entry latest = entry.latestEntry();
        int score = terms.isEmpty() ? 1 : 0;
        for (const QString& term : terms) {
            const QString upper = term.toUpper();
            for (const QString& text : {latest.tags(), latest.label(), latest.content()})
                score += text.toUpper().contains(upper) ? 1 : 0;
        }
        if (score >= 1)
            kept.emplace_back(score, entry.map().get());
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<const json_t*> maps;
    for (const auto& [score, map] : kept)
        maps.append(map);
    return maps;
}

QList<const json_t*> cachedSearch(const BrindlekeepDatabase& db, const QString& searchTerm) {
    QList<const json_t*> maps;
    for (const VersionedEntry& entry : db.getEntries(searchTerm))
        maps.append(entry.map().get());
    return maps;
}

class RandomVault {
public:
    explicit RandomVault(unsigned seed)
        : m_random(seed) {}

    QString word() { return m_words[pick(m_words.size())]; }
    QString text(int words) {
        QStringList parts;
        for (int i = 0; i < words; ++i)
            parts.append(word());
        return parts.join(u' ');
    }
    Entry version() { return Entry(text(pick(4)), text(1 + pick(2)), text(pick(3))); }
    QString searchText() {
        QString search;
        const int terms = pick(4);
        for (int i = 0; i < terms; ++i) {
            QString term = word();
            if (pick(3) == 0)
                term = term.left(1 + pick(term.size())); // a prefix
            if (pick(2) == 0)
                term = term.toLower();
            search += QString(1 + pick(2), u' ') + term;
        }
        return search;
    }
    int pick(qsizetype bound) {
        return static_cast<int>(m_random() % static_cast<unsigned>(std::max<qsizetype>(bound, 1)));
    }

private:
    std::mt19937 m_random;
    // Mixed case and non-ASCII, including forms whose upper case is longer (ß, ﬁ) or differs by
    // script (ς/σ).
    const QStringList m_words = {QStringLiteral("Mail"),      QStringLiteral("mail"),   QStringLiteral("BANK"),
                                 QStringLiteral("work"),      QStringLiteral("Straße"), QStringLiteral("STRASSE"),
                                 QStringLiteral("été"),       QStringLiteral("ÉTÉ"),    QStringLiteral("σοφός"),
                                 QStringLiteral("ﬁle"),       QStringLiteral("FILE"),   QStringLiteral("key🔑"),
                                 QStringLiteral("İstanbul"),  QStringLiteral("ıi"),     QStringLiteral("x"),
                                 QStringLiteral("pass/word"), QStringLiteral("Ab"),     QStringLiteral("aB")};
};

TEST(Search, CachedResultsEqualThePlainRuleThroughAnyChange) {
    RandomVault vault(20240611);
    BrindlekeepDatabase db;
    const BrindlekeepDatabase copy = db;                                 // shares the cache
    BrindlekeepDatabase other = BrindlekeepDatabase::fromJson(db.map()); // its own cache

    auto randomEntry = [&](const BrindlekeepDatabase& from) -> std::optional<VersionedEntry> {
        const QList<VersionedEntry> all = from.allEntries();
        if (all.isEmpty())
            return std::nullopt;
        return all[vault.pick(all.size())];
    };

    for (int i = 0; i < 300; ++i) {
        VersionedEntry entry = db.addEntry();
        for (int v = vault.pick(4); v >= 0; --v)
            entry.addNewVersion(vault.version());
    }

    for (int step = 0; step < 1500; ++step) {
        // Up to three changes between two searches: a version map freed by one change and a new one
        // made by the next may share an address.
        for (int change = vault.pick(3); change >= 0; --change) {
            BrindlekeepDatabase& through = vault.pick(2) ? db : other;
            switch (vault.pick(11)) {
            case 0: // a new entry, sometimes left without versions
                if (vault.pick(4) != 0)
                    through.addEntry().addNewVersion(vault.version());
                else
                    through.addEntry();
                break;
            case 1:
            case 2: // an edit, through a wrapper the search never handed out
                if (auto entry = randomEntry(through))
                    entry->addNewVersion(vault.version());
                break;
            case 3: // an edit taken back
                if (auto entry = randomEntry(through))
                    entry->deleteLastVersion();
                break;
            case 4:
                if (auto entry = randomEntry(through))
                    entry->setDeleted(true);
                break;
            case 5:
                if (auto entry = randomEntry(through))
                    through.removeEntry(*entry);
                break;
            case 6: // an edit through a wrapper that the search returned
                if (const QList<VersionedEntry> found = copy.getEntries(); !found.isEmpty())
                    VersionedEntry(found[vault.pick(found.size())]).addNewVersion(vault.version());
                break;
            case 7: // a deletion stamp from long ago, and the clean-up that follows
                if (auto entry = randomEntry(through)) {
                    entry->setDeletedTime(LocalTime::now().addDays(-40));
                    through.cleanUp();
                }
                break;
            case 9: // entries added and removed with jansson, behind the classes' back
                if (json_t* entries = json_object_get(through.map().get(), "entries"); json_array_size(entries) > 0) {
                    // Made with jansson too: the classes would count the edit and hide a missed change.
                    JsonRef added = JsonRef::adopt(json_object());
                    json_object_set_new(added.get(), "id", json_integer(1000 + step));
                    json_object_set_new(added.get(), "versions", json_array());
                    json_array_append(json_object_get(added.get(), "versions"), vault.version().map().get());
                    const auto at = static_cast<size_t>(vault.pick(json_array_size(entries)));
                    switch (vault.pick(3)) {
                    case 0:
                        json_array_insert(entries, at, added.get());
                        break;
                    case 1:
                        json_array_remove(entries, at);
                        break;
                    default: // same length, one element replaced
                        json_array_set(entries, at, added.get());
                    }
                }
                break;
            case 10: // the whole list replaced with jansson
                if (vault.pick(10) == 0) {
                    JsonRef copy = JsonRef::adopt(json_copy(json_object_get(through.map().get(), "entries")));
                    json_object_set(through.map().get(), "entries", copy.get());
                }
                break;
            case 8: // the same version map in front of another entry
                if (auto a = randomEntry(through); a && !a->versions().isEmpty())
                    if (auto b = randomEntry(through))
                        b->addNewVersion(a->latestEntry());
                break;
            }
        }
        for (int q = 0; q < 3; ++q) {
            const QString search = vault.searchText();
            SCOPED_TRACE(QStringLiteral("step %1, search '%2'").arg(step).arg(search).toStdString());
            const QList<const json_t*> expected = plainSearch(db, search);
            ASSERT_EQ(cachedSearch(db, search), expected);
            ASSERT_EQ(cachedSearch(copy, search), expected);
            ASSERT_EQ(cachedSearch(other, search), expected);
        }
    }
}

// The forms of versions that left the document must not stay in memory for good. The index holds a
// counted reference to each version map it knows, so a map's reference count shows whether it is
// still held.
TEST(Search, FormsOfRemovedVersionsAreDropped) {
    RandomVault vault(5);
    BrindlekeepDatabase db;
    for (int i = 0; i < 10; ++i)
        db.addEntry().addNewVersion(vault.version());
    (void)db.getEntries(QStringLiteral("a")); // every version gets its forms

    const QList<VersionedEntry> all = db.allEntries();
    const JsonRef removedVersion = all.first().latestEntry().map();
    for (const VersionedEntry& entry : all)
        db.removeEntry(entry);
    db.addEntry().addNewVersion(vault.version());
    const auto referencesBefore = removedVersion.get()->refcount;

    (void)db.getEntries(QStringLiteral("a"));
    EXPECT_EQ(removedVersion.get()->refcount, referencesBefore - 1);
}

// The scan tests 32 start positions at once and skips ahead where the caller says; around block
// ends, at the end of the text and after skips it must find what a plain find finds.
TEST(Search, ScanFindsWhatPlainFindFinds) {
    std::mt19937 random(11);
    auto pick = [&](std::size_t bound) {
        return static_cast<std::size_t>(random() % bound);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string haystack(pick(150), 'a');
        for (char& c : haystack)
            c = "aab\xc3\xa9"[pick(5)]; // few letters, so needles of every length occur
        std::string needle(1 + pick(round % 3 == 0 ? 40 : 4), 'a');
        for (char& c : needle)
            c = "aab\xc3\xa9"[pick(5)];
        const std::size_t from = pick(haystack.size() + 3);
        const std::size_t skip = 1 + pick(40);

        std::vector<std::size_t> expected;
        const std::string_view text(haystack);
        for (std::size_t at = text.find(needle, from); at != text.npos; at = text.find(needle, at + skip))
            expected.push_back(at);
        std::vector<std::size_t> found;
        findEach(text, needle, from, [&](std::size_t at) {
            found.push_back(at);
            return at + skip;
        });
        ASSERT_EQ(found, expected) << "round " << round;

        // Stopping ends the scan at once.
        found.clear();
        findEach(text, needle, from, [&](std::size_t at) {
            found.push_back(at);
            return std::string_view::npos;
        });
        ASSERT_EQ(found.size(), std::min<std::size_t>(expected.size(), 1)) << "round " << round;
    }
}

// A search's result is held while the document changes (the list on screen keeps it until the
// next search): it goes on naming the entries it found, even ones since removed from the document.
TEST(Search, MatchesOutliveChangesToTheDocument) {
    BrindlekeepDatabase db;
    for (const char* label : {"Bank", "Mail", "Bank card"})
        db.addEntry().addNewVersion(Entry(QStringLiteral("x"), QString::fromUtf8(label), QString()));
    const EntryMatches matches = db.findEntries(QStringLiteral("bank"));
    ASSERT_EQ(matches.size(), 2);

    for (const VersionedEntry& entry : db.allEntries())
        db.removeEntry(entry);
    db.addEntry().addNewVersion(Entry(QStringLiteral("y"), QStringLiteral("Bank"), QString()));
    EXPECT_EQ(db.findEntries(QStringLiteral("bank")).size(), 1); // a new snapshot

    EXPECT_EQ(matches.at(0).latestEntry().label(), QStringLiteral("Bank"));
    EXPECT_EQ(matches.at(1).latestEntry().label(), QStringLiteral("Bank card"));
    EXPECT_TRUE(EntryMatches().isEmpty());
}

} // namespace
