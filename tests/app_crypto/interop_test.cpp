// The container against standard tools, both ways: what the product writes opens with openssl,
// bzip2 and tar, and what those tools write opens with the product. Also bad input through the
// whole read path.
#include "app/core/cipher.h"
#include "app/core/container.h"
#include "app/core/random_source.h"
#include "core/error.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

// A fixed 32-byte key; its hex form is also what openssl gets through -K.
const SecureBytes kKey = keyHex("c0ffee00112233445566778899aabbccddeeff0102030405060708090a0b0c0d");

// The tests that run tools skip unless all three tools are found.
bool haveTools() {
    return haveTool("openssl") && haveTool("bzip2") && haveTool("tar");
}

// Three hundred entries with a JSON escape, raw UTF-8 for the euro sign, and numbers that vary, so
// the tools handle a document of several tar blocks with multibyte text.
QByteArray sampleDocument() {
    QByteArray json = "{\"entries\":{";
    for (int i = 0; i < 300; ++i) {
        if (i)
            json += ',';
        json += "\"id" + QByteArray::number(i) + "\":[{\"name\":\"Site " + QByteArray::number(i) +
                "\",\"content\":\"p\\u00e4ss \xE2\x82\xAC " + QByteArray::number(i * 7919) + "\"}]";
    }
    return json + "}}";
}

// The document the whole read path yields, or the failure's message.
QString openContainer(const QByteArray& container, const SecureBytes& key) {
    try {
        // decrypt, then unpackDocument: the whole read path. Any failure on the way arrives as an
        // Exception, whose message is returned for the caller to match.
        const SecureBytes plain = cipher::decrypt(container, key);
        container::unpackDocument(
            QByteArrayView(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size())));
        return QStringLiteral("<opened>");
    } catch (const Exception& e) {
        return e.message();
    }
}

} // namespace

TEST(Interop, ProductContainerOpensWithStandardTools) {
    if (!haveTools())
        GTEST_SKIP() << "openssl, bzip2 or tar not installed";
    for (const QByteArray& document : {QByteArray("{}"), sampleDocument()}) {
        // cipher::encrypt over packDocument is the product's whole write path.
        const QByteArray container = cipher::encrypt(container::packDocument(document), kKey);
        // openssl gets the key and the IV from container bytes 1 to 16, and the CBC blocks from
        // byte 17 on. openssl enc removes the padding by default, so its output should be the bare
        // bzip2 stream.
        const ToolResult decrypted =
            runTool("openssl",
                    {"enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(toBytes(kKey).toHex()), "-iv",
                     QString::fromLatin1(container.mid(1, 16).toHex())},
                    container.mid(17));
        ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err.toStdString();
        const ToolResult decompressed = runTool("bzip2", {"-d", "-c"}, decrypted.out);
        ASSERT_EQ(decompressed.exitCode, 0) << decompressed.err.toStdString();
        const ToolResult listed = runTool("tar", {"-tvf", "-"}, decompressed.out);
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        // The verbose listing ends each line with the member's name, so " db\n" checks that the
        // name is exactly db.
        EXPECT_TRUE(listed.out.contains(" db\n")) << listed.out.toStdString();
        // -xOf writes the member db to standard output, for comparison with the document.
        const ToolResult extracted = runTool("tar", {"-xOf", "-", "db"}, decompressed.out);
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err.toStdString();
        EXPECT_EQ(extracted.out, document);
    }
}

TEST(Interop, GnuTarBzip2AndOpensslContainerOpensInTheProduct) {
    if (!haveTools())
        GTEST_SKIP() << "openssl, bzip2 or tar not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray document = sampleDocument();
    QFile file(dir.filePath("db"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document);
    file.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));

    // A directory first, then the document, in each layout GNU tar writes.
    for (const QString format : {"ustar", "gnu", "posix"}) {
        SCOPED_TRACE(format.toStdString());
        const ToolResult tar = runTool("tar", {"--format=" + format, "-cf", "-", "sub", "db"}, {}, dir.path());
        ASSERT_EQ(tar.exitCode, 0) << tar.err.toStdString();
        // All three layouts put the "ustar" magic at offset 257 of the first header.
        ASSERT_EQ(tar.out.mid(257, 5), "ustar");
        const ToolResult bz = runTool("bzip2", {"-9", "-c"}, tar.out);
        ASSERT_EQ(bz.exitCode, 0);
        // A random IV. The container is then assembled by hand: the zero byte, the IV, and
        // openssl's output.
        const QByteArray iv = rnd::generateIV(16);
        const ToolResult enc = runTool("openssl",
                                       {"enc", "-aes-256-cbc", "-K", QString::fromLatin1(toBytes(kKey).toHex()), "-iv",
                                        QString::fromLatin1(iv.toHex())},
                                       bz.out);
        ASSERT_EQ(enc.exitCode, 0) << enc.err.toStdString();

        const QByteArray container = QByteArray(1, '\0') + iv + enc.out;
        const SecureBytes plain = cipher::decrypt(container, kKey);
        // The plaintext equals the bzip2 bytes exactly, so decrypt removes openssl's padding and
        // nothing more.
        EXPECT_EQ(toBytes(plain), bz.out);
        EXPECT_EQ(container::unpackDocument(toBytes(plain)), document);
    }
}

TEST(Interop, BadContainersFailClearly) {
    const QByteArray document("{\"entries\":{}}");
    SecureBytes wrongKey = kKey;
    // Flips the top bit of the last key byte.
    wrongKey[31] ^= 0x80;
    const struct {
        const char* name;
        QByteArray container;
        // A reference, bound to kKey or wrongKey, both of which outlive the array.
        const SecureBytes& key;
        const char* message; // a part of the message
    } cases[] = {
        {"wrong key", cipher::encrypt(container::packDocument(document), kKey), wrongKey, "pad block"},
        {"AES around something that is not bzip2", cipher::encrypt(container::tarSingleMember(document), kKey), kKey,
         "not a bzip2 stream"},
        {"bzip2 around a broken tar", cipher::encrypt(container::bzip2Compress(QByteArray(1536, '7')), kKey), kKey,
         "checksum"},
        {"tar member running past the data",
         cipher::encrypt(container::bzip2Compress(container::tarSingleMember(document).left(520)), kKey), kKey,
         "past the end"},
        {"empty", {}, kKey, "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = openContainer(c.container, c.key);
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
    }

    // Random bytes of many lengths never open and never crash.
    for (int length = 0; length < 600; length += 7) {
        const QByteArray noise = rnd::generateIV(length);
        EXPECT_NE(openContainer(noise, kKey), "<opened>");
    }
}
