/*
 * Keeps the process-wide state in a lazily created single instance: the local store, the open
 * document, the user name and the passphrase. The vault operations run on that state. init must
 * run first; it starts the store, without which the storage methods throw or return nothing, and
 * warms the worker pool. Opening from the server keeps the trimmed passphrase and derives the key
 * in two stages, with the second cached under the first. It then fetches with a security code
 * derived from the key and decrypts. Saving serialises on the calling thread, seals on a worker,
 * keeps a local copy and uploads, with one save at a time through OperationGate.
 */
#include "app/core/brindlekeep_app.h"

#include "app/core/cipher.h"
#include "app/core/console.h"
#include "app/core/container.h"
#include "app/core/keys.h"
#include "app/core/local_store.h"
#include "app/core/random_source.h"
#include "app/core/server_client.h"
#include "app/core/worker_pool.h"
#include "core/backend/brindlekeep.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

// A user's local copy is stored under the user name plus this suffix, so user1 maps to
// user1_database.
constexpr auto kLocalDatabaseSuffix = "_database";
constexpr auto kDefaultUserKey = "user";

// A function-local static creates the instance on first use, and the unique_ptr lets tests destroy
// and recreate it.
std::unique_ptr<BrindlekeepApp>& instanceSlot() {
    static std::unique_ptr<BrindlekeepApp> slot;
    return slot;
}

// Null means the built-in second-stage parameters. A set pointer is only borrowed, so its
// parameters must outlive the override. It is atomic because workers read it while deriving.
std::atomic<const keys::ScryptParams*>& secondStageOverride() {
    static std::atomic<const keys::ScryptParams*> params{nullptr};
    return params;
}

QString elapsedMs(const QElapsedTimer& clock) {
    return QString::number(clock.elapsed()) + QStringLiteral("ms");
}

// What the worker needs to pack and encrypt a snapshot: the serialised document and its own key copy.
struct SealJob {
    QByteArray json;
    SecureBytes key;
};

// The job is taken by value, so the function owns its parameter. The serialised text and the
// packed plaintext are each zeroed as soon as they have been consumed, leaving only the
// ciphertext.
QByteArray sealSnapshot(SealJob job) {
    QByteArray packed = container::packDocument(job.json);
    sodium_memzero(job.json.data(), static_cast<size_t>(job.json.size()));
    QByteArray sealed = cipher::encrypt(packed, job.key);
    sodium_memzero(packed.data(), static_cast<size_t>(packed.size()));
    return sealed;
}

// These are plain functions with a by-value argument that workers::run can hand to the pool; the
// second stage reads the possibly overridden parameters at run time, on the worker.
SecureBytes deriveFirst(SecureBytes bytes) {
    return BrindlekeepApp::_deriveScryptKey(bytes, keys::firstStageParams());
}
SecureBytes deriveSecond(SecureBytes bytes) {
    return BrindlekeepApp::_deriveScryptKey(bytes, BrindlekeepApp::SECOND_STAGE_KEY_PARAMS());
}

// Blocks a worker until every worker of the pool has started, so that warming up really starts them all.
int holdUntilAllStarted(std::pair<std::shared_ptr<QSemaphore>, int> gate) {
    // Each worker adds one permit, then waits up to 5000 ms for as many permits as there are
    // workers, and gives them back for the next worker. With 3 workers the count reaches 3 only
    // after all three have arrived, and until then each one keeps its thread busy, so the pool
    // must start a new thread for every task.
    gate.first->release(1);
    gate.first->tryAcquire(gate.second, 5000);
    gate.first->release(gate.second);
    return 0;
}

} // namespace

void DatabaseNotifier::setValue(std::optional<BrindlekeepDatabase> database) {
    // Signals only on a real change: nullopt to nullopt, or a document replaced by one that
    // compares equal, emits nothing; opening, closing or a differing document emits changed.
    const bool same = (m_value.has_value() == database.has_value()) && (!m_value || *m_value == *database);
    m_value = std::move(database);
    if (!same)
        emit changed();
}

QCoro::Task<void> OperationGate::enter() {
    // This is a loop because one released signal wakes every waiter; the first to resume takes the
    // gate and the rest find it busy and wait again. Each enter must be paired with exactly one
    // leave.
    while (m_busy)
        co_await qCoro(this, &OperationGate::released);
    m_busy = true;
}

void OperationGate::leave() {
    m_busy = false;
    emit released();
}

BrindlekeepApp& BrindlekeepApp::instance() {
    auto& slot = instanceSlot();
    if (!slot)
        slot.reset(new BrindlekeepApp());
    return *slot;
}

BrindlekeepApp::BrindlekeepApp() = default;

// Writes still queued in the store are flushed before the store is destroyed, and then the held
// passphrase is overwritten.
BrindlekeepApp::~BrindlekeepApp() {
    if (m_store)
        m_store->flushPendingWrites();
    clearPassphrase();
}

// This runs the destructor, so writes are flushed and the passphrase is wiped. Any reference from
// an earlier instance call dangles afterwards, and the next call builds a fresh instance.
void BrindlekeepApp::resetInstanceForTesting() {
    auto& slot = instanceSlot();
    slot.reset();
}

void BrindlekeepApp::clearPassphrase() {
    if (passphrase)
        wipeString(*passphrase);
    passphrase.reset();
}

// ---- Start-up and the local store -------------------------------------------------------------

QCoro::Task<void> BrindlekeepApp::init(InitOptions options) {
    // An empty directory in the options selects the store's default location.
    const QString directory =
        options.storeDirectory.isEmpty() ? LocalStore::defaultDirectory() : options.storeDirectory;
    auto store = std::make_unique<LocalStore>(directory);
    // The store is kept only once it has started, so after a failed start storage stays null and
    // the storage methods throw or return nothing.
    if (!store->start())
        throw Exception(QStringLiteral("Local storage init failed"));
    m_store = std::move(store);
    storage = m_store.get();

    QThreadPool* pool = workerPool();
    // A count of zero or less means one worker per ideal thread, never fewer than two: an ideal
    // count of 1 gives 2, and 8 gives 8.
    const int workers = options.workerCount > 0 ? options.workerCount : std::max(2, QThread::idealThreadCount());
    pool->setMaxThreadCount(workers);
    pool->setExpiryTimeout(-1); // started now, kept for the life of the process
    auto gate = std::make_pair(std::make_shared<QSemaphore>(0), workers);
    std::vector<QCoro::Task<int>> warmups;
    for (int i = 0; i < workers; ++i)
        warmups.push_back(workers::run(pool, &holdUntilAllStarted, gate));
    // Awaiting every warm-up makes init finish only once each worker thread has started.
    for (auto& warmup : warmups)
        co_await std::move(warmup);
    consoleLine(QStringLiteral("Worker pool started with %1 workers").arg(workers));
}

QString BrindlekeepApp::defaultUser() const {
    if (!storage)
        return QString();
    // A missing entry reads as an empty name.
    return storage->read(QString::fromLatin1(kDefaultUserKey)).value_or(QString());
}

void BrindlekeepApp::setDefaultUser(const QString& name) {
    if (storage)
        storage->write(QString::fromLatin1(kDefaultUserKey), name);
}

QByteArray BrindlekeepApp::getLocalDatabase(const QString& userName) const {
    if (!storage)
        throw Exception(QStringLiteral("Local storage is not initialised"));
    // The name is trimmed for the lookup, and the entry is decoded strictly, so any character
    // outside base64 throws instead of yielding a damaged container.
    const auto value = storage->read(userName.trimmed() + QLatin1String(kLocalDatabaseSuffix));
    if (!value)
        throw Exception(QStringLiteral("No local copy of the database for user \"%1\"").arg(userName.trimmed()));
    auto decoded = QByteArray::fromBase64Encoding(value->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Exception(QStringLiteral("The local copy of the database is not valid base64"));
    return *decoded;
}

void BrindlekeepApp::setLocalDatabase(const QString& userName, const QByteArray& data) {
    if (!storage)
        throw Exception(QStringLiteral("Local storage is not initialised"));
    // The store holds text, so the container is kept as base64.
    storage->write(userName + QLatin1String(kLocalDatabaseSuffix), QString::fromLatin1(data.toBase64()));
}

bool BrindlekeepApp::hasLocalDatabase(const QString& userName) const {
    // Returns false when there is no store as well as when there is no entry.
    return storage && storage->hasData(userName + QLatin1String(kLocalDatabaseSuffix));
}

void BrindlekeepApp::closeDatabase() {
    // Emits changed only if a document was open. It also forgets any security code still owed to
    // the server.
    database.setValue(std::nullopt);
    user.reset();
    clearPassphrase();
    m_pendingServerSecurityCode.reset();
}

QCoro::Task<void> BrindlekeepApp::waitForPendingWrites() {
    if (m_store)
        co_await m_store->waitForPendingWrites();
}

void BrindlekeepApp::flushPendingWrites() {
    if (m_store)
        m_store->flushPendingWrites();
}

// ---- Keys --------------------------------------------------------------------------------------

const QByteArray& BrindlekeepApp::SALT() {
    return keys::salt();
}
const keys::ScryptParams& BrindlekeepApp::FIRST_STAGE_KEY_PARAMS() {
    return keys::firstStageParams();
}
const keys::ScryptParams& BrindlekeepApp::SECOND_STAGE_KEY_PARAMS() {
    // The override is loaded on every call, so setting or clearing it takes effect at the next
    // derivation.
    if (const keys::ScryptParams* overridden = secondStageOverride().load())
        return *overridden;
    return keys::secondStageParams();
}

void BrindlekeepApp::setSecondStageParamsForTesting(const keys::ScryptParams* params) {
    secondStageOverride().store(params);
}

SecureBytes BrindlekeepApp::stringToBytes(const QString& text) {
    return keys::stringToBytes(text);
}

// Public and static, so the worker functions above can call it without an instance.
SecureBytes BrindlekeepApp::_deriveScryptKey(const SecureBytes& input, const keys::ScryptParams& params) {
    return keys::deriveScryptKey(input, params);
}

QCoro::Task<SecureBytes> BrindlekeepApp::deriveFirstStageKey(SecureBytes passphraseBytes) {
    co_return co_await workers::run(workerPool(), &deriveFirst, std::move(passphraseBytes));
}

QCoro::Task<SecureBytes> BrindlekeepApp::deriveSecondStageKey(SecureBytes passphraseBytes) {
    co_return co_await workers::run(workerPool(), &deriveSecond, std::move(passphraseBytes));
}

// The slow second stage runs once per passphrase: the first-stage key names a cache entry. On a
// miss the second-stage key is derived, sealed under the first-stage key and stored; on a hit it
// is only decrypted. The parameter is this call's own string and is wiped after conversion.
QCoro::Task<SecureBytes> BrindlekeepApp::getDbEncryptionKey(QString passphraseText) {
    if (!storage)
        throw Exception(QStringLiteral("Local storage is not initialised"));
    const SecureBytes bytes = stringToBytes(passphraseText);
    wipeString(passphraseText);

    QElapsedTimer clock;
    clock.start();
    const SecureBytes firstStageKey = co_await deriveFirstStageKey(bytes);
    consoleLine(QStringLiteral("First stage key derived in ") + elapsedMs(clock));
    clock.restart();

    const QString cacheName = keys::keyCacheName(firstStageKey);
    const std::optional<QString> cached = storage->read(cacheName);
    if (!cached) {
        clock.restart();
        SecureBytes secondStageKey = co_await deriveSecondStageKey(bytes);
        consoleLine(QStringLiteral("Second stage key derived in ") + elapsedMs(clock));
        // Because it is sealed under the first-stage key, the cached key opens only with the same
        // passphrase.
        const QByteArray sealed = cipher::encrypt(secondStageKey.data(), secondStageKey.size(), firstStageKey);
        storage->write(cacheName, QString::fromLatin1(sealed.toBase64()));
        co_return secondStageKey;
    }

    auto decoded = QByteArray::fromBase64Encoding(cached->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Exception(QStringLiteral("Invalid base64 in key cache entry"));
    SecureBytes secondStageKey = cipher::decrypt(*decoded, firstStageKey);
    consoleLine(QStringLiteral("Second stage key decrypted in ") + elapsedMs(clock));
    co_return secondStageKey;
}

QCoro::Task<SecureBytes> BrindlekeepApp::_getDbEncryptionKey() {
    // Only opening from the server and changing the passphrase set the held passphrase, so after a
    // local-cache open this throws and saving is refused.
    if (!passphrase)
        throw Exception(QStringLiteral("No passphrase is held: open the vault from the server first"));
    co_return co_await getDbEncryptionKey(*passphrase);
}

// The code depends only on the key, so a new passphrase yields a new code.
QString BrindlekeepApp::_deriveSecurityCode(const SecureBytes& key) const {
    return keys::securityCode(key);
}

// ---- Container ---------------------------------------------------------------------------------

QByteArray BrindlekeepApp::encrypt(const QByteArray& data, const SecureBytes& key) {
    return cipher::encrypt(data, key);
}

QByteArray BrindlekeepApp::encrypt(const SecureBytes& data, const SecureBytes& key) {
    return cipher::encrypt(data.data(), data.size(), key);
}

SecureBytes BrindlekeepApp::decrypt(const QByteArray& container, const SecureBytes& key) {
    return cipher::decrypt(container, key);
}

QByteArray BrindlekeepApp::generateIV(int length) {
    return rnd::generateIV(length);
}

QByteArray BrindlekeepApp::encryptDatabase(const BrindlekeepDatabase& database, const SecureBytes& key) {
    // Seals the same way as a save, but on the calling thread.
    return sealSnapshot(SealJob{database.toJson(), key});
}

BrindlekeepDatabase BrindlekeepApp::decryptDatabase(const QByteArray& container, const SecureBytes& key) {
    const SecureBytes plain = cipher::decrypt(container, key);
    QByteArray json = container::unpackDocument(
        QByteArrayView(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size())));
    // The guard zeroes the decoded text on every exit, including when parsing throws.
    auto wipe = qScopeGuard([&json] { sodium_memzero(json.data(), static_cast<size_t>(json.size())); });
    return BrindlekeepDatabase::parse(json);
}

QString BrindlekeepApp::generatePassphrase() {
    return rnd::generatePassphrase();
}

// ---- Server exchange ---------------------------------------------------------------------------

QCoro::Task<QByteArray> BrindlekeepApp::getDatabaseFromServer(QString userName, QString securityCode) {
    co_return co_await serverclient::getDatabaseFromServer(std::move(userName), std::move(securityCode));
}

QCoro::Task<bool> BrindlekeepApp::putDatabaseToServer(QString userName, QString securityCode, QString newSecurityCode,
                                                      QByteArray data) {
    co_return co_await serverclient::putDatabaseToServer(std::move(userName), std::move(securityCode),
                                                         std::move(newSecurityCode), std::move(data));
}

// ---- Vault operations --------------------------------------------------------------------------

QCoro::Task<void> BrindlekeepApp::openDatabaseFromLocalCache(QString userName, QString passphraseText) {
    // The local copy is read before the key is derived, so a missing or invalid copy fails without
    // the cost of derivation.
    const QByteArray local = getLocalDatabase(userName);
    const SecureBytes key = co_await getDbEncryptionKey(std::move(passphraseText));
    // A vault opened from the local cache is marked read-only, and its passphrase is not kept.
    readOnly = true;
    BrindlekeepDatabase opened = decryptDatabase(local, key);
    user = userName.trimmed();
    database.setValue(std::move(opened));
}

QCoro::Task<void> BrindlekeepApp::openDatabaseFromServer(QString userName, QString passphraseText) {
    clearPassphrase();
    // The trimmed passphrase is what the key is derived from and what later saves use; this call's
    // copy of the text is wiped.
    passphrase = passphraseText.trimmed();
    wipeString(passphraseText);
    user = userName.trimmed();
    m_pendingServerSecurityCode.reset();
    // The name is stored as the default user before the fetch, so it is kept even if opening
    // fails.
    setDefaultUser(*user);
    const QString name = *user;

    QElapsedTimer clock;
    clock.start();
    // Key derivation errors pass through unchanged; only failures of the code and the fetch are
    // wrapped with their own message.
    const SecureBytes key = co_await getDbEncryptionKey(*passphrase);

    QByteArray fetched;
    try {
        const QString code = _deriveSecurityCode(key);
        fetched = co_await getDatabaseFromServer(name, code);
    } catch (const std::exception& e) {
        const QString text = failureText(e);
        consoleLine(text);
        throw PlainFailure(QStringLiteral("Failed to get data from server:\n") + text);
    }
    consoleLine(QStringLiteral("Getting data from server took ") + elapsedMs(clock));

    std::optional<BrindlekeepDatabase> opened;
    // An empty reply means the server holds no vault yet, so a new empty document is opened.
    if (fetched.isEmpty()) {
        consoleLine(QStringLiteral("Database on server was empty. Creating new database"));
        opened.emplace();
    } else {
        // The legacy format is tried first. A vault read that way is not written to the local
        // cache, while one read in the container format is stored locally exactly as fetched.
        consoleLine(QStringLiteral("Trying to decrypt old format"));
        try {
            QString text = Brindlekeep::decrypt(fetched, key);
            QByteArray json = text.toUtf8();
            wipeString(text);
            auto wipe = qScopeGuard([&json] { sodium_memzero(json.data(), static_cast<size_t>(json.size())); });
            opened.emplace(BrindlekeepDatabase::parse(json));
        } catch (const std::exception& legacyFailure) {
            consoleLine(QStringLiteral("Old format decryption failed: ") + failureText(legacyFailure));
            try {
                opened.emplace(decryptDatabase(fetched, key));
                setLocalDatabase(name, fetched);
            } catch (const std::exception& e) {
                const QString text = failureText(e);
                consoleLine(text);
                // On failure any open document is dropped before the error is raised.
                database.setValue(std::nullopt);
                throw PlainFailure(QStringLiteral("Decryption failed:\n") + text);
            }
        }
    }
    // The vault becomes writable only once a document has been opened from the server.
    readOnly = false;
    database.setValue(std::move(*opened));
}

QCoro::Task<bool> BrindlekeepApp::saveDatabase(std::optional<QString> oldSecurityCode) {
    // The gate lets one save run at a time, and the guard releases it on every exit, including
    // throws.
    co_await m_saveGate.enter();
    const auto leaveGate = qScopeGuard([this] { m_saveGate.leave(); });
    if (!database.value())
        throw Exception(QStringLiteral("No database is open"));
    if (!user)
        throw Exception(QStringLiteral("No user name is held"));
    // The clean-up runs on a copy, so saving leaves the open document unchanged.
    BrindlekeepDatabase open = *database.value();
    open.cleanUp();

    // The key is derived again from the held passphrase on each save; after the first time it
    // comes from the cache.
    const SecureBytes key = co_await _getDbEncryptionKey();
    const QString code = _deriveSecurityCode(key);
    // The document is only touched here, on the interface thread; packing and encryption of the
    // serialised snapshot run on a worker so that the progress indicator keeps turning.
    const QByteArray sealed = co_await workers::run(workerPool(), &sealSnapshot, SealJob{open.toJson(), key});
    const QString name = *user;
    // The local copy is written before the upload, so it survives a failed upload.
    setLocalDatabase(name, sealed);

    // After a passphrase change whose upload failed, the server still knows the code it had
    // before; keep presenting that one until an upload succeeds, or the vault could never sync again.
    const QString serverCode = m_pendingServerSecurityCode.value_or(oldSecurityCode.value_or(code));
    // With nothing pending and no old code, the new code is presented. After a passphrase change
    // the old code is presented, and if that upload fails it stays pending for every later save
    // until one succeeds.
    try {
        co_await putDatabaseToServer(name, serverCode, code, sealed);
    } catch (...) {
        // A failed ordinary save, where both codes match, leaves nothing pending.
        if (serverCode != code)
            m_pendingServerSecurityCode = serverCode;
        throw;
    }
    m_pendingServerSecurityCode.reset();
    co_return true;
}

QCoro::Task<bool> BrindlekeepApp::changePassphrase(QString newPassphrase, QString oldPassphrase,
                                                   std::optional<QString> newUserName) {
    // Checked against the held passphrase before anything changes; a mismatch, or no held
    // passphrase, leaves all state untouched.
    if (!passphrase || oldPassphrase != *passphrase)
        throw PlainFailure(QStringLiteral("Invalid old passphrase"));
    wipeString(oldPassphrase);
    // The old key and its code are derived while the old passphrase is still held, and the save
    // presents that code with the new one.
    const SecureBytes oldKey = co_await _getDbEncryptionKey();
    const QString oldCode = _deriveSecurityCode(oldKey);

    clearPassphrase();
    passphrase = newPassphrase.trimmed();
    wipeString(newPassphrase);
    // An absent or empty new name keeps the current user.
    if (newUserName && !newUserName->isEmpty())
        user = newUserName->trimmed();
    setDefaultUser(user.value_or(QString()));
    co_return co_await saveDatabase(oldCode);
}

// ---- Worker pool -------------------------------------------------------------------------------

QThreadPool* BrindlekeepApp::workerPool() {
    // Never destroyed: workers may still be finishing a derivation while the process exits.
    static QThreadPool* pool = new QThreadPool();
    return pool;
}
