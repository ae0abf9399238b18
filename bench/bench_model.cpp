// The database model under load: the two-term search the database screen runs on every keystroke,
// and writing and reading the document's JSON text.
//
//   build/<dir>/bench/bench_model --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include "core/model/brindlekeep_database.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <map>
#include <random>

namespace {

class Generator {
public:
    explicit Generator(unsigned seed)
        : m_random(seed) {}

    // Words of 3 to 9 letters; about one word in eight carries a non-ASCII letter.
    QString word() {
        static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        static const QString accented = QStringLiteral("éèüößçñåøæ");
        QString w;
        const int length = 3 + pick(7);
        for (int i = 0; i < length; ++i)
            w.append(letters[pick(letters.size())]);
        if (pick(8) == 0)
            w[pick(w.size())] = accented[pick(accented.size())];
        if (pick(3) == 0)
            w[0] = w[0].toUpper();
        return w;
    }
    // Words up to about `length` characters.
    QString text(int length) {
        QString t = word();
        while (t.size() < length)
            t += u' ' + word();
        return t;
    }
    int pick(qsizetype bound) { return static_cast<int>(m_random() % static_cast<unsigned>(bound)); }

private:
    std::mt19937 m_random;
};

BrindlekeepDatabase makeDatabase(int entries) {
    Generator generator(42);
    BrindlekeepDatabase db;
    for (int i = 0; i < entries; ++i) {
        VersionedEntry entry = db.addEntry();
        for (int v = 1 + generator.pick(5); v > 0; --v)
            entry.addNewVersion(Entry(generator.text(60), generator.text(20), generator.text(15)));
        if (generator.pick(50) == 0)
            entry.setDeleted(true);
    }
    return db;
}

const BrindlekeepDatabase& database(int entries) {
    static std::map<int, BrindlekeepDatabase> made;
    auto found = made.find(entries);
    if (found == made.end())
        found = made.emplace(entries, makeDatabase(entries)).first;
    return found->second;
}

// Two terms as a user types them: a short piece of a word and a whole word, in small letters.
const QString SEARCH = QStringLiteral("ma er");

void BM_Search(benchmark::State& state) {
    const BrindlekeepDatabase& db = database(static_cast<int>(state.range(0)));
    qsizetype found = db.getEntries(SEARCH).size(); // the first query builds the upper-case forms
    for (auto _ : state) {
        QList<VersionedEntry> result = db.getEntries(SEARCH);
        found = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = static_cast<double>(found);
}

// The same query unwrapped, as the entry list on screen asks for it.
void BM_SearchUnwrapped(benchmark::State& state) {
    const BrindlekeepDatabase& db = database(static_cast<int>(state.range(0)));
    qsizetype found = db.findEntries(SEARCH).size();
    for (auto _ : state) {
        EntryMatches result = db.findEntries(SEARCH);
        found = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = static_cast<double>(found);
}

// The first query after opening a vault, which builds every upper-case form.
void BM_SearchFirstQuery(benchmark::State& state) {
    const BrindlekeepDatabase& db = database(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const BrindlekeepDatabase fresh = BrindlekeepDatabase::fromJson(db.map()); // a new, empty cache
        QList<VersionedEntry> result = fresh.getEntries(SEARCH);
        benchmark::DoNotOptimize(result);
    }
}

// The first query after an edit (a version added and taken back, as a failed save does): the
// snapshot is rebuilt from the document, reusing the forms it already has.
void BM_SearchAfterEdit(benchmark::State& state) {
    const BrindlekeepDatabase& db = database(static_cast<int>(state.range(0)));
    VersionedEntry edited = db.getEntries().first();
    (void)db.getEntries(SEARCH);
    for (auto _ : state) {
        edited.addNewVersion(Entry(QStringLiteral("c"), QStringLiteral("l"), QStringLiteral("t")));
        edited.deleteLastVersion();
        QList<VersionedEntry> result = db.getEntries(SEARCH);
        benchmark::DoNotOptimize(result);
    }
}

// The peer: the plain rule, upper-casing every text on every query.
void BM_SearchUncached(benchmark::State& state) {
    const BrindlekeepDatabase& db = database(static_cast<int>(state.range(0)));
    const QStringList terms = SEARCH.trimmed().toUpper().split(u' ', Qt::SkipEmptyParts);
    for (auto _ : state) {
        std::vector<std::pair<int, VersionedEntry>> kept;
        for (const VersionedEntry& entry : db.allEntries()) {
            if (entry.deleted() || entry.versions().isEmpty())
                continue;
            const Entry latest = entry.latestEntry();
            const QString texts[] = {latest.tags().toUpper(), latest.label().toUpper(), latest.content().toUpper()};
            int score = 0;
            for (const QString& term : terms)
                for (const QString& text : texts)
                    score += text.contains(term) ? 1 : 0;
            if (score > 0)
                kept.emplace_back(score, entry);
        }
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        benchmark::DoNotOptimize(kept);
    }
}

void BM_ToJson(benchmark::State& state) {
    const BrindlekeepDatabase& db = database(static_cast<int>(state.range(0)));
    qsizetype bytes = 0;
    for (auto _ : state) {
        QByteArray text = db.toJson();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["document_bytes"] = static_cast<double>(bytes);
}

void BM_Parse(benchmark::State& state) {
    const QByteArray text = database(static_cast<int>(state.range(0))).toJson();
    for (auto _ : state) {
        BrindlekeepDatabase db = BrindlekeepDatabase::parse(text);
        benchmark::DoNotOptimize(db);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

BENCHMARK(BM_Search)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchUnwrapped)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFirstQuery)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAfterEdit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchUncached)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToJson)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
