#include "app/core/random_source.h"

#include "core/error.h"

#include <sodium.h>

RandomSource::RandomSource() {
    // After a successful sodium_init, randombytes_* may be called from any thread.
    if (sodium_init() < 0)
        throw Exception(QStringLiteral("The random source could not be initialised"));
}

RandomSource& rnd() {
    static RandomSource source;
    return source;
}

quint32 RandomSource::uniform(quint32 bound) const {
    return bound == 0 ? 0 : randombytes_uniform(bound);
}

void RandomSource::fill(void* buffer, std::size_t size) const {
    if (size)
        randombytes_buf(buffer, size);
}

QByteArray RandomSource::generateIV(int length) const {
    if (length < 0)
        throw Exception(QStringLiteral("Invalid IV length %1").arg(length));
    QByteArray iv(length, Qt::Uninitialized);
    fill(iv.data(), static_cast<std::size_t>(length));
    return iv;
}

const QString& RandomSource::passphraseAlphabet() {
    static const QString alphabet = QStringLiteral("1234567890"
                                                   "!#$%^&*()_-+=?><|'\""
                                                   "qwertyuiopasdfghjklzxcvbnm"
                                                   "QWERTYUIOPASDFGHJKLZXCVBNM");
    return alphabet;
}

QString RandomSource::generatePassphrase() const {
    const QString& alphabet = passphraseAlphabet();
    QString passphrase;
    passphrase.reserve(kPassphraseLength);
    for (int i = 0; i < kPassphraseLength; ++i)
        passphrase.append(alphabet.at(static_cast<qsizetype>(uniform(static_cast<quint32>(alphabet.size())))));
    return passphrase;
}
