/*
 * Decrypts the legacy container and inflates it to the vault's JSON text. decrypt checks the
 * header length and key size, then XORs every byte after the 16-byte header with the Salsa20
 * keystream of the nonce at offset 8. It hands the result to gunzip, which inflates it into a
 * growing SecureBytes buffer capped at kMaxPlaintext. The inflated bytes become a Latin-1 string,
 * one character per byte.
 */
#include "core/backend/brindlekeep.h"

#include "core/error.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Far above any vault: a small hostile stream cannot make the reader exhaust memory.
constexpr std::size_t kMaxPlaintext = std::size_t(1) << 30;
// zlib's avail_in and avail_out are uInt, so at most this many bytes are offered per inflate call.
constexpr std::size_t kMaxSlice = std::size_t(1) << 30; // zlib counts in uInt

// A buffer larger than a uInt is fed over several loop rounds, each round offering the next slice
// of what remains.
uInt slice(std::size_t n) {
    return static_cast<uInt>(std::min(n, kMaxSlice));
}

[[noreturn]] void fail(const QString& message) {
    throw Exception(message);
}

// Decompresses a gzip stream (several members read as one, like gzip -d). The output is the
// vault in the clear; every buffer it passes through is wiped.
SecureBytes gunzip(const SecureBytes& input) {
    const std::size_t n = input.size();
    SecureBytes out;
    std::size_t inPos = 0;
    std::size_t outPos = 0;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, not a zlib or raw deflate
    // stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        fail(QStringLiteral("gzip decompression could not start"));
    // Frees zlib's state on every way out of the function, including each fail() throw.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};

    while (true) {
        if (outPos == out.size()) {
            // The buffer is never larger than kMaxPlaintext + 1 bytes, so a full buffer past the
            // limit means the output overflowed it.
            if (outPos > kMaxPlaintext)
                fail(QStringLiteral("The decompressed data exceeds the limit of %1 bytes").arg(kMaxPlaintext));
            // For a 10 KiB input the first buffer is 64 KiB (max of 65536, 40960, 0); when that
            // fills, the next is 128 KiB (outPos * 2).
            SecureBytes bigger(std::min(std::max<std::size_t>({64 * 1024, n * 4, outPos * 2}), kMaxPlaintext + 1));
            std::copy(out.begin(), out.end(), bigger.begin());
            out.swap(bigger); // the old buffer is wiped as it is released
        }
        // The pointers are set afresh each round because the swap above may have moved the output.
        z.next_in = const_cast<Bytef*>(input.data() + inPos);
        z.avail_in = slice(n - inPos);
        z.next_out = out.data() + outPos;
        z.avail_out = slice(out.size() - outPos);
        // Progress is measured as the drop in each count across the inflate call.
        const uInt inBefore = z.avail_in;
        const uInt outBefore = z.avail_out;
        const int ret = inflate(&z, Z_NO_FLUSH);
        inPos += inBefore - z.avail_in;
        outPos += outBefore - z.avail_out;
        if (outPos > kMaxPlaintext)
            fail(QStringLiteral("The decompressed data exceeds the limit of %1 bytes").arg(kMaxPlaintext));
        // One gzip member ended: stop if the input is used up, otherwise reset and inflate the
        // next member into the same output.
        if (ret == Z_STREAM_END) {
            if (inPos == n)
                break;
            // A further member continues the same data; anything else would be silently lost.
            if (n - inPos < 2 || input[inPos] != 0x1f || input[inPos + 1] != 0x8b)
                fail(QStringLiteral("Invalid gzip data: %1 bytes of trailing garbage after the stream").arg(n - inPos));
            if (inflateReset(&z) != Z_OK)
                fail(QStringLiteral("gzip decompression could not continue"));
            continue;
        }
        // Z_BUF_ERROR with output room left means zlib ran out of input. An empty input ends here
        // on its first round.
        if (ret == Z_BUF_ERROR && z.avail_out > 0)
            fail(QStringLiteral("Invalid gzip data: the stream ends unexpectedly"));
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            fail(QStringLiteral("Invalid gzip data: %1")
                     .arg(z.msg ? QString::fromLatin1(z.msg) : QStringLiteral("error %1").arg(ret)));
        // When the output is full instead, the loop grows the buffer, since zlib may still hold
        // pending output.
        if (inPos == n && z.avail_out > 0)
            fail(QStringLiteral("Invalid gzip data: the stream ends unexpectedly"));
    }
    out.resize(outPos);
    return out;
}

} // namespace

QString Brindlekeep::decrypt(QByteArrayView container, const SecureBytes& key) {
    constexpr qsizetype kHeader = 8 + IV_LENGTH;
    if (container.size() < kHeader)
        fail(QStringLiteral("The old-format data is too short: %1 bytes, fewer than %2")
                 .arg(container.size())
                 .arg(kHeader));
    if (key.size() != crypto_stream_salsa20_KEYBYTES)
        fail(QStringLiteral("The key must be %1 bytes long, not %2")
                 .arg(crypto_stream_salsa20_KEYBYTES)
                 .arg(key.size()));
    if (sodium_init() < 0)
        fail(QStringLiteral("The cryptography library could not be initialised"));

    const auto* bytes = reinterpret_cast<const unsigned char*>(container.data());
    const auto length = static_cast<std::size_t>(container.size() - kHeader);
    SecureBytes compressed(length);
    if (length)
        crypto_stream_salsa20_xor_ic(compressed.data(), bytes + kHeader, length, bytes + 8, 0, key.data());
    const SecureBytes plain = gunzip(compressed);
    return QString::fromLatin1(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
}
