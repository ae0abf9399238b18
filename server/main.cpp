// brindlekeep-server: the HTTPS synchronisation server, and its administrator's commands.
#include "console_log.h"
#include "exchange.h"
#include "http_server.h"
#include "options.h"
#include "self_signed.h"
#include "store.h"
#include "throttle.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#ifndef BK_VERSION
#define BK_VERSION "unknown"
#endif

namespace bkserver {
namespace {

std::string origin(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The default data directory belongs to this program: create it, private to its owner.
void prepareDataFile(const StoreSettings& store) {
    // A PostgreSQL store has no local file, so there is no directory to make.
    if (!store.postgresUrl.empty())
        return;
    const auto dir = std::filesystem::path(store.sqlitePath).parent_path();
    // An existing directory keeps its permissions. Only the last directory made here is set to
    // 0700; parents made along the way keep the default mode.
    if (dir.empty() || std::filesystem::exists(dir))
        return;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
}

// The order matters: the certificate paths are completed before HttpServer copies the settings,
// the data directory exists before the store opens, and the signals are blocked before any thread
// starts.
int serve(ServeCommand command) {
    ConsoleLog log(stdout);
    if (!command.selfSignedDir.empty()) {
        const TlsFiles files = ensureSelfSigned(command.selfSignedDir);
        command.http.certFile = files.certFile;
        command.http.keyFile = files.keyFile;
        if (files.created)
            log.line("made a self-signed certificate for localhost: " + files.certFile);
    }
    prepareDataFile(command.store);
    auto store = openStore(command.store);
    Throttle throttle;
    Exchange exchange(*store, throttle);
    HttpServer server(command.http, exchange, log);

    // Signals are taken by one thread with sigwait, so stopping needs nothing async-signal-safe.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any other thread exists, so each thread made later inherits the mask, and
    // SIGINT or SIGTERM stays pending for sigwait instead of killing the process. SIGPIPE is
    // ignored so that a write to a closed connection fails instead of ending the server.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Binding before the waiter starts lets a bad certificate or a busy address throw into main's
    // handler. It also yields the real port when 0 was asked for.
    const int port = server.bind();
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // If run() has already returned, this signal is only the wake-up sent below, and there is
        // nothing left to stop.
        if (!finished)
            server.stop();
    });

    log.line("brindlekeep-server " BK_VERSION " listening on " + origin(command.http.host, port) + " (" +
             store->describe() + ")");
    const bool ok = server.run();
    finished = true;
    // Wakes the waiter when run() returned on its own. SIGTERM is blocked, so it ends that
    // thread's sigwait instead of terminating the process.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    log.line(ok ? "brindlekeep-server stopped" : "brindlekeep-server: the listening socket failed");
    return ok ? 0 : 1;
}

// history and restore only read existing data: a missing SQLite file is an error here, and no
// directory is made as serve does.
void requireDataFile(const StoreSettings& store) {
    if (store.postgresUrl.empty() && !std::filesystem::exists(store.sqlitePath))
        throw std::runtime_error("no database at " + store.sqlitePath);
}

int history(const HistoryCommand& command) {
    requireDataFile(command.store);
    auto store = openStore(command.store);
    const auto versions = store->history(command.user);
    if (versions.empty()) {
        std::fprintf(stderr, "brindlekeep-server: no containers stored for that user\n");
        return 1;
    }
    for (const auto& v : versions)
        std::printf("%lld\t%s\t%lld\n", static_cast<long long>(v.version), utcTime(v.storedAtMs, false).c_str(),
                    static_cast<long long>(v.size));
    return 0;
}

int restore(const RestoreCommand& command) {
    requireDataFile(command.store);
    auto store = openStore(command.store);
    const auto made = store->restore(command.user, command.version);
    // An empty result means the user or that version is not stored.
    if (!made) {
        std::fprintf(stderr, "brindlekeep-server: that user has no version %lld\n",
                     static_cast<long long>(command.version));
        return 1;
    }
    std::printf("version %lld is current again, as version %lld\n", static_cast<long long>(command.version),
                static_cast<long long>(*made));
    return 0;
}

} // namespace
} // namespace bkserver

// Exit status 2 is a command-line error, shown with the usage text; 1 is a failure while running;
// 0 is success.
int main(int argc, char** argv) {
    using namespace bkserver;
    Command command;
    try {
        command = parseCommandLine(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindlekeep-server: %s\n\n%s", e.what(), usage());
        return 2;
    }
    try {
        if (std::holds_alternative<HelpCommand>(command)) {
            std::fputs(usage(), stdout);
            return 0;
        }
        if (std::holds_alternative<VersionCommand>(command)) {
            std::puts("brindlekeep-server " BK_VERSION);
            return 0;
        }
        if (auto* s = std::get_if<ServeCommand>(&command))
            return serve(std::move(*s));
        if (auto* h = std::get_if<HistoryCommand>(&command))
            return history(*h);
        // The other four alternatives have already returned above, so this get cannot throw.
        return restore(std::get<RestoreCommand>(command));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindlekeep-server: %s\n", e.what());
        return 1;
    }
}
