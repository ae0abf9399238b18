#pragma once
// What the fuzz targets share: the fixed key their seeds are made under, a way to cut one input
// into parts, and the Qt application object that QObject-based code expects.
#include "core/secure_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bkfuzz {

// The key every container seed is encrypted under: bytes 0x00, 0x01, ... 0x1f. A fixed key lets
// a mutated container get past the cipher to the layers under it.
inline SecureBytes fixedKey() {
    SecureBytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i);
    return key;
}

// Parts of one input are separated by this line, which mutations rarely make by chance but
// the dictionary and the seeds hand to the fuzzer.
inline constexpr QByteArrayView kSeparator{"\n--8<--\n"};

inline std::pair<QByteArray, QByteArray> splitOnce(QByteArrayView input) {
    const qsizetype at = input.indexOf(kSeparator);
    if (at < 0)
        return {input.toByteArray(), QByteArray()};
    return {input.first(at).toByteArray(), input.sliced(at + kSeparator.size()).toByteArray()};
}

inline QByteArray join(const QByteArray& a, const QByteArray& b) {
    return a + kSeparator.toByteArray() + b;
}

// One QCoreApplication for the whole run, made before the first input. It is never destroyed:
// libFuzzer leaves through exit(), after which Qt's own globals may already be gone.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A property of the code under test does not hold: stop the run with the reason, as a crash.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

} // namespace bkfuzz
