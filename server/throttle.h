#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bkserver {

struct ThrottleLimits {
    int addressFailures = 10;                 // this many wrong codes from one address
    std::chrono::seconds addressWindow{60};   // within this time
    std::chrono::seconds addressBlock{60};    // block it for this long
    int userFreeFailures = 5;                 // wrong codes for a user before its answers slow down
    std::chrono::seconds userWindow{15 * 60}; // the time a wrong code counts against its user
    std::chrono::milliseconds userBaseDelay{250};
    std::chrono::milliseconds userMaxDelay{4000};
    std::chrono::hours trustedFor{24 * 30}; // an address that gave the right code is spared this long
    std::size_t maxTracked = 100000;        // addresses and users kept in memory, each
};

// Limits guessing of security codes. Wrong codes from one address soon block that address for a
// while. Wrong codes for one user name slow that user's answers down, but never refuse them, and
// not at all for an address that has given the right code before: its owner is never locked out.
// The counts live in this process only; they are not worth a database round trip.
class Throttle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    using Limits = ThrottleLimits;

    explicit Throttle(Limits limits = Limits(), Now now = Clock::now);

    // How long the address must still wait; zero when it may go on.
    std::chrono::seconds blockedFor(const std::string& address);

    // How long to hold a request for this user from this address before its code is checked.
    // Holding it before the check keeps a guesser from learning the answer any sooner.
    std::chrono::milliseconds delayFor(const std::string& user, const std::string& address);

    void failed(const std::string& user, const std::string& address);
    void succeeded(const std::string& user, const std::string& address);

    // IPv6 clients usually own a whole /64, so their addresses count by that prefix.
    static std::string addressKey(const std::string& remoteAddress);

private:
    struct AddressState {
        std::deque<Clock::time_point> failures;
        Clock::time_point blockedUntil{};
    };
    struct UserState {
        std::deque<Clock::time_point> failures;
        std::vector<std::pair<std::string, Clock::time_point>> trusted; // address key, last success
    };

    bool stale(const AddressState& s, Clock::time_point now) const;
    bool stale(const UserState& s, Clock::time_point now) const;
    template <typename Map, typename Stale, typename Precious>
    void bound(Map& map, Stale stale, Precious precious);
    void forget(std::deque<Clock::time_point>& failures, Clock::time_point now, Clock::duration window) const;

    Limits limits_;
    Now now_;
    std::mutex mutex_;
    std::unordered_map<std::string, AddressState> addresses_;
    std::unordered_map<std::string, UserState> users_;
};

} // namespace bkserver
