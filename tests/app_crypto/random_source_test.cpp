/*
 * Checks the random helpers: the 81-character passphrase alphabet in its fixed order, 16-character
 * passphrases drawn from it, uniform draws below a bound, and initialisation vectors of a
 * requested length. The coverage tests are statistical, with 20,000 draws per bound and 32,000
 * passphrase characters, so missing a value by chance is very unlikely and a failure points at a
 * skewed or short draw.
 */
#include "app/core/random_source.h"

#include <gtest/gtest.h>

#include <QSet>

TEST(RandomSource, PassphraseAlphabetInItsOrder) {
    const QString& alphabet = rnd::passphraseAlphabet();
    ASSERT_EQ(alphabet.size(), 81);
    EXPECT_EQ(alphabet.left(10), "1234567890");
    // The 19 symbols sit at offsets 10 to 28, so lowercase starts at 29 and uppercase at 55: 10 +
    // 19 + 26 + 26 = 81.
    EXPECT_EQ(alphabet.mid(10, 19), QStringLiteral("!#$%^&*()_-+=?><|'\""));
    EXPECT_EQ(alphabet.mid(29, 26), "qwertyuiopasdfghjklzxcvbnm");
    EXPECT_EQ(alphabet.mid(55), "QWERTYUIOPASDFGHJKLZXCVBNM");
    // Building a set shows that no character repeats, which the size check alone would miss.
    EXPECT_EQ(QSet<QChar>(alphabet.begin(), alphabet.end()).size(), 81);
}

// 2,000 passphrases draw 32,000 characters, about 395 of each: every character of the alphabet,
// quotes included, turns up, and nothing else does.
TEST(RandomSource, GeneratedPassphrasesUseTheWholeAlphabet) {
    const QString& alphabet = rnd::passphraseAlphabet();
    QSet<QChar> seen;
    QSet<QString> passphrases;
    for (int i = 0; i < 2000; ++i) {
        const QString passphrase = rnd::generatePassphrase();
        ASSERT_EQ(passphrase.size(), 16);
        for (QChar c : passphrase) {
            ASSERT_TRUE(alphabet.contains(c)) << QString(c).toStdString();
            seen.insert(c);
        }
        passphrases.insert(passphrase);
    }
    EXPECT_EQ(seen.size(), 81);
    // Every one of the 2,000 passphrases must be distinct.
    EXPECT_EQ(passphrases.size(), 2000);
}

TEST(RandomSource, DrawsStayBelowTheBoundAndCoverIt) {
    // A bound of 1 allows only 0, 81 matches the alphabet size, and 1000 leaves about 20 draws per
    // value to cover every value.
    for (quint32 bound : {1u, 2u, 3u, 81u, 1000u}) {
        QSet<quint32> seen;
        for (int i = 0; i < 20000; ++i) {
            const quint32 value = rnd::uniform(bound);
            ASSERT_LT(value, bound);
            seen.insert(value);
        }
        EXPECT_EQ(seen.size(), static_cast<qsizetype>(bound));
    }
}

TEST(RandomSource, InitialisationVectors) {
    EXPECT_TRUE(rnd::generateIV(0).isEmpty());
    const QByteArray a = rnd::generateIV(16);
    const QByteArray b = rnd::generateIV(16);
    EXPECT_EQ(a.size(), 16);
    // Two vectors of 16 bytes must differ.
    EXPECT_NE(a, b);
}
