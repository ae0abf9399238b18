#pragma once

// A small HTTPS client over OpenSSL for talking to brindlekeep-server byte for byte: it sends
// exactly the request it is given (repeated parameters, lying lengths, half requests), verifies
// the server's certificate against a given CA file, and can bind a chosen loopback source address.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bktest {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

class ConnectionClosed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClientOptions {
    std::string caFile;
    std::string serverName = "localhost";     // checked against the certificate
    std::string sourceAddress;                // e.g. "127.0.0.2"; empty for the default
    std::chrono::milliseconds timeout{15000}; // for every read and write
};

// One TLS connection; requests on it may be kept alive.
class TlsConnection {
public:
    TlsConnection(int port, const ClientOptions& options);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void send(std::string_view bytes);
    // Reads one response (status line, headers, Content-Length body). Throws ConnectionClosed when
    // the server ends the connection before a whole response.
    HttpReply receive();
    // True when something (an answer, or the end) arrives within the wait.
    bool readable(std::chrono::milliseconds wait);
    // True when the server has closed the connection (reads end) within the wait.
    bool closedWithin(std::chrono::milliseconds wait);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// A raw TCP connection, for talking something other than TLS to the server.
class TcpConnection {
public:
    TcpConnection(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    ~TcpConnection();
    void send(std::string_view bytes);
    // Reads until the server closes or the wait ends; true when it closed.
    bool closedWithin(std::chrono::milliseconds wait);

private:
    int fd_ = -1;
};

// Values percent-encoded as the app does: letters, digits and "-_.~" as they are.
std::string percentEncode(std::string_view value);

std::string fetchRequest(std::string_view user, std::string_view code, bool keepAlive = false);
std::string storeRequest(std::string_view user, std::string_view code, std::string_view newCode, std::string_view body,
                         bool keepAlive = false);

// One request on a fresh connection.
HttpReply request(int port, const ClientOptions& options, std::string_view raw);

} // namespace bktest
