// Requests the server must refuse, clients that misbehave, and guessers.
#include "server_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <thread>

using namespace bktest;
using namespace std::chrono_literals;

namespace {

const std::string A = codeFor("A");
const std::string X = codeFor("X");
// The same limit is passed to the server by Refusals::serverArguments.
constexpr int kMaxBody = 65536;

// Splits the body into 8192-byte chunks with hex sizes. 65537 bytes give eight "2000" chunks, one
// "1" chunk, then the zero-size terminator.
std::string chunked(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 8192) {
        const std::string part = body.substr(at, 8192);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Prefixes for user keep with code A. kClose ends the request line and adds Connection: close, and
// each case finishes the header block itself.
const std::string kStore = "PUT /rest/brindlekeep/database?user=keep&securityCode=" + A + "&newSecurityCode=" + A;
const std::string kFetch = "GET /rest/brindlekeep/database/?user=keep&securityCode=" + A;
const std::string kClose = " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";

struct Refused {
    const char* name;
    std::string request;
    int status;
};

std::vector<Refused> refusedRequests() {
    // kMaxBody + 1 bytes, one byte over the limit.
    const std::string tooBig(kMaxBody + 1, 'x');
    return {
        {"fetch without parameters", "GET /rest/brindlekeep/database/" + kClose + "\r\n", 400},
        {"fetch without a code", "GET /rest/brindlekeep/database/?user=keep" + kClose + "\r\n", 400},
        {"fetch without a user", "GET /rest/brindlekeep/database/?securityCode=" + A + kClose + "\r\n", 400},
        {"fetch with the user twice", kFetch + "&user=other" + kClose + "\r\n", 400},
        {"fetch with the code twice", kFetch + "&securityCode=" + A + kClose + "\r\n", 400},
        {"fetch with an empty code", "GET /rest/brindlekeep/database/?user=keep&securityCode=" + kClose + "\r\n", 400},
        {"fetch with a user that is not UTF-8",
         "GET /rest/brindlekeep/database/?user=%FF&securityCode=" + A + kClose + "\r\n", 400},
        {"fetch with a broken escape", "GET /rest/brindlekeep/database/?user=%4&securityCode=" + A + kClose + "\r\n",
         400},
        {"store without the new code",
         "PUT /rest/brindlekeep/database?user=keep&securityCode=" + A + kClose + "Content-Length: 4\r\n\r\nevil", 400},
        {"store with the new code twice", kStore + "&newSecurityCode=" + X + kClose + "Content-Length: 4\r\n\r\nevil",
         400},
        {"store without a length", kStore + kClose + "\r\n", 411},
        {"store with a malformed length", kStore + kClose + "Content-Length: 4x\r\n\r\nevil", 400},
        {"fetch on the store path", "GET /rest/brindlekeep/database?user=keep&securityCode=" + A + kClose + "\r\n",
         405},
        {"store on the fetch path",
         "PUT /rest/brindlekeep/database/?user=keep&securityCode=" + A + "&newSecurityCode=" + A + kClose +
             "Content-Length: 4\r\n\r\nevil",
         405},
        {"POST", "POST /rest/brindlekeep/database" + kClose + "Content-Length: 4\r\n\r\nevil", 405},
        {"DELETE", "DELETE /rest/brindlekeep/database/?user=keep&securityCode=" + A + kClose + "\r\n", 405},
        {"another path", "GET /rest/brindlekeep/databases/?user=keep&securityCode=" + A + kClose + "\r\n", 404},
        {"the root", "GET /" + kClose + "\r\n", 404},
        // Answered at once from the declared length: the client never sends the gigabyte.
        {"a declared gigabyte", kStore + kClose + "Content-Length: 1073741824\r\n\r\n", 413},
        {"a declared body one byte over",
         kStore + kClose + "Content-Length: " + std::to_string(tooBig.size()) + "\r\n\r\n" + tooBig, 413},
        {"a chunked body one byte over", kStore + kClose + "Transfer-Encoding: chunked\r\n\r\n" + chunked(tooBig), 413},
    };
}

class Refusals : public DeploymentTest {
protected:
    std::vector<std::string> serverArguments() const override { return {"--max-body", std::to_string(kMaxBody)}; }
    void SetUp() override {
        DeploymentTest::SetUp();
        if (IsSkipped())
            return;
        // Every Refusals test starts with one stored version of keep, which expectUntouched checks
        // later.
        ASSERT_EQ(deployment->store("keep", A, A, "precious").status, 204);
    }

    void expectUntouched() {
        const HttpReply kept = deployment->fetch("keep", A);
        EXPECT_EQ(kept.status, 200);
        EXPECT_EQ(kept.body, "precious");
        const CommandResult history = deployment->admin({"history", "keep"});
        // Exactly one history line means that no refused request created a version.
        EXPECT_EQ(std::count(history.output.begin(), history.output.end(), '\n'), 1) << history.output;
    }
};

TEST_P(Refusals, RefusedRequestsGetTheirStatusAndChangeNothing) {
    for (const auto& r : refusedRequests()) {
        SCOPED_TRACE(r.name);
        const auto started = std::chrono::steady_clock::now();
        HttpReply reply = deployment->raw(r.request);
        EXPECT_EQ(reply.status, r.status);
        // The 10 s bound means a refusal must not wait for body bytes or for the server's timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the answer waited for something";
        // A 405 answer must carry an Allow header.
        if (r.status == 405)
            EXPECT_TRUE(reply.headers.count("allow"));
    }
    expectUntouched();

    // The limit itself is allowed.
    EXPECT_EQ(deployment->store("edge", A, A, std::string(kMaxBody, 'e')).status, 204);
    // A body exactly at the limit is accepted and read back at full size.
    EXPECT_EQ(deployment->fetch("edge", A).body.size(), std::size_t(kMaxBody));
}

TEST_P(Refusals, RefusalBeforeTheBodyEndsTheConnection) {
    // What the server did not read must not be taken for a request of its own.
    TlsConnection c(deployment->port(), deployment->client());
    const std::string smuggled = fetchRequest("keep", A, true);
    // Declares more than the limit, so the server answers 413 from the length alone. The smuggled
    // fetch would then lie inside that declared body.
    c.send(kStore + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kMaxBody + smuggled.size()) +
           "\r\n\r\n");
    EXPECT_EQ(c.receive().status, 413);
    // The send may fail if the server has already closed. Either way the connection must end
    // within 5 s rather than answer the fetch.
    try {
        c.send(smuggled);
    } catch (const ConnectionClosed&) {
    }
    EXPECT_TRUE(c.closedWithin(5s));
    expectUntouched();
}

TEST_P(Refusals, BrokenHandshakesLeaveTheServerServing) {
    {
        TcpConnection plain(deployment->port());
        // Plain HTTP sent to the TLS port.
        plain.send("GET /rest/brindlekeep/database/?user=keep&securityCode=" + A + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(plain.closedWithin(5s));
    }
    {
        TcpConnection garbage(deployment->port());
        std::string noise;
        // Deterministic noise. Since 37 is odd, it cycles through all 256 byte values.
        for (int i = 0; i < 4096; ++i)
            noise.push_back(static_cast<char>((i * 37 + 11) % 256));
        garbage.send(noise);
        EXPECT_TRUE(garbage.closedWithin(5s));
    }
    {
        // A ClientHello record header promising more than is sent, then gone.
        TcpConnection truncated(deployment->port());
        // The connection closes at the end of the block without waiting for an answer. The checks
        // after the blocks show the server kept serving.
        truncated.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    }
    {
        // A client that does not trust the certificate gives up during the handshake.
        ClientOptions distrusting = deployment->client();
        distrusting.caFile = "/etc/ssl/certs/ca-certificates.crt";
        EXPECT_THROW(request(deployment->port(), distrusting, fetchRequest("keep", A)), ConnectionClosed);
    }
    // After all four broken clients, the process must still be running and serving.
    EXPECT_TRUE(deployment->server().running());
    expectUntouched();
    EXPECT_EQ(deployment->store("after", A, A, "fine").status, 204);
    EXPECT_EQ(deployment->fetch("after", A).body, "fine");
}

INSTANTIATE_TEST_SUITE_P(Backends, Refusals, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

TEST(SlowClients, AreDroppedAfterTheTimeout) {
    Deployment deployment(Backend::SQLite);
    deployment.start({"--timeout", "1"});

    TcpConnection silent(deployment.port());
    // With no bytes at all, the connection must be closed within 5 s.
    EXPECT_TRUE(silent.closedWithin(5s)) << "a client that never says hello";

    TlsConnection stalled(deployment.port(), deployment.client());
    // The request line stops in the middle of a parameter name and never ends.
    stalled.send("GET /rest/brindlekeep/database/?user=u&secur");
    EXPECT_TRUE(stalled.closedWithin(5s)) << "a request line that never ends";

    // A body trickling in far below 16 KiB/s is cut off once the timeout has passed.
    TlsConnection trickle(deployment.port(), deployment.client());
    trickle.send("PUT /rest/brindlekeep/database?user=slow&securityCode=" + A + "&newSecurityCode=" + A +
                 " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n");
    const auto until = std::chrono::steady_clock::now() + 8s;
    // Sends 100 bytes every 200 ms, about 500 B/s, until the 408 answer can be read or 8 s pass.
    while (!trickle.readable(200ms) && std::chrono::steady_clock::now() < until)
        trickle.send(std::string(100, 's'));
    EXPECT_EQ(trickle.receive().status, 408);
    // The cut-off store left user "slow" unstored, so a fetch gives 200 with an empty body.
    EXPECT_EQ(deployment.fetch("slow", A).body, "");

    // A body that stops altogether meets the same answer.
    TlsConnection stopped(deployment.port(), deployment.client());
    // Only five body bytes are sent, then nothing.
    stopped.send("PUT /rest/brindlekeep/database?user=slow&securityCode=" + A + "&newSecurityCode=" + A +
                 " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\nstart");
    EXPECT_EQ(stopped.receive().status, 408);
    EXPECT_EQ(deployment.fetch("slow", A).body, "");
}

TEST(GuessingLimits, BlockAnAddressAndSlowAUserWithoutLockingItsOwnerOut) {
    Deployment deployment(Backend::SQLite);
    deployment.start();
    // Times one fetch on a fresh connection from the given source address.
    auto timed = [&](const std::string& from, const std::string& user, const std::string& code) {
        const auto start = std::chrono::steady_clock::now();
        const HttpReply reply = request(deployment.port(), deployment.clientFrom(from), fetchRequest(user, code));
        return std::make_pair(reply, std::chrono::steady_clock::now() - start);
    };

    // Ten wrong codes from one address, one per user, so no user is slowed: the address waits.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(deployment.store("user" + std::to_string(i), A, A, "mine").status, 204);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(timed("127.0.0.2", "user" + std::to_string(i), X).first.status, 403);
    // Once the address is blocked, even the right code from it gets 429.
    const HttpReply blocked = timed("127.0.0.2", "user0", A).first;
    EXPECT_EQ(blocked.status, 429);
    ASSERT_TRUE(blocked.headers.count("retry-after"));
    // Retry-After must be between 1 and 60.
    EXPECT_GE(std::stoi(blocked.headers.at("retry-after")), 1);
    EXPECT_LE(std::stoi(blocked.headers.at("retry-after")), 60);
    EXPECT_EQ(timed("127.0.0.3", "user0", A).first.status, 200) << "another address goes on";

    // Wrong codes for one user from many addresses: after five, its answers slow down...
    ASSERT_EQ(deployment.store("target", A, A, "vault").status, 204); // the owner, from 127.0.0.1
    for (int i = 4; i <= 8; ++i)
        EXPECT_EQ(timed("127.0.0." + std::to_string(i), "target", X).first.status, 403);
    const auto [sixth, sixthTook] = timed("127.0.0.9", "target", X);
    EXPECT_EQ(sixth.status, 403);
    // The sixth wrong code for target is answered only after at least 250 ms.
    EXPECT_GE(sixthTook, 250ms);
    // ...for the right code too from an address never seen with it, which still gets its answer...
    const auto [newPlace, newPlaceTook] = timed("127.0.0.10", "target", A);
    EXPECT_EQ(newPlace.status, 200);
    EXPECT_EQ(newPlace.body, "vault");
    // The right code from an unseen address is answered, but only after at least 500 ms.
    EXPECT_GE(newPlaceTook, 500ms);
    // ...but not for the owner's known address, which would now wait a whole second otherwise.
    EXPECT_EQ(timed("127.0.0.11", "target", X).first.status, 403);
    const auto [owner, ownerTook] = timed("127.0.0.1", "target", A);
    EXPECT_EQ(owner.status, 200);
    EXPECT_EQ(owner.body, "vault");
    EXPECT_LT(ownerTook, 800ms);
}

TEST(SelfSignedCertificate, IsMadeOnceKeptPrivateAndRemadeWhenBroken) {
    Deployment deployment(Backend::SQLite);
    const std::string certFile = deployment.dir().file("tls/cert.pem");
    const std::string keyFile = deployment.dir().file("tls/key.pem");

    deployment.start();
    const std::string first = readFile(certFile);
    ASSERT_FALSE(first.empty());
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // The key file is readable by the owner only (0600), and the tls directory is accessible by
    // the owner only (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(deployment.dir().file("tls").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The certificate must verify both as localhost and as the IP 127.0.0.1.
    for (const char* name : {"localhost", "127.0.0.1"}) {
        ClientOptions options = deployment.client();
        options.serverName = name;
        EXPECT_EQ(request(deployment.port(), options, fetchRequest("u", A)).status, 200) << name;
    }

    deployment.kill(SIGTERM);
    deployment.start();
    // A clean restart reuses the existing certificate byte for byte.
    EXPECT_EQ(readFile(certFile), first) << "reused as it is";

    deployment.kill(SIGTERM);
    { std::ofstream(keyFile, std::ios::trunc) << "not a key"; }
    // The key was overwritten with text while the server was stopped. The restart must make a new
    // pair and still serve.
    deployment.start();
    EXPECT_NE(readFile(certFile), first) << "a broken pair is made anew";
    EXPECT_EQ(deployment.fetch("u", A).status, 200);
}

} // namespace
