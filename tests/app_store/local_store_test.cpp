/*
 * Tests LocalStore against files in a temporary directory: first start, owner-only permissions,
 * compact JSON in first-write order, one rewrite per turn of writes, erase, the flush on
 * destruction, recovery from a backup, start failures and retries after a failed rewrite. The
 * fixture gives each test its own directory and lets it place raw bytes as the store file and
 * backup before a store starts. The tests drive rewrites either with flushPendingWrites or by
 * running the task from waitForPendingWrites, then check the bytes, the modes and the unreadable
 * copies through the store_files helpers.
 */
#include "app/core/local_store.h"

#include "core/error.h"
#include "store_files.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <jansson.h>

#include <algorithm>
#include <memory>
#include <vector>

using storetest::modeOf;
using storetest::readBytes;
using storetest::unreadableCopies;
using storetest::writeBytes;

namespace {

// Names of the two files inside a store directory; path() joins them to the fixture's directory.
const QString FILE = QString::fromLatin1(LocalStore::FILE_NAME);
const QString BACKUP = QString::fromLatin1(LocalStore::BACKUP_NAME);

// Each test gets its own QTemporaryDir, which goes away with the fixture, so no test sees another
// test's files.
class LocalStoreTest : public ::testing::Test {
protected:
    // If the temporary directory could not be made, every path below would point nowhere, so the
    // test stops here.
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }

    QString dir() const { return m_tmp.path(); }
    QString path(const QString& name) const { return QDir(dir()).filePath(name); }

    // Places a store file and a backup (nullptr: no such file) before the store starts.
    void prepare(const char* file, const char* backup) {
        // The bytes are written as given, so a test can place broken, empty or oddly spaced text.
        if (file)
            ASSERT_TRUE(writeBytes(path(FILE), QByteArray(file)));
        if (backup)
            ASSERT_TRUE(writeBytes(path(BACKUP), QByteArray(backup)));
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions return from the function and
    // so work only in functions returning void; a failed start is recorded and the store is still
    // returned.
    std::unique_ptr<LocalStore> started() {
        auto store = std::make_unique<LocalStore>(dir());
        EXPECT_TRUE(store->start());
        return store;
    }

    QTemporaryDir m_tmp;
};

// The directory "a/b" does not exist yet, so start must create both levels before any file is
// written.
TEST_F(LocalStoreTest, FreshStoreStartsEmptyAndCreatesOwnerOnlyFiles) {
    const QString nested = path(QStringLiteral("a/b"));
    LocalStore store(nested);
    ASSERT_TRUE(store.start());
    EXPECT_EQ(store.read(QStringLiteral("user")), std::nullopt);
    EXPECT_FALSE(store.hasData(QStringLiteral("user")));
    EXPECT_TRUE(store.keys().isEmpty());

    // Even with no writes, a flush leaves "{}" in both the file and the backup.
    store.flushPendingWrites();
    EXPECT_FALSE(store.lastRewriteFailed());
    EXPECT_EQ(readBytes(store.filePath()), "{}");
    EXPECT_EQ(readBytes(store.backupPath()), "{}");
    // 0600 means read and write for the owner only.
    EXPECT_EQ(modeOf(store.filePath()), 0600);
    EXPECT_EQ(modeOf(store.backupPath()), 0600);

    // A second rewrite replaces the files, and the mode must survive the replacement.
    store.write(QStringLiteral("user"), QStringLiteral("alice"));
    store.flushPendingWrites();
    EXPECT_EQ(modeOf(store.filePath()), 0600);
    EXPECT_EQ(modeOf(store.backupPath()), 0600);
}

TEST_F(LocalStoreTest, FilesLeftReadableByOthersBecomeOwnerOnly) {
    prepare(R"({"user":"alice"})", R"({"user":"alice"})");
    // Mode 0644 also lets group and others read; the next rewrite must bring both files back to
    // 0600.
    ASSERT_EQ(::chmod(QFile::encodeName(path(FILE)).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path(BACKUP)).constData(), 0644), 0);
    auto store = started();
    store->write(QStringLiteral("user"), QStringLiteral("bob"));
    store->flushPendingWrites();
    EXPECT_EQ(modeOf(path(FILE)), 0600);
    EXPECT_EQ(modeOf(path(BACKUP)), 0600);
}

TEST_F(LocalStoreTest, FileIsCompactJsonInFirstWriteOrder) {
    auto store = started();
    store->write(QStringLiteral("user"), QStringLiteral("alice"));
    store->write(QStringLiteral("alice_database"), QStringLiteral("QUJD/+=="));
    store->write(QStringLiteral("odd \"key\""), QStringLiteral("q\"b\\s\n\t\x01 é 😀 </x>"));
    store->write(QStringLiteral("user"), QStringLiteral("bob")); // keeps its first place
    store->flushPendingWrites();

    const QByteArray expected = QByteArray(R"({"user":"bob","alice_database":"QUJD/+==",)") +
                                R"("odd \"key\"":"q\"b\\s\n\t\u0001 )" + QStringLiteral("é 😀 </x>\"}").toUtf8();
    EXPECT_EQ(readBytes(store->filePath()), expected);
    EXPECT_EQ(readBytes(store->backupPath()), expected);
    EXPECT_EQ(store->keys(), (QStringList{"user", "alice_database", "odd \"key\""}));

    // A second store reading the same directory must see the same key order and decode the escaped
    // value back exactly.
    LocalStore again(dir());
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.keys(), store->keys());
    EXPECT_EQ(again.read(QStringLiteral("odd \"key\"")), QStringLiteral("q\"b\\s\n\t\x01 é 😀 </x>"));
    EXPECT_EQ(again.read(QStringLiteral("user")), QStringLiteral("bob"));
}

TEST_F(LocalStoreTest, WritesInOneTurnShareOneRewriteAndReadsSeeThemAtOnce) {
    auto store = started();
    // Let any rewrite already pending finish first, so the count taken next is a stable baseline.
    bktest::runTask(store->waitForPendingWrites());
    const quint64 before = store->completedRewrites();

    store->write(QStringLiteral("user"), QStringLiteral("alice"));
    store->write(QStringLiteral("alice_database"), QStringLiteral("AAAA"));
    store->write(QStringLiteral("k_key"), QStringLiteral("BBBB"));
    EXPECT_EQ(store->read(QStringLiteral("user")), QStringLiteral("alice"));
    EXPECT_TRUE(store->hasData(QStringLiteral("k_key")));
    // The file still holds the "{}" written during the wait above: writes update memory at once
    // and the rewrite runs later.
    EXPECT_EQ(readBytes(store->filePath()), "{}"); // rewritten behind, not in the caller's turn

    bktest::runTask(store->waitForPendingWrites());
    // Three writes in one turn cost exactly one rewrite.
    EXPECT_EQ(store->completedRewrites(), before + 1);
    EXPECT_EQ(readBytes(store->filePath()), R"({"user":"alice","alice_database":"AAAA","k_key":"BBBB"})");
}

TEST_F(LocalStoreTest, WritingTheValueAKeyAlreadyHoldsCostsNoRewrite) {
    auto store = started();
    store->write(QStringLiteral("user"), QStringLiteral("alice"));
    bktest::runTask(store->waitForPendingWrites());
    const quint64 before = store->completedRewrites();

    store->write(QStringLiteral("user"), QStringLiteral("alice"));
    bktest::runTask(store->waitForPendingWrites());
    EXPECT_EQ(store->completedRewrites(), before);

    // A change of one character is enough to cost a rewrite again.
    store->write(QStringLiteral("user"), QStringLiteral("alicf"));
    bktest::runTask(store->waitForPendingWrites());
    EXPECT_EQ(store->completedRewrites(), before + 1);
    EXPECT_EQ(readBytes(store->filePath()), R"({"user":"alicf"})");
}

TEST_F(LocalStoreTest, ConsecutiveRewritesLandInTheOrderOfTheChanges) {
    auto store = started();
    // A large value keeps each rewrite busy while later changes arrive.
    store->write(QStringLiteral("pad"), QString(2'000'000, QLatin1Char('p')));
    std::vector<int> seen;
    // After each rewrite the handler reads the file and records its "n"; a rewrite made before the
    // first "n" was written records 0.
    QObject::connect(store.get(), &LocalStore::rewriteFinished, [&] {
        json_error_t error;
        const QByteArray text = readBytes(store->filePath());
        json_t* root = json_loadb(text.constData(), static_cast<size_t>(text.size()), 0, &error);
        ASSERT_NE(root, nullptr) << error.text;
        json_t* n = json_object_get(root, "n");
        seen.push_back(n ? QByteArray(json_string_value(n)).toInt() : 0);
        json_decref(root);
    });
    // processEvents between writes lets rewrites start while later writes arrive. Not every number
    // has to be seen, but the numbers seen must never go down and must end at 40.
    for (int i = 1; i <= 40; ++i) {
        store->write(QStringLiteral("n"), QString::number(i));
        QCoreApplication::processEvents();
    }
    bktest::runTask(store->waitForPendingWrites());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 40);
    // Once the last rewrite has finished, the backup matches the file byte for byte.
    EXPECT_EQ(readBytes(store->backupPath()), readBytes(store->filePath()));
}

TEST_F(LocalStoreTest, EraseLeavesEmptyObjectsAndStartsTheOrderAfresh) {
    auto store = started();
    store->write(QStringLiteral("a"), QStringLiteral("1"));
    store->write(QStringLiteral("b"), QStringLiteral("2"));
    store->flushPendingWrites();

    // After erase, b and a are written in the reverse of their earlier order and the file follows
    // the new order, so no old positions are kept.
    store->erase();
    EXPECT_FALSE(store->hasData(QStringLiteral("a")));
    bktest::runTask(store->waitForPendingWrites());
    EXPECT_EQ(readBytes(store->filePath()), "{}");
    EXPECT_EQ(readBytes(store->backupPath()), "{}");

    store->write(QStringLiteral("b"), QStringLiteral("3"));
    store->write(QStringLiteral("a"), QStringLiteral("4"));
    store->flushPendingWrites();
    EXPECT_EQ(readBytes(store->filePath()), R"({"b":"3","a":"4"})");
}

TEST_F(LocalStoreTest, DestroyingTheStoreWritesWhatIsPending) {
    {
        // There is no flush here: the write must reach the disk through the store's destruction at
        // the end of this scope.
        auto store = started();
        store->write(QStringLiteral("user"), QStringLiteral("alice"));
    }
    LocalStore again(dir());
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.read(QStringLiteral("user")), QStringLiteral("alice"));
}

// Store files that cannot be used, each with a good backup: the backup's map is taken, the file
// is rewritten from it, and the bytes that could not be read survive beside it.
TEST_F(LocalStoreTest, UnusableStoreFileIsRecoveredFromTheBackupAndKept) {
    // The backup is already compact and in write order, so the rewritten file must equal it byte
    // for byte.
    const QByteArray backup = R"({"user":"alice","alice_database":"QUJD"})";
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"not JSON", "{nope"},
        {"cut short", R"({"user":"al)"},
        {"not an object", R"(["user","alice"])"},
        {"a bare string", R"("alice")"},
        {"a number value", R"({"user":1})"},
        {"a null value", R"({"user":null})"},
        {"an object value", R"({"user":{"name":"x"}})"},
        {"invalid UTF-8", "{\"user\":\"\xff\xfe\"}"},
        {"text after the object", R"({"user":"x"}{"user":"y"})"},
        {"byte-order mark", "\xef\xbb\xbf{\"user\":\"x\"}"},
    };
    // A separate directory for each case keeps unreadable copies from adding up across cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString file = QDir(tmp.path()).filePath(FILE);
        ASSERT_TRUE(writeBytes(file, c.content));
        ASSERT_TRUE(writeBytes(QDir(tmp.path()).filePath(BACKUP), backup));

        LocalStore store(tmp.path());
        ASSERT_TRUE(store.start());
        EXPECT_EQ(store.read(QStringLiteral("user")), QStringLiteral("alice"));
        EXPECT_EQ(store.keys(), (QStringList{"user", "alice_database"}));
        store.flushPendingWrites();
        EXPECT_EQ(readBytes(file), backup);

        const QStringList kept = unreadableCopies(tmp.path(), FILE);
        ASSERT_EQ(kept.size(), 1);
        // The copy's name must end in ".unreadable-", then eight digits, "T" and nine digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\.unreadable-\d{8}T\d{9}$)")).match(kept[0]).hasMatch())
            << kept[0].toStdString();
        const QString copy = QDir(tmp.path()).filePath(kept[0]);
        // The unreadable copy keeps the original bytes unchanged and, like the store files, is
        // owner-only.
        EXPECT_EQ(readBytes(copy), c.content);
        EXPECT_EQ(modeOf(copy), 0600);
    }
}

// When neither file can be read the store starts empty. A backup that is missing or empty leaves
// nothing to keep, while a broken one gets its own unreadable copy.
TEST_F(LocalStoreTest, BothFilesUnusableStartEmptyAndKeepBoth) {
    const struct {
        const char* what;
        const char* backup; // nullptr: no backup file
        bool backupKept;
    } cases[] = {
        {"no backup", nullptr, false},
        {"empty backup", "", false},
        {"broken backup", R"({"user":)", true},
        {"backup with a number value", R"({"user":7})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString file = QDir(tmp.path()).filePath(FILE);
        const QString backup = QDir(tmp.path()).filePath(BACKUP);
        ASSERT_TRUE(writeBytes(file, "not json"));
        if (c.backup)
            ASSERT_TRUE(writeBytes(backup, c.backup));

        LocalStore store(tmp.path());
        ASSERT_TRUE(store.start());
        EXPECT_TRUE(store.keys().isEmpty());
        store.flushPendingWrites();
        // With nothing to recover from, both files are rewritten as "{}".
        EXPECT_EQ(readBytes(file), "{}");
        EXPECT_EQ(readBytes(backup), "{}");
        EXPECT_EQ(unreadableCopies(tmp.path(), FILE).size(), 1);
        const QStringList backupCopies = unreadableCopies(tmp.path(), BACKUP);
        ASSERT_EQ(backupCopies.size(), c.backupKept ? 1 : 0);
        if (c.backupKept)
            EXPECT_EQ(readBytes(QDir(tmp.path()).filePath(backupCopies[0])), c.backup);
    }
}

// An empty store file is a new installation, unless the backup still holds entries: a file cut
// to nothing must not take the backup with it on the next rewrite.
TEST_F(LocalStoreTest, EmptyStoreFile) {
    const struct {
        const char* what;
        const char* backup;
        QByteArray expected;
    } cases[] = {
        {"no backup", nullptr, "{}"},
        {"empty backup", "{}", "{}"},
        {"backup with entries", R"({"user":"alice"})", R"({"user":"alice"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString file = QDir(tmp.path()).filePath(FILE);
        // An empty file is not taken as broken: no unreadable copy is made, and any entries in the
        // backup are taken over.
        ASSERT_TRUE(writeBytes(file, ""));
        if (c.backup)
            ASSERT_TRUE(writeBytes(QDir(tmp.path()).filePath(BACKUP), c.backup));

        LocalStore store(tmp.path());
        ASSERT_TRUE(store.start());
        store.flushPendingWrites();
        EXPECT_EQ(readBytes(file), c.expected);
        EXPECT_EQ(readBytes(QDir(tmp.path()).filePath(BACKUP)), c.expected);
        EXPECT_TRUE(unreadableCopies(tmp.path(), FILE).isEmpty());
    }
}

TEST_F(LocalStoreTest, ReadableFileIsTakenAsIsWithoutRewrite) {
    // The space after the comma shows the file is not rewritten into compact form; the backup's
    // different content is never consulted.
    prepare(R"({"b":"2", "a":"1"})", R"({"other":"x"})");
    auto store = started();
    EXPECT_EQ(store->keys(), (QStringList{"b", "a"}));
    store->flushPendingWrites();
    // A flush with nothing changed makes no rewrite, so the count stays at 0.
    EXPECT_EQ(store->completedRewrites(), 0u);
    EXPECT_EQ(readBytes(path(FILE)), R"({"b":"2", "a":"1"})");
}

// A regular file where a directory should be stops writes even for root.
TEST_F(LocalStoreTest, StartFailsWhenTheStoreCannotBeOpened) {
    // Two cases: a parent of the store directory is a regular file, or the store file's path is
    // itself a directory. Either way start fails and a later write throws.
    ASSERT_TRUE(writeBytes(path(QStringLiteral("blocker")), "x"));
    ASSERT_TRUE(QDir(dir()).mkpath(QStringLiteral("dir/") + FILE));
    const QString cases[] = {path(QStringLiteral("blocker/store")), path(QStringLiteral("dir"))};
    for (const QString& directory : cases) {
        SCOPED_TRACE(directory.toStdString());
        LocalStore store(directory);
        EXPECT_FALSE(store.start());
        EXPECT_THROW(store.write(QStringLiteral("user"), QStringLiteral("x")), Exception);
    }
}

TEST_F(LocalStoreTest, FailedRewriteKeepsTheChangeAndIsTriedAgain) {
    const QString storeDir = path(QStringLiteral("store"));
    LocalStore store(storeDir);
    ASSERT_TRUE(store.start());
    store.write(QStringLiteral("a"), QStringLiteral("1"));
    store.flushPendingWrites();
    ASSERT_FALSE(store.lastRewriteFailed());

    // Replacing the store directory with a regular file makes every rewrite fail until
    // repairDirectory removes it again.
    auto breakDirectory = [&] {
        ASSERT_TRUE(QDir(storeDir).removeRecursively());
        ASSERT_TRUE(writeBytes(storeDir, "in the way"));
    };
    auto repairDirectory = [&] {
        ASSERT_TRUE(QFile::remove(storeDir));
    };

    // Retried by a wait with nothing new written.
    breakDirectory();
    store.write(QStringLiteral("b"), QStringLiteral("2"));
    store.flushPendingWrites();
    EXPECT_TRUE(store.lastRewriteFailed());
    // The failed rewrite does not undo the change: the value can still be read from memory.
    EXPECT_EQ(store.read(QStringLiteral("b")), QStringLiteral("2"));
    repairDirectory();
    // A flush with nothing new written retries the failed rewrite; the file then holds both a and
    // b.
    store.flushPendingWrites();
    EXPECT_FALSE(store.lastRewriteFailed());
    EXPECT_EQ(readBytes(store.filePath()), R"({"a":"1","b":"2"})");

    // Retried with the next change.
    breakDirectory();
    store.write(QStringLiteral("c"), QStringLiteral("3"));
    bktest::runTask(store.waitForPendingWrites());
    EXPECT_TRUE(store.lastRewriteFailed());
    repairDirectory();
    store.write(QStringLiteral("d"), QStringLiteral("4"));
    // The retry runs behind the write, so the test polls; the final file holding c shows the
    // change made during the failure was kept.
    ASSERT_TRUE(bktest::waitUntil([&] { return !store.lastRewriteFailed(); }));
    EXPECT_EQ(readBytes(store.filePath()), R"({"a":"1","b":"2","c":"3","d":"4"})");
    EXPECT_EQ(readBytes(store.backupPath()), R"({"a":"1","b":"2","c":"3","d":"4"})");
}

} // namespace
