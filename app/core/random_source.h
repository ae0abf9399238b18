#pragma once
// The process-wide cryptographically secure random source (libsodium's randombytes). It is set
// up on first use and may be used from any thread.
#include <QByteArray>
#include <QString>

#include <cstddef>

namespace rnd {

// A number uniform over 0 .. bound-1, without modulo bias. bound 0 gives 0.
quint32 uniform(quint32 bound);
// Fills the buffer with random bytes.
void fill(void* buffer, std::size_t size);
// A new array of `length` random bytes (an initialisation vector or a nonce).
QByteArray generateIV(int length);
// 16 characters drawn uniformly from passphraseAlphabet().
QString generatePassphrase();

// The 81 characters a generated passphrase is made of; the position is the number drawn.
const QString& passphraseAlphabet();
inline constexpr int kPassphraseLength = 16;

} // namespace rnd
