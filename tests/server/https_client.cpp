/*
 * Implements a test HTTP/1.1 client that writes the given request bytes unchanged to a loopback
 * port, over TLS or plain TCP, and parses the responses. connectTo opens the socket, with an
 * optional source address, read and write timeouts, and Nagle off. TlsConnection layers an OpenSSL
 * session with peer verification on that socket and keeps unconsumed bytes in State::buffer, so
 * receive takes kept-alive responses one at a time. readsEnd backs closedWithin for both
 * connection types. fetchRequest and storeRequest build raw requests from percent-encoded
 * parameters, and request sends one on a fresh connection.
 */
#include "https_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace bktest {

namespace {

// A server that goes away under a write must fail the write, not end the test process.
const bool kIgnoreSigpipe = [] {
    // This initialiser runs at load time, before any test writes. With SIGPIPE ignored, a write to
    // a closed socket returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

std::string sslError(const char* what) {
    // Only the oldest queued OpenSSL error is read. If none is queued, the message ends right
    // after the colon.
    char text[256] = "";
    if (const unsigned long e = ERR_get_error())
        ERR_error_string_n(e, text, sizeof text);
    return std::string(what) + ": " + text;
}

int connectTo(int port, const std::string& sourceAddress, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    if (!sourceAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot bind " + sourceAddress);
        }
    }
    timeval tv{};
    // Splits the timeout into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. These
    // limit every blocking read and write on the socket.
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    // With Nagle off, each small piece a test sends goes out at once instead of being coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved first because close could overwrite it.
        const int error = errno;
        ::close(fd);
        // A failed connect throws ConnectionClosed, the same type as a lost connection, so callers
        // catching that type handle both.
        throw ConnectionClosed(std::string("connect failed: ") + std::strerror(error));
    }
    return fd;
}

// Waits until reads end (EOF or reset), discarding anything that arrives.
bool readsEnd(int fd, SSL* ssl, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char sink[4096];
    while (std::chrono::steady_clock::now() < until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Bytes already decrypted inside OpenSSL are read without polling, since the socket itself
        // may show nothing readable.
        if (!ssl || SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            // Waits at least 1 ms so the loop never spins with a zero timeout. When poll times
            // out, the loop just re-checks the deadline.
            if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) == 0)
                continue;
        }
        const int n = ssl ? SSL_read(ssl, sink, sizeof sink) : static_cast<int>(::recv(fd, sink, sizeof sink, 0));
        // Zero or a negative count from SSL_read or recv is taken as the end of the connection.
        if (n <= 0)
            return true;
    }
    return false;
}

} // namespace

// Members are freed in reverse order of creation, each only if set. A constructor that throws
// partway therefore still releases what it made, through s_.
struct TlsConnection::State {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    std::string buffer; // received and not yet consumed

    ~State() {
        if (ssl)
            SSL_free(ssl);
        if (ctx)
            SSL_CTX_free(ctx);
        if (fd >= 0)
            ::close(fd);
    }

    // More bytes into the buffer; false at the end of the connection.
    bool fill() {
        char chunk[16384];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
};

// The State is created first, so every later throw in this constructor frees what was built so
// far.
TlsConnection::TlsConnection(int port, const ClientOptions& options)
    : s_(std::make_unique<State>()) {
    s_->ctx = SSL_CTX_new(TLS_client_method());
    // Only certificates from caFile are trusted, and the peer must present one.
    if (!s_->ctx || SSL_CTX_load_verify_locations(s_->ctx, options.caFile.c_str(), nullptr) != 1)
        throw std::runtime_error(sslError("cannot load the CA file"));
    SSL_CTX_set_verify(s_->ctx, SSL_VERIFY_PEER, nullptr);
    s_->fd = connectTo(port, options.sourceAddress, options.timeout);
    s_->ssl = SSL_new(s_->ctx);
    in_addr ip{};
    if (inet_pton(AF_INET, options.serverName.c_str(), &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s_->ssl), options.serverName.c_str());
    } else {
        SSL_set_tlsext_host_name(s_->ssl, options.serverName.c_str());
        SSL_set1_host(s_->ssl, options.serverName.c_str());
    }
    SSL_set_fd(s_->ssl, s_->fd);
    // Any handshake failure, including a rejected certificate, surfaces as ConnectionClosed.
    if (SSL_connect(s_->ssl) != 1)
        throw ConnectionClosed(sslError("TLS handshake failed"));
}

TlsConnection::~TlsConnection() = default;

void TlsConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Writes at most 1 MiB per call so the length fits an int, and loops so partial writes
        // continue where they stopped.
        const int n = SSL_write(s_->ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0)
            throw ConnectionClosed(sslError("write failed"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

HttpReply TlsConnection::receive() {
    std::size_t end;
    // Fills the buffer until the blank line ending the headers is present. Bytes after it, the
    // body or a following response, stay buffered.
    while ((end = s_->buffer.find("\r\n\r\n")) == std::string::npos)
        if (!s_->fill())
            throw ConnectionClosed("connection closed before a response");
    const std::string head = s_->buffer.substr(0, end);
    s_->buffer.erase(0, end + 4);

    HttpReply reply;
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 204 No Content" the code sits at characters 9 to 11, so at least 12 characters
    // are required.
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12)
        throw std::runtime_error("malformed status line: " + statusLine);
    reply.status = std::stoi(statusLine.substr(9, 3));
    // Walks the header lines after the status line. The terminator was cut off, so the last line
    // has no CRLF and npos takes the rest.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // Only leading spaces are trimmed. A repeated header name keeps its last value.
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[name] = value;
    }

    // Without Content-Length the body is empty. Chunked bodies are not decoded, so any remaining
    // bytes stay in the buffer.
    std::size_t length = 0;
    if (auto it = reply.headers.find("content-length"); it != reply.headers.end())
        length = std::stoul(it->second);
    while (s_->buffer.size() < length)
        if (!s_->fill())
            throw ConnectionClosed("connection closed inside a response body");
    reply.body = s_->buffer.substr(0, length);
    s_->buffer.erase(0, length);
    return reply;
}

bool TlsConnection::closedWithin(std::chrono::milliseconds wait) {
    return readsEnd(s_->fd, s_->ssl, wait);
}

bool TlsConnection::readable(std::chrono::milliseconds wait) {
    // Plaintext that is already buffered counts as readable without waiting.
    if (!s_->buffer.empty() || SSL_pending(s_->ssl) > 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{s_->fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        // TLS 1.3 session tickets arrive unasked and make the socket readable: look past them.
        const int flags = ::fcntl(s_->fd, F_GETFL);
        ::fcntl(s_->fd, F_SETFL, flags | O_NONBLOCK);
        char c;
        // The peek runs non-blocking. A session ticket is consumed inside OpenSSL and reports
        // WANT_READ, so the loop polls again with the remaining time. The flags are restored
        // before deciding.
        const int n = SSL_peek(s_->ssl, &c, 1);
        const int error = SSL_get_error(s_->ssl, n);
        ::fcntl(s_->fd, F_SETFL, flags);
        if (n > 0 || error != SSL_ERROR_WANT_READ)
            return true; // data, or the end: the next read tells which
    }
}

TcpConnection::TcpConnection(int port, std::chrono::milliseconds timeout)
    : fd_(connectTo(port, {}, timeout)) {}

TcpConnection::~TcpConnection() {
    ::close(fd_);
}

void TcpConnection::send(std::string_view bytes) {
    // A single send must take the whole buffer, otherwise the write counts as failed. MSG_NOSIGNAL
    // suppresses SIGPIPE for this call as well.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw ConnectionClosed("write failed");
}

bool TcpConnection::closedWithin(std::chrono::milliseconds wait) {
    return readsEnd(fd_, nullptr, wait);
}

std::string percentEncode(std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Only letters, digits and "-_.~" stay as they are. Every other byte, including each UTF-8
        // byte, becomes uppercase %XX: a space becomes %20 and 'ë' becomes %C3%AB.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string fetchRequest(std::string_view user, std::string_view code, bool keepAlive) {
    // The fetch path ends in a slash and the store path does not; the server tells them apart by
    // this.
    return "GET /rest/brindlekeep/database/?user=" + percentEncode(user) + "&securityCode=" + percentEncode(code) +
           " HTTP/1.1\r\nHost: localhost\r\n" + (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

std::string storeRequest(std::string_view user, std::string_view code, std::string_view newCode, std::string_view body,
                         bool keepAlive) {
    // Content-Length is the exact body size, and the body follows the blank line unchanged.
    return "PUT /rest/brindlekeep/database?user=" + percentEncode(user) + "&securityCode=" + percentEncode(code) +
           "&newSecurityCode=" + percentEncode(newCode) +
           " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           (keepAlive ? "" : "Connection: close\r\n") + "\r\n" + std::string(body);
}

// The connection closes when it goes out of scope, after the single reply.
HttpReply request(int port, const ClientOptions& options, std::string_view raw) {
    TlsConnection connection(port, options);
    connection.send(raw);
    return connection.receive();
}

} // namespace bktest
