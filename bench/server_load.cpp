// HTTPS load generator for brindlekeep-server and its peers: N threads, each with one kept-alive
// TLS connection, send the same request back to back for a while and time every answer.
//
//   brindlekeep_server_load --port 8443 --ca cert.pem --method GET --target '/path?query' \
//       [--body FILE] [--expect 200] [--connections 16] [--seconds 10] [--warmup 1] [--label NAME]
//
// Prints one line: requests per second, latency percentiles, errors and reconnections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// expect 0 means the value is chosen from the method in parse: 204 for PUT, 200 for everything
// else.
struct Settings {
    int port = 8443;
    std::string ca;
    std::string method = "GET";
    std::string target;
    std::string body;
    int expect = 0;
    int connections = 16;
    double seconds = 10;
    double warmup = 1;
    std::string label = "load";
};

class Connection {
public:
    Connection(SSL_CTX* ctx, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // TCP_NODELAY makes small requests go out at once instead of waiting for Nagle coalescing.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        ssl_ = SSL_new(ctx);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        // SSL_set1_host makes certificate verification require the name localhost; SNI alone does
        // not check it.
        SSL_set1_host(ssl_, "localhost");
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1)
            throw std::runtime_error("TLS handshake failed");
    }
    ~Connection() {
        SSL_free(ssl_);
        ::close(fd_);
    }

    // SSL_write can take fewer bytes than offered, so the loop resends the rest. Any result of 0
    // or less throws.
    void send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const int n = SSL_write(ssl_, bytes.data() + at, static_cast<int>(bytes.size() - at));
            if (n <= 0)
                throw std::runtime_error("write failed");
            at += static_cast<std::size_t>(n);
        }
    }

    // Status of one response, its body read and dropped; `closing` when the server ends the
    // connection after it.
    int receive(bool& closing) {
        // Reads until the blank line that ends the header. The status starts after the 9
        // characters "HTTP/1.1 ", so "HTTP/1.1 204 No Content" gives 204.
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            fill();
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        const int status = std::atoi(head.c_str() + 9);
        std::size_t length = 0;
        std::string lower(head);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Matching on "\r\n" keeps the search to a header line start. 17 is the length of
        // "\r\ncontent-length:", and strtoul skips the spaces before the number. A response
        // without Content-Length is taken to have an empty body.
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        closing = lower.find("\r\nconnection: close") != std::string::npos;
        while (buffer_.size() < length)
            fill();
        buffer_.erase(0, length);
        return status;
    }

private:
    // One SSL_read of up to 64 KiB per call. A closed connection or read error throws, which the
    // worker counts as an error before it reconnects.
    void fill() {
        char chunk[65536];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string buffer_;
};

// Options come as key-value pairs. A trailing key without a value ends the loop unread. stoi and
// stod throw on text that is not a number, and main reports that with exit status 2. A --body file
// that cannot be opened yields an empty body.
Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--port")
            s.port = std::stoi(value);
        else if (key == "--ca")
            s.ca = value;
        else if (key == "--method")
            s.method = value;
        else if (key == "--target")
            s.target = value;
        else if (key == "--body") {
            std::ifstream in(value, std::ios::binary);
            s.body.assign(std::istreambuf_iterator<char>(in), {});
        } else if (key == "--expect")
            s.expect = std::stoi(value);
        else if (key == "--connections")
            s.connections = std::stoi(value);
        else if (key == "--seconds")
            s.seconds = std::stod(value);
        else if (key == "--warmup")
            s.warmup = std::stod(value);
        else if (key == "--label")
            s.label = value;
        else
            throw std::invalid_argument("unknown option " + key);
    }
    if (s.ca.empty() || s.target.empty())
        throw std::invalid_argument("--ca and --target are required");
    if (s.expect == 0)
        s.expect = s.method == "PUT" ? 204 : 200;
    return s;
}

// Nearest rank with rounding: index = round(p·(n−1)). With n = 1000 and p = 0.99, 989.51 truncates
// to 989. The min only guards the top end.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    try {
        s = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindlekeep_server_load: %s\n", e.what());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN); // a server closing under a write is an error to count
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (SSL_CTX_load_verify_locations(ctx, s.ca.c_str(), nullptr) != 1) {
        std::fprintf(stderr, "brindlekeep_server_load: cannot load %s\n", s.ca.c_str());
        return 2;
    }
    // With SSL_VERIFY_PEER, every handshake fails unless the server's certificate chains to the
    // --ca file.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    // The request is built once and sent unchanged by every thread. PUT always carries a
    // Content-Length, even 0, and so does any method with a body.
    std::string request = s.method + " " + s.target + " HTTP/1.1\r\nHost: localhost\r\n";
    if (s.method == "PUT" || !s.body.empty())
        request += "Content-Length: " + std::to_string(s.body.size()) + "\r\n";
    request += "\r\n" + s.body;

    // Requests run from start on, but only the window from measureFrom to until is recorded; the
    // warmup seconds before it are not.
    const auto start = Clock::now();
    const auto measureFrom =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.warmup));
    const auto until =
        measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
    // The counters are shared atomics. Latencies are merged under the mutex once per thread at its
    // end, so requests never take the lock.
    std::atomic<long> errors{0}, reconnects{0};
    std::mutex mergeMutex;
    std::vector<double> latencies; // milliseconds, measured part only

    std::vector<std::thread> threads;
    for (int t = 0; t < s.connections; ++t) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            std::unique_ptr<Connection> c;
            while (Clock::now() < until) {
                try {
                    if (!c)
                        c = std::make_unique<Connection>(ctx, s.port);
                    const auto sent = Clock::now();
                    c->send(request);
                    bool closing = false;
                    const int status = c->receive(closing);
                    const auto done = Clock::now();
                    // A wrong status counts as an error, but its latency is still recorded.
                    if (status != s.expect)
                        ++errors;
                    // Only requests sent and answered inside the measured window count; one that
                    // spans either edge is dropped.
                    if (sent >= measureFrom && done <= until)
                        mine.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
                    // A server-announced close is not an error. The next iteration opens a fresh
                    // connection.
                    if (closing) {
                        c.reset();
                        ++reconnects;
                    }
                } catch (const std::exception&) {
                    ++errors;
                    c.reset();
                }
            }
            std::lock_guard lock(mergeMutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads)
        t.join();
    SSL_CTX_free(ctx);

    std::sort(latencies.begin(), latencies.end());
    // Counts only recorded requests over the measured seconds, so warmup and requests that cross
    // the window edge are left out of the rate.
    const double rps = static_cast<double>(latencies.size()) / s.seconds;
    std::printf("%s: connections=%d seconds=%.0f requests=%zu rps=%.0f p50_ms=%.2f p99_ms=%.2f errors=%ld "
                "reconnects=%ld\n",
                s.label.c_str(), s.connections, s.seconds, latencies.size(), rps, percentile(latencies, 0.50),
                percentile(latencies, 0.99), errors.load(), reconnects.load());
    // Any error at all, a wrong status included, gives exit status 1.
    return errors.load() == 0 ? 0 : 1;
}
