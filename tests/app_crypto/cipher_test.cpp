/*
 * Tests the container cipher at two levels: raw AES-256-CBC over whole blocks, checked against
 * known vectors, and the container built on it, which is one leading byte, a 16-byte IV and the
 * CBC blocks of padded data. The container tests cover the size arithmetic, a fresh IV per
 * encryption, the leading byte being ignored on decryption, exact padding checks, every truncation
 * of a container, and keys of the wrong length. Failures are checked through the message text that
 * messageOf returns for the throwing call.
 */
#include "app/core/cipher.h"
#include "core/error.h"
#include "support/exception_message.h"
#include "test_util.h"

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

// A 32-byte key and a 16-byte IV shared by every test; the vector test only matches its expected
// blocks with exactly these two values.
const SecureBytes kKey = keyHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kIv = hex("000102030405060708090a0b0c0d0e0f");

using bktest::messageOf;

// Builds a container by hand, so that a test can hand decrypt CBC blocks of its own choosing. With
// empty ciphertext the result is just the 17-byte header, the zero byte and the IV, as the vector
// test compares.
QByteArray containerAround(const QByteArray& ciphertext, const QByteArray& iv = kIv) {
    return QByteArray(1, '\0') + iv + ciphertext;
}

} // namespace

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
TEST(AesCbc, Sp800_38aVectors) {
    // Four 16-byte blocks, 64 bytes in all, so the raw block functions need no padding.
    const QByteArray plaintext = hex("6bc1bee22e409f96e93d7e117393172a"
                                     "ae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52ef"
                                     "f69f2445df4f9b17ad2b417be66c3710");
    const QByteArray ciphertext = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                      "9cfc4e967edb808d679f777bc6702c7d"
                                      "39f23369a9d9bacfa530e26304231461"
                                      "b2eb05e2c39be9fcda6c19078c6a9d1b");
    // cbcEncryptBlocks adds no padding, so its output must equal the vector block for block.
    EXPECT_EQ(cipher::cbcEncryptBlocks(plaintext, kKey, kIv).toHex(), ciphertext.toHex());
    EXPECT_EQ(toBytes(cipher::cbcDecryptBlocks(ciphertext, kKey, kIv)).toHex(), plaintext.toHex());

    // The container is the zero byte, the IV and the CBC blocks of the padded data: the vector's
    // four blocks come first, then one block of padding.
    const QByteArray container = cipher::encryptWithIv(reinterpret_cast<const unsigned char*>(plaintext.constData()),
                                                       static_cast<std::size_t>(plaintext.size()), kKey, kIv);
    EXPECT_EQ(container.left(17), containerAround({}));
    // CBC chains from left to right, so the padding block appended after the data leaves the first
    // four ciphertext blocks equal to the vector's.
    EXPECT_EQ(container.mid(17, 64).toHex(), ciphertext.toHex());
    // Decrypting the raw blocks keeps the padding visible: 64 bytes is a whole number of blocks,
    // so a full extra block of sixteen 0x10 bytes is added.
    EXPECT_EQ(toBytes(cipher::cbcDecryptBlocks(container.mid(17), kKey, kIv)).mid(64), QByteArray(16, '\x10'));
}

TEST(ContainerCipher, RoundTripAndSizes) {
    const struct {
        int length;
        int containerSize;
    } cases[] = {{0, 33}, {1, 33}, {15, 33}, {16, 49}, {17, 49}, {32, 65}, {100, 129}, {4096, 4129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        QByteArray data(c.length, '\0');
        // Bytes that vary with their position, so a lost, doubled or reordered block would show in
        // the round trip.
        for (int i = 0; i < c.length; ++i)
            data[i] = static_cast<char>(i * 13 + 1);
        const QByteArray container = cipher::encrypt(data, kKey);
        EXPECT_EQ(container.size(), c.containerSize);
        EXPECT_EQ(container.at(0), '\0');
        EXPECT_EQ(toBytes(cipher::decrypt(container, kKey)), data);
    }
}

// A 32-byte key pads to 48 bytes, which gives 17 + 48 = 65. Base64 of 65 bytes takes ceil(65 / 3)
// × 4 = 88 characters.
TEST(ContainerCipher, KeyCacheValueIs65BytesAnd88Base64Characters) {
    const SecureBytes secondStageKey = keyHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QByteArray value = cipher::encrypt(secondStageKey, kKey);
    EXPECT_EQ(value.size(), 65);
    EXPECT_EQ(value.toBase64().size(), 88);
    // The value goes through its base64 text form and back before decryption, as a stored value
    // would.
    EXPECT_EQ(toBytes(cipher::decrypt(QByteArray::fromBase64(value.toBase64()), kKey)), toBytes(secondStageKey));
}

TEST(ContainerCipher, FreshIvEachTimeAndFirstByteIgnored) {
    const QByteArray data("the same plaintext");
    const QByteArray a = cipher::encrypt(data, kKey);
    const QByteArray b = cipher::encrypt(data, kKey);
    // The IV (bytes 1 to 16) differs between the two encryptions, so every ciphertext block
    // differs too. The leading byte stays the same.
    EXPECT_EQ(a.at(0), b.at(0));
    EXPECT_NE(a.mid(1, 16), b.mid(1, 16));
    EXPECT_NE(a.mid(17), b.mid(17));

    // Setting the leading byte to a nonzero value still decrypts, so decrypt does not check that
    // byte.
    QByteArray marked = a;
    marked[0] = '\x7f';
    EXPECT_EQ(toBytes(cipher::decrypt(marked, kKey)), data);
}

// Each case encrypts one chosen 16-byte block with no padding of its own, so that block is exactly
// what decrypt unpads. Only a last byte n from 1 to 16 whose last n bytes all equal n is accepted.
TEST(ContainerCipher, PaddingIsCheckedExactly) {
    const struct {
        const char* name;
        QByteArray lastBlock;
        const char* plaintext; // null: decryption fails
    } cases[] = {
        {"one pad byte", QByteArray(15, 'a') + '\x01', "aaaaaaaaaaaaaaa"},
        {"whole block of padding", QByteArray(16, '\x10'), ""},
        {"last byte zero", QByteArray(15, 'a') + '\x00', nullptr},
        {"last byte above the block size", QByteArray(15, '\x11') + '\x11', nullptr},
        {"last byte 0xff", QByteArray(15, 'a') + '\xff', nullptr},
        {"padding bytes differ", QByteArray(13, 'a') + QByteArray("\x03\x02\x03", 3), nullptr},
        {"first of sixteen differs", QByteArray(1, '\x0f') + QByteArray(15, '\x10'), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hand-built container uses kIv, the same IV that encrypted the block, so only the
        // padding decides the outcome.
        const QByteArray container = containerAround(cipher::cbcEncryptBlocks(c.lastBlock, kKey, kIv));
        if (c.plaintext) {
            EXPECT_EQ(toBytes(cipher::decrypt(container, kKey)), QByteArray(c.plaintext));
        } else {
            EXPECT_EQ(messageOf([&] { cipher::decrypt(container, kKey); }), "Invalid or corrupted pad block");
        }
    }
}

// Every prefix of a valid container fails with a clear message: the header without ciphertext,
// then ciphertext that is not whole blocks, then whole blocks whose padding does not check.
TEST(ContainerCipher, EveryCutOfAContainerFails) {
    // 40 bytes pad to 48, which with the 17-byte header gives 65. The loop tries every shorter
    // prefix, from 0 to 64 bytes.
    const QByteArray container = cipher::encrypt(QByteArray(40, 'x'), kKey); // 17 + 48 bytes
    ASSERT_EQ(container.size(), 65);
    for (int length = 0; length <= 64; ++length) {
        SCOPED_TRACE(length);
        const QString message = messageOf([&] { cipher::decrypt(container.left(length), kKey); });
        // Up to 17 bytes there is no ciphertext at all. The whole-block cuts at 33 and 49 end in a
        // block of sixteen 'x' bytes, whose last byte is no valid pad length, so those cuts fail
        // on padding.
        if (length <= 17)
            EXPECT_TRUE(message.contains("too short")) << message.toStdString();
        else if ((length - 17) % 16 != 0)
            EXPECT_EQ(message, "Input data length must be a multiple of cipher's block size");
        else
            EXPECT_EQ(message, "Invalid or corrupted pad block");
    }
}

TEST(ContainerCipher, WrongKeysFail) {
    const QByteArray container =
        cipher::encryptWithIv(reinterpret_cast<const unsigned char*>("secret document"), 15, kKey, kIv);
    SecureBytes wrong = kKey;
    // A single flipped bit in the key. With these fixed inputs the last block decrypts to bytes
    // whose padding does not check.
    wrong[0] ^= 1;
    EXPECT_EQ(messageOf([&] { cipher::decrypt(container, wrong); }), "Invalid or corrupted pad block");

    // Both directions reject keys that are not 32 bytes long, including an empty key and a key one
    // byte too long.
    for (std::size_t length : {0u, 16u, 31u, 33u}) {
        SCOPED_TRACE(length);
        const SecureBytes badLength(length, 1);
        EXPECT_TRUE(messageOf([&] { cipher::decrypt(container, badLength); }).contains("32 bytes"));
        EXPECT_TRUE(messageOf([&] { cipher::encrypt(QByteArray("x"), badLength); }).contains("32 bytes"));
    }
}
