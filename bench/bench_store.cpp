// A store shaped like a real one: the user name, a key-cache entry and a 5 MB base64 database
// copy. Each save rewrites all of it (serialise, write beside, fdatasync, rename, then the same for
// the backup), so this is the time one save spends on the I/O thread.
#include "app/core/local_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

constexpr qsizetype DATABASE_BYTES = 5 * 1024 * 1024 / 4 * 3; // 5 MiB once in base64

QString databaseCopy(quint32 seed) {
    QByteArray raw(DATABASE_BYTES, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(raw.data()), raw.size() / 4);
    return QString::fromLatin1(raw.toBase64());
}

void fillStore(LocalStore& store) {
    store.write(QStringLiteral("user"), QStringLiteral("alice"));
    store.write(QStringLiteral("alice_database"), databaseCopy(1));
    store.write(QStringLiteral("3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=_key"), QString(96, QLatin1Char('A')));
    store.flushPendingWrites();
}

// Wall time from a change to both files being on disk.
void BM_RewriteOf5MBStore(benchmark::State& state) {
    QTemporaryDir tmp;
    LocalStore store(tmp.path());
    if (!store.start()) {
        state.SkipWithError("store did not start");
        return;
    }
    fillStore(store);
    int n = 0;
    for (auto _ : state) {
        store.write(QStringLiteral("user"), QString::number(++n));
        store.flushPendingWrites();
        if (store.lastRewriteFailed()) {
            state.SkipWithError("rewrite failed");
            return;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(QFileInfo(store.filePath()).size());
}
BENCHMARK(BM_RewriteOf5MBStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// What storing a new 5 MB database copy costs the calling (interface) thread: the write itself,
// without the rewrite that follows on the I/O thread.
void BM_WriteOf5MBValueOnCallerThread(benchmark::State& state) {
    QTemporaryDir tmp;
    LocalStore store(tmp.path());
    if (!store.start()) {
        state.SkipWithError("store did not start");
        return;
    }
    fillStore(store);
    const QString copies[] = {databaseCopy(2), databaseCopy(3)};
    int n = 0;
    for (auto _ : state) {
        store.write(QStringLiteral("alice_database"), copies[++n % 2]);
        state.PauseTiming();
        store.flushPendingWrites();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteOf5MBValueOnCallerThread)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
