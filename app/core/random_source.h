#pragma once
// The process-wide cryptographically secure random source (libsodium's randombytes). It is
// created on first use and may be used from any thread.
#include <QByteArray>
#include <QString>

#include <cstddef>

class RandomSource {
public:
    // A number uniform over 0 .. bound-1, without modulo bias. bound 0 gives 0.
    quint32 uniform(quint32 bound) const;
    // Fills the buffer with random bytes.
    void fill(void* buffer, std::size_t size) const;
    // A new array of `length` random bytes (an initialisation vector or a nonce).
    QByteArray generateIV(int length) const;
    // 16 characters drawn uniformly from passphraseAlphabet().
    QString generatePassphrase() const;

    // The 81 characters a generated passphrase is made of; the position is the number drawn.
    static const QString& passphraseAlphabet();
    static constexpr int kPassphraseLength = 16;

private:
    friend RandomSource& rnd();
    RandomSource();
};

// The one random source of the process.
RandomSource& rnd();
