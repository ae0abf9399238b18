#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace bkserver {

// UTC, ISO 8601: "2024-05-01T10:00:00Z", or with milliseconds "2024-05-01T10:00:00.123Z".
std::string utcTime(std::int64_t msSinceEpoch, bool withMillis);

// Printable ASCII as is, anything else as \xNN: a client cannot forge or break log lines.
std::string printable(std::string_view text, std::size_t maxLength = 256);

// The console: the start-up line, errors, and one access line per request. Never a query
// string, a security code or a body: callers hand over the path alone.
class ConsoleLog {
public:
    explicit ConsoleLog(std::FILE* out = stdout)
        : out_(out) {}

    void line(const std::string& text);
    void request(std::string_view method, std::string_view path, int status, std::size_t bytes,
                 std::optional<std::chrono::microseconds> duration, std::string_view address);

private:
    std::FILE* out_;
    std::mutex mutex_;
};

} // namespace bkserver
