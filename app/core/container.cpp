#include "app/core/container.h"

#include "core/error.h"
#include "core/secure_bytes.h"

#include <bzlib.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

namespace container {

namespace {

constexpr qsizetype kBlock = 512;
constexpr qsizetype kSizeOffset = 124;
constexpr qsizetype kSizeLength = 12;
constexpr qsizetype kChecksumOffset = 148;
constexpr qsizetype kChecksumLength = 8;
constexpr qsizetype kTypeOffset = 156;
constexpr qsizetype kMagicOffset = 257;
constexpr qsizetype kPrefixOffset = 345;

// libbz2 keeps whole blocks of the tar stream (the vault in the clear) in its work arrays.
// Large arrays are mapped directly, so releasing them returns the pages to the kernel instead
// of leaving them in the heap, without touching pages the codec never used; small ones are wiped.
constexpr std::size_t kMapThreshold = 64 * 1024;
constexpr std::size_t kAllocHeader = 16;

void* codecAlloc(void*, int items, int size) {
    if (items < 0 || size < 0)
        return nullptr;
    const std::size_t n = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    const std::size_t total = n + kAllocHeader;
    void* base = nullptr;
    if (total >= kMapThreshold) {
        base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
    } else {
        base = std::malloc(total);
        if (!base)
            return nullptr;
    }
    std::memcpy(base, &total, sizeof total);
    return static_cast<char*>(base) + kAllocHeader;
}

void codecFree(void*, void* p) {
    if (!p)
        return;
    char* base = static_cast<char*>(p) - kAllocHeader;
    std::size_t total = 0;
    std::memcpy(&total, base, sizeof total);
    if (total >= kMapThreshold) {
        munmap(base, total);
    } else {
        sodium_memzero(base, total);
        std::free(base);
    }
}

bz_stream newStream() {
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    s.bzalloc = codecAlloc;
    s.bzfree = codecFree;
    return s;
}

// libbz2 counts in unsigned int; larger buffers are fed in slices.
constexpr std::size_t kMaxSlice = std::size_t(1) << 30;
unsigned int slice(std::size_t n) {
    return static_cast<unsigned int>(std::min(n, kMaxSlice));
}

void writeOctal(char* field, qsizetype fieldLength, quint64 value) {
    // fieldLength - 1 zero-filled octal digits, then the terminating zero byte.
    for (qsizetype i = fieldLength - 2; i >= 0; --i) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    field[fieldLength - 1] = '\0';
}

bool isZeroBlock(const char* block) {
    return std::all_of(block, block + kBlock, [](char c) { return c == 0; });
}

// A numeric header field: optional leading blanks, octal digits, ended by a zero byte, a blank
// or the end of the field. Anything else is a broken header.
bool parseOctal(const char* field, qsizetype length, quint64& value) {
    qsizetype i = 0;
    while (i < length && field[i] == ' ')
        ++i;
    value = 0;
    qsizetype digits = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        if (value > (std::numeric_limits<quint64>::max() >> 3))
            return false;
        value = (value << 3) | static_cast<quint64>(field[i] - '0');
    }
    for (; i < length; ++i)
        if (field[i] != '\0' && field[i] != ' ')
            return false;
    return digits > 0;
}

bool checksumMatches(const char* block) {
    quint64 stored = 0;
    if (!parseOctal(block + kChecksumOffset, kChecksumLength, stored))
        return false;
    // Writers have summed the bytes both as unsigned and as signed chars; accept either.
    quint64 unsignedSum = 0;
    qint64 signedSum = 0;
    for (qsizetype i = 0; i < kBlock; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        const char c = inField ? ' ' : block[i];
        unsignedSum += static_cast<unsigned char>(c);
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || static_cast<qint64>(stored) == signedSum;
}

// The member's path: the name field, prefixed by the POSIX ustar prefix field when there is one.
// The old GNU layout ("ustar  " magic) keeps other data at that offset.
bool nameIsDb(const char* block) {
    if (std::strncmp(block, "db", 3) != 0) // "db" and its terminating zero byte
        return false;
    if (std::memcmp(block + kMagicOffset, "ustar\0", 6) == 0)
        return block[kPrefixOffset] == '\0';
    return true;
}

[[noreturn]] void fail(const QString& message) {
    throw Exception(message);
}

constexpr qsizetype kEndMarker = 2 * kBlock;

qsizetype paddedSize(qsizetype size) {
    return (size + kBlock - 1) / kBlock * kBlock;
}

// The member header: "db", mode 644, owner and group 0, the size, time 0, a regular file.
void writeTarHeader(char* h, qsizetype size) {
    std::memset(h, 0, kBlock);
    std::memcpy(h, "db", 2);
    std::memcpy(h + 100, "0000644", 8);
    writeOctal(h + 108, 8, 0);
    writeOctal(h + 116, 8, 0);
    writeOctal(h + kSizeOffset, kSizeLength, static_cast<quint64>(size));
    writeOctal(h + 136, 12, 0);
    h[kTypeOffset] = '0';
    std::memset(h + kChecksumOffset, ' ', kChecksumLength);
    quint64 sum = 0;
    for (qsizetype i = 0; i < kBlock; ++i)
        sum += static_cast<unsigned char>(h[i]);
    writeOctal(h + kChecksumOffset, 7, sum); // six digits and a zero byte...
    h[kChecksumOffset + 7] = ' ';            // ...then a blank
}

// Compresses the pieces as one stream, so a document can be packed without first being copied
// into a tar array.
QByteArray compressPieces(std::initializer_list<QByteArrayView> pieces, int blockSize) {
    if (blockSize < 1 || blockSize > 9)
        fail(QStringLiteral("Invalid bzip2 block size %1").arg(blockSize));
    std::size_t n = 0;
    for (QByteArrayView piece : pieces)
        n += static_cast<std::size_t>(piece.size());
    bz_stream s = newStream();
    if (BZ2_bzCompressInit(&s, blockSize, 0, 0) != BZ_OK)
        fail(QStringLiteral("bzip2 compression could not start"));
    struct End {
        bz_stream& stream;
        ~End() { BZ2_bzCompressEnd(&stream); }
    } end{s};

    // Incompressible data grows by about 1 %, plus headers; start there and grow if ever needed.
    QByteArray out(static_cast<qsizetype>(n + n / 100 + 600), Qt::Uninitialized);
    std::size_t outPos = 0;
    // One call of the compressor over what is left of `in`; returns its status.
    auto step = [&](const char* in, std::size_t& inPos, std::size_t inSize, int action) {
        if (outPos == static_cast<std::size_t>(out.size()))
            out.resize(out.size() * 2);
        s.next_in = const_cast<char*>(in) + inPos;
        s.avail_in = slice(inSize - inPos);
        s.next_out = out.data() + outPos;
        s.avail_out = slice(static_cast<std::size_t>(out.size()) - outPos);
        const unsigned int inBefore = s.avail_in;
        const unsigned int outBefore = s.avail_out;
        const int ret = BZ2_bzCompress(&s, action);
        inPos += inBefore - s.avail_in;
        outPos += outBefore - s.avail_out;
        return ret;
    };
    for (QByteArrayView piece : pieces) {
        std::size_t inPos = 0;
        const auto size = static_cast<std::size_t>(piece.size());
        while (inPos < size) {
            const int ret = step(piece.data(), inPos, size, BZ_RUN);
            if (ret != BZ_RUN_OK)
                fail(QStringLiteral("bzip2 compression failed (error %1)").arg(ret));
        }
    }
    std::size_t none = 0;
    while (true) {
        const int ret = step(nullptr, none, 0, BZ_FINISH);
        if (ret == BZ_STREAM_END)
            break;
        if (ret != BZ_FINISH_OK)
            fail(QStringLiteral("bzip2 compression failed (error %1)").arg(ret));
    }
    out.truncate(static_cast<qsizetype>(outPos));
    return out;
}

} // namespace

QByteArray tarSingleMember(const QByteArray& content) {
    const qsizetype size = content.size();
    QByteArray tar(kBlock + paddedSize(size) + kEndMarker, '\0');
    writeTarHeader(tar.data(), size);
    if (size)
        std::memcpy(tar.data() + kBlock, content.constData(), static_cast<std::size_t>(size));
    return tar;
}

QByteArray tarExtractDb(QByteArrayView tar) {
    const char* data = tar.data();
    const qsizetype total = tar.size();
    qsizetype pos = 0;
    while (pos < total) {
        if (total - pos < kBlock)
            fail(QStringLiteral("Invalid tar archive: truncated header at offset %1").arg(pos));
        const char* header = data + pos;
        if (isZeroBlock(header))
            break; // end of archive
        if (!checksumMatches(header))
            fail(QStringLiteral("Invalid tar archive: bad header checksum at offset %1").arg(pos));
        quint64 size = 0;
        if (!parseOctal(header + kSizeOffset, kSizeLength, size))
            fail(QStringLiteral("Invalid tar archive: bad member size at offset %1").arg(pos));
        const qsizetype contentStart = pos + kBlock;
        if (size > static_cast<quint64>(total - contentStart))
            fail(QStringLiteral("Invalid tar archive: a member of %1 bytes runs past the end of the data").arg(size));
        const auto length = static_cast<qsizetype>(size);
        if (header[kTypeOffset] != '5' && nameIsDb(header))
            return QByteArray(data + contentStart, length);
        const qsizetype paddedLength = (length + kBlock - 1) / kBlock * kBlock;
        pos = contentStart + std::min(paddedLength, total - contentStart);
    }
    throw Exception(QStringLiteral("Invalid data"));
}

QByteArray bzip2Compress(QByteArrayView data, int blockSize) {
    return compressPieces({data}, blockSize);
}

QByteArray bzip2Decompress(QByteArrayView data, qint64 maxOutput) {
    if (data.isEmpty())
        fail(QStringLiteral("The data is not a bzip2 stream: it is empty"));
    const auto n = static_cast<std::size_t>(data.size());
    const auto limit = static_cast<std::size_t>(std::max<qint64>(maxOutput, 0));

    QByteArray out;
    struct Wipe {
        QByteArray& bytes;
        bool keep = false;
        ~Wipe() {
            if (!keep)
                wipeBytes(bytes);
        }
    } wipe{out};
    // Grows the output, moving what it holds and wiping the old copy: it is the vault in the clear.
    auto grow = [&](std::size_t used) {
        if (used > limit)
            fail(QStringLiteral("The decompressed data exceeds the limit of %1 bytes").arg(limit));
        const std::size_t wanted = std::max<std::size_t>({std::size_t(64) * 1024, n * 8, used * 2});
        // One byte past the limit tells "exactly at the limit" from "above it".
        const std::size_t capacity = std::min(wanted, limit + 1);
        QByteArray bigger(static_cast<qsizetype>(capacity), Qt::Uninitialized);
        if (used)
            std::memcpy(bigger.data(), out.constData(), used);
        wipeBytes(out);
        out = std::move(bigger);
    };

    bz_stream s = newStream();
    bool open = false;
    struct End {
        bz_stream& stream;
        bool& open;
        ~End() {
            if (open)
                BZ2_bzDecompressEnd(&stream);
        }
    } end{s, open};

    std::size_t inPos = 0;
    std::size_t outPos = 0;
    int streams = 0;
    while (true) {
        if (!open) {
            if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
                fail(QStringLiteral("bzip2 decompression could not start"));
            open = true;
        }
        if (outPos == static_cast<std::size_t>(out.size()))
            grow(outPos);
        s.next_in = const_cast<char*>(data.data()) + inPos;
        s.avail_in = slice(n - inPos);
        s.next_out = out.data() + outPos;
        s.avail_out = slice(static_cast<std::size_t>(out.size()) - outPos);
        const unsigned int inBefore = s.avail_in;
        const unsigned int outBefore = s.avail_out;
        const int ret = BZ2_bzDecompress(&s);
        inPos += inBefore - s.avail_in;
        outPos += outBefore - s.avail_out;
        if (outPos > limit)
            fail(QStringLiteral("The decompressed data exceeds the limit of %1 bytes").arg(limit));

        if (ret == BZ_STREAM_END) {
            ++streams;
            BZ2_bzDecompressEnd(&s);
            open = false;
            if (inPos == n)
                break;
            // Concatenated streams form one output, as the bzip2 tool reads them; anything else
            // after a stream would be silently lost, so it is refused.
            const char* rest = data.data() + inPos;
            const bool anotherStream =
                n - inPos >= 4 && std::memcmp(rest, "BZh", 3) == 0 && rest[3] >= '1' && rest[3] <= '9';
            if (!anotherStream)
                fail(QStringLiteral("Invalid bzip2 data: %1 bytes of trailing garbage after the compressed stream")
                         .arg(n - inPos));
            continue;
        }
        if (ret == BZ_DATA_ERROR_MAGIC)
            fail(streams == 0 ? QStringLiteral("The data is not a bzip2 stream")
                              : QStringLiteral("Invalid bzip2 data: a broken stream header"));
        if (ret == BZ_DATA_ERROR)
            fail(QStringLiteral("Invalid bzip2 data: the compressed data is corrupted"));
        if (ret == BZ_MEM_ERROR)
            fail(QStringLiteral("bzip2 decompression ran out of memory"));
        if (ret != BZ_OK)
            fail(QStringLiteral("bzip2 decompression failed (error %1)").arg(ret));
        if (inPos == n && s.avail_out > 0)
            fail(QStringLiteral("Invalid bzip2 data: the compressed stream ends unexpectedly"));
    }
    out.truncate(static_cast<qsizetype>(outPos));
    wipe.keep = true;
    return out;
}

QByteArray packDocument(const QByteArray& jsonUtf8) {
    // The tar stream goes to the compressor piece by piece: no second copy of the document.
    static const char zeros[kBlock - 1 + kEndMarker] = {};
    char header[kBlock];
    writeTarHeader(header, jsonUtf8.size());
    const qsizetype padding = paddedSize(jsonUtf8.size()) - jsonUtf8.size();
    return compressPieces({QByteArrayView(header, kBlock), jsonUtf8, QByteArrayView(zeros, padding + kEndMarker)}, 9);
}

QByteArray unpackDocument(QByteArrayView bz2, qint64 maxOutput) {
    QByteArray tar = bzip2Decompress(bz2, maxOutput);
    QByteArray document;
    try {
        document = tarExtractDb(tar);
    } catch (...) {
        wipeBytes(tar);
        throw;
    }
    wipeBytes(tar);
    return document;
}

} // namespace container
