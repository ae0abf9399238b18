/*
 * Keeps each user's code digest and numbered containers in PostgreSQL, behind a bounded pool of
 * connections. The constructor opens the first connection, creates the schema under a
 * transaction-scoped advisory lock, checks the recorded schema version, prepares the named
 * statements and places that connection in the pool. Every operation borrows a connection through
 * a Lease, which rolls back any open transaction and either returns the connection or frees its
 * slot. store and restore run inside one transaction that first locks the account row; fetch and
 * history each run a single statement.
 */
#include "pg_store.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstring>
#include <deque>

namespace bkserver {

namespace {

// Recorded on first start. A database that records a higher number is refused.
constexpr int kSchemaVersion = 1;
// Serialises schema creation when several instances start against a fresh database at once.
constexpr const char* kSchemaLockKey = "4242070001";

// bk_accounts holds the current version and code digest for each name. bk_containers keeps the
// stored versions keyed by account and version, and their rows are deleted with the account.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS bk_schema (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS bk_accounts (
    name TEXT PRIMARY KEY,
    code_digest BYTEA NOT NULL,
    current_version BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS bk_containers (
    account TEXT NOT NULL REFERENCES bk_accounts(name) ON DELETE CASCADE,
    version BIGINT NOT NULL,
    stored_at BIGINT NOT NULL,
    body BYTEA NOT NULL,
    PRIMARY KEY (account, version)
);
-- Containers are encrypted and do not compress: skip the attempt on every store.
ALTER TABLE bk_containers ALTER COLUMN body SET STORAGE EXTERNAL;
)sql";

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Parameters in PostgreSQL's wire form: text for names and numbers, binary for bytea.
class Params {
public:
    // Copies the value into owned_ so that its pointer lives as long as the Params. Text
    // parameters need no length, so 0 is passed.
    Params& text(std::string value) {
        owned_.push_back(std::move(value));
        values_.push_back(owned_.back().c_str());
        lengths_.push_back(0);
        formats_.push_back(0);
        return *this;
    }
    Params& integer(std::int64_t value) { return text(std::to_string(value)); }
    // Binary parameters point at the caller's bytes without copying them, so that buffer must
    // outlive the query. A zero size still gets a non-null pointer, because libpq reads a null
    // value pointer as SQL NULL; an empty container is therefore stored as an empty bytea.
    Params& bytes(const void* data, std::size_t size) {
        static const char empty = 0;
        values_.push_back(size ? static_cast<const char*>(data) : &empty);
        lengths_.push_back(static_cast<int>(size));
        formats_.push_back(1);
        return *this;
    }
    Params& bytes(std::string_view value) { return bytes(value.data(), value.size()); }
    Params& bytes(const Digest& value) { return bytes(value.data(), value.size()); }

    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

private:
    std::deque<std::string> owned_; // a deque keeps c_str() pointers valid as it grows
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

// Decodes a binary-format bigint, which arrives most significant byte first. For example, the
// bytes 00 00 00 00 00 00 01 02 give 258.
std::int64_t bigEndian64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<std::int64_t>(v);
}

std::optional<Digest> digestAt(const PGresult* r, int row, int column) {
    Digest out{};
    // A NULL or a value of any other length gives nullopt, so callers can tell a malformed row
    // from a good one.
    if (PQgetlength(r, row, column) != static_cast<int>(out.size()))
        return std::nullopt;
    std::memcpy(out.data(), PQgetvalue(r, row, column), out.size());
    return out;
}

std::string errorText(PGconn* conn) {
    std::string text = PQerrorMessage(conn);
    // Strips the trailing newline and spaces that libpq leaves on its messages, so the text fits
    // inside one log line.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return "PostgreSQL: " + text;
}

} // namespace

class PgStore::Connection {
public:
    explicit Connection(PGconn* conn)
        : conn_(conn) {}
    ~Connection() { PQfinish(conn_); }
    PGconn* get() const { return conn_; }

    bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

    Result run(const char* sql) {
        Result r(PQexec(conn_, sql));
        check(r, sql);
        return r;
    }

    // Binary results carry bytea as its raw bytes, without the hex round trip.
    Result prepared(const char* name, const Params& params, bool binary = true) {
        // Result format 1 applies to every column. history asks for text so that its numbers can
        // be parsed with atoll.
        Result r(PQexecPrepared(conn_, name, params.count(), params.values(), params.lengths(), params.formats(),
                                binary ? 1 : 0));
        check(r, name);
        return r;
    }

    // Prepared statement names belong to one session, so every new connection must run
    // prepareStatements before it is used.
    void prepare(const char* name, const char* sql) { check(Result(PQprepare(conn_, name, sql, 0, nullptr)), name); }

    // Needs the schema in place.
    void prepareStatements() {
        prepare("fetch", "SELECT a.code_digest, c.body FROM bk_accounts a JOIN bk_containers c "
                         "ON c.account = a.name AND c.version = a.current_version WHERE a.name = $1");
        prepare("lock", "SELECT code_digest, current_version FROM bk_accounts WHERE name = $1 FOR UPDATE");
        prepare("create", "INSERT INTO bk_accounts (name, code_digest, current_version) VALUES ($1, $2, 0) "
                          "ON CONFLICT (name) DO NOTHING");
        prepare("update", "UPDATE bk_accounts SET code_digest = $2, current_version = $3 WHERE name = $1");
        prepare("insert", "INSERT INTO bk_containers (account, version, stored_at, body) VALUES ($1, $2, $3, $4)");
        prepare("prune", "DELETE FROM bk_containers WHERE account = $1 AND version <= $2");
        prepare("history", "SELECT version, stored_at, octet_length(body) FROM bk_containers "
                           "WHERE account = $1 ORDER BY version");
        prepare("body", "SELECT body FROM bk_containers WHERE account = $1 AND version = $2");
    }

private:
    void check(const Result& r, const char* what) {
        // A null result, which libpq returns when it runs out of memory, is treated as a fatal
        // error. Any other status that is not a command or row result throws StoreUnavailable
        // naming the statement.
        const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw StoreUnavailable(errorText(conn_) + " (" + what + ")");
    }

    PGconn* conn_;
};

// Returns a healthy connection to the pool with no transaction left open; a broken one is
// dropped so the next borrower connects afresh.
class PgStore::Lease {
public:
    explicit Lease(PgStore& store)
        : store_(store)
        , connection_(store.acquire()) {}
    ~Lease() {
        // Rolls back a transaction left open, for example by a Forbidden store or by an exception
        // thrown partway through. A connection that is still open but not idle afterwards is
        // closed like a broken one.
        if (connection_->healthy() && PQtransactionStatus(connection_->get()) != PQTRANS_IDLE)
            PQclear(PQexec(connection_->get(), "ROLLBACK"));
        if (connection_->healthy() && PQtransactionStatus(connection_->get()) == PQTRANS_IDLE) {
            store_.release(std::move(connection_));
        } else {
            connection_.reset();
            store_.discard();
        }
    }
    Connection* operator->() const { return connection_.get(); }

private:
    PgStore& store_;
    std::unique_ptr<Connection> connection_;
};

// The first connection is counted in open_ before it joins the pool, so the pool's limit includes
// it.
PgStore::PgStore(std::string connectionString, int keepVersions, int maxConnections)
    : connectionString_(std::move(connectionString))
    , keepVersions_(keepVersions)
    , maxConnections_(maxConnections) {
    auto first = connect();
    open_ = 1;
    description_ = std::string("PostgreSQL database ") + PQdb(first->get()) + " on " + PQhost(first->get()) + ":" +
                   PQport(first->get());

    first->run("BEGIN");
    // The advisory lock is held until COMMIT, so instances starting at once create the schema one
    // at a time.
    first->run((std::string("SELECT pg_advisory_xact_lock(") + kSchemaLockKey + ")").c_str());
    first->run(kSchema);
    Result version = first->run("SELECT max(version) FROM bk_schema");
    // max over an empty table is NULL, so only the first start inserts the version. Older or equal
    // versions are accepted as they stand.
    if (PQgetisnull(version.get(), 0, 0))
        first->run(("INSERT INTO bk_schema (version) VALUES (" + std::to_string(kSchemaVersion) + ")").c_str());
    else if (std::atoi(PQgetvalue(version.get(), 0, 0)) > kSchemaVersion)
        throw StoreUnavailable("the database was written by a newer brindlekeep-server (schema " +
                               std::string(PQgetvalue(version.get(), 0, 0)) + ")");
    first->run("COMMIT");
    // Statements are prepared only after COMMIT, because they refer to the tables just created.
    first->prepareStatements();
    release(std::move(first));
}

PgStore::~PgStore() = default;

std::unique_ptr<PgStore::Connection> PgStore::connect() const {
    // Keywords before dbname are defaults that the given string may override.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "brindlekeep-server", connectionString_.c_str(), nullptr};
    // The final argument of 1 lets libpq expand the dbname value as a full URL or key=value
    // string. Its settings then override the defaults placed before it.
    auto connection = std::make_unique<Connection>(PQconnectdbParams(keywords, values, 1));
    if (!connection->get())
        throw StoreUnavailable("PostgreSQL: out of memory");
    if (!connection->healthy())
        throw StoreUnavailable(errorText(connection->get()));
    // CREATE TABLE IF NOT EXISTS and friends send notices; they are not for the console.
    PQsetNoticeProcessor(
        connection->get(), [](void*, const char*) {}, nullptr);

    return connection;
}

std::unique_ptr<PgStore::Connection> PgStore::acquire() {
    {
        std::unique_lock lock(poolMutex_);
        // Waits at most 30 seconds for an idle connection or for room under maxConnections_. A
        // connection is taken from the back of idle_, so the most recently returned one is reused
        // first.
        const bool free = available_.wait_for(lock, std::chrono::seconds(30),
                                              [&] { return !idle_.empty() || open_ < maxConnections_; });
        if (!free)
            throw StoreUnavailable("PostgreSQL: no connection came free within 30 seconds");
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        // Reserves the slot while holding the lock, then connects outside it so that a slow
        // connect does not block other borrowers. If connecting fails, discard gives the slot
        // back.
        ++open_;
    }
    try {
        auto connection = connect();
        connection->prepareStatements();
        return connection;
    } catch (...) {
        discard();
        throw;
    }
}

void PgStore::release(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(poolMutex_);
        idle_.push_back(std::move(connection));
    }
    // Notifies after the lock is released, so the woken waiter can take the mutex at once.
    available_.notify_one();
}

void PgStore::discard() {
    {
        std::lock_guard lock(poolMutex_);
        // Frees the slot of a closed connection so that a waiting acquire may open a new one.
        --open_;
    }
    available_.notify_one();
}

std::optional<StoredAccount> PgStore::fetch(const std::string& user) {
    Lease c(*this);
    // A row comes back only when the account exists and its current version's container is
    // present; otherwise the result is nullopt.
    Result r = c->prepared("fetch", Params().text(user));
    if (PQntuples(r.get()) == 0)
        return std::nullopt;
    auto code = digestAt(r.get(), 0, 0);
    if (!code)
        throw StoreUnavailable("PostgreSQL: malformed code digest");
    return StoredAccount{*code,
                         std::string(PQgetvalue(r.get(), 0, 1), static_cast<std::size_t>(PQgetlength(r.get(), 0, 1)))};
}

StoreOutcome PgStore::store(const std::string& user, const Digest& current, const Digest& next,
                            std::string_view container) {
    Lease c(*this);
    c->run("BEGIN");

    // The row lock orders concurrent stores of one user. A user stored for the first time by two
    // requests at once: one creates the row, the other waits for it and then checks its codes.
    std::optional<Digest> held;
    std::int64_t version = 0;
    bool locked = false;
    // On the first pass with no row, "create" inserts one with version 0 and no previous digest.
    // When it reports one row inserted, this transaction holds that new row, so held stays empty.
    // When it reports zero, another request created the row first, and the second pass locks that
    // row and reads its values. A row still not held after two passes throws.
    for (int attempt = 0; attempt < 2 && !locked; ++attempt) {
        Result row = c->prepared("lock", Params().text(user));
        if (PQntuples(row.get()) == 1) {
            held = digestAt(row.get(), 0, 0);
            if (!held || PQgetlength(row.get(), 0, 1) != 8)
                throw StoreUnavailable("PostgreSQL: malformed account row");
            version = bigEndian64(PQgetvalue(row.get(), 0, 1));
            locked = true;
        } else {
            Result created = c->prepared("create", Params().text(user).bytes(next));
            locked = std::strcmp(PQcmdTuples(created.get()), "1") == 0;
        }
    }
    if (!locked)
        throw StoreUnavailable("PostgreSQL: the account row changed under a store; try again");

    if (!mayStore(held, current, next))
        return StoreOutcome::Forbidden; // the lease rolls back

    // Keeps the newest keepVersions_ containers. For example, with keep 20 and current version 29,
    // the new version is 30 and versions up to 10 are deleted, leaving 11 to 30. The account row
    // is updated before the insert, and the insert needs that row to exist.
    const std::int64_t newVersion = version + 1;
    c->prepared("update", Params().text(user).bytes(next).integer(newVersion));
    c->prepared("insert", Params().text(user).integer(newVersion).integer(nowMs()).bytes(container));
    c->prepared("prune", Params().text(user).integer(newVersion - keepVersions_));
    c->run("COMMIT");
    return StoreOutcome::Stored;
}

std::vector<ContainerVersion> PgStore::history(const std::string& user) {
    Lease c(*this);
    Result r = c->prepared("history", Params().text(user), false);
    std::vector<ContainerVersion> out;
    // The three text columns are version, stored time and body length. A user with no containers
    // gives an empty vector.
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({std::atoll(PQgetvalue(r.get(), i, 0)), std::atoll(PQgetvalue(r.get(), i, 1)),
                       std::atoll(PQgetvalue(r.get(), i, 2))});
    return out;
}

std::optional<std::int64_t> PgStore::restore(const std::string& user, std::int64_t version) {
    Lease c(*this);
    c->run("BEGIN");
    Result row = c->prepared("lock", Params().text(user));
    // A missing user or a missing version returns nullopt, and the Lease rolls back the open
    // transaction.
    if (PQntuples(row.get()) != 1)
        return std::nullopt;
    auto held = digestAt(row.get(), 0, 0);
    if (!held || PQgetlength(row.get(), 0, 1) != 8)
        throw StoreUnavailable("PostgreSQL: malformed account row");
    const std::int64_t newVersion = bigEndian64(PQgetvalue(row.get(), 0, 1)) + 1;

    Result body = c->prepared("body", Params().text(user).integer(version));
    if (PQntuples(body.get()) != 1)
        return std::nullopt;
    // Points into the body result, which stays alive until return, so the insert can pass these
    // bytes without copying them.
    const std::string_view container(PQgetvalue(body.get(), 0, 0),
                                     static_cast<std::size_t>(PQgetlength(body.get(), 0, 0)));

    // The old body is stored again as the next version, and the account keeps its existing code
    // digest. Unlike store, nothing is pruned here.
    c->prepared("insert", Params().text(user).integer(newVersion).integer(nowMs()).bytes(container));
    c->prepared("update", Params().text(user).bytes(*held).integer(newVersion));
    c->run("COMMIT");
    return newVersion;
}

std::string PgStore::describe() const {
    // The text is built once in the constructor from the first connection's database, host and
    // port.
    return description_;
}

} // namespace bkserver
