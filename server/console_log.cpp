/*
 * Formats the server's console output: UTC timestamps, client text with risky bytes escaped, and
 * whole lines written under a mutex. request() builds one access line from the other two helpers,
 * filling each empty field with "-".
 */
#include "console_log.h"

#include <ctime>

namespace bkserver {

std::string utcTime(std::int64_t msSinceEpoch, bool withMillis) {
    const std::time_t seconds = static_cast<std::time_t>(msSinceEpoch / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // With milliseconds, "%03d" pads the remainder, so 1700000000005 ms ends in ".005" before the
    // "Z" is added.
    if (withMillis)
        n += static_cast<std::size_t>(
            std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(msSinceEpoch % 1000)));
    return std::string(text, n) + "Z";
}

std::string printable(std::string_view text, std::size_t maxLength) {
    std::string out;
    for (const char ch : text.substr(0, maxLength)) {
        const auto c = static_cast<unsigned char>(ch);
        // Space, backslash, control and non-ASCII bytes are escaped. Escaping the backslash itself
        // keeps a literal "\x41" in the input apart from a real escape, and "a b" becomes
        // "a\x20b".
        if (c >= 0x21 && c < 0x7f && c != '\\') {
            out.push_back(ch);
        } else {
            // Four characters plus the terminator; c is one byte, so %02x never writes more than
            // two digits.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    // The limit counts input bytes, so the output can reach four times maxLength plus the three
    // dots.
    if (text.size() > maxLength)
        out += "...";
    return out;
}

void ConsoleLog::line(const std::string& text) {
    // The lock keeps lines from concurrent request threads whole, and the flush makes each one
    // appear at once.
    std::lock_guard lock(mutex_);
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ConsoleLog::request(std::string_view method, std::string_view path, int status, std::size_t bytes,
                         std::optional<std::chrono::microseconds> duration, std::string_view address) {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    char took[32] = "-";
    if (duration)
        std::snprintf(took, sizeof took, "%.1fms", static_cast<double>(duration->count()) / 1000.0);
    // Spaces inside fields are escaped and empty fields become "-", so every access line keeps the
    // same seven space-separated fields.
    line(utcTime(now, true) + " " + (address.empty() ? "-" : printable(address, 64)) + " " +
         (method.empty() ? "-" : printable(method, 16)) + " " + (path.empty() ? "-" : printable(path)) + " " +
         std::to_string(status) + " " + std::to_string(bytes) + " " + took);
}

} // namespace bkserver
