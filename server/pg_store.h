#pragma once

#include "store.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bkserver {

// PostgreSQL holds every piece of state, so any number of server instances can share one
// database. Each thread borrows a connection; a store locks the account row for its transaction.
class PgStore final : public Store {
public:
    PgStore(std::string connectionString, int keepVersions);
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

    std::string connectionString_;
    int keepVersions_;
    std::string description_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace bkserver
