#pragma once
// Key derivation: the passphrase becomes two independent scrypt keys (a cheap first stage that
// names and unlocks the key cache, a costly second stage that is the database key), and the
// database key becomes the security code the server checks. Every function here is pure and
// thread-safe: the derivations run on worker threads.
#include "core/secure_bytes.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace keys {

struct ScryptParams {
    quint64 N;
    quint32 r;
    quint32 p;
    int keyLength;
    QByteArray salt;
};

// The 12 bytes of the fixed salt that both stages share.
const QByteArray& salt();
// N=512, r=4, p=1, 32 bytes.
const ScryptParams& firstStageParams();
// N=65536, r=8, p=1, 32 bytes (64 MiB of working memory).
const ScryptParams& secondStageParams();

// The UTF-8 bytes of the text, exactly as given (no trimming, no normalisation).
SecureBytes stringToBytes(const QString& text);

// scrypt over the whole input with the record's cost, block size, parallelism and salt. The
// output is always 32 bytes, whatever the record's keyLength. Throws Exception on failure.
SecureBytes deriveScryptKey(const SecureBytes& input, const ScryptParams& params);
// The same derivation with a chosen output length (deriveScryptKey is its first 32 bytes).
SecureBytes deriveScrypt(const unsigned char* input, std::size_t inputLength, const ScryptParams& params,
                         std::size_t outputLength);

// Keccak-256 with the original Keccak padding (0x01 ... 0x80), not SHA3-256. 32 bytes.
QByteArray keccak256(const unsigned char* data, std::size_t n);
inline QByteArray keccak256(const SecureBytes& data) {
    return keccak256(data.data(), data.size());
}

// URL-safe base64 of the Keccak-256 digest of the database key, without "=": 43 characters.
QString securityCode(const SecureBytes& key);
// Standard base64 (padded) of the Keccak-256 digest of the first-stage key, then "_key": 48 characters.
QString keyCacheName(const SecureBytes& firstStageKey);

} // namespace keys
