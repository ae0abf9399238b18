/*
 * Builds and reads the container framing around AES-256-CBC: a zero byte, the 16-byte IV, then the
 * ciphertext. encrypt draws a fresh IV and hands off to encryptWithIv, which encrypts the whole
 * blocks first and then one final padded block. decrypt takes the IV from bytes 1 to 16 and passes
 * the rest to cbcDecryptBlocks. It then checks the PKCS#7 padding and trims it off. Every rejected
 * key, IV, length or padding is thrown as an Exception.
 */
#include "app/core/cipher.h"

#include "app/core/random_source.h"
#include "core/error.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <sodium.h>

#include <cstring>

namespace cipher {

namespace {

const CryptoPP::byte* bytes(QByteArrayView view) {
    return reinterpret_cast<const CryptoPP::byte*>(view.data());
}

void checkKeyAndIv(const SecureBytes& key, QByteArrayView iv) {
    if (key.size() != kKeyLength)
        throw Exception(QStringLiteral("The key must be %1 bytes long, not %2").arg(kKeyLength).arg(key.size()));
    if (static_cast<std::size_t>(iv.size()) != kBlockSize)
        throw Exception(QStringLiteral("The IV must be %1 bytes long, not %2").arg(kBlockSize).arg(iv.size()));
}

void checkWholeBlocks(std::size_t n) {
    if (n % kBlockSize != 0)
        throw Exception(QStringLiteral("Input data length must be a multiple of cipher's block size"));
}

} // namespace

QByteArray encryptWithIv(const unsigned char* data, std::size_t n, const SecureBytes& key, QByteArrayView iv) {
    checkKeyAndIv(key, iv);
    // `whole` is the largest multiple of 16 not above n, and the ciphertext is always one block
    // longer than that. For n = 20, whole is 16 and cipherLength is 32; for n = 32, whole is 32
    // and cipherLength is 48.
    const std::size_t whole = n - n % kBlockSize;
    const std::size_t cipherLength = whole + kBlockSize;
    QByteArray out(static_cast<qsizetype>(kHeaderLength + cipherLength), Qt::Uninitialized);
    auto* dst = reinterpret_cast<CryptoPP::byte*>(out.data());
    dst[0] = 0;
    std::memcpy(dst + 1, iv.data(), kBlockSize);

    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key.data(), key.size(), bytes(iv));
    if (whole)
        enc.ProcessData(dst + kHeaderLength, data, whole);
    // The last block carries the tail of the data and the PKCS#7 padding (a whole block of it
    // when the data ends on a block boundary).
    CryptoPP::byte last[kBlockSize];
    const std::size_t tail = n - whole;
    // For a tail of 4 bytes, pad is 12, so bytes 4 to 15 of `last` become 12. For a tail of 0, pad
    // is 16 and fills the whole block.
    const auto pad = static_cast<CryptoPP::byte>(kBlockSize - tail);
    if (tail)
        std::memcpy(last, data + whole, tail);
    std::memset(last + tail, pad, pad);
    enc.ProcessData(dst + kHeaderLength + whole, last, kBlockSize);
    // `last` holds plaintext on the stack, so it is wiped before returning.
    sodium_memzero(last, sizeof last);
    return out;
}

QByteArray encrypt(const unsigned char* data, std::size_t n, const SecureBytes& key) {
    const QByteArray iv = rnd::generateIV(static_cast<int>(kBlockSize));
    return encryptWithIv(data, n, key, iv);
}

SecureBytes decrypt(QByteArrayView container, const SecureBytes& key) {
    // At least one byte must follow the 17-byte header. cbcDecryptBlocks then rejects any
    // non-whole block count, so `plain` has at least 16 bytes when back() is read.
    if (static_cast<std::size_t>(container.size()) <= kHeaderLength)
        throw Exception(QStringLiteral("The encrypted data is too short: %1 bytes, with no ciphertext after "
                                       "the %2-byte header")
                            .arg(container.size())
                            .arg(kHeaderLength));
    SecureBytes plain = cbcDecryptBlocks(container.sliced(kHeaderLength), key, container.sliced(1, kBlockSize));

    // Exact PKCS#7: the last byte is 1..16 and every padding byte equals it. Examined without
    // early exit so the check takes the same time whatever the padding holds.
    const unsigned pad = plain.back();
    // With pad = 3, only i = 1..3 are checked, and each of those bytes must equal 3. For i above
    // pad, inPad is 0, so the byte is read but cannot set `bad`.
    unsigned bad = static_cast<unsigned>(pad == 0) | static_cast<unsigned>(pad > kBlockSize);
    for (std::size_t i = 1; i <= kBlockSize; ++i) {
        const unsigned inPad = static_cast<unsigned>(i <= pad);
        bad |= inPad & static_cast<unsigned>(plain[plain.size() - i] != pad);
    }
    if (bad)
        throw Exception(QStringLiteral("Invalid or corrupted pad block"));
    plain.resize(plain.size() - pad);
    return plain;
}

QByteArray cbcEncryptBlocks(QByteArrayView plaintext, const SecureBytes& key, QByteArrayView iv) {
    checkKeyAndIv(key, iv);
    checkWholeBlocks(static_cast<std::size_t>(plaintext.size()));
    QByteArray out(plaintext.size(), Qt::Uninitialized);
    // An empty input skips building the cipher and returns an empty array.
    if (!plaintext.isEmpty()) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key.data(), key.size(), bytes(iv));
        enc.ProcessData(reinterpret_cast<CryptoPP::byte*>(out.data()), bytes(plaintext),
                        static_cast<std::size_t>(plaintext.size()));
    }
    return out;
}

SecureBytes cbcDecryptBlocks(QByteArrayView ciphertext, const SecureBytes& key, QByteArrayView iv) {
    checkKeyAndIv(key, iv);
    checkWholeBlocks(static_cast<std::size_t>(ciphertext.size()));
    SecureBytes out(static_cast<std::size_t>(ciphertext.size()));
    if (!out.empty()) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key.data(), key.size(), bytes(iv));
        dec.ProcessData(out.data(), bytes(ciphertext), out.size());
    }
    return out;
}

} // namespace cipher
