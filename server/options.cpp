/*
 * Turns the command line into one Command alternative and checks every value given with it.
 * parseCommandLine reads the arguments in a single pass into local variables, then rejects
 * conflicting choices, builds one StoreSettings used by every subcommand, and returns history or
 * restore when positional words are present, or serve otherwise. parseInteger checks every number,
 * and parseListen and parseSize are built on it. dataDirectory supplies the default SQLite
 * location when neither --data nor --database is given.
 */
#include "options.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

namespace bkserver {

namespace {

// stoll throws on text with no digits or on an out-of-range value; both are folded into used == 0.
// The whole text must be consumed, so "12x" and "" are rejected, and so is any value outside [min,
// max].
std::int64_t parseInteger(const std::string& text, const char* what, std::int64_t min, std::int64_t max) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < min || value > max)
        throw std::invalid_argument(std::string("invalid ") + what + ": " + text);
    return value;
}

// "127.0.0.1:8443", "[::1]:8443", "localhost:0".
void parseListen(const std::string& text, HttpSettings& http) {
    // Splits at the last colon so a bracketed IPv6 address stays whole: "[::1]:8443" gives host
    // "::1" and port 8443. A leading colon means an empty host and is rejected.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--listen wants HOST:PORT, got " + text);
    std::string host = text.substr(0, colon);
    // host cannot be empty here, because the colon is not at index 0.
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    http.host = host;
    http.port = static_cast<int>(parseInteger(text.substr(colon + 1), "port", 0, 65535));
}

} // namespace

std::string dataDirectory() {
    std::string base;
    // XDG_DATA_HOME counts only when it is an absolute path; an empty or relative value falls back
    // to HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        throw std::invalid_argument("neither XDG_DATA_HOME nor HOME is set: give --data FILE");
    return base + "/Brindlekeep/server";
}

std::uint64_t parseSize(const std::string& text) {
    if (text.empty())
        throw std::invalid_argument("invalid size: (empty)");
    std::uint64_t unit = 1;
    std::string digits = text;
    // A one-letter suffix picks a power of 1024, and any other final character is left for
    // parseInteger to accept or reject. For example, "64M" becomes digits "64" and unit 2^20,
    // which gives 67108864.
    switch (text.back()) {
    case 'K':
    case 'k':
        unit = 1ull << 10;
        digits.pop_back();
        break;
    case 'M':
    case 'm':
        unit = 1ull << 20;
        digits.pop_back();
        break;
    case 'G':
    case 'g':
        unit = 1ull << 30;
        digits.pop_back();
        break;
    default:
        break;
    }
    // The upper bound is the int64 maximum divided by 2^30, so the product cannot overflow for any
    // unit. The lower bound of 1 rejects "0" and "0K".
    const auto n = parseInteger(digits, "size", 1, std::numeric_limits<std::int64_t>::max() / (1ll << 30));
    return static_cast<std::uint64_t>(n) * unit;
}

const char* usage() {
    return "Usage:\n"
           "  brindlekeep-server [--listen HOST:PORT] (--cert FILE --key FILE | --self-signed DIR)\n"
           "                     [--data FILE | --database URL] [--max-body SIZE] [--threads N] [--timeout SECONDS]\n"
           "  brindlekeep-server history USER [--data FILE | --database URL]\n"
           "  brindlekeep-server restore USER VERSION [--data FILE | --database URL]\n"
           "\n"
           "Serves the Brindlekeep synchronisation exchange over HTTPS.\n"
           "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8443; port 0 picks a free one)\n"
           "  --cert, --key       PEM certificate chain and private key\n"
           "  --self-signed DIR   make (once) and use DIR/cert.pem and DIR/key.pem for localhost\n"
           "  --data FILE         SQLite database (default ~/.local/share/Brindlekeep/server/brindlekeep.sqlite3)\n"
           "  --database URL      PostgreSQL instead, e.g. postgresql://brindlekeep@db.example/brindlekeep;\n"
           "                      keep the password out of the command line: use ~/.pgpass or PGPASSWORD\n"
           "  --max-body SIZE     largest container accepted (default 64M)\n"
           "  --threads N         requests served at once (default 64)\n"
           "  --timeout SECONDS   drop a client that stalls this long (default 10)\n"
           "  --keep N            containers kept per user (default 20)\n"
           "  --db-connections N  PostgreSQL connections per server process (default 16)\n"
           "\n"
           "history lists a user's kept containers (version, time, size); restore makes one current\n"
           "again, as a new version, and leaves the security code as it is.\n";
}

// --help and --version return as soon as they are reached, so option errors that come after them
// are never seen. Errors that come before them still throw.
Command parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> positional;
    ServeCommand serve;
    std::string dataFile;
    std::string databaseUrl;
    std::string cert;
    std::string key;
    int keep = 20;
    int dbConnections = 16;
    bool listenGiven = false, serveOptionGiven = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument and advances i past it, so the loop does not read a value as
        // an option. A flag that ends the line throws.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            return HelpCommand{};
        } else if (a == "--version") {
            return VersionCommand{};
        } else if (a == "--listen") {
            parseListen(value(), serve.http);
            listenGiven = true;
        } else if (a == "--cert") {
            cert = value();
            serveOptionGiven = true;
        } else if (a == "--key") {
            key = value();
            serveOptionGiven = true;
        } else if (a == "--self-signed") {
            serve.selfSignedDir = value();
            serveOptionGiven = true;
        } else if (a == "--data") {
            dataFile = value();
        } else if (a == "--database") {
            databaseUrl = value();
        } else if (a == "--max-body") {
            serve.http.maxBody = static_cast<std::size_t>(parseSize(value()));
            // Keeps the total body budget at least as large as one body, so the largest allowed
            // body can always be received. For example, --max-body 512M raises the budget from
            // 256M to 512M.
            serve.http.bodyBudget = std::max(serve.http.bodyBudget, serve.http.maxBody);
            serveOptionGiven = true;
        } else if (a == "--threads") {
            serve.http.threads = static_cast<int>(parseInteger(value(), "thread count", 1, 1024));
            serveOptionGiven = true;
        } else if (a == "--timeout") {
            serve.http.timeout = std::chrono::seconds(parseInteger(value(), "timeout", 1, 3600));
            serveOptionGiven = true;
        } else if (a == "--db-connections") {
            dbConnections = static_cast<int>(parseInteger(value(), "connection count", 1, 1000));
        } else if (a == "--keep") {
            keep = static_cast<int>(parseInteger(value(), "kept container count", 1, 100000));
        } else if (a.rfind("--", 0) == 0) {
            throw std::invalid_argument("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }

    if (!dataFile.empty() && !databaseUrl.empty())
        throw std::invalid_argument("give --data or --database, not both");
    StoreSettings store;
    store.keepVersions = keep;
    store.maxConnections = dbConnections;
    store.postgresUrl = databaseUrl;
    // sqlitePath is filled only for SQLite, so an empty postgresUrl is what selects the file
    // store.
    if (databaseUrl.empty())
        store.sqlitePath = dataFile.empty() ? dataDirectory() + "/brindlekeep.sqlite3" : dataFile;

    if (!positional.empty()) {
        const std::string& verb = positional[0];
        // --keep, --data, --database and --db-connections do not set either flag, so the
        // subcommands accept them. Only listening, TLS, body-size, thread and timeout options are
        // refused.
        if (listenGiven || serveOptionGiven)
            throw std::invalid_argument(verb + " takes only --data or --database");
        // history wants exactly a user, and restore wants a user and a version of at least 1; any
        // other count or verb falls through to the error.
        if (verb == "history" && positional.size() == 2)
            return HistoryCommand{positional[1], store};
        if (verb == "restore" && positional.size() == 3)
            return RestoreCommand{positional[1],
                                  parseInteger(positional[2], "version", 1, std::numeric_limits<std::int64_t>::max()),
                                  store};
        throw std::invalid_argument("unexpected arguments; see --help");
    }

    // Exactly one TLS source is required: either both --cert and --key, or --self-signed alone.
    if (!serve.selfSignedDir.empty() && (!cert.empty() || !key.empty()))
        throw std::invalid_argument("give --cert and --key, or --self-signed, not both");
    if (serve.selfSignedDir.empty() && (cert.empty() || key.empty()))
        throw std::invalid_argument("HTTPS needs --cert FILE and --key FILE, or --self-signed DIR");
    serve.http.certFile = cert;
    serve.http.keyFile = key;
    serve.store = store;
    return serve;
}

} // namespace bkserver
