#pragma once

#include "http_server.h"
#include "store.h"

#include <cstdint>
#include <string>
#include <variant>

namespace bkserver {

struct ServeCommand {
    HttpSettings http;
    std::string selfSignedDir; // when set, certFile and keyFile come from here
    StoreSettings store;
};

struct HistoryCommand {
    std::string user;
    StoreSettings store;
};

struct RestoreCommand {
    std::string user;
    std::int64_t version = 0;
    StoreSettings store;
};

struct HelpCommand {};
struct VersionCommand {};

using Command = std::variant<ServeCommand, HistoryCommand, RestoreCommand, HelpCommand, VersionCommand>;

// Throws std::invalid_argument with a message for the user. The data file defaults to
// dataDirectory()/brindlekeep.sqlite3.
Command parseCommandLine(int argc, const char* const* argv);

const char* usage();

// ${XDG_DATA_HOME:-~/.local/share}/Brindlekeep/server
std::string dataDirectory();

// "1K", "64M", "2G" (powers of 1024) or plain bytes.
std::uint64_t parseSize(const std::string& text);

} // namespace bkserver
