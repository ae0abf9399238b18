/*
 * Stores accounts and their container versions in one SQLite file, served by a pool of
 * connections. The constructor creates the file readable by its owner only, checks and applies the
 * schema, then parks its first connection in the pool. Each public method borrows a connection
 * through a Lease and runs the Statements prepared on it. store and restore also hold writeMutex_
 * and a Transaction, so an account row and its container rows change together or not at all.
 */
#include "sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bkserver {

namespace {

constexpr int kSchemaVersion = 1;
// How long a connection keeps retrying while another connection or process holds the lock, before
// SQLite gives up with SQLITE_BUSY: 10 seconds.
constexpr int kBusyTimeoutMs = 10000;

// IF NOT EXISTS lets this run against an existing file on every start. Deleting an account removes
// its containers through the cascade, which needs foreign_keys switched on for each connection.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS bk_accounts (
    name TEXT PRIMARY KEY NOT NULL,
    code_digest BLOB NOT NULL,
    current_version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS bk_containers (
    account TEXT NOT NULL REFERENCES bk_accounts(name) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    stored_at INTEGER NOT NULL,
    body BLOB NOT NULL,
    PRIMARY KEY (account, version)
);
)sql";

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw StoreUnavailable("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StoreUnavailable("SQLite: " + text);
    }
}

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql)
        : db_(db) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // Binds the values in order and leaves the statement ready for step().
    template <typename... Values>
    Statement& bind(const Values&... values) {
        // Reset and clear first, so a statement left mid-result or holding old values from its
        // last use starts clean. bindOne then numbers the values 1, 2, 3 to match ?1, ?2, ?3.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        int index = 0;
        (bindOne(++index, values), ...);
        return *this;
    }

    // True leaves the statement on a row that the caller reads and then ends with done(). At the
    // end of the rows the statement resets itself, and on an error it resets before throwing, so
    // it can be reused either way.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE) {
            sqlite3_reset(stmt_);
            return false;
        }
        sqlite3_reset(stmt_);
        fail(db_, "step");
    }

    void done() { sqlite3_reset(stmt_); }

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string blob(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }
    std::optional<Digest> digest(int column) const {
        Digest out{};
        // NULL, or a blob of any other length, is reported as nullopt instead of being copied.
        if (sqlite3_column_bytes(stmt_, column) != static_cast<int>(out.size()))
            return std::nullopt;
        std::memcpy(out.data(), sqlite3_column_blob(stmt_, column), out.size());
        return out;
    }

private:
    // A std::string binds as TEXT, for user names; containers go through the string_view overload
    // as BLOB. SQLITE_STATIC means SQLite does not copy, so each value must outlive the step that
    // uses it.
    void bindOne(int index, const std::string& text) {
        check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
    }
    void bindOne(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
    void bindOne(int index, const Digest& digest) {
        check(sqlite3_bind_blob(stmt_, index, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC));
    }
    void bindOne(int index, std::string_view bytes) {
        // A zero-length blob must still be a blob, not NULL, or the NOT NULL column refuses it.
        static const char empty = 0;
        check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC));
    }
    void check(int rc) {
        if (rc != SQLITE_OK)
            fail(db_, "bind");
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

struct SqliteStore::Connection {
    explicit Connection(sqlite3* handle)
        : db(handle) {}
    ~Connection() {
        // Statements go before the handle they belong to.
        fetch.reset();
        account.reset();
        insertAccount.reset();
        updateAccount.reset();
        insertContainer.reset();
        prune.reset();
        history.reset();
        body.reset();
        setCurrent.reset();
        sqlite3_close_v2(db);
    }

    // Runs only once the schema exists, since preparing a statement against a missing table fails.
    void prepare() {
        fetch = std::make_unique<Statement>(db, "SELECT a.code_digest, c.body FROM bk_accounts a JOIN bk_containers c "
                                                "ON c.account = a.name AND c.version = a.current_version "
                                                "WHERE a.name = ?1");
        account =
            std::make_unique<Statement>(db, "SELECT code_digest, current_version FROM bk_accounts WHERE name = ?1");
        insertAccount = std::make_unique<Statement>(
            db, "INSERT INTO bk_accounts (name, code_digest, current_version) VALUES (?1, ?2, ?3)");
        updateAccount = std::make_unique<Statement>(
            db, "UPDATE bk_accounts SET code_digest = ?2, current_version = ?3 WHERE name = ?1");
        insertContainer = std::make_unique<Statement>(
            db, "INSERT INTO bk_containers (account, version, stored_at, body) VALUES (?1, ?2, ?3, ?4)");
        // Called with newVersion - keepVersions: with 20 kept and a new version 25, it deletes
        // versions up to 5 and leaves 6 to 25.
        prune = std::make_unique<Statement>(db, "DELETE FROM bk_containers WHERE account = ?1 AND version <= ?2");
        history = std::make_unique<Statement>(
            db, "SELECT version, stored_at, length(body) FROM bk_containers WHERE account = ?1 ORDER BY version");
        body = std::make_unique<Statement>(db, "SELECT body FROM bk_containers WHERE account = ?1 AND version = ?2");
        setCurrent = std::make_unique<Statement>(db, "UPDATE bk_accounts SET current_version = ?2 WHERE name = ?1");
    }

    sqlite3* db;
    std::unique_ptr<Statement> fetch, account, insertAccount, updateAccount, insertContainer, prune, history, body,
        setCurrent;
};

// Returns its connection to the pool however the work ends.
class SqliteStore::Lease {
public:
    explicit Lease(SqliteStore& store)
        : store_(store)
        , connection_(store.acquire()) {}
    ~Lease() { store_.release(std::move(connection_)); }
    Connection* operator->() const { return connection_.get(); }

private:
    SqliteStore& store_;
    std::unique_ptr<Connection> connection_;
};

namespace {

// Rolls back unless committed, so an exception or a refusal leaves the file as it was.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, so the read of the account row and the writes
    // that follow cannot interleave with another writer's.
    Transaction(sqlite3* db)
        : db_(db) {
        exec(db_, "BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!committed_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        committed_ = true;
    }

private:
    sqlite3* db_;
    bool committed_ = false;
};

} // namespace

SqliteStore::SqliteStore(std::string path, int keepVersions)
    : path_(std::move(path))
    , keepVersions_(keepVersions) {
    // The file holds every user's container and code digest: readable by its owner only. SQLite
    // gives its -wal and -shm files the same mode.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreUnavailable("cannot open " + path_ + ": " + std::strerror(errno));
    ::close(fd);

    auto first = openConnection();
    int userVersion = 0;
    {
        Statement version(first->db, "PRAGMA user_version");
        if (version.step())
            userVersion = static_cast<int>(version.integer(0));
        version.done();
    }
    if (userVersion > kSchemaVersion)
        throw StoreUnavailable(path_ + " was written by a newer brindlekeep-server (schema " +
                               std::to_string(userVersion) + ")");
    {
        // The tables and the version number are written in one transaction, so a crash cannot
        // leave one without the other.
        Transaction tx(first->db);
        exec(first->db, kSchema);
        exec(first->db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        tx.commit();
    }
    first->prepare();
    release(std::move(first));
}

SqliteStore::~SqliteStore() = default;

std::unique_ptr<SqliteStore::Connection> SqliteStore::openConnection() const {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's locking inside each connection; the pool hands each connection to one
    // thread at a time.
    const int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before rc is checked because SQLite usually returns a handle even when opening
    // fails. The Connection then closes it as the throw unwinds, after fail has read its message.
    auto connection = std::make_unique<Connection>(db);
    if (rc != SQLITE_OK)
        fail(db, "open " + path_);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    {
        Statement wal(db, "PRAGMA journal_mode = WAL");
        if (!wal.step() || sqlite3_stricmp(wal.blob(0).c_str(), "wal") != 0)
            throw StoreUnavailable("SQLite: " + path_ + " cannot use write-ahead logging");
        wal.done();
    }
    exec(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
    return connection;
}

// The pool has no upper bound: when no connection is idle, a new one is opened and prepared
// outside the pool lock.
std::unique_ptr<SqliteStore::Connection> SqliteStore::acquire() {
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    auto connection = openConnection();
    connection->prepare();
    return connection;
}

void SqliteStore::release(std::unique_ptr<Connection> connection) {
    if (!connection)
        return;
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(connection));
}

std::optional<StoredAccount> SqliteStore::fetch(const std::string& user) {
    Lease c(*this);
    auto& q = c->fetch->bind(user);
    if (!q.step())
        return std::nullopt;
    auto code = q.digest(0);
    StoredAccount account{code.value_or(Digest{}), q.blob(1)};
    q.done();
    if (!code)
        throw StoreUnavailable("SQLite: malformed code digest");
    return account;
}

StoreOutcome SqliteStore::store(const std::string& user, const Digest& current, const Digest& next,
                                std::string_view container) {
    // Serialises writers in this process; the IMMEDIATE transaction below still guards against
    // other processes.
    std::lock_guard writer(writeMutex_);
    Lease c(*this);
    Transaction tx(c->db);

    std::optional<Digest> held;
    std::int64_t version = 0;
    // No row means a new user: held stays empty and version stays 0, so the first store writes
    // version 1.
    if (auto& q = c->account->bind(user); q.step()) {
        held = q.digest(0);
        version = q.integer(1);
        q.done();
        if (!held)
            throw StoreUnavailable("SQLite: malformed code digest");
    }
    // Returning here rolls back through tx's destructor and gives the connection back through the
    // Lease, with nothing written.
    if (!mayStore(held, current, next))
        return StoreOutcome::Forbidden;

    const std::int64_t newVersion = version + 1;
    if (held)
        c->updateAccount->bind(user, next, newVersion).step();
    else
        c->insertAccount->bind(user, next, newVersion).step();
    c->insertContainer->bind(user, newVersion, nowMs(), container).step();
    c->prune->bind(user, newVersion - keepVersions_).step();
    tx.commit();
    return StoreOutcome::Stored;
}

std::vector<ContainerVersion> SqliteStore::history(const std::string& user) {
    Lease c(*this);
    std::vector<ContainerVersion> out;
    auto& q = c->history->bind(user);
    while (q.step())
        out.push_back({q.integer(0), q.integer(1), q.integer(2)});
    return out;
}

std::optional<std::int64_t> SqliteStore::restore(const std::string& user, std::int64_t version) {
    std::lock_guard writer(writeMutex_);
    Lease c(*this);
    Transaction tx(c->db);

    // The number follows current_version: restoring version 3 while 7 is current inserts a copy as
    // version 8.
    auto& account = c->account->bind(user);
    if (!account.step())
        return std::nullopt;
    const std::int64_t newVersion = account.integer(1) + 1;
    account.done();

    // A version that was pruned or never stored finds no row; returning here rolls back with
    // nothing changed.
    auto& body = c->body->bind(user, version);
    if (!body.step())
        return std::nullopt;
    // Copied out because the column's bytes are no longer valid once the statement is reset, and
    // the insert below needs them.
    const std::string container = body.blob(0);
    body.done();

    // The explicit string_view picks the blob overload; a std::string would bind as TEXT.
    c->insertContainer->bind(user, newVersion, nowMs(), std::string_view(container)).step();
    c->setCurrent->bind(user, newVersion).step();
    tx.commit();
    return newVersion;
}

std::string SqliteStore::describe() const {
    return "SQLite " + path_;
}

} // namespace bkserver
