#pragma once
// BrindlekeepApp: the single application object. It keeps the members that the screens, the CLI
// and the tests use, but it is a facade: the work lives in small units (keys, cipher, container,
// local_store, server_client, settings) that are tested on their own.
#include "core/error.h"
#include "core/model/brindlekeep_database.h"
#include "core/secure_bytes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class LocalStore;
class QThreadPool;
namespace keys {
struct ScryptParams;
}

// The observable slot that holds the open database or nothing. Setting a value that is not the
// current one (by identity of the document) tells every listener; setting the same one tells nobody.
class DatabaseNotifier : public QObject {
    Q_OBJECT
public:
    const std::optional<BrindlekeepDatabase>& value() const { return m_value; }
    void setValue(std::optional<BrindlekeepDatabase> database);

signals:
    void changed();

private:
    std::optional<BrindlekeepDatabase> m_value;
};

// Lets one save run at a time. A save whose progress dialog was dismissed runs on; the next save
// waits for it, so an older snapshot can never reach the server after a newer one.
class OperationGate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> enter();
    void leave();
    bool busy() const { return m_busy; }

signals:
    void released();

private:
    bool m_busy = false;
};

struct InitOptions {
    // Where the store file lives; empty means the user's Documents folder.
    QString storeDirectory;
    // Workers of the pool; 0 means one per core. The CLI asks for one: it derives one key at a time.
    int workerCount = 0;
};

class BrindlekeepApp {
public:
    static BrindlekeepApp& instance();

    BrindlekeepApp(const BrindlekeepApp&) = delete;
    BrindlekeepApp& operator=(const BrindlekeepApp&) = delete;
    ~BrindlekeepApp();

    // ---- State of the open vault -------------------------------------------------------------
    // The passphrase of a vault opened from the server, trimmed. Wiped when cleared.
    std::optional<QString> passphrase;
    std::optional<QString> user;
    bool readOnly = true;
    LocalStore* storage = nullptr;
    DatabaseNotifier database;

    // ---- Start-up and the local store ------------------------------------------------------
    QCoro::Task<void> init(InitOptions options = {});
    QString defaultUser() const;
    void setDefaultUser(const QString& name);
    QByteArray getLocalDatabase(const QString& userName) const;
    void setLocalDatabase(const QString& userName, const QByteArray& data);
    bool hasLocalDatabase(const QString& userName) const;
    void closeDatabase();
    // Waits until the local store has written every change to its file. Call before exiting.
    QCoro::Task<void> waitForPendingWrites();
    void flushPendingWrites();

    // ---- Keys ----------------------------------------------------------------------------------
    static const QByteArray& SALT();
    static const keys::ScryptParams& FIRST_STAGE_KEY_PARAMS();
    static const keys::ScryptParams& SECOND_STAGE_KEY_PARAMS();
    static SecureBytes stringToBytes(const QString& text);
    static QCoro::Task<SecureBytes> deriveFirstStageKey(SecureBytes passphraseBytes);
    static QCoro::Task<SecureBytes> deriveSecondStageKey(SecureBytes passphraseBytes);
    static SecureBytes _deriveScryptKey(const SecureBytes& input, const keys::ScryptParams& params);
    QCoro::Task<SecureBytes> getDbEncryptionKey(QString passphraseText);
    QCoro::Task<SecureBytes> _getDbEncryptionKey();
    QString _deriveSecurityCode(const SecureBytes& key) const;

    // ---- Container -----------------------------------------------------------------------------
    static QByteArray encrypt(const QByteArray& data, const SecureBytes& key);
    static QByteArray encrypt(const SecureBytes& data, const SecureBytes& key);
    static SecureBytes decrypt(const QByteArray& container, const SecureBytes& key);
    static QByteArray generateIV(int length);
    static QByteArray encryptDatabase(const BrindlekeepDatabase& database, const SecureBytes& key);
    static BrindlekeepDatabase decryptDatabase(const QByteArray& container, const SecureBytes& key);
    static QString generatePassphrase();

    // ---- Server exchange -----------------------------------------------------------------------
    static QCoro::Task<QByteArray> getDatabaseFromServer(QString userName, QString securityCode);
    static QCoro::Task<bool> putDatabaseToServer(QString userName, QString securityCode, QString newSecurityCode,
                                                 QByteArray data);

    // ---- Vault operations ----------------------------------------------------------------------
    QCoro::Task<void> openDatabaseFromLocalCache(QString userName, QString passphraseText);
    QCoro::Task<void> openDatabaseFromServer(QString userName, QString passphraseText);
    QCoro::Task<bool> saveDatabase(std::optional<QString> oldSecurityCode = std::nullopt);
    QCoro::Task<bool> changePassphrase(QString newPassphrase, QString oldPassphrase,
                                       std::optional<QString> newUserName = std::nullopt);

    // ---- Worker pool ---------------------------------------------------------------------------
    static QThreadPool* workerPool();

    // ---- Test seams ----------------------------------------------------------------------------
    // Replaces the costly stage's parameters (a fast derivation for tests); nullptr restores them.
    static void setSecondStageParamsForTesting(const keys::ScryptParams* params);
    // Drops the instance and its state, so a test starts from a freshly constructed object.
    static void resetInstanceForTesting();
    // The security code that the server still knows after a passphrase change whose upload failed.
    const std::optional<QString>& pendingServerSecurityCode() const { return m_pendingServerSecurityCode; }

private:
    BrindlekeepApp();
    void clearPassphrase();

    std::unique_ptr<LocalStore> m_store;
    std::optional<QString> m_pendingServerSecurityCode;
    OperationGate m_saveGate;
};
