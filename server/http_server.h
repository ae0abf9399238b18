#pragma once

#include "console_log.h"
#include "exchange.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace bkserver {

struct HttpSettings {
    std::string host = "127.0.0.1";
    int port = 8443; // 0 picks a free port
    std::string certFile;
    std::string keyFile;
    std::size_t maxBody = std::size_t(64) << 20;
    // Bodies being received at once may take this much memory together; past it a store gets 503.
    std::size_t bodyBudget = std::size_t(256) << 20;
    int threads = 64;
    // A client that sends or takes nothing for this long is dropped; a body must also keep up an
    // average of 16 KiB/s once this much time has passed.
    std::chrono::seconds timeout{10};
};

// HTTPS front of the exchange: routing, limits, statuses and the access log.
class HttpServer {
public:
    HttpServer(HttpSettings settings, Exchange& exchange, ConsoleLog& log);
    ~HttpServer();

    // Loads the certificate and binds; throws std::runtime_error with the reason. Returns the port.
    int bind();
    // Serves until stop(); false when the listening socket failed.
    bool run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace bkserver
