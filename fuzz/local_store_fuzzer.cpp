// The store file (and, after the separator, its backup) as found on disk at start-up. A writable
// directory always starts, and whatever the store starts with survives a rewrite and a restart
// exactly.
#include "fuzz_support.h"

#include "app/core/local_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace {

std::map<QString, QString> contentOf(const LocalStore& store) {
    std::map<QString, QString> content;
    for (const QString& key : store.keys())
        content[key] = store.read(key).value_or(QStringLiteral("<missing>"));
    return content;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        bkfuzz::broken("cannot set up the store directory");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    bkfuzz::ensureApplication();
    // Nearly every input is an unreadable store, and its warning would be written every time.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            std::abort();
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir scratch;
    QDir dir(scratch.path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);

    const auto [file, backup] =
        bkfuzz::splitOnce(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    writeFile(dir.filePath(QString::fromLatin1(LocalStore::FILE_NAME)), file);
    if (!backup.isEmpty())
        writeFile(dir.filePath(QString::fromLatin1(LocalStore::BACKUP_NAME)), backup);

    std::map<QString, QString> expected;
    {
        LocalStore store(dir.path());
        if (!store.start())
            bkfuzz::broken("a writable store directory did not start");
        expected = contentOf(store);
        store.write(QStringLiteral("user"), QStringLiteral("fuzz"));
        expected[QStringLiteral("user")] = QStringLiteral("fuzz");
        store.flushPendingWrites();
        if (store.lastRewriteFailed())
            bkfuzz::broken("the rewrite failed");
    }
    LocalStore again(dir.path());
    if (!again.start())
        bkfuzz::broken("the store did not start from its own rewrite");
    if (contentOf(again) != expected)
        bkfuzz::broken("the restarted store holds something else than was written");
    return 0;
}
