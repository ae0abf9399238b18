/*
 * Turns a passphrase into scrypt keys and turns a key into short base64 names. Text becomes UTF-8
 * in secure buffers, and scrypt runs through libsodium's low-level call with one of two fixed
 * parameter records that share a single salt. A key is hashed with Crypto++'s Keccak-256 and
 * base64-encoded, either as a security code or as a cache name. libsodium is initialised before
 * each derivation.
 */
#include "app/core/keys.h"

#include "core/error.h"

#include <cryptopp/keccak.h>
#include <sodium.h>

namespace keys {

namespace {

void ensureSodium() {
    // The function-local static runs sodium_init once, thread-safely; a failed result is kept, so
    // every later derivation throws too.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw Exception(QStringLiteral("The cryptography library could not be initialised"));
}

} // namespace

const QByteArray& salt() {
    static const QByteArray value = QByteArrayLiteral("Vexomarindo7");
    return value;
}

const ScryptParams& firstStageParams() {
    static const ScryptParams params{512, 4, 1, 32, salt()};
    return params;
}

const ScryptParams& secondStageParams() {
    static const ScryptParams params{65536, 8, 1, 32, salt()};
    return params;
}

SecureBytes stringToBytes(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    SecureBytes bytes = toSecureBytes(utf8);
    wipeBytes(utf8);
    return bytes;
}

SecureBytes deriveScrypt(const unsigned char* input, std::size_t inputLength, const ScryptParams& params,
                         std::size_t outputLength) {
    ensureSodium();
    // libsodium wants non-null pointers even for empty buffers.
    static const unsigned char empty = 0;
    // An empty input or salt still passes a valid pointer, and its length of zero means nothing is
    // read through it.
    const auto* passwd = inputLength ? input : &empty;
    const auto* saltBytes =
        params.salt.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(params.salt.constData());
    SecureBytes out(outputLength);
    // A zero-length output returns the empty buffer without running scrypt.
    if (outputLength == 0)
        return out;
    // The low-level call takes N, r and p as given rather than as libsodium's ops and memory
    // limits; any nonzero result, such as parameters it rejects, becomes an Exception.
    if (crypto_pwhash_scryptsalsa208sha256_ll(passwd, inputLength, saltBytes,
                                              static_cast<std::size_t>(params.salt.size()), params.N, params.r,
                                              params.p, out.data(), out.size()) != 0)
        throw Exception(QStringLiteral("Key derivation failed (scrypt N=%1, r=%2, p=%3)")
                            .arg(params.N)
                            .arg(params.r)
                            .arg(params.p));
    return out;
}

SecureBytes deriveScryptKey(const SecureBytes& input, const ScryptParams& params) {
    return deriveScrypt(input.data(), input.size(), params, 32);
}

QByteArray keccak256(const unsigned char* data, std::size_t n) {
    CryptoPP::Keccak_256 digest;
    QByteArray out(CryptoPP::Keccak_256::DIGESTSIZE, Qt::Uninitialized);
    digest.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()), data, n);
    return out;
}

QString securityCode(const SecureBytes& key) {
    const QByteArray digest = keccak256(key);
    // 32 digest bytes give 44 base64 characters ending in one "="; omitting it leaves 43.
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString keyCacheName(const SecureBytes& firstStageKey) {
    // 44 padded characters plus "_key" make 48.
    return QString::fromLatin1(keccak256(firstStageKey).toBase64()) + QStringLiteral("_key");
}

} // namespace keys
