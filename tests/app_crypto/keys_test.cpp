/*
 * Tests key derivation and the texts made from keys. Scrypt is checked against known answers and,
 * with the product's two stage parameter records, against openssl's kdf. The tests also pin the
 * fixed salt and the stage parameters, check that an empty passphrase derives like any other, and
 * check that invalid parameters throw. Keccak-256 is checked against known digests, and the
 * security code and the key-cache name, both made from a key's digest, are checked for their
 * alphabet, padding and length.
 */
#include "app/core/keys.h"
#include "core/error.h"
#include "test_util.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

// The scrypt inputs N (cost), r (block size) and p (parallelism), and the expected 64-byte output
// in hex.
struct ScryptVector {
    const char* password;
    const char* salt;
    quint64 N;
    quint32 r;
    quint32 p;
    const char* derived; // 64 bytes
};

// RFC 7914, section 12.
const ScryptVector kScryptVectors[] = {
    {"", "", 16, 1, 1,
     "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
     "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
    {"password", "NaCl", 1024, 8, 16,
     "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
     "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
    {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
     "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
     "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
};

} // namespace

TEST(Scrypt, KnownAnswerVectors) {
    for (const auto& v : kScryptVectors) {
        SCOPED_TRACE(v.password);
        // The field order of ScryptParams: N, r, p, key length, salt. The key length here is 64.
        const keys::ScryptParams params{v.N, v.r, v.p, 64, QByteArray(v.salt)};
        const QByteArray password(v.password);
        // deriveScrypt takes raw bytes and an explicit output length, so all 64 bytes of the
        // vector can be checked.
        const SecureBytes full = keys::deriveScrypt(reinterpret_cast<const unsigned char*>(password.constData()),
                                                    static_cast<std::size_t>(password.size()), params, 64);
        EXPECT_EQ(toBytes(full).toHex(), QByteArray(v.derived));

        // The product's derivation gives 32 bytes whatever the record asks for: the same
        // derivation's first half.
        const SecureBytes key = keys::deriveScryptKey(toSecureBytes(password), params);
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(toBytes(key), toBytes(full).left(32));
    }
}

TEST(Scrypt, StageParameters) {
    // The same fixed 12-byte salt is used by both stages.
    EXPECT_EQ(keys::salt(), QByteArray("Vexomarindo7"));
    EXPECT_EQ(keys::salt().size(), 12);
    const auto& first = keys::firstStageParams();
    const auto& second = keys::secondStageParams();
    EXPECT_EQ(first.N, 512u);
    EXPECT_EQ(first.r, 4u);
    EXPECT_EQ(first.p, 1u);
    EXPECT_EQ(first.keyLength, 32);
    EXPECT_EQ(first.salt, keys::salt());
    // Scrypt needs about 128 × r × N bytes, so the first stage uses 128 × 4 × 512 = 256 KiB and
    // this one 128 × 8 × 65536 = 64 MiB.
    EXPECT_EQ(second.N, 65536u);
    EXPECT_EQ(second.r, 8u);
    EXPECT_EQ(second.p, 1u);
    EXPECT_EQ(second.keyLength, 32);
    EXPECT_EQ(second.salt, keys::salt());
    // Created once: every call hands out the same record.
    EXPECT_EQ(&keys::firstStageParams(), &first);
    EXPECT_EQ(&keys::secondStageParams(), &second);
}

// Both stages with the real parameters, against an independent scrypt (OpenSSL's), for inputs
// whose bytes matter: non-ASCII text, and blanks that are part of the passphrase.
TEST(Scrypt, RealStagesMatchAnIndependentImplementation) {
    if (!haveTool("openssl"))
        GTEST_SKIP() << "openssl not installed";
    const QString passphrases[] = {QStringLiteral("correct horse"), QStringLiteral(" correct horse "),
                                   QString::fromUtf8("P\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC")};
    QByteArray firstKeys[3];
    int i = 0;
    for (const QString& passphrase : passphrases) {
        SCOPED_TRACE(passphrase.toStdString());
        // stringToBytes gives the UTF-8 bytes unchanged, with leading and trailing blanks kept.
        const SecureBytes input = keys::stringToBytes(passphrase);
        EXPECT_EQ(toBytes(input), passphrase.toUtf8());
        for (const auto* params : {&keys::firstStageParams(), &keys::secondStageParams()}) {
            const ToolResult r = runTool(
                "openssl", {"kdf", "-keylen", "32", "-kdfopt", "hexpass:" + QString::fromLatin1(toBytes(input).toHex()),
                            "-kdfopt", "salt:Vexomarindo7", "-kdfopt", QStringLiteral("n:%1").arg(params->N), "-kdfopt",
                            QStringLiteral("r:%1").arg(params->r), "-kdfopt", QStringLiteral("p:%1").arg(params->p),
                            "-kdfopt", "maxmem_bytes:200000000", "SCRYPT"});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // openssl prints the key as hex bytes separated by colons; the colons go before
            // decoding.
            const QByteArray expected = QByteArray::fromHex(r.out.trimmed().replace(":", ""));
            ASSERT_EQ(expected.size(), 32);
            const SecureBytes key = keys::deriveScryptKey(input, *params);
            EXPECT_EQ(toBytes(key), expected);
            // The first-stage keys are kept so that passphrases that differ only in blanks can be
            // compared after the loop.
            if (params == &keys::firstStageParams())
                firstKeys[i] = toBytes(key);
        }
        ++i;
    }
    EXPECT_NE(firstKeys[0], firstKeys[1]); // blanks are part of the passphrase
}

TEST(Scrypt, EmptyPassphraseIsDerivedLikeAnyOther) {
    // A null QString gives no bytes, and derivation still runs: the same result twice, and a
    // different one for a single blank.
    const SecureBytes empty = keys::stringToBytes(QString());
    EXPECT_TRUE(empty.empty());
    const SecureBytes key = keys::deriveScryptKey(empty, keys::firstStageParams());
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(toBytes(key), toBytes(keys::deriveScryptKey(empty, keys::firstStageParams())));
    EXPECT_NE(toBytes(key), toBytes(keys::deriveScryptKey(keys::stringToBytes(" "), keys::firstStageParams())));
}

TEST(Scrypt, InvalidParametersFailWithAnException) {
    // N = 1000 is not a power of two, which scrypt requires, so derivation must throw an
    // Exception.
    const keys::ScryptParams notPowerOfTwo{1000, 8, 1, 32, keys::salt()};
    EXPECT_THROW(keys::deriveScryptKey(keys::stringToBytes("x"), notPowerOfTwo), Exception);
}

TEST(Keccak256, KnownAnswerVectors) {
    const struct {
        const char* message;
        const char* digest;
    } vectors[] = {
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    };
    for (const auto& v : vectors) {
        const QByteArray message(v.message);
        EXPECT_EQ(keys::keccak256(reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<std::size_t>(message.size()))
                      .toHex(),
                  QByteArray(v.digest))
            << v.message;
    }
}

// The two texts made from a key's digest: their alphabets, padding and lengths are what the
// server and the local store see. Many keys, so that digests whose base64 holds "+" and "/" occur.
TEST(KeyTexts, SecurityCodeAndKeyCacheNameShapes) {
    // A 32-byte digest is 43 base64 characters without padding, or 44 with one "=". The security
    // code uses the URL-safe alphabet without padding; the key-cache name uses the standard
    // alphabet with its "=", then "_key".
    static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    static const QRegularExpression standard(QStringLiteral("^[A-Za-z0-9+/]{43}=_key$"));
    bool sawNonUrlCharacter = false;
    for (int i = 0; i < 64; ++i) {
        SecureBytes key(32);
        // Key bytes from i × 31 + j × 7, cut to unsigned char, give 64 distinct keys.
        for (std::size_t j = 0; j < key.size(); ++j)
            key[j] = static_cast<unsigned char>(i * 31 + j * 7);
        const QByteArray digest = keys::keccak256(key);

        const QString code = keys::securityCode(key);
        EXPECT_TRUE(urlSafe.match(code).hasMatch()) << code.toStdString();
        // The security code decodes back to the key's digest with the URL-safe alphabet.
        EXPECT_EQ(QByteArray::fromBase64(code.toLatin1(), QByteArray::Base64UrlEncoding), digest);
        EXPECT_EQ(keys::securityCode(key), code);

        const QString name = keys::keyCacheName(key);
        EXPECT_TRUE(standard.match(name).hasMatch()) << name.toStdString();
        // The first 44 characters of the name are the padded standard base64 of the same digest.
        EXPECT_EQ(QByteArray::fromBase64(name.left(44).toLatin1()), digest);
        sawNonUrlCharacter = sawNonUrlCharacter || name.contains('+') || name.contains('/');
    }
    // At least one name must have held "+" or "/", or the URL-safe checks above would not have
    // been tested against the characters that set the two alphabets apart.
    EXPECT_TRUE(sawNonUrlCharacter);
}
