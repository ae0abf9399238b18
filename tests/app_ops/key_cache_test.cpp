// The two-stage derivation through the application object, and the key cache in the local store.
#include "ops_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace opstest;
using bktest::runTask;

namespace {

// Cache entries are the store keys ending in "_key"; the tests count and compare entries by this
// suffix alone.
QStringList keyCacheNames(LocalStore* store) {
    return store->keys().filter(QRegularExpression(QStringLiteral("_key$")));
}

// Lower-case hex of the key bytes, the same form the openssl output is reduced to below.
QString hex(const SecureBytes& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

} // namespace

class KeyCache : public VaultFixture {};

TEST_F(KeyCache, FirstCallDerivesAndCachesSecondCallDecryptsTheSameKey) {
    SecureBytes first;
    QStringList firstLines;
    {
        // The capture is scoped so that the second call's output is collected apart from the
        // first.
        StderrCapture console;
        first = runTask(app().getDbEncryptionKey(QStringLiteral("pässword")));
        firstLines = console.lines();
    }
    ASSERT_EQ(first.size(), 32u);
    // A first call runs both stages and logs each derivation exactly once.
    EXPECT_EQ(firstLines.filter(QRegularExpression(QStringLiteral("^First stage key derived in \\d+ms$"))).size(), 1);
    EXPECT_EQ(firstLines.filter(QRegularExpression(QStringLiteral("^Second stage key derived in \\d+ms$"))).size(), 1);

    const QStringList names = keyCacheNames(app().storage);
    ASSERT_EQ(names.size(), 1);
    // The entry name is held at 48 characters and the stored value at 88, so any change to the
    // cache format shows up here.
    EXPECT_EQ(names[0].size(), 48);
    EXPECT_EQ(app().storage->read(names[0])->size(), 88);

    StderrCapture console;
    const SecureBytes second = runTask(app().getDbEncryptionKey(QStringLiteral("pässword")));
    const QStringList lines = console.lines();
    EXPECT_EQ(second, first);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^First stage key derived in \\d+ms$"))).size(), 1);
    // On a cache hit the first stage still runs, but the second-stage key is decrypted from the
    // entry instead of derived, and no new entry appears.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Second stage key decrypted in \\d+ms$"))).size(), 1);
    EXPECT_TRUE(lines.filter(QStringLiteral("Second stage key derived")).isEmpty());
    EXPECT_EQ(keyCacheNames(app().storage), names);

    // The cache survives a restart of the program.
    restartApp();
    // restartApp builds a new application object over the same store directory, so this key can
    // only come from the stored entry.
    EXPECT_EQ(runTask(app().getDbEncryptionKey(QStringLiteral("pässword"))), first);
}

// The passphrase is not trimmed for key derivation: "pw", " pw " and the empty passphrase each get
// a distinct key and a cache entry of their own.
TEST_F(KeyCache, PassphrasesThatDifferOnlyInBlanksGetKeysAndEntriesOfTheirOwn) {
    const SecureBytes plain = runTask(app().getDbEncryptionKey(QStringLiteral("pw")));
    const SecureBytes padded = runTask(app().getDbEncryptionKey(QStringLiteral(" pw ")));
    const SecureBytes empty = runTask(app().getDbEncryptionKey(QString()));
    EXPECT_NE(plain, padded);
    EXPECT_NE(plain, empty);
    EXPECT_EQ(keyCacheNames(app().storage).size(), 3);
}

TEST_F(KeyCache, ADamagedCacheValueMakesEveryCallForThatPassphraseFail) {
    runTask(app().getDbEncryptionKey(QStringLiteral("pw")));
    const QString name = keyCacheNames(app().storage).value(0);
    ASSERT_FALSE(name.isEmpty());

    struct Case {
        QString value;
        QString expected; // empty: any failure
    };
    const Case cases[] = {
        {QStringLiteral("not base64 at all!"), QString()},
        // 1 + 16 + 23 bytes: the ciphertext is not a whole number of blocks.
        {QString::fromLatin1(QByteArray(40, 'A').toBase64()),
         QStringLiteral("Exception: Input data length must be a multiple of cipher's block size")},
    };
    for (const Case& c : cases) {
        app().storage->write(name, c.value);
        // Each damaged value is tried twice, showing that a failure neither repairs nor replaces
        // the entry.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                runTask(app().getDbEncryptionKey(QStringLiteral("pw")));
                ADD_FAILURE() << "a damaged cache value was accepted";
            } catch (const Failure& f) {
                if (!c.expected.isEmpty())
                    EXPECT_EQ(f.text(), c.expected);
            }
            // The damaged value stays exactly as written and no second entry is created, so every
            // later call fails the same way.
            EXPECT_EQ(app().storage->read(name), c.value);
            EXPECT_EQ(keyCacheNames(app().storage).size(), 1);
        }
    }
}

// The costly stage with its real parameters, checked against an independent scrypt.
TEST_F(KeyCache, RealSecondStageMatchesOpenSslScrypt) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    // Passing nullptr puts back the real second-stage parameters in place of the fast ones the
    // fixture uses.
    BrindlekeepApp::setSecondStageParamsForTesting(nullptr);
    const SecureBytes key = runTask(app().getDbEncryptionKey(QStringLiteral("correct horse")));

    QProcess openssl;
    // openssl kdf prints the key as colon-separated hex. The salt and the cost values n=65536, r=8
    // and p=1 given here are what the real stage must use.
    openssl.start(QStringLiteral("openssl"),
                  {"kdf", "-keylen", "32", "-kdfopt", "pass:correct horse", "-kdfopt", "salt:Vexomarindo7", "-kdfopt",
                   "n:65536", "-kdfopt", "r:8", "-kdfopt", "p:1", "SCRYPT"});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    // Colons are removed and the case is lowered before the comparison with the key's hex.
    const QString expected = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().remove(QLatin1Char(':'));
    EXPECT_EQ(hex(key), expected.toLower());
}
