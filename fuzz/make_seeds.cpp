// Writes the seed corpora of the fuzz targets into the directory given as the only argument
// (fuzz/corpus): valid containers under the fuzzers' fixed key, tar and bzip2 streams, legacy
// containers, store files, documents with search texts, time texts and requests.
#include "fuzz_support.h"

#include "app/core/brindlekeep_app.h"
#include "app/core/cipher.h"
#include "app/core/container.h"

#include <QDir>
#include <QFile>

#include <sodium.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

QString root;

// Writes the bytes to root/target/name, creating the target directory first; any open or
// short-write failure ends the program with status 1.
void put(const char* target, const char* name, const QByteArray& bytes) {
    const QString dir = root + QLatin1Char('/') + QString::fromLatin1(target);
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + QString::fromLatin1(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
        std::exit(1);
    }
}

// Named JSON texts; main turns each into one seed for each of five targets. Entries 1, 2 and 3
// (one_entry, history_and_deleted, non_ascii) are reused below. The last two are deliberately
// ill-shaped documents.
const QList<std::pair<const char*, QByteArray>> kDocuments = {
    {"empty", R"({"entries":[])"
              "}"},
    {"one_entry",
     R"({"entries":[{"id":0,"versions":[{"time":"2021-03-04T05:06:07.089","label":"Mail","tags":"work email","content":"hunter2"}]}],"counter":1})"},
    {"history_and_deleted",
     R"({"entries":[{"id":0,"versions":[{"time":"2024-01-02T03:04:05.006007","label":"Bank","tags":"money","content":"new"},{"time":"2023-01-02T03:04:05.006","label":"Bank","tags":"money","content":"old"}]},{"id":1,"versions":[{"time":"2020-01-01T00:00:00.000","label":"gone","tags":"","content":"x"}],"deleted_time":"2020-02-01T00:00:00.000"},{"id":2,"versions":[]},{"id":3,"versions":[{"time":"2024-05-05T05:05:05.500","label":" ","tags":"\t","content":""}]}],"counter":4,"extra":{"kept":[1,2,3]}})"},
    {"non_ascii",
     R"({"entries":[{"id":7,"versions":[{"time":"2022-12-31T23:59:59.999","label":"Straße","tags":"ß ǅ Ω","content":"😀 \u00e9\u0000end"}],"deleted_time":"2099-01-01T00:00:00.000"}],"counter":8})"},
    {"shape_faults",
     R"({"entries":[{"id":"x","versions":{"not":"array"}},{"versions":[{"label":5}]},{"deleted_time":"yesterday","versions":[]}]})"},
    {"not_entries", R"({"entries":"nope","counter":-3})"},
};

// Writes value as length-1 octal digits, most significant first, with a NUL in the last byte;
// digits that do not fit are dropped. Example: octal(0644, 8) gives "0000644" followed by NUL.
QByteArray octal(quint64 value, int length) {
    QByteArray field(length, '\0');
    for (int i = length - 2; i >= 0; --i) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    return field;
}

// One tar header block: name, size, type flag, and "ustar" magic when asked.
QByteArray header(const QByteArray& name, qsizetype size, char type, bool ustar) {
    QByteArray h(512, '\0');
    // The name field is 100 bytes; a longer name is cut, and a shorter one keeps the zero fill as
    // its terminator.
    std::memcpy(h.data(), name.constData(), static_cast<std::size_t>(std::min<qsizetype>(name.size(), 100)));
    h.replace(100, 8, octal(0644, 8));
    h.replace(108, 8, octal(0, 8));
    h.replace(116, 8, octal(0, 8));
    h.replace(124, 12, octal(static_cast<quint64>(size), 12));
    h.replace(136, 12, octal(0, 12));
    h[156] = type;
    if (ustar) {
        // The magic is split into two literals because "\000" would be read as a single octal
        // escape rather than NUL followed by "00".
        std::memcpy(h.data() + 257,
                    "ustar\0"
                    "00",
                    8);
    }
    // The checksum is the byte sum of the whole header with its own eight bytes counted as spaces.
    // It is then written as six octal digits and a NUL at 148-154, with a space at 155.
    std::memset(h.data() + 148, ' ', 8);
    quint64 sum = 0;
    for (const char c : h)
        sum += static_cast<unsigned char>(c);
    h.replace(148, 7, octal(sum, 7));
    h[155] = ' ';
    return h;
}

// Header plus content, padded with zeros to a whole number of 512-byte blocks. Example: 600 bytes
// of content get (512 - 88) % 512 = 424 bytes of padding. Exactly 512 bytes get none, thanks to
// the outer % 512.
QByteArray member(const QByteArray& name, const QByteArray& content, char type = '0', bool ustar = false) {
    QByteArray m = header(name, content.size(), type, ustar) + content;
    m.append(QByteArray((512 - content.size() % 512) % 512, '\0'));
    return m;
}

// Two zero blocks, the end-of-archive marker.
const QByteArray kEnd(1024, '\0');

QByteArray gzip(const QByteArray& data) {
    z_stream s{};
    // A window of 15 + 16 makes zlib write a gzip wrapper instead of a zlib one.
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized from deflateBound so that the single Z_FINISH call below can write the
    // whole stream; the result is trimmed to total_out.
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(data.size())) + 64), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    return out;
}

// Layout: eight 'Z' bytes, an 8-byte random nonce, then the gzip stream XORed with the Salsa20
// keystream from block counter 0. Because the nonce is random, each run writes different bytes for
// these seeds.
QByteArray legacy(const QByteArray& latin1, const SecureBytes& key) {
    const QByteArray gz = gzip(latin1);
    QByteArray nonce(8, '\0');
    randombytes_buf(nonce.data(), 8);
    QByteArray cipherText(gz.size(), '\0');
    crypto_stream_salsa20_xor_ic(reinterpret_cast<unsigned char*>(cipherText.data()),
                                 reinterpret_cast<const unsigned char*>(gz.constData()),
                                 static_cast<unsigned long long>(gz.size()),
                                 reinterpret_cast<const unsigned char*>(nonce.constData()), 0, key.data());
    return QByteArray(8, 'Z') + nonce + cipherText;
}

} // namespace

int main(int argc, char** argv) {
    // sodium_init must succeed before randombytes_buf and the cipher are used; either failure
    // returns 2.
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    const SecureBytes key = bkfuzz::fixedKey();

    // unpack_document seeds start with one letter: B for a bzip2 stream, T for a bare tar.
    // document_ops seeds are the search text, the separator, then the JSON, the order splitOnce
    // hands them back in.
    for (const auto& [name, json] : kDocuments) {
        const QByteArray tar = container::tarSingleMember(json);
        put("decrypt_database", name, cipher::encrypt(container::packDocument(json), key));
        put("unpack_document", (QByteArray("bz2_") + name).constData(), "B" + container::bzip2Compress(tar));
        put("unpack_document", (QByteArray("tar_") + name).constData(), "T" + tar);
        put("legacy_reader", name, legacy(json, key));
        put("document_ops", name, bkfuzz::join("mail work", json));
    }
    // The one_entry document.
    const QByteArray doc = kDocuments[1].second;
    // Archive shapes the reader must handle: ustar headers, a directory "db" before the member, a
    // member elsewhere first, content of exactly one block, concatenated bzip2 streams.
    const QByteArray ustar = member("db", doc, '0', true) + kEnd;
    // Blocks: the directory header, the notes header, the notes content padded to one block, then
    // the db header and content.
    const QByteArray dirFirst = member("db", {}, '5') + member("notes", "x") + member("db", doc) + kEnd;
    // The prefix is 21 characters; with 489 'p' and the closing two characters, the content is
    // exactly 512 bytes.
    const QByteArray block =
        member("db", QByteArray(R"({"entries":[],"pad":")") + QByteArray(512 - 23, 'p') + "\"}") + kEnd;
    // Only a member named "dbx", so no member is named exactly "db".
    const QByteArray noDb = member("dbx", doc) + kEnd;
    put("unpack_document", "tar_ustar", "T" + ustar);
    put("unpack_document", "tar_directory_first", "T" + dirFirst);
    put("unpack_document", "tar_one_block", "T" + block);
    put("unpack_document", "tar_no_db", "T" + noDb);
    // The first 1536 bytes are the three blocks of the directory and notes members, so the second
    // stream starts at the db header.
    put("unpack_document", "bz2_two_streams",
        "B" + container::bzip2Compress(dirFirst.first(1536)) + container::bzip2Compress(dirFirst.sliced(1536)));
    put("decrypt_database", "ustar", cipher::encrypt(container::bzip2Compress(ustar), key));
    put("decrypt_database", "directory_first", cipher::encrypt(container::bzip2Compress(dirFirst), key));
    // A JSON array where an object is expected.
    put("decrypt_database", "not_an_object", cipher::encrypt(container::packDocument(R"(["entries"])"), key));
    put("decrypt_database", "padding_only", cipher::encrypt(QByteArray(), key));
    // Holds bytes 0xE9 and 0xFF, which the legacy fuzzer requires to come back as single
    // characters no higher than U+00FF.
    put("legacy_reader", "latin1_bytes", legacy(QByteArray("{\"entries\":[],\"x\":\"\xe9\xff\"}"), key));

    // Joined seeds carry the backup after the separator; the local_store fuzzer writes a backup
    // file only when that part is not empty.
    put("local_store", "empty", "");
    put("local_store", "empty_object", "{}");
    put("local_store", "entries",
        R"({"user":"alice","alice_database":"AEFCQ0RFRkdISUpLTE1OT1A=","q83vqs3vq83vq83vq83vq83vq83vq83vq83vq83vq80=_key":"AA=="})");
    put("local_store", "escapes", R"({"us\u0000er":"a\u0000b","\u00e9":"\ud83d\ude00","":""})");
    put("local_store", "broken_with_backup", bkfuzz::join(R"({"user":"al)", R"({"user":"alice"})"));
    put("local_store", "empty_with_backup", bkfuzz::join("", R"({"user":"bob","bob_database":"AA=="})"));
    put("local_store", "both_broken", bkfuzz::join("[1,2]", R"({"user":5})"));

    // The same history document searched with blank, upper-case and mixed-case terms.
    put("document_ops", "spaces_only", bkfuzz::join("   ", kDocuments[2].second));
    put("document_ops", "capitals", bkfuzz::join("BANK MONEY money", kDocuments[2].second));
    put("document_ops", "sharp_s", bkfuzz::join("SS ß", kDocuments[3].second));

    put("time_text", "millis", "2021-03-04T05:06:07.089");
    put("time_text", "micros", "2021-03-04T05:06:07.089012");
    // Six fraction digits whose microseconds are zero, a form toTimeText never writes.
    put("time_text", "micros_zero", "2021-03-04T05:06:07.089000");
    put("time_text", "leap_day", "2024-02-29T23:59:59.999999");
    // 2023 is not a leap year, so the day is out of range.
    put("time_text", "bad_day", "2023-02-29T00:00:00.000");
    put("time_text", "epoch", "1970-01-01T00:00:00.000");

    const QByteArray code(43, 'A');
    // G seeds are a path with its query; P seeds put the body after the separator.
    put("server_request", "fetch", "G/rest/brindlekeep/database/?user=alice&securityCode=" + code);
    put("server_request", "fetch_new_user", "G/rest/brindlekeep/database/?user=b%20o%26b&securityCode=xyz-_");
    put("server_request", "store",
        "P" + bkfuzz::join("/rest/brindlekeep/database?user=alice&securityCode=" + code +
                               "&newSecurityCode=" + QByteArray(43, 'B'),
                           "container bytes \x01\x02"));
    // Repeats the user parameter and leaves newSecurityCode empty.
    put("server_request", "store_repeat",
        "P" + bkfuzz::join("/rest/brindlekeep/database?user=x&user=y&securityCode=c&newSecurityCode=", "b"));
    // Percent escapes, including %00 and a malformed %zz.
    put("server_request", "store_escapes",
        "P" + bkfuzz::join("/rest/brindlekeep/database?user=%C3%A9%00&securityCode=%zz&newSecurityCode=n", ""));
    return 0;
}
