/*
 * Holds what both stores share: the rule for accepting a store, the choice of database and the
 * clock behind the stored_at stamps.
 */
#include "store.h"

#include "pg_store.h"
#include "sqlite_store.h"

#include <chrono>

namespace bkserver {

bool mayStore(const std::optional<Digest>& held, const Digest& current, const Digest& next) {
    if (!held)
        return true;
    // Both comparisons always run, so the answer takes as long whichever code fits.
    const bool currentFits = sameDigest(*held, current);
    const bool nextFits = sameDigest(*held, next);
    return currentFits || nextFits;
}

// A non-empty postgresUrl wins, and sqlitePath is ignored.
std::unique_ptr<Store> openStore(const StoreSettings& settings) {
    if (!settings.postgresUrl.empty())
        return std::make_unique<PgStore>(settings.postgresUrl, settings.keepVersions, settings.maxConnections);
    return std::make_unique<SqliteStore>(settings.sqlitePath, settings.keepVersions);
}

// Wall-clock milliseconds since the Unix epoch, the unit ContainerVersion::storedAtMs expects.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace bkserver
