// Open from the server and save of a 1,000-entry vault, whole operations, with the key cache warm
// (the costly stage already cached) and the real key parameters, through a loopback HTTPS server.
// Console lines go to standard error: run with 2>/dev/null.
#include "app/core/brindlekeep_app.h"
#include "core/model/entry.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QString USER = QStringLiteral("bench");
const QString PASSPHRASE = QStringLiteral("correct horse battery staple");

struct World {
    QTemporaryDir storeDir;
    bktest::HttpsTestServer server;

    explicit World(int entries) {
        bktest::useServer(server);
        BrindlekeepApp& app = BrindlekeepApp::instance();
        bktest::runTask(app.init(InitOptions{storeDir.path(), 0}));
        bktest::runTask(app.openDatabaseFromServer(USER, PASSPHRASE)); // warms the key cache
        BrindlekeepDatabase db = *app.database.value();
        for (int i = 0; i < entries; ++i) {
            VersionedEntry entry = db.addEntry();
            for (int v = 0; v < 1 + i % 3; ++v)
                entry.addNewVersion(Entry(QStringLiteral("pw-%1-%2-Zürich-%3").arg(i).arg(v).arg(i * 7919),
                                          QStringLiteral("Account number %1 für").arg(i),
                                          QStringLiteral("work mail %1").arg(i % 17)));
        }
        bktest::runTask(app.saveDatabase());
    }
};

World& world() {
    static World instance(1000);
    return instance;
}

void BM_OpenFromServer(benchmark::State& state) {
    world();
    BrindlekeepApp& app = BrindlekeepApp::instance();
    for (auto _ : state) {
        bktest::runTask(app.openDatabaseFromServer(USER, PASSPHRASE));
        benchmark::DoNotOptimize(app.database.value());
        state.PauseTiming();
        app.closeDatabase();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenFromServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Save(benchmark::State& state) {
    world();
    BrindlekeepApp& app = BrindlekeepApp::instance();
    bktest::runTask(app.openDatabaseFromServer(USER, PASSPHRASE));
    for (auto _ : state)
        benchmark::DoNotOptimize(bktest::runTask(app.saveDatabase()));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// getDbEncryptionKey with the cache entry present: the cheap stage, one Keccak-256, one AES
// decryption of 48 bytes, and the hop to a worker and back.
void BM_KeyCacheHit(benchmark::State& state) {
    world();
    BrindlekeepApp& app = BrindlekeepApp::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(bktest::runTask(app.getDbEncryptionKey(PASSPHRASE)));
}
BENCHMARK(BM_KeyCacheHit)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    BrindlekeepApp::instance().flushPendingWrites();
    return 0;
}
