// The exchange as the app speaks it, against the real server on SQLite and on PostgreSQL.
#include "server_harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

using namespace bktest;
using namespace std::chrono_literals;

namespace {

// Each parameter gets a deployment from DeploymentTest. The suite is instantiated for both
// backends at the end of the file.
class Exchange : public DeploymentTest {};

// Four distinct codes. X and Y are never stored as a current code, so they serve as the wrong
// codes.
const std::string A = codeFor("A");
const std::string B = codeFor("B");
const std::string X = codeFor("X");
const std::string Y = codeFor("Y");

struct Stored {
    std::string code;
    std::string body;
};

// One row of the exchange table: the state set up first, one fetch or store, the expected answer,
// and the state checked afterwards.
struct ExchangeCase {
    const char* name;
    std::optional<Stored> before; // what the server holds first
    bool isStore;
    std::string code;
    std::string newCode;
    std::string body;
    int status;
    std::string expectedBody;    // of the answer
    std::optional<Stored> after; // what the server holds afterwards: this code opens this body
    std::string refusedAfter;    // and this code is refused (empty: nothing to check)
};

// For a new user the current code is not checked, so X is accepted. The repeated re-key row covers
// a retry after the first re-key already succeeded: A no longer matches, but the new code B is
// already stored, and the store is accepted.
std::vector<ExchangeCase> exchangeCases() {
    return {
        {"fetch of a user never stored", std::nullopt, false, A, "", "", 200, "", std::nullopt, ""},
        {"fetch with the right code", Stored{A, "old"}, false, A, "", "", 200, "old", Stored{A, "old"}, ""},
        {"fetch with a wrong code", Stored{A, "old"}, false, X, "", "", 403, "", Stored{A, "old"}, X},
        {"store of a new user adopts the new code", std::nullopt, true, X, A, "new", 204, "", Stored{A, "new"}, X},
        {"ordinary save with equal codes", Stored{A, "old"}, true, A, A, "new", 204, "", Stored{A, "new"}, X},
        {"re-key", Stored{A, "old"}, true, A, B, "new", 204, "", Stored{B, "new"}, A},
        {"repeated re-key whose new code is already stored", Stored{B, "new"}, true, A, B, "newer", 204, "",
         Stored{B, "newer"}, A},
        {"store with two wrong codes", Stored{A, "old"}, true, X, Y, "evil", 403, "", Stored{A, "old"}, Y},
        {"store with a wrong current code and another new code", Stored{A, "old"}, true, B, X, "evil", 403, "",
         Stored{A, "old"}, X},
    };
}

TEST_P(Exchange, AnswersAndStateFollowTheCodes) {
    int n = 0;
    for (const auto& c : exchangeCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh user ("user 1", "user 2", ...), so no row sees another row's
        // state.
        const std::string user = "user " + std::to_string(++n);
        // The prior state is stored as an ordinary save with equal codes and must succeed before
        // the row proper runs.
        if (c.before)
            ASSERT_EQ(deployment->store(user, c.before->code, c.before->code, c.before->body).status, 204);

        const HttpReply reply =
            c.isStore ? deployment->store(user, c.code, c.newCode, c.body) : deployment->fetch(user, c.code);
        EXPECT_EQ(reply.status, c.status);
        // A fetch for a user that was never stored answers 200 with an empty body, so the body is
        // checked on 200 only.
        if (c.status == 200)
            EXPECT_EQ(reply.body, c.expectedBody);
        if (c.status == 204)
            EXPECT_EQ(reply.body, "");

        if (c.after) {
            const HttpReply opened = deployment->fetch(user, c.after->code);
            EXPECT_EQ(opened.status, 200);
            EXPECT_EQ(opened.body, c.after->body);
        } else {
            // When nothing should be stored, any code (X here) must still get 200 and an empty
            // body: the user is still unknown rather than locked.
            const HttpReply unknown = deployment->fetch(user, X);
            EXPECT_EQ(unknown.status, 200);
            EXPECT_EQ(unknown.body, "");
        }
        // An empty refusedAfter skips this check.
        if (!c.refusedAfter.empty())
            EXPECT_EQ(deployment->fetch(user, c.refusedAfter).status, 403);
    }
}

TEST_P(Exchange, KeepsNamesAndBytesExactly) {
    // A name with a space, an ampersand, an equals sign, a plus and non-ASCII letters is one value,
    // distinct from its look-alikes.
    const std::string name = "Zoë & co=1+2";
    std::string body;
    // Because 7 is odd, i * 7 % 256 runs through all 256 values (i = 0 gives NUL, i = 37 gives 3).
    // The 70000 bytes go past 64 KiB.
    for (int i = 0; i < 70000; ++i)
        body.push_back(static_cast<char>(i * 7 % 256)); // every byte value, NUL included

    ASSERT_EQ(deployment->store(name, A, A, body).status, 204);
    const HttpReply back = deployment->fetch(name, A);
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, body);
    // The key is lowercase because the client lowercases header names.
    EXPECT_EQ(back.headers.at("content-type"), "application/octet-stream");
    // Each look-alike differs from the stored name by truncation, '+' read as a space, or case.
    // Each must read as a separate unknown user: 200 with an empty body.
    for (const char* other : {"Zoë", "Zoë & co=1 2", "zoë & co=1+2"}) {
        const HttpReply r = deployment->fetch(other, A);
        EXPECT_EQ(r.status, 200) << other;
        EXPECT_EQ(r.body, "") << other;
    }
}

TEST_P(Exchange, AccessLogHoldsNoQueryOrCode) {
    ASSERT_EQ(deployment->store("logged", A, B, "secret body").status, 204);
    ASSERT_EQ(deployment->fetch("logged", B).status, 200);
    ASSERT_EQ(deployment->fetch("logged", X).status, 403);

    // A request is logged just after its answer is out: wait for the last line.
    const std::regex refused(R"(127\.0\.0\.1 GET /rest/brindlekeep/database/ 403 )");
    std::string log;
    // Polls for up to 250 × 20 ms = 5 s for the 403 line, which belongs to the last request sent.
    for (int i = 0; i < 250 && !std::regex_search(log, refused); ++i) {
        std::this_thread::sleep_for(20ms);
        log = deployment->server().log();
    }
    // None of the codes, the parameter name, a query '?', the body or the user name may appear
    // anywhere in the log.
    for (const std::string& secret :
         {A, B, X, std::string("securityCode"), std::string("?"), std::string("secret body"), std::string("logged")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // Each line holds the address, method, path without query, status, body size in bytes and a
    // duration in ms. Here 11 is the length of "secret body".
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(127\.0\.0\.1 PUT /rest/brindlekeep/database 204 0 [0-9.]+ms)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(127\.0\.0\.1 GET /rest/brindlekeep/database/ 200 11 [0-9.]+ms)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, refused)) << log;
}

TEST_P(Exchange, HistoryKeepsTheLastTwentyAndRestoreMakesOneCurrent) {
    for (int i = 1; i <= 25; ++i)
        ASSERT_EQ(deployment->store("kept", A, A, "container " + std::to_string(i)).status, 204);

    const CommandResult history = deployment->admin({"history", "kept"});
    ASSERT_EQ(history.exitCode, 0) << history.output;
    // Each history line holds the version, a UTC timestamp and the body size, separated by tabs.
    const std::regex line(R"((\d+)\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t(\d+)\n)");
    std::vector<int> versions;
    for (auto it = std::sregex_iterator(history.output.begin(), history.output.end(), line);
         it != std::sregex_iterator(); ++it) {
        versions.push_back(std::stoi((*it)[1]));
        // The size must match that version's body: version 12 holds "container 12", which is 12
        // bytes.
        EXPECT_EQ(std::stoul((*it)[2]), ("container " + (*it)[1].str()).size());
    }
    std::vector<int> expected;
    // Of the 25 stores, only the newest twenty, versions 6 to 25, are expected to remain.
    for (int v = 6; v <= 25; ++v)
        expected.push_back(v);
    EXPECT_EQ(versions, expected) << history.output;

    const CommandResult restored = deployment->admin({"restore", "kept", "10"});
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    const HttpReply current = deployment->fetch("kept", A); // the code did not change
    EXPECT_EQ(current.status, 200);
    EXPECT_EQ(current.body, "container 10");

    EXPECT_NE(deployment->admin({"restore", "kept", "3"}).exitCode, 0); // no longer kept
    // An unknown user makes both restore and history exit nonzero. None of these failures may
    // change the current body.
    EXPECT_NE(deployment->admin({"restore", "nobody", "1"}).exitCode, 0);
    EXPECT_NE(deployment->admin({"history", "nobody"}).exitCode, 0);
    EXPECT_EQ(deployment->fetch("kept", A).body, "container 10");
}

INSTANTIATE_TEST_SUITE_P(Backends, Exchange, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace
