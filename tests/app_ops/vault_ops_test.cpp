// Opening, saving and re-keying a vault through a loopback HTTPS vault server.
#include "ops_fixture.h"

#include "app/core/cipher.h"
#include "core/model/entry.h"

#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <thread>

using namespace opstest;
using bktest::queryParameter;
using bktest::runTask;

namespace {

// The text of the failure the operation ends in, or "<no failure>".
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    // Runs the task to completion and returns the Failure's text. Any other exception type
    // propagates and fails the test.
    try {
        runTask(std::move(task));
    } catch (const Failure& f) {
        return f.text();
    }
    return QStringLiteral("<no failure>");
}

// Tests build and read containers with this key, so it has to equal what the app derives from the
// same passphrase under the fast second stage.
SecureBytes keyFor(const QString& passphrase) {
    return keys::deriveScryptKey(keys::stringToBytes(passphrase), fastSecondStage());
}

// Entries added through this by-value copy appear in the app's database in these tests, so the
// copy refers to the same data.
VersionedEntry addEntry(BrindlekeepDatabase db, const QString& label,
                        const QString& content = QStringLiteral("s3cret")) {
    VersionedEntry entry = db.addEntry();
    entry.addNewVersion(Entry(content, label, QStringLiteral("tag")));
    return entry;
}

QStringList labels(const BrindlekeepDatabase& db) {
    QStringList result;
    for (const VersionedEntry& e : db.getEntries())
        result << e.latestEntry().label();
    return result;
}

} // namespace

class VaultOps : public VaultFixture {};

TEST_F(VaultOps, FirstOpenOfNewUserGivesEmptyEditableVaultAndWritesNothing) {
    StderrCapture console;
    // Blanks around the user name and the passphrase are trimmed: both are kept as "alice" and
    // "pw".
    runTask(app().openDatabaseFromServer(QStringLiteral("  alice  "), QStringLiteral(" pw ")));

    ASSERT_TRUE(app().database.value());
    EXPECT_EQ(app().database.value()->toJson(), QByteArray(R"({"entries":[]})"));
    EXPECT_FALSE(app().readOnly);
    EXPECT_EQ(app().user, QStringLiteral("alice"));
    EXPECT_EQ(app().passphrase, QStringLiteral("pw"));
    EXPECT_EQ(app().defaultUser(), QStringLiteral("alice"));
    EXPECT_FALSE(app().hasLocalDatabase(QStringLiteral("alice")));
    // A first open creates the database in memory only. Nothing is written locally or to the
    // server until a save.
    EXPECT_FALSE(server->storedDatabase(QStringLiteral("alice")));

    const auto requests = server->requests();
    // Opening an empty vault sends a single GET.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(queryParameter(requests[0].query(), "user"), QStringLiteral("alice"));
    const QStringList lines = console.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Database on server was empty. Creating new database")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Requesting data for \"alice\" from server")));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Getting data from server took \\d+ms$"))).size(), 1);
}

TEST_F(VaultOps, SaveWritesTheSameBytesLocallyAndToTheServerWithEqualCodes) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    addEntry(*app().database.value(), QStringLiteral("Mail"));
    // Requests made by the open are cleared so that only the save's upload remains.
    server->clearRequests();

    EXPECT_TRUE(runTask(app().saveDatabase()));

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // On an ordinary save the current and new security codes are equal, because the passphrase has
    // not changed.
    EXPECT_EQ(queryParameter(requests[0].query(), "securityCode"),
              queryParameter(requests[0].query(), "newSecurityCode"));
    const QByteArray local = app().getLocalDatabase(QStringLiteral("alice"));
    EXPECT_EQ(requests[0].body, local);
    EXPECT_EQ(server->storedDatabase(QStringLiteral("alice")), local);
    EXPECT_EQ(labels(BrindlekeepApp::decryptDatabase(local, keyFor(QStringLiteral("pw")))), QStringList{"Mail"});
}

TEST_F(VaultOps, CurrentCopyOpensAfterTheOlderFormatFailsAndBecomesTheLocalCopyUnchanged) {
    BrindlekeepDatabase db;
    addEntry(db, QStringLiteral("Bank"));
    const SecureBytes key = keyFor(QStringLiteral("pw"));
    const QByteArray container = BrindlekeepApp::encryptDatabase(db, key);
    // The server holds a current-format container under the key's security code, as an earlier
    // save would have left it.
    server->setStoredDatabase(QStringLiteral("alice"), keys::securityCode(key), container);

    StderrCapture console;
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));

    EXPECT_EQ(labels(*app().database.value()), QStringList{"Bank"});
    EXPECT_FALSE(app().readOnly);
    EXPECT_EQ(app().getLocalDatabase(QStringLiteral("alice")), container);
    const QStringList lines = console.lines();
    // The older format is tried first and its failure is logged on the very next line, before the
    // current format succeeds.
    const auto tried = lines.indexOf(QStringLiteral("Trying to decrypt old format"));
    ASSERT_GE(tried, 0);
    ASSERT_LT(tried + 1, lines.size());
    EXPECT_TRUE(lines[tried + 1].startsWith(QStringLiteral("Old format decryption failed: ")))
        << lines[tried + 1].toStdString();
}

TEST_F(VaultOps, OlderFormatCopyOpensWithoutTouchingTheLocalCopyAndTheNextSaveWritesTheCurrentFormat) {
    const SecureBytes key = keyFor(QStringLiteral("pw"));
    // "caf\xe9": the older format stores one byte per character.
    const QByteArray json =
        "{\"entries\":[{\"id\":4,\"versions\":[{\"time\":\"2021-03-04T05:06:07.089\",\"label\":\"caf\xe9\","
        "\"tags\":\"\",\"content\":\"x\"}]}],\"counter\":5}";
    // The container is gzipped JSON encrypted with Salsa20 under the same key the current format
    // uses.
    server->setStoredDatabase(QStringLiteral("alice"), keys::securityCode(key), makeLegacyContainer(json, key));

    StderrCapture console;
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));

    EXPECT_EQ(labels(*app().database.value()), QStringList{QStringLiteral("caf\u00e9")});
    // Opening an older-format copy writes nothing to the local store. Only the next save writes
    // one, and in the current format.
    EXPECT_FALSE(app().hasLocalDatabase(QStringLiteral("alice")));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("Trying to decrypt old format")));
    EXPECT_TRUE(console.lines().filter(QStringLiteral("Old format decryption failed")).isEmpty());

    EXPECT_TRUE(runTask(app().saveDatabase()));
    const QByteArray stored = *server->storedDatabase(QStringLiteral("alice"));
    // getAndIncrementCounter returns the stored counter, so the value 5 from the old JSON survives
    // the conversion.
    EXPECT_EQ(BrindlekeepApp::decryptDatabase(stored, key).getAndIncrementCounter(), 5);
    EXPECT_EQ(app().getLocalDatabase(QStringLiteral("alice")), stored);
}

TEST_F(VaultOps, FetchFailuresAreReportedWithTheServerTextAndOpenNothing) {
    struct Case {
        int status;
        const char* expected;
    };
    // A fetch fails on 204 as it does on 403 and 500. The text wraps the client's exception under
    // a fixed first line.
    for (const Case& c : {Case{403, "Failed to get data from server:\nException: HTTP response code 403"},
                          Case{204, "Failed to get data from server:\nException: HTTP response code 204"},
                          Case{500, "Failed to get data from server:\nException: HTTP response code 500"}}) {
        server->respondWith(c.status);
        EXPECT_EQ(failureOf(app().openDatabaseFromServer(QStringLiteral(" bob "), QStringLiteral("pw"))),
                  QString::fromUtf8(c.expected));
        // Even when the fetch fails, the trimmed user and passphrase are kept and "bob" becomes
        // the default user, but no database opens.
        EXPECT_FALSE(app().database.value());
        EXPECT_EQ(app().user, QStringLiteral("bob"));
        EXPECT_EQ(app().passphrase, QStringLiteral("pw"));
        EXPECT_EQ(app().defaultUser(), QStringLiteral("bob"));
    }
}

TEST_F(VaultOps, ACopyThatNeitherFormatReadsFailsWithDecryptionFailed) {
    const SecureBytes key = keyFor(QStringLiteral("pw"));
    // Five bytes are too short for either format. 97 repeated bytes are long enough but decrypt in
    // neither.
    for (const QByteArray& junk : {QByteArray("short"), QByteArray(97, '\x11')}) {
        server->setStoredDatabase(QStringLiteral("alice"), keys::securityCode(key), junk);
        const QString text = failureOf(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Decryption failed:\n"))) << text.toStdString();
        EXPECT_FALSE(app().database.value());
        // A failed decryption leaves no local copy behind.
        EXPECT_FALSE(app().hasLocalDatabase(QStringLiteral("alice")));
    }
}

TEST_F(VaultOps, LocalCopyOpensReadOnlyAndFailuresLeaveTheDatabaseAlone) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    addEntry(*app().database.value(), QStringLiteral("Mail"));
    runTask(app().saveDatabase());
    app().closeDatabase();
    // closeDatabase clears both the user and the passphrase.
    EXPECT_FALSE(app().user);
    EXPECT_FALSE(app().passphrase);

    // No copy under the name: fails, nothing opens.
    EXPECT_NE(failureOf(app().openDatabaseFromLocalCache(QStringLiteral("carol"), QStringLiteral("pw"))),
              QStringLiteral("<no failure>"));
    EXPECT_FALSE(app().database.value());

    // A wrong passphrase fails in decryption, after the flag went read-only.
    app().readOnly = false;
    EXPECT_NE(failureOf(app().openDatabaseFromLocalCache(QStringLiteral("alice"), QStringLiteral("wrong"))),
              QStringLiteral("<no failure>"));
    EXPECT_FALSE(app().database.value());
    EXPECT_TRUE(app().readOnly);

    // The name is trimmed for the lookup; the passphrase is used as typed and not kept.
    runTask(app().openDatabaseFromLocalCache(QStringLiteral(" alice "), QStringLiteral("pw")));
    EXPECT_TRUE(app().readOnly);
    EXPECT_EQ(app().user, QStringLiteral("alice"));
    EXPECT_FALSE(app().passphrase);
    EXPECT_EQ(labels(*app().database.value()), QStringList{"Mail"});
    // Only the trimmed name has a local copy.
    EXPECT_FALSE(app().hasLocalDatabase(QStringLiteral(" alice")));
}

TEST_F(VaultOps, FailedUploadKeepsTheNewLocalCopyAndFailsWithTheServerText) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    addEntry(*app().database.value(), QStringLiteral("Mail"));
    server->respondWith(500);

    EXPECT_EQ(failureOf(app().saveDatabase()),
              QStringLiteral("Failed to put data on server:\nException: Server response code 500"));
    const QByteArray local = app().getLocalDatabase(QStringLiteral("alice"));
    EXPECT_EQ(labels(BrindlekeepApp::decryptDatabase(local, keyFor(QStringLiteral("pw")))), QStringList{"Mail"});
    EXPECT_TRUE(app().database.value());
}

TEST_F(VaultOps, WrongOldPassphraseChangesNothing) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    server->clearRequests();
    // A leading blank and the empty string are rejected as well, so the old passphrase is compared
    // exactly as given, without trimming.
    for (const QString& wrong : {QStringLiteral("nope"), QStringLiteral(" pw"), QString()}) {
        EXPECT_EQ(failureOf(app().changePassphrase(QStringLiteral("new"), wrong, QStringLiteral("bob"))),
                  QStringLiteral("Invalid old passphrase"));
    }
    EXPECT_EQ(app().passphrase, QStringLiteral("pw"));
    EXPECT_EQ(app().user, QStringLiteral("alice"));
    EXPECT_EQ(app().defaultUser(), QStringLiteral("alice"));
    // A rejected change sends no request at all.
    EXPECT_TRUE(server->requests().empty());

    app().closeDatabase();
    // With no database open there is no current passphrase, so every old passphrase is invalid.
    EXPECT_EQ(failureOf(app().changePassphrase(QStringLiteral("new"), QStringLiteral("pw"))),
              QStringLiteral("Invalid old passphrase"));
}

TEST_F(VaultOps, ChangeSendsTheOldCodeAsCurrentAndOnlyTheNewPassphraseOpensAfterwards) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("old")));
    addEntry(*app().database.value(), QStringLiteral("Mail"));
    runTask(app().saveDatabase());
    server->clearRequests();

    // The new passphrase is trimmed, and an empty new user name keeps the current user.
    EXPECT_TRUE(runTask(app().changePassphrase(QStringLiteral(" new "), QStringLiteral("old"), QString())));
    EXPECT_EQ(app().passphrase, QStringLiteral("new"));
    EXPECT_EQ(app().user, QStringLiteral("alice"));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The change is a single PUT that carries the old code as securityCode and the new one as
    // newSecurityCode.
    EXPECT_EQ(queryParameter(requests[0].query(), "securityCode"), keys::securityCode(keyFor(QStringLiteral("old"))));
    EXPECT_EQ(queryParameter(requests[0].query(), "newSecurityCode"),
              keys::securityCode(keyFor(QStringLiteral("new"))));

    app().closeDatabase();
    // After the change the server refuses the old code, so the fetch itself fails.
    EXPECT_TRUE(failureOf(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("old")))
                    .startsWith(QStringLiteral("Failed to get data from server:")));
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("new")));
    EXPECT_EQ(labels(*app().database.value()), QStringList{"Mail"});
}

TEST_F(VaultOps, ChangeWithANewUserNameWritesUnderTheNewNameAndKeepsTheOldCopy) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    addEntry(*app().database.value(), QStringLiteral("Mail"));
    runTask(app().saveDatabase());
    const QByteArray aliceCopy = app().getLocalDatabase(QStringLiteral("alice"));

    // The new user name is trimmed and the re-encrypted copy is written under it. The old user's
    // local copy stays byte for byte.
    EXPECT_TRUE(runTask(app().changePassphrase(QStringLiteral("pw2"), QStringLiteral("pw"), QStringLiteral(" bob "))));
    EXPECT_EQ(app().user, QStringLiteral("bob"));
    EXPECT_EQ(app().defaultUser(), QStringLiteral("bob"));
    EXPECT_EQ(app().getLocalDatabase(QStringLiteral("alice")), aliceCopy);
    EXPECT_EQ(labels(BrindlekeepApp::decryptDatabase(app().getLocalDatabase(QStringLiteral("bob")),
                                                     keyFor(QStringLiteral("pw2")))),
              QStringList{"Mail"});
}

// A change whose upload fails keeps the new passphrase in force; the server still knows the old
// code, so later saves present that one until an upload gets through.
TEST_F(VaultOps, AfterAFailedChangeTheNextSaveReachesTheServerUnderTheNewCode) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("old")));
    addEntry(*app().database.value(), QStringLiteral("Mail"));
    runTask(app().saveDatabase());

    server->respondWith(503);
    // The failed upload still re-encrypts the local copy under "new" and switches the passphrase,
    // so repeating the change with "old" is rejected.
    EXPECT_EQ(failureOf(app().changePassphrase(QStringLiteral("new"), QStringLiteral("old"))),
              QStringLiteral("Failed to put data on server:\nException: Server response code 503"));
    EXPECT_EQ(app().passphrase, QStringLiteral("new"));
    EXPECT_EQ(failureOf(app().changePassphrase(QStringLiteral("new"), QStringLiteral("old"))),
              QStringLiteral("Invalid old passphrase"));
    EXPECT_EQ(labels(BrindlekeepApp::decryptDatabase(app().getLocalDatabase(QStringLiteral("alice")),
                                                     keyFor(QStringLiteral("new")))),
              QStringList{"Mail"});

    // The server acts as a vault again. It still holds the code derived from "old", because the
    // failed upload never reached it.
    server->useVault();
    addEntry(*app().database.value(), QStringLiteral("Bank"));
    server->clearRequests();
    EXPECT_TRUE(runTask(app().saveDatabase()));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The first save that succeeds presents the old code as current and the new one as next, and
    // the server adopts the new one.
    EXPECT_EQ(queryParameter(requests[0].query(), "securityCode"), keys::securityCode(keyFor(QStringLiteral("old"))));
    EXPECT_EQ(server->storedSecurityCode(QStringLiteral("alice")), keys::securityCode(keyFor(QStringLiteral("new"))));

    // A later ordinary save is ordinary again.
    server->clearRequests();
    EXPECT_TRUE(runTask(app().saveDatabase()));
    // Once the server has adopted it, the new code is sent as current.
    EXPECT_EQ(queryParameter(server->requests().at(0).query(), "securityCode"),
              keys::securityCode(keyFor(QStringLiteral("new"))));

    app().closeDatabase();
    EXPECT_NE(failureOf(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("old"))),
              QStringLiteral("<no failure>"));
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("new")));
    // The copy that the new passphrase opens holds the entries from both before and after the
    // failed change.
    EXPECT_EQ(labels(*app().database.value()), (QStringList{"Mail", "Bank"}));
}

TEST_F(VaultOps, SaveCleansUpBeforePacking) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    BrindlekeepDatabase db = *app().database.value();
    addEntry(db, QStringLiteral("Keep"));
    VersionedEntry blank = db.addEntry();
    // The save removes this whitespace-only entry and the entry deleted 31 days back, leaving one
    // entry both in the upload and in memory.
    blank.addNewVersion(Entry(QStringLiteral(" "), QString(), QStringLiteral("\t")));
    VersionedEntry old = addEntry(db, QStringLiteral("Old"));
    old.setDeletedTime(LocalTime::now().addDays(-31));

    runTask(app().saveDatabase());
    const auto stored =
        BrindlekeepApp::decryptDatabase(*server->storedDatabase(QStringLiteral("alice")), keyFor(QStringLiteral("pw")));
    EXPECT_EQ(stored.allEntries().size(), 1);
    EXPECT_EQ(db.allEntries().size(), 1);
}

TEST_F(VaultOps, CloseEmptiesTheNotifierOnceAndKeepsTheReadOnlyFlag) {
    int changes = 0;
    QObject::connect(&app().database, &DatabaseNotifier::changed, [&changes] { ++changes; });
    app().closeDatabase();
    // Closing when nothing is open emits nothing.
    EXPECT_EQ(changes, 0);
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    EXPECT_EQ(changes, 1);
    // Setting the same value again emits no change.
    app().database.setValue(app().database.value());
    EXPECT_EQ(changes, 1);
    app().closeDatabase();
    EXPECT_EQ(changes, 2);
    // Closing leaves readOnly as it was.
    EXPECT_FALSE(app().readOnly);
}

// A save whose dialog was dismissed runs on; a later save must not overtake it, or the older
// snapshot would land on the server last.
TEST_F(VaultOps, SavesRunOneAtATimeSoTheNewestSnapshotLandsLast) {
    runTask(app().openDatabaseFromServer(QStringLiteral("alice"), QStringLiteral("pw")));
    std::atomic<int> puts{0};
    auto stored = std::make_shared<QByteArray>();
    auto storedMutex = std::make_shared<std::mutex>();
    // The handler is written for another thread: the PUT counter is atomic and the last body is
    // kept under a mutex, both shared with the test body.
    server->setHandler([&puts, stored, storedMutex](const bktest::RecordedRequest& request) {
        if (request.method == "PUT") {
            // Only the first PUT is held back for 400 ms. That gives the second save room to
            // overtake it if saves were not serialised.
            if (puts.fetch_add(1) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the first upload is slow
            std::lock_guard lock(*storedMutex);
            *stored = request.body;
            return bktest::TestResponse{204, {}};
        }
        return bktest::TestResponse{200, {}};
    });

    addEntry(*app().database.value(), QStringLiteral("First"));
    auto firstSave = app().saveDatabase();
    // The first snapshot is on its way before the document changes again.
    ASSERT_TRUE(bktest::waitUntil([&puts] { return puts.load() >= 1; }));
    addEntry(*app().database.value(), QStringLiteral("Second"));
    // The second save runs to completion before the first task is even awaited.
    EXPECT_TRUE(runTask(app().saveDatabase()));
    EXPECT_TRUE(runTask(std::move(firstSave)));

    std::lock_guard lock(*storedMutex);
    // The last body the server kept has to be the second snapshot, which holds both entries.
    EXPECT_EQ(labels(BrindlekeepApp::decryptDatabase(*stored, keyFor(QStringLiteral("pw")))),
              (QStringList{"First", "Second"}));
}
