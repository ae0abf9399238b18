// Whole-process timing of the container layers against the bzip2 tool on the same data.
//   bench_crypto_pipeline gen ENTRIES DIR   writes DIR/doc-ENTRIES.{json,tar,tar.bz2,bin} and
//                                           and DIR/key (a random key, made once per folder)
//   bench_crypto_pipeline save JSON KEY     packs and encrypts the document; container to stdout
//   bench_crypto_pipeline load BIN KEY      decrypts and unpacks a container; document to stdout
// Compare `save DIR/doc-N.json DIR/key` with `bzip2 -9 -c DIR/doc-N.tar`, and
// `load DIR/doc-N.bin DIR/key` with `bzip2 -d -c DIR/doc-N.tar.bz2`.
#include "app/core/cipher.h"
#include "app/core/container.h"
#include "app/core/random_source.h"
#include "bench_crypto_document.h"
#include "core/error.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data, bool secret = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("cannot write %1").arg(path));
    if (secret)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(data);
}

void writeStdout(QByteArrayView data) {
    std::fwrite(data.data(), 1, static_cast<std::size_t>(data.size()), stdout);
    std::fflush(stdout);
}

int usage() {
    std::fputs("usage: bench_crypto_pipeline gen ENTRIES DIR | save JSON KEY | load BIN KEY\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return usage();
    const QByteArray mode(argv[1]);
    try {
        if (mode == "gen") {
            const int entries = QByteArray(argv[2]).toInt();
            const QDir dir(QString::fromLocal8Bit(argv[3]));
            const QString base = dir.filePath(QStringLiteral("doc-%1").arg(entries));
            // One key for every file of the folder: kept when it is already there.
            const QString keyPath = dir.filePath("key");
            if (!QFile::exists(keyPath))
                writeFile(keyPath, rnd::generateIV(32), true);
            const SecureBytes key = toSecureBytes(readFile(keyPath));
            const QByteArray json = benchdoc::makeDocument(entries);
            const QByteArray tar = container::tarSingleMember(json);
            writeFile(base + ".json", json);
            writeFile(base + ".tar", tar);
            writeFile(base + ".tar.bz2", container::bzip2Compress(tar));
            writeFile(base + ".bin", cipher::encrypt(container::packDocument(json), key));
            std::printf("%d entries: %lld bytes of JSON\n", entries, static_cast<long long>(json.size()));
            return 0;
        }
        const SecureBytes key = toSecureBytes(readFile(QString::fromLocal8Bit(argv[3])));
        const QByteArray input = readFile(QString::fromLocal8Bit(argv[2]));
        if (mode == "save") {
            writeStdout(cipher::encrypt(container::packDocument(input), key));
            return 0;
        }
        if (mode == "load") {
            const SecureBytes plain = cipher::decrypt(input, key);
            writeStdout(container::unpackDocument(
                QByteArrayView(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()))));
            return 0;
        }
    } catch (const Failure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
