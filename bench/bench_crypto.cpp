// In-process costs of the key derivation and the container layers. The *_Bzip2Only rows run the
// bzip2 library alone on the same tar stream, so each layer row has its peer in the same run.
#include "app/core/cipher.h"
#include "app/core/container.h"
#include "app/core/keys.h"
#include "app/core/random_source.h"
#include "bench_crypto_document.h"
#include "core/backend/brindlekeep.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <map>

namespace {

// Made once per process from 32 random bytes. The fixture's container and the Load_Layers rows
// must share this key, or decryption fails.
const SecureBytes& benchKey() {
    static const SecureBytes key = toSecureBytes(rnd::generateIV(32));
    return key;
}

// Four forms of one document, each made from the one before it: the JSON, a tar holding the JSON
// as its only member, that tar in bzip2, and the bzip2 bytes encrypted.
struct Fixture {
    QByteArray json;
    QByteArray tar;
    QByteArray bz2;
    QByteArray container;
};

// Built on the first request for an entry count and kept for the run. Callers ask for it before
// their timing loop, so building is never timed. References stay valid because std::map does not
// move nodes on insertion.
const Fixture& fixture(int entries) {
    static std::map<int, Fixture> cache;
    auto it = cache.find(entries);
    if (it == cache.end()) {
        Fixture f;
        f.json = benchdoc::makeDocument(entries);
        f.tar = container::tarSingleMember(f.json);
        f.bz2 = container::bzip2Compress(f.tar);
        f.container = cipher::encrypt(f.bz2, benchKey());
        it = cache.emplace(entries, std::move(f)).first;
    }
    return it->second;
}

void BM_FirstStageKey(benchmark::State& state) {
    const SecureBytes passphrase = keys::stringToBytes(QStringLiteral("benchmark passphrase"));
    for (auto _ : state)
        benchmark::DoNotOptimize(keys::deriveScryptKey(passphrase, keys::firstStageParams()));
}
BENCHMARK(BM_FirstStageKey)->Unit(benchmark::kMillisecond);

void BM_SecondStageKey(benchmark::State& state) {
    const SecureBytes passphrase = keys::stringToBytes(QStringLiteral("benchmark passphrase"));
    for (auto _ : state)
        benchmark::DoNotOptimize(keys::deriveScryptKey(passphrase, keys::secondStageParams()));
}
// Fixed at five iterations rather than however many the library would run to reach its minimum
// time, because each derivation here is the costly stage.
BENCHMARK(BM_SecondStageKey)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a key cache hit costs besides the first stage: the entry name and one 65-byte decryption.
void BM_KeyCacheHit(benchmark::State& state) {
    const SecureBytes firstStage = toSecureBytes(rnd::generateIV(32));
    // The shared key encrypted under the first-stage key stands in for a cache entry, and the loop
    // decrypts it back each pass.
    const QByteArray cached = cipher::encrypt(benchKey(), firstStage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(keys::keyCacheName(firstStage));
        benchmark::DoNotOptimize(cipher::decrypt(cached, firstStage));
    }
}
BENCHMARK(BM_KeyCacheHit)->Unit(benchmark::kMicrosecond);

void BM_Save_Layers(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher::encrypt(container::packDocument(f.json), benchKey()));
    // Every row counts JSON bytes, Bzip2Only included, so a layer row and its peer divide by the
    // same size.
    state.SetBytesProcessed(state.iterations() * f.json.size());
}

void BM_Save_Bzip2Only(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    // Room for bzip2's worst case, input plus 1% plus 600 bytes, so even a tar that does not
    // compress fits.
    QByteArray out(f.tar.size() + f.tar.size() / 100 + 600, Qt::Uninitialized);
    for (auto _ : state) {
        // Reset on each pass: the call reads the capacity from here and writes back the compressed
        // length, which would otherwise shrink the next capacity.
        auto length = static_cast<unsigned int>(out.size());
        // Block size 9 as in bzip2 -9, no verbosity and the default work factor. The C API takes a
        // non-const source pointer.
        BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(f.tar.constData()),
                                 static_cast<unsigned int>(f.tar.size()), 9, 0, 0);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * f.json.size());
}

void BM_Load_Layers(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const SecureBytes plain = cipher::decrypt(f.container, benchKey());
        // The view borrows the bytes of plain, which lives until the end of the pass.
        benchmark::DoNotOptimize(container::unpackDocument(
            QByteArrayView(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()))));
    }
    state.SetBytesProcessed(state.iterations() * f.json.size());
}

void BM_Load_Bzip2Only(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    // Decompression gives back exactly the tar, so its size is capacity enough.
    QByteArray out(f.tar.size(), Qt::Uninitialized);
    for (auto _ : state) {
        auto length = static_cast<unsigned int>(out.size());
        BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(f.bz2.constData()),
                                   static_cast<unsigned int>(f.bz2.size()), 0, 0);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * f.json.size());
}

// Interleaved so that each layer row sits next to its peer.
BENCHMARK(BM_Save_Layers)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bzip2Only)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Layers)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Bzip2Only)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Layers)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bzip2Only)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Layers)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Bzip2Only)->Arg(10000)->Unit(benchmark::kMillisecond);
// At 100,000 entries every row stops after three iterations.
BENCHMARK(BM_Save_Layers)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Save_Bzip2Only)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load_Layers)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load_Bzip2Only)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Supplies main, which parses the benchmark flags and runs the rows in the order registered above.
BENCHMARK_MAIN();
