/*
 * Checks the reader for the legacy container, which is 8 ignored bytes, an 8-byte Salsa20 nonce,
 * then a Salsa20-encrypted gzip stream that decrypts to text with one character per byte. The
 * helpers build such containers with zlib and libsodium, so each test makes its input from known
 * plain bytes and compares what `Brindlekeep::decrypt` returns or the message it throws.
 */
#include "core/backend/brindlekeep.h"
#include "core/error.h"
#include "support/exception_message.h"

#include <sodium.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace {

// Compresses all of `data` in one `deflate` call; `16 + MAX_WBITS` makes zlib write a gzip wrapper
// rather than a raw zlib stream.
QByteArray gzip(const QByteArray& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // `deflateBound` gives a size that the whole output fits in, so a single `Z_FINISH` call can
    // reach `Z_STREAM_END`.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is cut to the bytes deflate actually wrote.
    out.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// Builds a 32-byte key from `seed` with a step of 3, wrapping at 256; seed 7 gives 7, 10, 13, …
// and 100 at index 31, so different seeds give different keys.
SecureBytes testKey(unsigned char seed) {
    SecureBytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(seed + i * 3);
    return key;
}

// A legacy container made with libsodium's Salsa20 around a gzip stream.
QByteArray legacyContainer(const QByteArray& gz, const SecureBytes& key, const QByteArray& nonce,
                           const QByteArray& unread = QByteArray(8, 'U')) {
    // Salsa20 XOR keeps the length, so the encrypted body is exactly as long as the gzip stream.
    QByteArray body(gz.size(), '\0');
    crypto_stream_salsa20_xor(reinterpret_cast<unsigned char*>(body.data()),
                              reinterpret_cast<const unsigned char*>(gz.constData()),
                              static_cast<unsigned long long>(gz.size()),
                              reinterpret_cast<const unsigned char*>(nonce.constData()), key.data());
    // Total size is 16 + gz.size(): 8 unread bytes, the 8-byte nonce, then the body.
    return unread + nonce + body;
}

using bktest::messageOf;

} // namespace

// The first 64 bytes of the Salsa20/20 keystream for the 256-bit key 80 00 .. 00 and a zero
// nonce (the ECRYPT reference set 1, vector 0). The container is built from these bytes alone,
// so the reader's cipher, nonce position and counter start are all checked.
TEST(LegacyReader, Salsa20ReferenceVector) {
    const QByteArray keystream =
        QByteArray::fromHex("E3BE8FDD8BECA2E3EA8EF9475B29A6E7003951E1097A5C38D23B7A5FAD9F6844"
                            "B22C97559E2723C7CBBD3FE4FC8D9A0744652A83E72A9C461876AF4D7EF1A117");
    SecureBytes key(32, 0);
    key[0] = 0x80;
    const QByteArray document("{\"entries\":{}}");
    const QByteArray gz = gzip(document);
    // The body is XORed with the fixed keystream below, so the gzip stream must not be longer than
    // those 64 bytes.
    ASSERT_LE(gz.size(), keystream.size());
    QByteArray body = gz;
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(body[i] ^ keystream[i]);
    // An 8-byte header the reader should skip, an all-zero nonce, then the body.
    const QByteArray container = QByteArray(8, '\x42') + QByteArray(8, '\0') + body;
    EXPECT_EQ(Brindlekeep::decrypt(container, key), QString::fromLatin1(document));
}

TEST(LegacyReader, EachByteIsOneCharacter) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const SecureBytes key = testKey(7);
    // Decoding every byte value 0..255 must give 256 characters whose code equals the byte.
    const QString text = Brindlekeep::decrypt(legacyContainer(gzip(all), key, "nonce_01"), key);
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(text.at(b).unicode(), b);
    // UTF-8 bytes are not decoded: "é" as two bytes gives two characters.
    EXPECT_EQ(Brindlekeep::decrypt(legacyContainer(gzip("\xC3\xA9"), key, "nonce_02"), key),
              QString(QChar(0xC3)) + QChar(0xA9));
}

TEST(LegacyReader, FirstEightBytesHaveNoInfluence) {
    const SecureBytes key = testKey(1);
    const QByteArray gz = gzip("{\"entries\":{\"a\":[]}}");
    // Same key, nonce and body with two different headers must decrypt to the same text.
    const QString a = Brindlekeep::decrypt(legacyContainer(gz, key, "abcdefgh", QByteArray(8, '\0')), key);
    const QString b = Brindlekeep::decrypt(legacyContainer(gz, key, "abcdefgh", "\xff\x01zzzzzz"), key);
    EXPECT_EQ(a, "{\"entries\":{\"a\":[]}}");
    EXPECT_EQ(a, b);
}

TEST(LegacyReader, ConcatenatedGzipMembersAreReadWhole) {
    const SecureBytes key = testKey(2);
    // Two gzip members laid end to end must be inflated as one text, not cut after the first
    // member.
    EXPECT_EQ(Brindlekeep::decrypt(legacyContainer(gzip("{\"entries\":") + gzip("{}}"), key, "12345678"), key),
              "{\"entries\":{}}");
}

TEST(LegacyReader, BadInputFailsClearly) {
    const SecureBytes key = testKey(3);
    // 3000 'x' plus "end" gives a plain text of 3003 characters, checked at the end of the test.
    const QByteArray gz = gzip(QByteArray(3000, 'x') + "end");
    const QByteArray good = legacyContainer(gz, key, "nnnnnnnn");
    QByteArray flipped = good;
    // Flips one bit inside the encrypted body, so the inflated stream no longer passes gzip's
    // checks.
    flipped[40] = static_cast<char>(flipped[40] ^ 0x10);
    // What the current format looks like to this reader: a zero byte, an IV, AES blocks.
    QByteArray currentFormat(1 + 16 + 48, '\0');
    // Byte 0 stays zero and the rest is random, giving 65 bytes that are long enough but not a
    // gzip stream once decrypted.
    randombytes_buf(currentFormat.data() + 1, static_cast<std::size_t>(currentFormat.size() - 1));

    const struct {
        const char* name;
        QByteArray container;
        SecureBytes key;
        const char* message;
    } cases[] = {
        {"header only", good.left(16), key, "ends unexpectedly"},
        {"cut gzip stream", good.left(good.size() - 10), key, "ends unexpectedly"},
        {"wrong key", good, testKey(4), "Invalid gzip data"},
        {"flipped bit", flipped, key, "Invalid gzip data"},
        {"current-format container", currentFormat, key, "Invalid gzip data"},
        {"trailing garbage", legacyContainer(gz + "junk", key, "nnnnnnnn"), key, "trailing garbage"},
        {"short key", good, SecureBytes(16, 1), "32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = messageOf([&] { Brindlekeep::decrypt(c.container, c.key); });
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
    }
    // Every length from 0 to 15 is refused as too short, while 16 bytes (the "header only" case)
    // gets past that check and fails as a stream that ends unexpectedly.
    for (int length = 0; length < 16; ++length) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(messageOf([&] { Brindlekeep::decrypt(good.left(length), key); }).contains("too short"));
    }
    EXPECT_EQ(Brindlekeep::decrypt(good, key).size(), 3003);
}
