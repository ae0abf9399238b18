// The store's folder stops taking writes while a vault is open: a full file system, a read-only
// one, a folder without write permission, a file size limit. A save must still succeed, the app
// must keep the new local copy in memory while the file on disk keeps the last complete one, and
// the copy must reach the file once writing works again.
#include "app_ops/ops_fixture.h"

#include "app/core/cipher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sodium.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace opstest;
using bktest::runTask;

namespace {

const QString USER = QStringLiteral("writer");
const QString PASSPHRASE = QStringLiteral("disk full");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A way to make the store's folder refuse writes. prepare() runs before the app starts there and
// may return a reason to skip; breakWrites() and mendWrites() do what their names say.
struct StorageFault {
    virtual ~StorageFault() = default;
    virtual std::string prepare(const QString&) { return {}; }
    virtual void breakWrites(const QString& dir) = 0;
    virtual void mendWrites(const QString& dir) = 0;
    virtual void cleanUp(const QString&) {}
};

std::string mountTmpfs(const QString& dir) {
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        return std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    return {};
}

void unmount(const QString& dir) {
    ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
}

struct FullTmpfs : StorageFault {
    std::string prepare(const QString& dir) override { return mountTmpfs(dir); }
    void breakWrites(const QString& dir) override {
        const QByteArray path = QFile::encodeName(dir + QStringLiteral("/filler"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }
    void mendWrites(const QString& dir) override { ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/filler"))); }
    void cleanUp(const QString& dir) override { unmount(dir); }
};

struct ReadOnlyTmpfs : StorageFault {
    std::string prepare(const QString& dir) override { return mountTmpfs(dir); }
    void remount(const QString& dir, unsigned long flags) {
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_REMOUNT | flags, "size=1m"), 0)
            << std::strerror(errno);
    }
    void breakWrites(const QString& dir) override { remount(dir, MS_RDONLY); }
    void mendWrites(const QString& dir) override { remount(dir, 0); }
    void cleanUp(const QString& dir) override { unmount(dir); }
};

struct NoWritePermission : StorageFault {
    std::string prepare(const QString& dir) override {
        // Root passes over permission bits: then the read-only mount stands in for this case.
        ::chmod(QFile::encodeName(dir).constData(), 0500);
        const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/probe"));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT, 0600);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return "this user may write where permissions say no (root)";
        }
        return {};
    }
    void breakWrites(const QString& dir) override { ::chmod(QFile::encodeName(dir).constData(), 0500); }
    void mendWrites(const QString& dir) override { ::chmod(QFile::encodeName(dir).constData(), 0700); }
};

// Works anywhere: files of this process may not grow past a few kilobytes (EFBIG, with SIGXFSZ
// ignored), which the new store text is well above.
struct FileSizeLimit : StorageFault {
    rlimit saved{};
    void breakWrites(const QString&) override {
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 8 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    void mendWrites(const QString&) override { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0); }
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<StorageFault>()> make;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"FullTmpfs",
     [] {
         return std::make_unique<FullTmpfs>();
     }},
    {"ReadOnlyTmpfs",
     [] {
         return std::make_unique<ReadOnlyTmpfs>();
     }},
    {"NoWritePermission",
     [] {
         return std::make_unique<NoWritePermission>();
     }},
    {"FileSizeLimit",
     [] {
         return std::make_unique<FileSizeLimit>();
     }},
};

// Content that does not compress, so the local copy outgrows what the broken folder can take.
QString incompressible(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    randombytes_buf(random.data(), static_cast<size_t>(random.size()));
    return QString::fromLatin1(random.toBase64());
}

} // namespace

class StorageFaults : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_store = m_dir.filePath(QStringLiteral("Documents"));
        ASSERT_TRUE(QDir().mkpath(m_store));
        m_fault = GetParam().make();
        if (const std::string reason = m_fault->prepare(m_store); !reason.empty())
            GTEST_SKIP() << reason;
        m_prepared = true;
        BrindlekeepApp::resetInstanceForTesting();
        BrindlekeepApp::setSecondStageParamsForTesting(&fastSecondStage());
        m_server = std::make_unique<bktest::HttpsTestServer>();
        bktest::useServer(*m_server);
        startApp();
    }

    void TearDown() override {
        if (m_broken)
            m_fault->mendWrites(m_store);
        BrindlekeepApp::resetInstanceForTesting();
        BrindlekeepApp::setSecondStageParamsForTesting(nullptr);
        m_server.reset();
        if (m_prepared)
            m_fault->cleanUp(m_store);
    }

    void startApp() { runTask(app().init(InitOptions{m_store, 2})); }
    BrindlekeepApp& app() { return BrindlekeepApp::instance(); }
    QString storeFile() const { return m_store + QStringLiteral("/") + QString::fromLatin1(LocalStore::FILE_NAME); }

    void addAndSave(const QString& label, const QString& content) {
        BrindlekeepDatabase open = *app().database.value();
        VersionedEntry entry = open.addEntry();
        entry.addNewVersion(Entry(content, label, QString()));
        ASSERT_TRUE(runTask(app().saveDatabase()));
    }

    // The labels of the vault in the local copy, as the local open shows them.
    QStringList localLabels() {
        const SecureBytes key = runTask(app().getDbEncryptionKey(PASSPHRASE));
        QStringList labels;
        for (const VersionedEntry& e : BrindlekeepApp::decryptDatabase(app().getLocalDatabase(USER), key).getEntries())
            labels << e.latestEntry().label();
        labels.sort();
        return labels;
    }

    QTemporaryDir m_dir;
    QString m_store;
    std::unique_ptr<StorageFault> m_fault;
    std::unique_ptr<bktest::HttpsTestServer> m_server;
    bool m_prepared = false;
    bool m_broken = false;
};

TEST_P(StorageFaults, SaveKeepsTheCopyInMemoryAndWritesItOnceWritingWorks) {
    runTask(app().openDatabaseFromServer(USER, PASSPHRASE));
    addAndSave(QStringLiteral("before"), QStringLiteral("a"));
    app().flushPendingWrites();
    ASSERT_FALSE(app().storage->lastRewriteFailed());
    const QByteArray fileBefore = readFile(storeFile());

    m_fault->breakWrites(m_store);
    m_broken = true;
    addAndSave(QStringLiteral("during"), incompressible(48 * 1024));
    app().flushPendingWrites();
    EXPECT_TRUE(app().storage->lastRewriteFailed()) << "the fault did not stop the rewrite";

    // Memory has the new copy; the file still holds the last complete one.
    EXPECT_EQ(localLabels(), QStringList({"before", "during"}));
    EXPECT_EQ(readFile(storeFile()), fileBefore);
    EXPECT_EQ(m_server->storedDatabase(USER), app().getLocalDatabase(USER)) << "the upload did not go through";

    m_fault->mendWrites(m_store);
    m_broken = false;
    // The next change of any kind carries the whole map, the earlier change included.
    app().setDefaultUser(USER);
    runTask(app().waitForPendingWrites());
    EXPECT_FALSE(app().storage->lastRewriteFailed());
    EXPECT_NE(readFile(storeFile()), fileBefore);

    // A new process finds the copy on disk.
    app().closeDatabase();
    BrindlekeepApp::resetInstanceForTesting();
    startApp();
    runTask(app().openDatabaseFromLocalCache(USER, PASSPHRASE));
    EXPECT_EQ(localLabels(), QStringList({"before", "during"}));
}

// A folder that refuses writes from the start: start-up either stops with its failure text (the
// store file cannot be opened for writing) or goes on with the store in memory; it never crashes.
TEST_P(StorageFaults, StartInAFolderThatTakesNoWritesFailsCleanlyOrRunsInMemory) {
    BrindlekeepApp::resetInstanceForTesting();
    ASSERT_TRUE(QFile::remove(storeFile()));
    m_fault->breakWrites(m_store);
    m_broken = true;
    try {
        startApp();
    } catch (const Failure& f) {
        EXPECT_EQ(f.text(), QStringLiteral("Exception: Local storage init failed"));
        return;
    }
    app().setDefaultUser(USER);
    app().flushPendingWrites();
    EXPECT_EQ(app().defaultUser(), USER);
}

INSTANTIATE_TEST_SUITE_P(Faults, StorageFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
