#pragma once

#include "store.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace bkserver {

// SQLite in WAL mode with synchronous=FULL: an answered store survives a crash or power loss,
// and readers never wait for the writer. Each thread borrows a connection of its own.
class SqliteStore final : public Store {
public:
    SqliteStore(std::string path, int keepVersions);
    ~SqliteStore() override;

    std::optional<StoredAccount> fetch(const std::string& user) override;
    StoreOutcome store(const std::string& user, const Digest& current, const Digest& next,
                       std::string_view container) override;
    std::vector<ContainerVersion> history(const std::string& user) override;
    std::optional<std::int64_t> restore(const std::string& user, std::int64_t version) override;
    std::string describe() const override;

    struct Connection;

private:
    class Lease;

    std::unique_ptr<Connection> openConnection() const;
    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> connection);

    std::string path_;
    int keepVersions_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    // Writers queue here rather than spin on SQLite's busy handler; another process (the
    // administrator's restore) still meets the busy timeout.
    std::mutex writeMutex_;
};

} // namespace bkserver
