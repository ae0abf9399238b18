#pragma once

#include "store.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bkserver {

// PostgreSQL holds every piece of state, so any number of server instances can share one
// database. Each thread borrows a connection; a store locks the account row for its transaction.
class PgStore final : public Store {
public:
    // At most maxConnections at once: several instances share the database's connection limit.
    PgStore(std::string connectionString, int keepVersions, int maxConnections);
    ~PgStore() override;

    std::optional<StoredAccount> fetch(const std::string& user) override;
    StoreOutcome store(const std::string& user, const Digest& current, const Digest& next,
                       std::string_view container) override;
    std::vector<ContainerVersion> history(const std::string& user) override;
    std::optional<std::int64_t> restore(const std::string& user, std::int64_t version) override;
    std::string describe() const override;

    class Connection;

private:
    class Lease;

    std::unique_ptr<Connection> connect() const;
    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> connection);
    void discard(); // a borrowed connection broke and is gone

    std::string connectionString_;
    int keepVersions_;
    std::string description_;
    int maxConnections_;
    std::mutex poolMutex_;
    std::condition_variable available_;
    int open_ = 0; // idle and borrowed
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace bkserver
