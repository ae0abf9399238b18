// The server's handling of a request once its method and path are known: the raw request target
// (query parsing and percent-decoding, the credentials) and the store's body, through the
// exchange with its guessing limits, over an in-memory store. The input is one byte for the method
// ('G' fetch, 'P' store), the target, the separator and the body.
//
// Properties: a store that was answered 204 is what the next fetch with the new code hands out;
// a fetch with a wrong code never gets a container; the access log's rendering of a path stays
// one line of printable ASCII.
#include "fuzz_support.h"

#include "console_log.h"
#include "exchange.h"

#include <map>
#include <mutex>
#include <variant>

namespace {

using namespace bkserver;

class MemoryStore final : public Store {
public:
    std::optional<StoredAccount> fetch(const std::string& user) override {
        const auto found = accounts_.find(user);
        if (found == accounts_.end())
            return std::nullopt;
        return found->second;
    }
    StoreOutcome store(const std::string& user, const Digest& current, const Digest& next,
                       std::string_view container) override {
        const auto found = accounts_.find(user);
        const std::optional<Digest> held =
            found == accounts_.end() ? std::nullopt : std::optional<Digest>(found->second.code);
        if (!mayStore(held, current, next))
            return StoreOutcome::Forbidden;
        accounts_[user] = StoredAccount{next, std::string(container)};
        return StoreOutcome::Stored;
    }
    std::vector<ContainerVersion> history(const std::string&) override { return {}; }
    std::optional<std::int64_t> restore(const std::string&, std::int64_t) override { return std::nullopt; }
    std::string describe() const override { return "memory"; }

private:
    std::map<std::string, StoredAccount> accounts_;
};

const std::string kAddress = "127.0.0.1";
const std::string kHeldUser = "alice";
const std::string kHeldCode = std::string(43, 'A');
const std::string kHeldContainer = "held container";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool isStore = data[0] == 'P';
    const auto [targetBytes, bodyBytes] =
        bkfuzz::splitOnce(QByteArrayView(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
    const std::string target = targetBytes.toStdString();
    const std::string body = bodyBytes.toStdString();

    const std::string shown = printable(target);
    for (const char c : shown)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7f)
            bkfuzz::broken("the access log would carry a character that is not printable ASCII");

    const auto query = parseQuery(target);
    if (!query)
        return 0;
    const auto read = readCredentials(*query, isStore);
    if (std::holds_alternative<std::string>(read))
        return 0;
    const Credentials credentials = std::get<Credentials>(read);

    MemoryStore store;
    store.store(kHeldUser, sha256(kHeldCode), sha256(kHeldCode), kHeldContainer);
    const auto fixedNow = Throttle::Clock::now();
    Throttle throttle(ThrottleLimits(), [fixedNow] { return fixedNow; });
    Exchange exchange(store, throttle, [](std::chrono::milliseconds) {});

    if (!isStore) {
        const Answer answer = exchange.fetch(credentials, kAddress);
        if (answer.status != 200 && answer.status != 403)
            bkfuzz::broken("a fetch got neither 200 nor 403");
        if (credentials.user == kHeldUser && credentials.securityCode != kHeldCode &&
            answer.body.find(kHeldContainer) != std::string::npos)
            bkfuzz::broken("a fetch with a wrong code got the container");
        return 0;
    }

    const Answer answer = exchange.store(credentials, body, kAddress);
    if (answer.status == 204) {
        Credentials next = credentials;
        next.securityCode = credentials.newSecurityCode;
        const Answer fetched = exchange.fetch(next, kAddress);
        if (fetched.status != 200 || fetched.body != body)
            bkfuzz::broken("a stored container does not come back whole with the new code");
    } else if (answer.status != 403) {
        bkfuzz::broken("a store got neither 204 nor 403");
    } else if (credentials.user != kHeldUser) {
        bkfuzz::broken("a store for a new user was refused");
    }
    return 0;
}
