// The server's own units: guessing limits on a clock of the test's, parameter rules, options.
#include "exchange.h"
#include "options.h"
#include "throttle.h"

#include <gtest/gtest.h>

using namespace bkserver;
using namespace std::chrono_literals;

namespace {

class ThrottleTest : public ::testing::Test {
protected:
    // Declared before throttle so the clock is initialised before the Throttle that reads it;
    // tests move time by adding to now.
    Throttle::Clock::time_point now{};
    Throttle throttle{ThrottleLimits{}, [this] {
                          return now;
                      }};
};

TEST_F(ThrottleTest, TenWrongCodesInAMinuteBlockTheAddressForAMinute) {
    for (int i = 0; i < 9; ++i) {
        // Each wrong code uses a different user, so only the address count grows; the nine fall 5
        // s apart, from 0 s to 40 s.
        throttle.failed("user" + std::to_string(i), "192.0.2.1");
        now += 5s;
    }
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 0s);
    // The tenth arrives at 45 s, inside one minute of the first, and blocks the address for 60 s.
    throttle.failed("user9", "192.0.2.1");
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 60s);
    EXPECT_EQ(throttle.blockedFor("192.0.2.2"), 0s);
    now += 59s;
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 1s);
    now += 1s;
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 0s);
}

TEST_F(ThrottleTest, WrongCodesOutsideTheWindowDoNotAddUp) {
    for (int i = 0; i < 9; ++i)
        throttle.failed("u", "192.0.2.1");
    // At exactly 60 s the first nine no longer count, so this tenth failure alone does not block.
    now += 60s;
    throttle.failed("u", "192.0.2.1");
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 0s);
}

TEST_F(ThrottleTest, AUsersAnswersSlowDownStepByStepUpToACap) {
    const std::vector<std::pair<int, std::chrono::milliseconds>> table = {
        {0, 0ms}, {4, 0ms}, {5, 250ms}, {6, 500ms}, {7, 1000ms}, {9, 4000ms}, {30, 4000ms}};
    for (const auto& [failures, delay] : table) {
        Throttle fresh(ThrottleLimits{}, [this] { return now; });
        // Each address gets a single failure, so no address block interferes and only the user's
        // count decides the delay.
        for (int i = 0; i < failures; ++i)
            fresh.failed("victim", "198.51.100." + std::to_string(i % 250)); // many places
        EXPECT_EQ(fresh.delayFor("victim", "203.0.113.9"), delay) << failures << " failures";
        EXPECT_EQ(fresh.delayFor("bystander", "203.0.113.9"), 0ms);
    }
}

TEST_F(ThrottleTest, TheOwnersKnownAddressIsNeverSlowedUntilItsTrustLapses) {
    // A success marks this address as known for the user, which then exempts it from the user's
    // slowdown.
    throttle.succeeded("victim", "203.0.113.7");
    for (int i = 0; i < 20; ++i)
        throttle.failed("victim", "198.51.100." + std::to_string(i));
    EXPECT_EQ(throttle.delayFor("victim", "203.0.113.7"), 0ms);
    EXPECT_EQ(throttle.delayFor("victim", "203.0.113.8"), 4000ms);

    // Past the 30-day trust period, and past the age at which old failures count, so only the ten
    // new failures below apply.
    now += 24h * 31;
    throttle.failed("victim", "198.51.100.1");
    for (int i = 0; i < 9; ++i)
        throttle.failed("victim", "198.51.100." + std::to_string(50 + i));
    EXPECT_EQ(throttle.delayFor("victim", "203.0.113.7"), 4000ms) << "trusted for 30 days only";
}

TEST_F(ThrottleTest, OldWrongCodesStopCountingAgainstAUser) {
    for (int i = 0; i < 8; ++i)
        throttle.failed("victim", "198.51.100." + std::to_string(i));
    // Eight failures stay under the five at which slowdown begins only while they are recent; 15
    // minutes later they count for nothing.
    now += 15min;
    EXPECT_EQ(throttle.delayFor("victim", "203.0.113.9"), 0ms);
}

TEST_F(ThrottleTest, IPv6CountsByPrefixAndMappedIPv4AsIPv4) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"192.0.2.1", "192.0.2.1"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, key] : table)
        EXPECT_EQ(Throttle::addressKey(address), key) << address;

    // Ten failures from distinct addresses in one /64 block the whole prefix, so a new address in
    // it is blocked too, and a neighbouring /64 is not.
    for (int i = 0; i < 10; ++i)
        throttle.failed("u", "2001:db8:1:2::" + std::to_string(i + 1));
    EXPECT_GT(throttle.blockedFor("2001:db8:1:2::99"), 0s);
    EXPECT_EQ(throttle.blockedFor("2001:db8:1:3::1"), 0s);
}

TEST_F(ThrottleTest, ABlockOutlivesTheMemoryBound) {
    ThrottleLimits small;
    // With only four entries tracked, the forty failures below from other addresses must not push
    // out the block on 192.0.2.1.
    small.maxTracked = 4;
    Throttle bounded(small, [this] { return now; });
    for (int i = 0; i < 10; ++i)
        bounded.failed("u" + std::to_string(i), "192.0.2.1");
    for (int i = 0; i < 40; ++i)
        bounded.failed("v", "198.51.100." + std::to_string(i));
    EXPECT_GT(bounded.blockedFor("192.0.2.1"), 0s);
}

TEST(Credentials, EachParameterOnceAsUtf8WithACode) {
    struct Case {
        const char* name;
        QueryParams params;
        bool isStore;
        bool ok;
    };
    const std::vector<Case> table = {
        {"fetch", {{"user", "zoë"}, {"securityCode", "c"}}, false, true},
        {"store", {{"user", "u"}, {"securityCode", "c"}, {"newSecurityCode", "n"}}, true, true},
        {"an empty user name is a name", {{"user", ""}, {"securityCode", "c"}}, false, true},
        {"others are ignored", {{"user", "u"}, {"securityCode", "c"}, {"x", "1"}, {"x", "2"}}, false, true},
        {"no user", {{"securityCode", "c"}}, false, false},
        {"no code", {{"user", "u"}}, false, false},
        {"store without the new code", {{"user", "u"}, {"securityCode", "c"}}, true, false},
        {"user twice", {{"user", "u"}, {"user", "v"}, {"securityCode", "c"}}, false, false},
        {"empty code", {{"user", "u"}, {"securityCode", ""}}, false, false},
        {"empty new code", {{"user", "u"}, {"securityCode", "c"}, {"newSecurityCode", ""}}, true, false},
        {"NUL in a name", {{"user", std::string("a\0b", 3)}, {"securityCode", "c"}}, false, false},
    };
    for (const auto& c : table) {
        // Only the success or failure of each case is checked here; the stored values are checked
        // once below.
        const auto result = readCredentials(c.params, c.isStore);
        EXPECT_EQ(std::holds_alternative<Credentials>(result), c.ok) << c.name;
    }
    const auto store =
        std::get<Credentials>(readCredentials({{"user", "u"}, {"securityCode", "c"}, {"newSecurityCode", "n"}}, true));
    EXPECT_EQ(store.user, "u");
    EXPECT_EQ(store.securityCode, "c");
    EXPECT_EQ(store.newSecurityCode, "n");
}

TEST(Credentials, QueryKeepsEveryRepeatAndDecodesStrictly) {
    const auto repeated = parseQuery("/p?user=a&user=a&securityCode=c");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->count("user"), 2u) << "an exact repeat is still a repeat";

    // A plus sign stays a literal plus rather than a space; a key without '=' gets an empty value,
    // and the empty segment between the ampersands is dropped, leaving three entries.
    const auto decoded = parseQuery("/p?user=a+b%2Bc%20d%C3%A9&flag&&x=");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->find("user")->second, "a+b+c d\xC3\xA9");
    EXPECT_EQ(decoded->find("flag")->second, "");
    EXPECT_EQ(decoded->find("x")->second, "");
    EXPECT_EQ(decoded->size(), 3u);

    EXPECT_TRUE(parseQuery("/p")->empty());
    // A bad or cut-short percent escape in either key or value makes the whole parse fail.
    for (const char* malformed : {"/p?user=%zz", "/p?user=%4", "/p?user=%", "/p?%G0=1"})
        EXPECT_FALSE(parseQuery(malformed)) << malformed;
}

TEST(Credentials, Utf8IsCheckedStrictly) {
    const std::vector<std::pair<std::string, bool>> table = {
        {"plain", true},
        {"\xE2\x82\xAC", true},      // euro sign
        {"\xF0\x9F\x98\x80", true},  // emoji, four bytes
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x80\xAF", false},     // overlong slash
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xE2\x82", false},         // cut short
        {"\x80", false},             // a lone continuation byte
        {"\xFF", false},
    };
    for (const auto& [text, ok] : table)
        EXPECT_EQ(isValidUtf8(text), ok) << ::testing::PrintToString(text);
}

TEST(CommandLine, ReadsWhatAnAdministratorTypes) {
    auto parse = [](std::vector<const char*> args) {
        // Prepends the program name as argv[0], as the command line parser expects.
        args.insert(args.begin(), "brindlekeep-server");
        return parseCommandLine(static_cast<int>(args.size()), args.data());
    };
    const auto serve = std::get<ServeCommand>(
        parse({"--listen", "[::1]:0", "--self-signed", "/d", "--max-body", "2M", "--database", "postgresql://h/db"}));
    EXPECT_EQ(serve.http.host, "::1");
    EXPECT_EQ(serve.http.port, 0);
    EXPECT_EQ(serve.http.maxBody, std::size_t(2) << 20);
    EXPECT_EQ(serve.store.postgresUrl, "postgresql://h/db");

    // restore takes the user and an integer version by position; the storage options follow.
    const auto restore = std::get<RestoreCommand>(parse({"restore", "zoë", "7", "--data", "/f.sqlite3"}));
    EXPECT_EQ(restore.user, "zoë");
    EXPECT_EQ(restore.version, 7);
    EXPECT_EQ(restore.store.sqlitePath, "/f.sqlite3");

    // The version "v1" is refused for not being a number, and history with no user or with
    // server-only options is refused too.
    const std::vector<std::vector<const char*>> refused = {
        {"--listen", "127.0.0.1:8443"},                       // no certificate
        {"--self-signed", "/d", "--cert", "c", "--key", "k"}, // two certificates
        {"--self-signed", "/d", "--data", "f", "--database", "u"},
        {"--self-signed", "/d", "--listen", "127.0.0.1:70000"},
        {"--self-signed", "/d", "--listen", "8443"},
        {"--self-signed", "/d", "--max-body", "1.5M"},
        {"--self-signed", "/d", "--bogus"},
        {"--self-signed", "/d", "--db-connections", "0"},
        {"history"},
        {"restore", "u", "v1", "--data", "f"},
        {"history", "u", "--self-signed", "/d"},
    };
    for (const auto& args : refused)
        EXPECT_THROW(parse(args), std::invalid_argument) << ::testing::PrintToString(args);
}

} // namespace
