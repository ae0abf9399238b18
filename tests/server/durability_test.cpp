// Many writers at once, and a server killed in the middle of stores.
#include "server_harness.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

using namespace bktest;
using namespace std::chrono_literals;

namespace {

// "tag:writer:sequence:" and then bytes that follow from that header, so any container read back
// can be checked whole and told apart from every other.
std::string container(const std::string& tag, int writer, int sequence, std::size_t size) {
    // The header comes first so whole() can find it again. The rest is padding that depends only
    // on the header: container("solo", 3, 7, 2048) starts "solo:3:7:" and is filled up to 2048
    // bytes.
    std::string body = tag + ":" + std::to_string(writer) + ":" + std::to_string(sequence) + ":";
    // Seeds an xorshift generator from the hash of the header. OR-ing in 1 keeps the seed nonzero,
    // since a zero state would only ever yield zero bytes.
    std::uint32_t x = static_cast<std::uint32_t>(std::hash<std::string>{}(body)) | 1u;
    while (body.size() < size) {
        // One xorshift32 step. The low byte of each step becomes the next byte, so the same header
        // always regenerates the same padding.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        body.push_back(static_cast<char>(x & 0xff));
    }
    return body;
}

struct Parsed {
    std::string tag;
    int writer = -1;
    int sequence = -1;
};

// The header of a container that is whole, or nothing when any byte is off.
std::optional<Parsed> whole(const std::string& body, std::size_t size) {
    // The pattern is anchored at the start: a lowercase tag, then writer and sequence as decimal
    // digits, each followed by a colon.
    static const std::regex header(R"(^([a-z]+):(\d+):(\d+):)");
    std::smatch m;
    // Only the first 64 bytes are searched, so 256 KiB bodies are not run through the regex. An
    // empty or headerless body gives nullopt here.
    const std::string start = body.substr(0, 64);
    if (!std::regex_search(start, m, header))
        return std::nullopt;
    Parsed p{m[1], std::stoi(m[2]), std::stoi(m[3])};
    // Rebuilds the expected container from the parsed header and compares every byte. This catches
    // a torn write as well as a body mixed from two different stores.
    if (body != container(p.tag, p.writer, p.sequence, size))
        return std::nullopt;
    return p;
}

// Reads the newest version number from the admin history, whose lines begin with the version
// number.
int lastVersion(const Deployment& deployment, const std::string& user) {
    const CommandResult history = deployment.admin({"history", user});
    // Searching backwards from size() - 2 skips the newline that ends the output, so lastLine is
    // the newline before the last line. On npos the history has a single line that starts at 0.
    const auto lastLine = history.output.rfind('\n', history.output.size() - 2);
    // std::stoi stops at the first tab, so only the leading version number is read.
    return std::stoi(history.output.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
}

class Durability : public DeploymentTest {};

TEST_P(Durability, ConcurrentClientsLoseAndCorruptNothing) {
    constexpr int kClients = 50;
    constexpr int kRounds = 20;
    constexpr std::size_t kSize = 2048;
    // All clients use one shared code, so every store to "shared" is an ordinary save with equal
    // codes and none should be refused.
    const std::string sharedCode = codeFor("shared");

    std::mutex failuresMutex;
    std::vector<std::string> failures;
    // Client threads report problems here rather than through gtest assertions. The failures are
    // collected under the mutex and checked once, after all the joins.
    auto fail = [&](std::string what) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(std::move(what));
    };

    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        // t is captured by value because each thread needs its own index while the loop variable
        // keeps changing.
        clients.emplace_back([&, t] {
            try {
                // One kept-alive connection per client: the load is the writes, not the handshakes.
                TlsConnection c(deployment->port(), deployment->client());
                const std::string own = "solo " + std::to_string(t);
                const std::string ownCode = codeFor(own);
                // Sends one raw request and waits for its reply on the kept-alive connection, so
                // one client's requests never overlap.
                auto ask = [&](const std::string& raw) {
                    c.send(raw);
                    return c.receive();
                };
                for (int i = 0; i < kRounds; ++i) {
                    const std::string mine = container("solo", t, i, kSize);
                    if (int s = ask(storeRequest(own, ownCode, ownCode, mine, true)).status; s != 204)
                        fail(own + " store " + std::to_string(s));
                    const HttpReply back = ask(fetchRequest(own, ownCode, true));
                    // Only this thread writes its solo user, so the read-back must equal exactly
                    // what was just stored.
                    if (back.status != 200 || back.body != mine)
                        fail(own + " read back something else");

                    const std::string ours = container("shared", t, i, kSize);
                    if (int s = ask(storeRequest("shared", sharedCode, sharedCode, ours, true)).status; s != 204)
                        fail("shared store " + std::to_string(s));
                    const HttpReply seen = ask(fetchRequest("shared", sharedCode, true));
                    // Other clients may store "shared" between this store and this fetch, so the
                    // body may be anyone's. It only has to be whole.
                    if (seen.status != 200 || !whole(seen.body, kSize))
                        fail("shared read a broken container");
                }
            } catch (const std::exception& e) {
                // A thrown connection error ends this client's remaining rounds and is counted as
                // one failure.
                fail("client " + std::to_string(t) + ": " + e.what());
            }
        });
    }
    for (auto& c : clients)
        c.join();
    // failures.front() is only evaluated when the assertion fails, that is, when the vector is not
    // empty.
    ASSERT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();

    // Every store of the shared user was one version: none was lost to another.
    EXPECT_EQ(lastVersion(*deployment, "shared"), kClients * kRounds);
    const HttpReply last = deployment->fetch("shared", sharedCode);
    const auto parsed = whole(last.body, kSize);
    ASSERT_TRUE(parsed);
    // Each client stores its rounds in order, so whichever store landed last overall is its
    // client's final round, 19.
    EXPECT_EQ(parsed->sequence, kRounds - 1) << "the current container is some client's last";
    // Samples every seventh solo user (0, 7, ..., 49), each of which must have exactly 20
    // versions.
    for (int t = 0; t < kClients; t += 7)
        EXPECT_EQ(lastVersion(*deployment, "solo " + std::to_string(t)), kRounds);
}

TEST_P(Durability, KilledServerLeavesEveryContainerWholeOldOrNew) {
    constexpr int kWriters = 6;
    constexpr std::size_t kSize = 256 * 1024;
    // attempted is set before a store is sent, and acknowledged only after a 204. The surviving
    // container's sequence must therefore lie between the two.
    std::vector<std::atomic<int>> acknowledged(kWriters), attempted(kWriters);
    std::atomic<bool> stop{false};

    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            const std::string user = "writer " + std::to_string(t);
            // Sequences start at 1, so the initial 0 in acknowledged means that nothing has been
            // answered yet.
            for (int seq = 1; !stop; ++seq) {
                attempted[t] = seq;
                try {
                    const auto reply =
                        deployment->store(user, codeFor(user), codeFor(user), container("kill", t, seq, kSize));
                    // A non-204 reply or an exception ends the writer, because the server is being
                    // killed.
                    if (reply.status != 204)
                        return;
                    acknowledged[t] = seq;
                } catch (const std::exception&) {
                    return; // the server is gone
                }
            }
        });
    }
    // Waits up to 20 s until every writer has had at least three stores answered, so the kill
    // lands in the middle of ongoing writes.
    const auto until = std::chrono::steady_clock::now() + 20s;
    auto everyoneWrote = [&] {
        for (const auto& a : acknowledged)
            if (a < 3)
                return false;
        return true;
    };
    while (!everyoneWrote() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    // The kill comes before stop is set, so writers are cut off in the middle of stores rather
    // than left idle.
    EXPECT_EQ(deployment->kill(SIGKILL), -SIGKILL);
    stop = true;
    for (auto& w : writers)
        w.join();

    // Restarts on the same data directory, so what the killed process left behind is what gets
    // fetched.
    deployment->start();
    for (int t = 0; t < kWriters; ++t) {
        SCOPED_TRACE("writer " + std::to_string(t));
        const std::string user = "writer " + std::to_string(t);
        const HttpReply reply = deployment->fetch(user, codeFor(user));
        ASSERT_EQ(reply.status, 200);
        const auto parsed = whole(reply.body, kSize);
        ASSERT_TRUE(parsed) << "a torn container";
        // A store may commit before its reply arrives, so the sequence may be newer than the last
        // acknowledged one. It may never be older, and never beyond the last attempt.
        EXPECT_GE(parsed->sequence, acknowledged[t].load()) << "an answered store was lost";
        EXPECT_LE(parsed->sequence, attempted[t].load());
    }

    if (GetParam() == Backend::SQLite) {
        deployment->kill(SIGTERM);
        sqlite3* db = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2(deployment->dir().file("brindlekeep.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
        sqlite3_close(db);
    }
}

// Runs two server instances on one PostgreSQL database. The test is skipped when no cluster is
// available.
TEST(ScaleOut, InstancesOnOneDatabaseShareEverything) {
    if (!PostgresCluster::available())
        GTEST_SKIP() << "PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)";
    Deployment deployment(Backend::PostgreSQL);
    deployment.start();
    const auto second = deployment.startAnother();
    const int ports[2] = {deployment.port(), second->port()};
    const std::string A = codeFor("A"), B = codeFor("B");
    auto ask = [&](int instance, const std::string& raw) {
        return request(ports[instance], deployment.client(), raw);
    };

    EXPECT_EQ(ask(0, storeRequest("roamer", A, A, "one")).status, 204);
    // Stores through instance 0 and fetches through instance 1, so the data must come from the
    // shared database rather than from either process.
    EXPECT_EQ(ask(1, fetchRequest("roamer", A)).body, "one");
    EXPECT_EQ(ask(1, storeRequest("roamer", A, B, "two")).status, 204);
    // After the re-key through instance 1, instance 0 must refuse the old code A and open the body
    // with B.
    EXPECT_EQ(ask(0, fetchRequest("roamer", A)).status, 403) << "the re-key reached the other instance";
    EXPECT_EQ(ask(0, fetchRequest("roamer", B)).body, "two");

    // Stores of one user through both instances at once: each becomes its own version.
    constexpr int kClients = 10, kRounds = 10;
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            // (t + i) % 2 alternates instances from round to round and offsets them between
            // clients, so both instances take stores at the same time.
            for (int i = 0; i < kRounds; ++i)
                if (ask((t + i) % 2, storeRequest("together", A, A, container("both", t, i, 1024))).status != 204)
                    ++refused;
        });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(refused, 0);
    // 10 × 10 = 100 versions, so no store through either instance took another store's version.
    EXPECT_EQ(lastVersion(deployment, "together"), kClients * kRounds);
}

// Every Durability test runs once per backend, with the test name from backendName.
INSTANTIATE_TEST_SUITE_P(Backends, Durability, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace
