/*
 * Turns a request target into credentials and runs fetch and store against a Store, with a
 * Throttle around them. parseQuery splits and percent-decodes the query, and readCredentials picks
 * and checks the named parameters. A caller may then ask refusal() whether the address is blocked.
 * Fetch and store each first sleep for the throttle's delay in hold(), then compare digests or let
 * the Store decide. The outcome goes back to the throttle as failed or succeeded.
 */
#include "exchange.h"

#include <thread>

namespace bkserver {

namespace {

// Every plain-text answer gains a trailing newline.
Answer text(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body) + "\n";
    return a;
}

Answer forbidden() {
    return text(403, "Wrong security code");
}

} // namespace

// Rejects NUL, bytes that cannot lead a sequence, cut-short or malformed continuations, overlong
// forms, surrogates and code points above 0x10FFFF; an empty string passes.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07u;
        } else {
            return false;
        }
        // For "\xC3" alone, i is 0, extra is 1 and the size is 1, so the sequence is cut short and
        // rejected.
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // "\xC0\xAF" decodes to 0x2F, below the minimum 0x80, so it is overlong. "\xED\xA0\x80"
        // decodes to 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// A target without "?" yields an empty map, not nothing, so readCredentials then reports the
// missing user.
std::optional<QueryParams> parseQuery(std::string_view target) {
    QueryParams params;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos)
        return params;
    std::string_view query = target.substr(mark + 1);
    auto decode = [](std::string_view in) -> std::optional<std::string> {
        std::string out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '%') {
                out.push_back(in[i]);
                continue;
            }
            auto hex = [](char c) {
                return c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            // "%41" decodes to 'A'. A trailing "%4" has i+2 equal to the size, so the whole query
            // is refused.
            if (i + 2 >= in.size())
                return std::nullopt;
            const int hi = hex(in[i + 1]);
            const int lo = hex(in[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // Any byte can result, NUL included; readCredentials checks the UTF-8 later.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
        return out;
    };
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // A trailing "&" leaves nothing and ends the loop. Empty pairs from "&&" are skipped.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        auto name = decode(pair.substr(0, eq));
        // A pair without "=" gets an empty value, so "user" and "user=" both give user as "".
        auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value)
            return std::nullopt;
        // The multimap keeps repeats, so readCredentials can refuse a name given twice.
        params.emplace(std::move(*name), std::move(*value));
    }
    return params;
}

std::variant<Credentials, std::string> readCredentials(const QueryParams& params, bool isStore) {
    // Gives the problem text, or nothing once the single value is copied into out.
    auto one = [&](const char* name, std::string& out) -> std::optional<std::string> {
        const auto count = params.count(name);
        if (count == 0)
            return std::string("Missing parameter: ") + name;
        if (count > 1)
            return std::string("Parameter given more than once: ") + name;
        out = params.find(name)->second;
        if (!isValidUtf8(out))
            return std::string("Parameter is not UTF-8 text: ") + name;
        return std::nullopt;
    };
    Credentials c;
    if (auto problem = one("user", c.user))
        return *problem;
    if (auto problem = one("securityCode", c.securityCode))
        return *problem;
    // Problems are reported in this order, only the first one. A fetch ignores any
    // newSecurityCode.
    if (isStore)
        if (auto problem = one("newSecurityCode", c.newSecurityCode))
            return *problem;
    // An empty code would be a vault that anybody may open.
    if (c.securityCode.empty() || (isStore && c.newSecurityCode.empty()))
        return std::string("Empty security code");
    return c;
}

Exchange::Exchange(Store& store, Throttle& throttle, Sleep sleep)
    : store_(store)
    , throttle_(throttle)
    , sleep_(std::move(sleep)) {}

void Exchange::defaultSleep(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
}

// A zero wait lets the request go on. Otherwise the wait's count becomes retryAfterSeconds.
std::optional<Answer> Exchange::refusal(const std::string& address) {
    const auto wait = throttle_.blockedFor(address);
    if (wait.count() == 0)
        return std::nullopt;
    Answer a = text(429, "Too many wrong security codes; try again later");
    a.retryAfterSeconds = static_cast<int>(wait.count());
    return a;
}

// The delay comes before the Store is consulted, so right and wrong attempts alike pay it for this
// user and address.
void Exchange::hold(const Credentials& credentials, const std::string& address) {
    const auto delay = throttle_.delayFor(credentials.user, address);
    if (delay.count() > 0)
        sleep_(delay);
}

Answer Exchange::fetch(const Credentials& credentials, const std::string& address) {
    hold(credentials, address);
    auto account = store_.fetch(credentials.user);
    if (!account) {
        Answer a;
        a.status = 200; // nothing stored yet: the client starts a new database
        a.contentType = "application/octet-stream";
        return a;
    }
    // Only a mismatch counts as a failure for the throttle; an unknown user reports nothing to it.
    if (!sameDigest(account->code, sha256(credentials.securityCode))) {
        throttle_.failed(credentials.user, address);
        return forbidden();
    }
    throttle_.succeeded(credentials.user, address);
    Answer a;
    a.status = 200;
    a.contentType = "application/octet-stream";
    // Moves the container out of the fetched account rather than copying it.
    a.body = std::move(account->container);
    return a;
}

Answer Exchange::store(const Credentials& credentials, std::string_view container, const std::string& address) {
    hold(credentials, address);
    // The Store decides whether the current code may be replaced by the new one. Every outcome
    // other than Forbidden answers 204.
    const auto outcome = store_.store(credentials.user, sha256(credentials.securityCode),
                                      sha256(credentials.newSecurityCode), container);
    if (outcome == StoreOutcome::Forbidden) {
        throttle_.failed(credentials.user, address);
        return forbidden();
    }
    throttle_.succeeded(credentials.user, address);
    Answer a;
    a.status = 204;
    return a;
}

} // namespace bkserver
