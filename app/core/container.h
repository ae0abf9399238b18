#pragma once
// The plaintext layers of the database container: the document's JSON text as the single tar
// member "db", compressed with bzip2. Stateless and thread-safe; every failure is an Exception.
// The intermediate tar bytes hold the vault in the clear, so they are wiped once used.
#include <QByteArray>
#include <QByteArrayView>

namespace container {

// Largest output bzip2Decompress accepts unless told otherwise: 1 GiB, far above any vault, so
// a small hostile stream cannot exhaust memory.
inline constexpr qint64 kMaxDecompressedSize = qint64(1) << 30;

// A V7 tar stream holding `content` as the member "db" (mode 644, owner 0, time 0), padded to a
// multiple of 512 and closed by two zero blocks.
QByteArray tarSingleMember(const QByteArray& content);
// The content of the first member that is not a directory and is named exactly "db" (V7 or
// ustar headers). Throws "Invalid data" when there is none, and a clear error for a broken archive.
QByteArray tarExtractDb(QByteArrayView tar);

QByteArray bzip2Compress(QByteArrayView data, int blockSize = 9);
// Reads the whole input: concatenated streams are all decompressed; anything after the last
// stream that is not a stream is an error, as is an output above maxOutput.
QByteArray bzip2Decompress(QByteArrayView data, qint64 maxOutput = kMaxDecompressedSize);

// bzip2(tar("db" = jsonUtf8)).
QByteArray packDocument(const QByteArray& jsonUtf8);
// The "db" member of the bzip2-compressed tar stream.
QByteArray unpackDocument(QByteArrayView bz2, qint64 maxOutput = kMaxDecompressedSize);

} // namespace container
