// A server that misbehaves while a vault is opened or saved: it closes the connection in the
// middle of the body, hands out a truncated container, sends 100 MB of garbage, or never answers.
// Each must end in the operation's failure text, with the vault in memory and the local copy as
// they were (or, for a save, as the save wrote it before the upload).
#include "app_ops/ops_fixture.h"

#include "app/core/server_client.h"

#include <random>

using namespace opstest;
using bktest::runTask;
using bktest::TestResponse;
using namespace std::chrono_literals;

namespace {

const QString USER = QStringLiteral("faults");
const QString PASSPHRASE = QStringLiteral("correct horse");

template <typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 120s);
    } catch (const Failure& f) {
        return f.text();
    }
    return QStringLiteral("<no failure>");
}

// Bytes that look like nothing: a fixed seed, so a failure can be replayed.
QByteArray garbage(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937_64 random(20261216);
    auto* words = reinterpret_cast<std::uint64_t*>(bytes.data());
    for (qsizetype i = 0; i < size / 8; ++i)
        words[i] = random();
    return bytes;
}

struct Fault {
    const char* name;
    std::function<TestResponse(const QByteArray& validContainer)> answer;
    // The part of the failure text after the operation's own first line.
    QString fragment;
};

} // namespace

class NetworkFaults : public VaultFixture {
protected:
    void TearDown() override {
        serverclient::setTransferTimeout(serverclient::DEFAULT_TRANSFER_TIMEOUT);
        VaultFixture::TearDown();
    }

    // Opens the vault from the well-behaved server, adds an entry and saves: the server and the
    // local copy then hold the same container.
    void saveOneEntry(const QString& label) {
        runTask(app().openDatabaseFromServer(USER, PASSPHRASE));
        BrindlekeepDatabase open = *app().database.value();
        VersionedEntry entry = open.addEntry();
        entry.addNewVersion(Entry(QStringLiteral("s3cret"), label, QStringLiteral("tag")));
        ASSERT_TRUE(runTask(app().saveDatabase()));
        app().flushPendingWrites();
    }

    QByteArray decryptLocalCopy() {
        const SecureBytes key = runTask(app().getDbEncryptionKey(PASSPHRASE));
        return BrindlekeepApp::decryptDatabase(app().getLocalDatabase(USER), key).toJson();
    }

    // A valid container of the saved vault, as the server holds it.
    QByteArray storedContainer() { return server->storedDatabase(USER).value_or(QByteArray()); }

    static std::vector<Fault> faults() {
        return {
            {"connection closed in the middle of the body",
             [](const QByteArray& valid) {
                 return TestResponse{200, valid + garbage(64 * 1024), TestResponse::Action::CloseMidBody};
             },
             QString()},
            {"truncated container",
             [](const QByteArray& valid) {
                 return TestResponse{200, valid.first(valid.size() / 2)};
             },
             QString()},
            {"100 MB of garbage",
             [](const QByteArray&) {
                 return TestResponse{200, garbage(100 << 20)};
             },
             QString()},
            {"no answer",
             [](const QByteArray&) {
                 return TestResponse{200, {}, TestResponse::Action::NeverAnswer};
             },
             QStringLiteral("timed out")},
        };
    }
};

TEST_F(NetworkFaults, FailedOpenLeavesNoVaultAndTheLocalCopyAsItWas) {
    saveOneEntry(QStringLiteral("kept"));
    const QByteArray localBefore = app().getLocalDatabase(USER);
    const QByteArray documentBefore = app().database.value()->toJson();
    const QByteArray valid = storedContainer();
    ASSERT_FALSE(valid.isEmpty());
    serverclient::setTransferTimeout(1500ms);

    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        app().closeDatabase();
        const TestResponse response = fault.answer(valid);
        server->respondWith(response);

        const QString text = failureOf(app().openDatabaseFromServer(USER, PASSPHRASE));
        // A reply that arrived whole but is not a container fails in decryption; one that did not
        // arrive whole fails in the transfer, before any byte of it is used.
        const bool transferFault = response.action != TestResponse::Action::Answer;
        const QString head = transferFault ? QStringLiteral("Failed to get data from server:\n")
                                           : QStringLiteral("Decryption failed:\n");
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        EXPECT_GT(text.size(), head.size() + 5) << text.toStdString();
        EXPECT_TRUE(text.contains(fault.fragment)) << text.toStdString();
        EXPECT_FALSE(app().database.value().has_value());

        app().flushPendingWrites();
        EXPECT_EQ(app().getLocalDatabase(USER), localBefore) << "the local copy was replaced";
        runTask(app().openDatabaseFromLocalCache(USER, PASSPHRASE));
        ASSERT_TRUE(app().database.value());
        EXPECT_EQ(app().database.value()->toJson(), documentBefore);
    }

    // The same vault opens once the server behaves again.
    app().closeDatabase();
    server->useVault();
    runTask(app().openDatabaseFromServer(USER, PASSPHRASE));
    EXPECT_EQ(app().database.value()->toJson(), documentBefore);
}

TEST_F(NetworkFaults, FailedSaveKeepsTheVaultInMemoryAndTheNewLocalCopy) {
    saveOneEntry(QStringLiteral("first"));
    const QByteArray valid = storedContainer();
    serverclient::setTransferTimeout(1500ms);

    int round = 0;
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        BrindlekeepDatabase open = *app().database.value();
        VersionedEntry entry = open.addEntry();
        entry.addNewVersion(Entry(QStringLiteral("edit %1").arg(++round), QStringLiteral("new"), QString()));
        server->respondWith(fault.answer(valid));

        const QString text = failureOf(app().saveDatabase());
        EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to put data on server:\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(fault.fragment)) << text.toStdString();

        // The edit is still in the open vault, and the local copy written before the upload holds it.
        ASSERT_TRUE(app().database.value());
        EXPECT_TRUE(*app().database.value() == open) << "the open vault was replaced";
        EXPECT_EQ(app().database.value()->getEntries(QStringLiteral("edit")).size(), round);
        app().flushPendingWrites();
        EXPECT_EQ(decryptLocalCopy(), open.toJson());
        EXPECT_EQ(storedContainer(), valid) << "the test server's vault changed while it misbehaved";
    }

    server->useVault();
    ASSERT_TRUE(runTask(app().saveDatabase()));
    const SecureBytes key = runTask(app().getDbEncryptionKey(PASSPHRASE));
    EXPECT_EQ(BrindlekeepApp::decryptDatabase(storedContainer(), key).toJson(), app().database.value()->toJson());
}
