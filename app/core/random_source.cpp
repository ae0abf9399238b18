/*
 * Wraps libsodium's random generator behind a few helpers, each of which first makes sure
 * libsodium is initialised. The helpers draw bounded uniform numbers, fill buffers and build
 * initialisation vectors. generatePassphrase builds its text from repeated uniform draws over the
 * alphabet.
 */
#include "app/core/random_source.h"

#include "core/error.h"

#include <sodium.h>

namespace rnd {

namespace {

// Once sodium_init has succeeded, randombytes_* may be called from any thread.
void ensureReady() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw Exception(QStringLiteral("The random source could not be initialised"));
}

} // namespace

quint32 uniform(quint32 bound) {
    ensureReady();
    // A bound of 0 is answered with 0 without calling libsodium.
    return bound == 0 ? 0 : randombytes_uniform(bound);
}

void fill(void* buffer, std::size_t size) {
    ensureReady();
    // A zero size skips the call, so a null buffer with size 0 is never touched.
    if (size)
        randombytes_buf(buffer, size);
}

QByteArray generateIV(int length) {
    // A negative length throws before any allocation; a length of 0 gives an empty array.
    if (length < 0)
        throw Exception(QStringLiteral("Invalid IV length %1").arg(length));
    QByteArray iv(length, Qt::Uninitialized);
    fill(iv.data(), static_cast<std::size_t>(length));
    return iv;
}

const QString& passphraseAlphabet() {
    static const QString alphabet = QStringLiteral("1234567890"
                                                   "!#$%^&*()_-+=?><|'\""
                                                   "qwertyuiopasdfghjklzxcvbnm"
                                                   "QWERTYUIOPASDFGHJKLZXCVBNM");
    return alphabet;
}

QString generatePassphrase() {
    const QString& alphabet = passphraseAlphabet();
    QString passphrase;
    passphrase.reserve(kPassphraseLength);
    // Each of the 16 characters indexes the 81-character alphabet with a fresh draw in 0..80.
    for (int i = 0; i < kPassphraseLength; ++i)
        passphrase.append(alphabet.at(static_cast<qsizetype>(uniform(static_cast<quint32>(alphabet.size())))));
    return passphrase;
}

} // namespace rnd
