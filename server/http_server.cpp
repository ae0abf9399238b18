#include "http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bkserver {

namespace {

constexpr std::string_view kFetchPath = "/rest/brindlekeep/database/";
constexpr std::string_view kStorePath = "/rest/brindlekeep/database";
constexpr std::size_t kMinimumBodyRate = 16 * 1024; // bytes per second, once the timeout has passed

using Clock = std::chrono::steady_clock;
using Handled = httplib::Server::HandlerResponse;

// The logger runs on the thread that handled the request, after the answer went out.
thread_local std::optional<Clock::time_point> tRequestStart;

Answer plain(int status, std::string text) {
    Answer a;
    a.status = status;
    a.body = std::move(text) + "\n";
    return a;
}

// Moves the body: a container is copied out of the database once and not again.
void apply(Answer a, httplib::Response& res) {
    res.status = a.status;
    if (a.status != 204) {
        res.body = std::move(a.body);
        res.set_header("Content-Type", a.contentType);
    }
    if (a.retryAfterSeconds > 0)
        res.set_header("Retry-After", std::to_string(a.retryAfterSeconds));
    res.set_header("Cache-Control", "no-store");
}

bool isChunked(const httplib::Request& req) {
    return req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

bool carriesBody(const httplib::Request& req) {
    return isChunked(req) || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// Content-Length as digits only; nothing when absent or malformed.
std::optional<std::uint64_t> declaredLength(const httplib::Request& req) {
    if (req.get_header_value_count("Content-Length") != 1)
        return std::nullopt;
    const std::string value = req.get_header_value("Content-Length");
    if (value.empty() || value.size() > 19)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// The socket to end once the answer is out; -1 for none.
thread_local int tCloseAfterAnswer = -1;
// Set once that socket is cut off: what the library still finds in its buffers is not a request.
thread_local bool tDropping = false;

// An answer given before the whole body was read: the unread rest must not be taken for the next
// request on this connection, so the connection ends after the answer (see endConnection).
void closeAfterAnswer(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Connection") != "close")
        res.set_header("Connection", "close");
    if (req.ssl)
        tCloseAfterAnswer = SSL_get_fd(req.ssl);
}

// Runs once the answer is written. Sending stops first, so the client sees the answer and the
// end of it; its remaining bytes are then drained for a moment, because closing on unread data
// resets the connection and a client may lose the answer with it. Finally the socket is swapped
// for /dev/null, which closes it: the library's further reads fail and it lets go.
void endConnection(int fd) {
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr int kIdleMs = 500;
    constexpr std::size_t kMaxDrain = std::size_t(4) << 20;
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + kLinger;
    std::size_t drained = 0;
    char sink[16384];
    while (Clock::now() < until && drained < kMaxDrain) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kIdleMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, fd);
        ::close(null);
    } else {
        ::shutdown(fd, SHUT_RDWR);
    }
}

std::string sslError() {
    char text[256] = "unknown TLS error";
    if (const unsigned long e = ERR_get_error())
        ERR_error_string_n(e, text, sizeof text);
    return text;
}

// Memory promised to bodies being received; a reservation gives its share back when it ends.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit)
        : limit_(limit) {}

    class Reservation {
    public:
        explicit Reservation(BodyBudget& budget)
            : budget_(budget) {}
        ~Reservation() { budget_.used_ -= held_; }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        // Makes sure `total` bytes are reserved; false when the budget has no room.
        bool cover(std::size_t total) {
            if (total <= held_)
                return true;
            const std::size_t more = total - held_;
            std::size_t used = budget_.used_.load();
            do {
                if (used + more > budget_.limit_)
                    return false;
            } while (!budget_.used_.compare_exchange_weak(used, used + more));
            held_ = total;
            return true;
        }

    private:
        BodyBudget& budget_;
        std::size_t held_ = 0;
    };

private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// One task is one connection: the per-connection marks start clean.
class ConnectionPool : public httplib::ThreadPool {
public:
    using httplib::ThreadPool::ThreadPool;
    void enqueue(std::function<void()> fn) override {
        httplib::ThreadPool::enqueue([fn = std::move(fn)] {
            tCloseAfterAnswer = -1;
            tDropping = false;
            tRequestStart.reset();
            fn();
        });
    }
};

// Exposes the listening socket so its backlog can be raised past the library's five.
class TlsServer : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;
    int listeningSocket() const { return svr_sock_; }
};

} // namespace

struct HttpServer::Impl {
    Impl(HttpSettings s, Exchange& e, ConsoleLog& l)
        : settings(std::move(s))
        , exchange(e)
        , log(l)
        , budget(settings.bodyBudget)
        , server([this](SSL_CTX& ctx) { return setUpTls(ctx); }) {}

    bool setUpTls(SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        // TLS 1.2 clients get forward-secret AEAD suites only; TLS 1.3 suites are all of that kind.
        SSL_CTX_set_cipher_list(&ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
        if (SSL_CTX_use_certificate_chain_file(&ctx, settings.certFile.c_str()) != 1) {
            tlsError = "cannot load the certificate " + settings.certFile + ": " + sslError();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            tlsError = "cannot load the private key " + settings.keyFile + ": " + sslError();
            return false;
        }
        if (SSL_CTX_check_private_key(&ctx) != 1) {
            tlsError = "the private key " + settings.keyFile + " does not belong to " + settings.certFile;
            return false;
        }
        return true;
    }

    void install() {
        const int threads = settings.threads;
        server.new_task_queue = [threads] {
            return new ConnectionPool(static_cast<std::size_t>(threads));
        };
        server.set_read_timeout(settings.timeout.count());
        server.set_write_timeout(settings.timeout.count());
        server.set_keep_alive_timeout(std::min<time_t>(5, settings.timeout.count()));
        server.set_keep_alive_max_count(1000);
        server.set_payload_max_length(settings.maxBody);
        server.set_tcp_nodelay(true);

        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            tRequestStart = Clock::now();
            return route(req, res);
        });
        server.Put(std::string(kStorePath), [this](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& reader) { store(req, res, reader); });
        server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
            tRequestStart = Clock::now();
            const auto length = declaredLength(req);
            if (!isChunked(req) && length && *length > settings.maxBody) {
                apply(plain(413, "Body too large"), res);
                closeAfterAnswer(req, res);
                return 413;
            }
            return 100;
        });
        server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            // A 204 answer has no body, and so no length either.
            if (res.status == 204)
                res.headers.erase("Content-Length");
        });
        server.set_exception_handler(
            [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) { failed(res, ep); });
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            if (tDropping)
                return;
            std::optional<std::chrono::microseconds> took;
            if (tRequestStart)
                took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *tRequestStart);
            tRequestStart.reset();
            log.request(req.method, req.path, res.status, res.body.size(), took, req.remote_addr);
            if (tCloseAfterAnswer >= 0) {
                endConnection(tCloseAfterAnswer);
                tCloseAfterAnswer = -1;
                tDropping = true;
            }
        });
    }

    Handled refuse(const httplib::Request& req, httplib::Response& res, const Answer& answer) {
        apply(answer, res);
        if (carriesBody(req))
            closeAfterAnswer(req, res);
        return Handled::Handled;
    }

    // Everything but reading a store's body: a refused request is answered before any of it.
    Handled route(const httplib::Request& req, httplib::Response& res) {
        const bool fetchPath = req.path == kFetchPath;
        const bool storePath = req.path == kStorePath;
        if (!fetchPath && !storePath)
            return refuse(req, res, plain(404, "Not found"));
        const char* allowed = fetchPath ? "GET" : "PUT";
        if (req.method != allowed) {
            res.set_header("Allow", allowed);
            return refuse(req, res, plain(405, "Method not allowed"));
        }
        if (auto blocked = exchange.refusal(req.remote_addr))
            return refuse(req, res, *blocked);
        const auto query = parseQuery(req.target);
        if (!query)
            return refuse(req, res, plain(400, "Malformed query"));
        auto credentials = readCredentials(*query, storePath);
        if (const auto* problem = std::get_if<std::string>(&credentials))
            return refuse(req, res, plain(400, *problem));

        if (fetchPath) {
            apply(exchange.fetch(std::get<Credentials>(credentials), req.remote_addr), res);
            return Handled::Handled;
        }
        if (!isChunked(req)) {
            if (!req.has_header("Content-Length"))
                return refuse(req, res, plain(411, "Content-Length required"));
            const auto length = declaredLength(req);
            if (!length)
                return refuse(req, res, plain(400, "Malformed Content-Length"));
            if (*length > settings.maxBody) {
                apply(plain(413, "Body too large"), res);
                closeAfterAnswer(req, res);
                return Handled::Handled;
            }
        }
        return Handled::Unhandled; // on to store() for the body
    }

    void store(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        const Credentials credentials = std::get<Credentials>(readCredentials(parseQuery(req.target).value(), true));
        const std::size_t declared = isChunked(req) ? 0 : static_cast<std::size_t>(declaredLength(req).value_or(0));

        BodyBudget::Reservation reservation(budget);
        if (!reservation.cover(declared)) {
            Answer busy = plain(503, "Busy; try again later");
            busy.retryAfterSeconds = 5;
            apply(busy, res);
            closeAfterAnswer(req, res);
            return;
        }

        std::string body;
        body.reserve(declared);
        enum class Stop { None, TooLarge, NoMemory, TooSlow } stop = Stop::None;
        const auto start = Clock::now();
        const bool complete = reader([&](const char* data, std::size_t n) {
            // Counted after any content decoding, so a compressed body cannot grow past the limit.
            if (body.size() + n > settings.maxBody) {
                stop = Stop::TooLarge;
                return false;
            }
            if (!reservation.cover(body.size() + n)) {
                stop = Stop::NoMemory;
                return false;
            }
            const auto elapsed = Clock::now() - start;
            if (elapsed > settings.timeout) {
                const double seconds = std::chrono::duration<double>(elapsed).count();
                if (static_cast<double>(body.size() + n) < seconds * kMinimumBodyRate) {
                    stop = Stop::TooSlow;
                    return false;
                }
            }
            body.append(data, n);
            return true;
        });
        if (!complete) {
            Answer a;
            switch (stop) {
            case Stop::TooLarge:
                a = plain(413, "Body too large");
                break;
            case Stop::NoMemory:
                a = plain(503, "Busy; try again later");
                a.retryAfterSeconds = 5;
                break;
            case Stop::TooSlow:
                a = plain(408, "Body arrived too slowly");
                break;
            case Stop::None:
                if (Clock::now() - start >= settings.timeout)
                    a = plain(408, "Body did not arrive in time");
                else // the library's own reason (an unknown content encoding, a broken chunk), else 400
                    a = plain(res.status >= 400 ? res.status : 400, "Could not read the body");
                break;
            }
            apply(a, res);
            closeAfterAnswer(req, res);
            return;
        }
        apply(exchange.store(credentials, body, req.remote_addr), res);
    }

    void failed(httplib::Response& res, std::exception_ptr ep) {
        Answer a = plain(500, "Internal error");
        try {
            std::rethrow_exception(ep);
        } catch (const StoreUnavailable& e) {
            log.line("storage error: " + std::string(e.what()));
            a = plain(503, "Storage unavailable; try again later");
            a.retryAfterSeconds = 5;
        } catch (const std::exception& e) {
            log.line("error: " + std::string(e.what()));
        } catch (...) {
            log.line("error: unknown exception");
        }
        res.headers.clear();
        apply(a, res);
    }

    HttpSettings settings;
    Exchange& exchange;
    ConsoleLog& log;
    BodyBudget budget;
    std::string tlsError;
    TlsServer server;
};

HttpServer::HttpServer(HttpSettings settings, Exchange& exchange, ConsoleLog& log)
    : impl_(std::make_unique<Impl>(std::move(settings), exchange, log)) {
    impl_->install();
}

HttpServer::~HttpServer() = default;

int HttpServer::bind() {
    if (!impl_->server.is_valid())
        throw std::runtime_error(impl_->tlsError.empty() ? "cannot set up TLS: " + sslError() : impl_->tlsError);
    const auto& s = impl_->settings;
    errno = 0;
    int port = s.port;
    if (port == 0)
        port = impl_->server.bind_to_any_port(s.host);
    else if (!impl_->server.bind_to_port(s.host, port))
        port = -1;
    if (port <= 0) {
        const int error = errno;
        throw std::runtime_error("cannot listen on " + s.host + ":" + std::to_string(s.port) +
                                 (error ? std::string(": ") + std::strerror(error) : std::string()));
    }
    // Many clients connecting at once should wait in the queue, not be turned away.
    ::listen(impl_->server.listeningSocket(), SOMAXCONN);
    return port;
}

bool HttpServer::run() {
    return impl_->server.listen_after_bind();
}

void HttpServer::stop() {
    impl_->server.stop();
}

} // namespace bkserver
