/*
 * Tracks failed code attempts per client address and per user name under one mutex, reading time
 * from the injected clock. failed() records a failure against both and may block the address.
 * blockedFor() and delayFor() tell a caller how long it must wait. succeeded() marks the address
 * as trusted for that user, which lifts the user's delay from that address. After each update,
 * bound() keeps both maps near limits_.maxTracked.
 */
#include "throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace bkserver {

namespace {
// Once a user has this many trusted addresses, succeeded() replaces the oldest.
constexpr std::size_t kTrustedAddressesPerUser = 8;
// Caps each user's failure list, so a user under heavy attack costs a bounded amount of memory.
constexpr std::size_t kFailuresKeptPerUser = 64;
} // namespace

Throttle::Throttle(Limits limits, Now now)
    : limits_(limits)
    , now_(std::move(now)) {}

// Failures are in time order, so dropping from the front can stop at the first one still inside
// the window.
void Throttle::forget(std::deque<Clock::time_point>& failures, Clock::time_point now, Clock::duration window) const {
    while (!failures.empty() && now - failures.front() >= window)
        failures.pop_front();
}

// Any block has run out, and the last failure is older than the window.
bool Throttle::stale(const AddressState& s, Clock::time_point now) const {
    return s.blockedUntil <= now && (s.failures.empty() || now - s.failures.back() >= limits_.addressWindow);
}

bool Throttle::stale(const UserState& s, Clock::time_point now) const {
    const bool failing = !s.failures.empty() && now - s.failures.back() < limits_.userWindow;
    const bool trusting = std::any_of(s.trusted.begin(), s.trusted.end(),
                                      [&](const auto& t) { return now - t.second < limits_.trustedFor; });
    return !failing && !trusting;
}

template <typename Map, typename Stale, typename Precious>
void Throttle::bound(Map& map, Stale stale, Precious precious) {
    if (map.size() <= limits_.maxTracked)
        return;
    std::erase_if(map, [&](const auto& entry) { return stale(entry.second); });
    // Still too many live entries: shed some so the next sweep is a while away, keeping blocked
    // addresses and users under attack as long as anything else can go. Losing a count only lets
    // a guesser start over, which costs less than running out of memory.
    const std::size_t keep = limits_.maxTracked - limits_.maxTracked / 10;
    // The first pass erases only entries that aren't precious; the second erases whatever remains,
    // in map order, until the size fits.
    for (auto it = map.begin(); map.size() > keep && it != map.end();)
        it = precious(it->second) ? std::next(it) : map.erase(it);
    for (auto it = map.begin(); map.size() > keep && it != map.end();)
        it = map.erase(it);
}

std::chrono::seconds Throttle::blockedFor(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(addressKey(address));
    if (it == addresses_.end())
        return std::chrono::seconds(0);
    const auto left = it->second.blockedUntil - now_();
    if (left <= Clock::duration::zero())
        return std::chrono::seconds(0);
    // Rounds up, so 1.2 s left reports 2 s and a caller never retries a moment too early.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

std::chrono::milliseconds Throttle::delayFor(const std::string& user, const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = users_.find(user);
    if (it == users_.end())
        return std::chrono::milliseconds(0);
    const auto now = now_();
    auto& state = it->second;
    const std::string key = addressKey(address);
    // A recent success from the same address or /64 skips the delay entirely.
    for (const auto& [trustedKey, when] : state.trusted)
        if (trustedKey == key && now - when < limits_.trustedFor)
            return std::chrono::milliseconds(0);
    forget(state.failures, now, limits_.userWindow);
    // Example with userFreeFailures 3 and userBaseDelay 1 s: 2 failures give no delay, 3 give over
    // 0 and 1 s, 5 give over 2 and 4 s, all capped at userMaxDelay.
    const int over = static_cast<int>(state.failures.size()) - limits_.userFreeFailures;
    if (over < 0)
        return std::chrono::milliseconds(0);
    auto delay = limits_.userBaseDelay;
    for (int i = 0; i < over && delay < limits_.userMaxDelay; ++i)
        delay *= 2;
    return std::min(delay, limits_.userMaxDelay);
}

void Throttle::failed(const std::string& user, const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto now = now_();

    auto& where = addresses_[addressKey(address)];
    forget(where.failures, now, limits_.addressWindow);
    where.failures.push_back(now);
    // Reaching addressFailures inside the window blocks the address for addressBlock. The list is
    // cleared so that the count starts over once the block ends.
    if (static_cast<int>(where.failures.size()) >= limits_.addressFailures) {
        where.blockedUntil = now + limits_.addressBlock;
        where.failures.clear();
    }

    auto& who = users_[user];
    forget(who.failures, now, limits_.userWindow);
    who.failures.push_back(now);
    if (who.failures.size() > kFailuresKeptPerUser)
        who.failures.pop_front();

    bound(
        addresses_, [&](const AddressState& s) { return stale(s, now); },
        [&](const AddressState& s) { return s.blockedUntil > now; });
    // A user stays precious once it reaches userFreeFailures, the count at which delays begin.
    bound(
        users_, [&](const UserState& s) { return stale(s, now); },
        [&](const UserState& s) { return s.failures.size() >= static_cast<std::size_t>(limits_.userFreeFailures); });
}

void Throttle::succeeded(const std::string& user, const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    const std::string key = addressKey(address);
    // A success leaves the user's failures in place; it only exempts this address from the delay.
    auto& trusted = users_[user].trusted;
    auto it = std::find_if(trusted.begin(), trusted.end(), [&](const auto& t) { return t.first == key; });
    if (it != trusted.end()) {
        it->second = now;
    } else if (trusted.size() < kTrustedAddressesPerUser) {
        trusted.emplace_back(key, now);
    } else {
        *std::min_element(trusted.begin(), trusted.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; }) = {key, now};
    }
    bound(
        users_, [&](const UserState& s) { return stale(s, now); },
        [&](const UserState& s) { return s.failures.size() >= static_cast<std::size_t>(limits_.userFreeFailures); });
}

// IPv4 text is kept as it is. An IPv6 address folds either to the IPv4 address it carries in
// mapped form or to its /64 prefix, so one host or one subnet gets a single key.
std::string Throttle::addressKey(const std::string& remoteAddress) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, remoteAddress.c_str(), &v6) != 1)
        return remoteAddress; // IPv4, or something the kernel gave us that needs no folding
    char text[INET6_ADDRSTRLEN] = {};
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, mappedPrefix, sizeof mappedPrefix) == 0) {
        inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
        return text;
    }
    // Zeroes the low 64 bits so every address in the same /64 shares one key.
    std::memset(v6.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

} // namespace bkserver
