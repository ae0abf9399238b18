/*
 * Tests the layers inside the cipher: a tar writer that makes a single member, a tar reader that
 * finds the member named "db", bzip2 compression and decompression with an output limit, and
 * packDocument and unpackDocument, which put bzip2 around that tar. The archives given to the
 * reader are assembled here field by field, using the standard ustar header offsets, so the reader
 * is checked against bytes that the product's writer did not make. Broken tar and bzip2 input must
 * fail with messages that contain the given text.
 */
#include "app/core/container.h"
#include "core/error.h"
#include "support/exception_message.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using bktest::messageOf;

// Copies the field's bytes into the block at offset and adds no terminator. The caller keeps
// offset + size within the block; the literals passed with explicit lengths already include their
// trailing NUL.
void put(QByteArray& block, int offset, const QByteArray& field) {
    std::memcpy(block.data() + offset, field.constData(), static_cast<std::size_t>(field.size()));
}

// One member for memberBytes. type is the tar type flag ('0' a regular file, '5' a directory), and
// ustar adds the magic and the prefix field.
struct Member {
    Member(QByteArray n, char t, QByteArray c, bool u = false, QByteArray p = {})
        : name(std::move(n))
        , type(t)
        , content(std::move(c))
        , ustar(u)
        , prefix(std::move(p)) {}
    QByteArray name;
    char type;
    QByteArray content;
    bool ustar;
    QByteArray prefix;
};

// A tar member written field by field, independently of the product's writer.
QByteArray memberBytes(const Member& m) {
    QByteArray h(512, '\0');
    put(h, 0, m.name);
    put(h, 100, QByteArray("0000644", 8));
    put(h, 108, QByteArray("0001750", 8));
    put(h, 116, QByteArray("0001750", 8));
    // The size as 11 octal digits and a NUL; for example 1300 bytes become "00000002424".
    put(h, 124, QByteArray::number(m.content.size(), 8).rightJustified(11, '0') + '\0');
    put(h, 136, QByteArray("14567123456", 12));
    h[156] = m.type;
    if (m.ustar) {
        // The magic "ustar" and its NUL, then the version "00", eight bytes from offset 257.
        put(h, 257,
            QByteArray("ustar\0"
                       "00",
                       8));
        put(h, 345, m.prefix);
    }
    // The checksum is summed with its own eight bytes set to spaces, then stored as six octal
    // digits, a NUL and a space.
    put(h, 148, QByteArray(8, ' '));
    int sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    put(h, 148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    // Zero bytes up to the next 512-byte boundary, and none when the content already ends on one.
    // For example, 1300 % 512 = 276 gives 236 bytes of padding, and 512 gives (512 − 0) % 512 = 0.
    QByteArray padding((512 - m.content.size() % 512) % 512, '\0');
    return h + m.content + padding;
}

QByteArray archive(std::initializer_list<Member> members) {
    QByteArray tar;
    for (const auto& m : members)
        tar += memberBytes(m);
    // Two zero blocks mark the end of the archive.
    return tar + QByteArray(1024, '\0');
}

} // namespace

TEST(TarWriter, HeaderIsByteForByte) {
    QByteArray expected(512, '\0');
    // What the writer must produce for "{}": the name db, mode 0644, zero uid, gid and time, size
    // 2, type '0', and no ustar magic.
    put(expected, 0, "db");
    put(expected, 100, QByteArray("0000644\0", 8));
    put(expected, 108, QByteArray("0000000\0", 8));
    put(expected, 116, QByteArray("0000000\0", 8));
    put(expected, 124, QByteArray("00000000002\0", 12));
    put(expected, 136, QByteArray("00000000000\0", 12));
    put(expected, 148, QByteArray("005026\0 ", 8)); // summed by hand over the fields above
    expected[156] = '0';

    const QByteArray tar = container::tarSingleMember("{}");
    // One header, one content block, and the two end blocks.
    ASSERT_EQ(tar.size(), 512 + 512 + 1024);
    EXPECT_EQ(tar.left(512).toHex(), expected.toHex());
    EXPECT_EQ(tar.mid(512, 2), "{}");
    // The 510 bytes padding the 2-byte content, then the 1024-byte end marker, all zero.
    EXPECT_EQ(tar.mid(514), QByteArray(510 + 1024, '\0'));
}

TEST(TarWriter, PaddingUpToTheNextBlockOnly) {
    for (int length : {1, 511, 512, 513, 1024, 1500}) {
        SCOPED_TRACE(length);
        const QByteArray content(length, 'j');
        const QByteArray tar = container::tarSingleMember(content);
        // The length rounded up to whole blocks: 1 gives 512, 512 gives 512, 513 gives 1024, and
        // 1500 gives 1536.
        const int padded = (length + 511) / 512 * 512;
        EXPECT_EQ(tar.size(), 512 + padded + 1024);
        EXPECT_EQ(tar.mid(124, 12), QByteArray::number(length, 8).rightJustified(11, '0') + '\0');
        EXPECT_EQ(tar.mid(512, length), content);
        EXPECT_EQ(tar.mid(512 + length), QByteArray(padded - length + 1024, '\0'));
        // The reader must get back exactly what the writer stored, with no padding.
        EXPECT_EQ(container::tarExtractDb(tar), content);
    }
}

// Each archive holds the document in a regular member whose path is exactly "db", next to decoys.
// Directories, other names, a "db" whose ustar prefix makes a different path, and later duplicates
// must all be passed over. The 1300-byte member takes three blocks to skip, and an archive with no
// end marker still yields the member.
TEST(TarReader, PicksTheFirstRegularMemberNamedDb) {
    const QByteArray doc("{\"entries\":{}}");
    const struct {
        const char* name;
        QByteArray tar;
    } cases[] = {
        {"V7, only member", archive({{"db", '0', doc}})},
        {"ustar", archive({{"db", '0', doc, true}})},
        {"directory db first", archive({{"db", '5', {}}, {"db", '0', doc}})},
        {"other names first", archive({{"db2", '0', "x"}, {"d", '0', "y"}, {"xdb", '0', "z"}, {"db", '0', doc}})},
        {"ustar prefix makes another path", archive({{"db", '0', "nested", true, "dir"}, {"db", '0', doc, true}})},
        {"later db ignored", archive({{"db", '0', doc}, {"db", '0', "second"}})},
        {"member spanning several blocks first", archive({{"big", '0', QByteArray(1300, 'b')}, {"db", '0', doc}})},
        {"no end marker", memberBytes({"db", '0', doc})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(container::tarExtractDb(c.tar), doc);
    }
}

TEST(TarReader, BrokenArchivesFailClearly) {
    const QByteArray good = archive({{"other", '0', QByteArray(700, 'o')}, {"db", '0', "{}"}});
    QByteArray badChecksum = good;
    // Byte 5 is inside the first header's name field, so the stored checksum no longer matches.
    badChecksum[5] = 'Z';
    QByteArray badSize = good;
    // A size field with a non-octal character in it.
    put(badSize, 124, QByteArray("0000000x700\0", 12));
    // Fix the checksum so that only the size field is wrong.
    {
        put(badSize, 148, QByteArray(8, ' '));
        int sum = 0;
        for (int i = 0; i < 512; ++i)
            sum += static_cast<unsigned char>(badSize[i]);
        put(badSize, 148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    }
    // The header promises 600 bytes of content, but only 599 follow it.
    const QByteArray runsPast = memberBytes({"db", '0', QByteArray(600, 'd')}).left(512 + 599);

    const struct {
        const char* name;
        QByteArray tar;
        const char* message; // a part of the message
    } cases[] = {
        {"empty", {}, "Invalid data"},
        {"only the end marker", QByteArray(1024, '\0'), "Invalid data"},
        {"no db member", archive({{"dbx", '0', "{}"}}), "Invalid data"},
        {"only a directory db", archive({{"db", '5', {}}}), "Invalid data"},
        {"bad checksum", badChecksum, "checksum"},
        {"bad size", badSize, "size"},
        {"member runs past the data", runsPast, "past the end"},
        {"truncated header", good.left(300), "truncated"},
        {"random text", QByteArray(2048, 'q'), "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = messageOf([&] { container::tarExtractDb(c.tar); });
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
    }
}

TEST(Bzip2, RoundTripWithBlockSizeNine) {
    QByteArray data;
    for (int i = 0; i < 20000; ++i)
        data += "{\"title\":\"entry " + QByteArray::number(i) + "\"},";
    // The empty input, a single byte, and about half a megabyte of repetitive JSON.
    for (const QByteArray& input : {QByteArray(), QByteArray("a"), data}) {
        const QByteArray compressed = container::bzip2Compress(input);
        EXPECT_EQ(compressed.left(4), "BZh9");
        EXPECT_EQ(container::bzip2Decompress(compressed), input);
    }
    // The second argument sets the block size, and the signature shows it: "BZh1" instead of the
    // default "BZh9".
    EXPECT_EQ(container::bzip2Compress("x", 1).left(4), "BZh1");
}

TEST(Bzip2, ConcatenatedStreamsAreReadWhole) {
    const QByteArray joined = container::bzip2Compress("first,") + container::bzip2Compress("second,", 1) +
                              container::bzip2Compress("") + container::bzip2Compress("third");
    // Streams written one after another, including an empty one and one with a different block
    // size, decompress into one output.
    EXPECT_EQ(container::bzip2Decompress(joined), "first,second,third");
}

TEST(Bzip2, BadStreamsFailClearly) {
    const QByteArray stream = container::bzip2Compress(QByteArray(5000, 'z') + "tail");
    QByteArray corrupted = stream;
    // Flips bits in a byte in the middle of the stream.
    corrupted[stream.size() / 2] = static_cast<char>(corrupted[stream.size() / 2] ^ 0x55);
    const struct {
        const char* name;
        QByteArray data;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a bzip2 stream"},
        {"not bzip2", "{\"entries\":{}}", "not a bzip2 stream"},
        {"truncated", stream.left(stream.size() - 5), "ends unexpectedly"},
        {"only the signature", "BZh9", "ends unexpectedly"},
        {"corrupted", corrupted, "Invalid bzip2 data"},
        {"trailing garbage", stream + "garbage", "trailing garbage"},
        {"trailing zero bytes", stream + QByteArray(8, '\0'), "trailing garbage"},
        {"a broken second stream", stream + "BZh9xxxxxxxxxxxxxxxx", "Invalid bzip2 data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = messageOf([&] { container::bzip2Decompress(c.data); });
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
    }
}

// A few hundred bytes that expand to a megabyte: refused above the limit, read up to it.
TEST(Bzip2, OutputLimit) {
    // One mebibyte of zeros compresses to under 1000 bytes.
    const QByteArray bomb = container::bzip2Compress(QByteArray(1 << 20, '\0'));
    ASSERT_LT(bomb.size(), 1000);
    const QString message = messageOf([&] { container::bzip2Decompress(bomb, 100000); });
    EXPECT_TRUE(message.contains("exceeds the limit")) << message.toStdString();
    // The limit covers the total over concatenated streams: two copies give 2 MiB, which is more
    // than the 1 MiB + 10 allowed.
    EXPECT_TRUE(messageOf([&] { container::bzip2Decompress(bomb + bomb, (1 << 20) + 10); }).contains("limit"));
    // A limit equal to the output size is accepted.
    EXPECT_EQ(container::bzip2Decompress(bomb, 1 << 20).size(), 1 << 20);
    // One byte short of the output: the stream ends just as the buffer holds limit + 1 bytes.
    EXPECT_TRUE(messageOf([&] { container::bzip2Decompress(bomb, (1 << 20) - 1); }).contains("limit"));
    // unpackDocument with a 1000-byte limit also fails on this input, with a limit message.
    EXPECT_TRUE(messageOf([&] { container::unpackDocument(bomb, 1000); }).contains("limit"));
}

TEST(Document, PackAndUnpack) {
    const QByteArray json =
        QString::fromUtf8("{\"entries\":{\"k\":[{\"name\":\"Caf\xC3\xA9\",\"content\":\"\xE2\x82\xAC\"}]}}").toUtf8();
    const QByteArray packed = container::packDocument(json);
    EXPECT_EQ(packed.left(4), "BZh9");
    EXPECT_EQ(container::unpackDocument(packed), json);
    // Packing streams the tar pieces; the result is the same tar stream, padding included.
    for (const QByteArray& content : {json, QByteArray(), QByteArray(511, 'a'), QByteArray(512, 'b'),
                                      QByteArray(513, 'c'), QByteArray(1 << 20, 'd')}) {
        SCOPED_TRACE(content.size());
        // Sizes around a block boundary, the empty document and 1 MiB. Each must decompress to
        // exactly what tarSingleMember writes for the same content.
        EXPECT_EQ(container::bzip2Decompress(container::packDocument(content)), container::tarSingleMember(content));
    }

    // Nine bytes are less than one 512-byte header, so the tar reader reports a truncated header.
    const QString message = messageOf([&] { container::unpackDocument(container::bzip2Compress("not a tar")); });
    EXPECT_TRUE(message.contains("truncated")) << message.toStdString();
    // A valid archive whose only member is named x gives exactly "Invalid data".
    EXPECT_EQ(messageOf([&] {
                  container::unpackDocument(container::bzip2Compress(archive({{"x", '0', "{}"}})));
              }),
              "Invalid data");
}
