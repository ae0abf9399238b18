// brindlekeep-server killed (SIGKILL) at random moments while clients keep storing, two hundred
// times over. After every restart each user's container is whole and is either the last one
// answered with 204 or one sent after it, and a user stored before the first kill is untouched.
#include "server_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace bktest;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kSize = 48 * 1024;

// "writer:sequence:" and then bytes that follow from that header, so a container read back can be
// checked whole and told apart from every other.
std::string container(int writer, int sequence) {
    std::string body = std::to_string(writer) + ":" + std::to_string(sequence) + ":";
    std::uint64_t x = std::hash<std::string>{}(body) | 1u;
    while (body.size() < kSize) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        body.push_back(static_cast<char>(x >> 56));
    }
    return body;
}

// The sequence of a whole container of that writer, or -1 when it is torn or someone else's.
int sequenceOf(const std::string& body, int writer) {
    const std::string prefix = std::to_string(writer) + ":";
    if (body.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const auto end = body.find(':', prefix.size());
    if (end == std::string::npos || end - prefix.size() > 9)
        return -1;
    const int sequence = std::stoi(body.substr(prefix.size(), end - prefix.size()));
    return body == container(writer, sequence) ? sequence : -1;
}

} // namespace

TEST(ServerKills, TwoHundredKillsInTheMiddleOfStoresLoseNothing) {
    constexpr int kKills = 200;
    constexpr int kWriters = 2;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);

    Deployment deployment(Backend::SQLite);
    deployment.start();
    const std::string steady = container(99, 1);
    ASSERT_EQ(deployment.store("steady", codeFor("steady"), codeFor("steady"), steady).status, 204);

    std::vector<int> acknowledged(kWriters, 0);
    std::vector<int> nextSequence(kWriters, 1);
    int answered = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        std::vector<std::atomic<int>> acked(kWriters), attempted(kWriters);
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriters; ++t) {
            acked[t] = acknowledged[t];
            attempted[t] = acknowledged[t];
            writers.emplace_back([&, t] {
                const std::string user = "writer " + std::to_string(t);
                for (int seq = nextSequence[t];; ++seq) {
                    attempted[t] = seq;
                    try {
                        if (deployment.store(user, codeFor(user), codeFor(user), container(t, seq)).status != 204)
                            return;
                    } catch (const std::exception&) {
                        return; // the server is gone
                    }
                    acked[t] = seq;
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
        ASSERT_EQ(deployment.kill(SIGKILL), -SIGKILL);
        for (auto& w : writers)
            w.join();

        deployment.start();
        for (int t = 0; t < kWriters; ++t) {
            answered += acked[t] - acknowledged[t];
            const std::string user = "writer " + std::to_string(t);
            const HttpReply reply = deployment.fetch(user, codeFor(user));
            ASSERT_EQ(reply.status, 200);
            if (acked[t] == 0 && reply.body.empty())
                continue; // nothing was ever stored for this writer
            const int sequence = sequenceOf(reply.body, t);
            ASSERT_GE(sequence, 0) << "writer " << t << ": a torn container";
            EXPECT_GE(sequence, acked[t].load()) << "writer " << t << ": an answered store was lost";
            EXPECT_LE(sequence, attempted[t].load()) << "writer " << t << ": a container that was never sent";
            acknowledged[t] = sequence;
            nextSequence[t] = attempted[t] + 1;
        }
        const HttpReply untouched = deployment.fetch("steady", codeFor("steady"));
        ASSERT_EQ(untouched.status, 200);
        ASSERT_TRUE(untouched.body == steady) << "the container stored before the kills changed";
    }
    std::cout << "server kills survived: " << kKills << ", stores answered 204 between kills: " << answered << "\n";
    EXPECT_GT(answered, kKills / 4) << "the kills came before most stores could start";
}
