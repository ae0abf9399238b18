#pragma once
// The block cipher layer of the container: one zero byte, a random 16-byte IV, then AES-256-CBC
// ciphertext with PKCS#7 padding. It protects both the database container and the key cache.
// Stateless and thread-safe; every failure is an Exception.
#include "core/secure_bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

namespace cipher {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kBlockSize = 16;
inline constexpr std::size_t kHeaderLength = 1 + kBlockSize; // the zero byte and the IV

// Encrypts under a fresh random IV. The key must be 32 bytes.
QByteArray encrypt(const unsigned char* data, std::size_t n, const SecureBytes& key);
inline QByteArray encrypt(QByteArrayView data, const SecureBytes& key) {
    return encrypt(reinterpret_cast<const unsigned char*>(data.data()), static_cast<std::size_t>(data.size()), key);
}
inline QByteArray encrypt(const SecureBytes& data, const SecureBytes& key) {
    return encrypt(data.data(), data.size(), key);
}
// The same with a chosen IV (16 bytes); encrypt() draws it from the random source.
QByteArray encryptWithIv(const unsigned char* data, std::size_t n, const SecureBytes& key, QByteArrayView iv);

// Decrypts a container; byte 0 is not examined. Fails on a container without ciphertext, a
// ciphertext that is not whole blocks, or padding that is not exact PKCS#7.
SecureBytes decrypt(QByteArrayView container, const SecureBytes& key);

// Plain AES-256-CBC over whole blocks, no padding, no container framing.
QByteArray cbcEncryptBlocks(QByteArrayView plaintext, const SecureBytes& key, QByteArrayView iv);
SecureBytes cbcDecryptBlocks(QByteArrayView ciphertext, const SecureBytes& key, QByteArrayView iv);

} // namespace cipher
