#pragma once

#include "store.h"
#include "throttle.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bkserver {

// What the server answers, before it becomes HTTP.
struct Answer {
    int status = 500;
    std::string body;
    std::string contentType = "text/plain";
    int retryAfterSeconds = 0; // sent as Retry-After when not zero
};

struct Credentials {
    std::string user;
    std::string securityCode;
    std::string newSecurityCode; // only for a store
};

// Decoded query parameters, as the HTTP library hands them over (a name may repeat).
using QueryParams = std::multimap<std::string, std::string>;

// The query of a request target, split at "&" and percent-decoded; nothing when an escape is
// malformed. Every occurrence of a name is kept, exact repeats too, and "+" stays a plus sign: the
// app percent-encodes everything but letters, digits and "-_.~".
std::optional<QueryParams> parseQuery(std::string_view target);

// The parameters of a fetch or a store, or the text of a 400 answer: each parameter exactly once,
// valid UTF-8 without NUL, and a code that is not empty. Other parameters are ignored.
std::variant<Credentials, std::string> readCredentials(const QueryParams& params, bool isStore);

bool isValidUtf8(std::string_view text);

// The two operations of the exchange, with the guessing limits around them.
class Exchange {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    Exchange(Store& store, Throttle& throttle, Sleep sleep = defaultSleep);

    // The answer for an address that is blocked, or nothing when it may go on.
    std::optional<Answer> refusal(const std::string& address);

    Answer fetch(const Credentials& credentials, const std::string& address);
    Answer store(const Credentials& credentials, std::string_view container, const std::string& address);

    static void defaultSleep(std::chrono::milliseconds delay);

private:
    void hold(const Credentials& credentials, const std::string& address);

    Store& store_;
    Throttle& throttle_;
    Sleep sleep_;
};

} // namespace bkserver
