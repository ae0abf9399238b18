// Wall time of one fetch and one store through a loopback HTTPS server, each on a connection of
// its own with full TLS verification. The console lines go to standard error; run with 2>/dev/null.
#include "app/core/server_client.h"
#include "support/async.h"
#include "support/https_test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

const QString USER = QStringLiteral("bench user");
const QString CODE = QStringLiteral("SeCrEt-code_0123456789abcdefghijklmnopqrstu");

QByteArray container(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

bktest::HttpsTestServer& server() {
    static bktest::HttpsTestServer instance;
    static const bool pointed = [] {
        bktest::useServer(instance);
        // The system's roots are read once per process; keep that out of the figures.
        bktest::runTask(serverclient::getDatabaseFromServer(USER, CODE));
        return true;
    }();
    (void)pointed;
    return instance;
}

void BM_Fetch(benchmark::State& state) {
    server().setStoredDatabase(USER, CODE, container(state.range(0)));
    for (auto _ : state) {
        const QByteArray body = bktest::runTask(serverclient::getDatabaseFromServer(USER, CODE));
        benchmark::DoNotOptimize(body.constData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fetch)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Store(benchmark::State& state) {
    server();
    const QByteArray data = container(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(bktest::runTask(serverclient::putDatabaseToServer(USER, CODE, CODE, data)));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Store)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
