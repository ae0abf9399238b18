#pragma once

#include "digest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bkserver {

// The database cannot be reached or refused the work; the request may succeed later.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredAccount {
    Digest code;
    std::string container;
};

struct ContainerVersion {
    std::int64_t version = 0;
    std::int64_t storedAtMs = 0; // milliseconds since the Unix epoch, UTC
    std::int64_t size = 0;
};

enum class StoreOutcome { Stored, Forbidden };

// Whether a store may replace what is held: a new user is always taken; otherwise the current
// code must fit, or the new one must, which is a re-key repeated after its answer was lost.
bool mayStore(const std::optional<Digest>& held, const Digest& current, const Digest& next);

// One account per user name: its code digest and the last few containers, the newest current.
// Implementations are safe to call from many threads at once.
class Store {
public:
    virtual ~Store() = default;

    virtual std::optional<StoredAccount> fetch(const std::string& user) = 0;

    // One transaction: checks the codes against the stored digest, adds the container as the
    // newest version, adopts `next` as the code and drops versions beyond the kept count.
    virtual StoreOutcome store(const std::string& user, const Digest& current, const Digest& next,
                               std::string_view container) = 0;

    // Oldest first; empty when the user is unknown.
    virtual std::vector<ContainerVersion> history(const std::string& user) = 0;

    // Makes a kept version current again by storing a copy of it as the newest version; the code
    // stays. Nothing is dropped here: the server's next store keeps its own count. Returns the new
    // version number, or nothing when the user or version is unknown.
    virtual std::optional<std::int64_t> restore(const std::string& user, std::int64_t version) = 0;

    // For the start-up line: the kind of database and where it is, never a password.
    virtual std::string describe() const = 0;
};

struct StoreSettings {
    std::string sqlitePath;  // used when postgresUrl is empty
    std::string postgresUrl; // a libpq connection string or postgresql:// URI
    int keepVersions = 20;
    int maxConnections = 16; // to PostgreSQL, per server process
};

std::unique_ptr<Store> openStore(const StoreSettings& settings);

std::int64_t nowMs();

} // namespace bkserver
