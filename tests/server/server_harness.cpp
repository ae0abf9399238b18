/*
 * Starts child processes for the tests and reaps them. spawn forks and execs with output appended
 * to a file, and waitForExit polls waitpid until a deadline; runCommand, ServerProcess and
 * PostgresCluster all build on these two. ServerProcess learns its port by scanning its own log
 * for the listening line. When stopped, it fails the current test if that log holds sanitizer
 * output or a SIGTERM did not end in exit code 0. PostgresCluster is one cluster per test process,
 * built on first use, from which each Deployment takes a fresh numbered database. Deployment
 * assembles the storage, listening and certificate arguments shared by its server, extra instances
 * and admin commands.
 */
#include "server_harness.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace bktest {

namespace {

constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// Binds port 0 on loopback so the kernel picks an unused port, reads it back and releases it;
// another process can take it before the caller binds, which the retry loop in the PostgresCluster
// constructor allows for.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern buffer becomes the created
    // directory's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "bk-server-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

pid_t spawn(const std::vector<std::string>& args, const std::string& outputFile, std::optional<RunAs> runAs) {
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Recorded before fork so the child can tell whether the parent is still the one that started
    // it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // setgid comes first because after setuid drops root the process may no longer change its
        // group.
        if (runAs && (::setgid(runAs->gid) != 0 || ::setuid(runAs->uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never arrive, so the
        // child exits instead of running orphaned.
        if (::getppid() != parent)
            ::_exit(125);
        // The distinct exit codes 126, 125, 124 and 127 tell which step in the child failed:
        // identity change, parent check, file opening or exec.
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0)
            ::_exit(124);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        // waitpid fails, for example, when the pid was already reaped by an earlier call.
        if (r < 0)
            return -1;
        // A zero wait still makes one non-blocking check before giving up, which running() relies
        // on.
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CommandResult runCommand(const std::vector<std::string>& args) {
    TempDir dir;
    const std::string out = dir.file("out");
    const pid_t pid = spawn(args, out);
    CommandResult result;
    // The child is always killed and reaped before throwing, so no process outlives a timed-out
    // command.
    const auto code = waitForExit(pid, std::chrono::seconds(60));
    if (!code) {
        ::kill(pid, SIGKILL);
        waitForExit(pid, std::chrono::seconds(5));
        throw std::runtime_error("command did not finish: " + args.front());
    }
    result.exitCode = *code;
    // Read before returning, since the TempDir holding the file is removed when this function
    // ends.
    result.output = readFile(out);
    return result;
}

std::string serverBinary() {
    return BK_SERVER_BINARY;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args, std::string logFile)
    : logFile_(std::move(logFile)) {
    std::vector<std::string> argv{serverBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, logFile_);
    static const std::regex listening("listening on https://127\\.0\\.0\\.1:([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        std::smatch m;
        const std::string text = log();
        if (std::regex_search(text, m, listening)) {
            port_ = std::stoi(m[1]);
            return;
        }
        // A zero wait reaps the server if it already died; pid_ is cleared so nothing later
        // signals a reused pid.
        if (waitForExit(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            throw std::runtime_error("brindlekeep-server exited at start:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A throwing constructor skips the destructor, so the process is stopped here explicitly.
    stop(SIGKILL);
    throw std::runtime_error("brindlekeep-server did not start:\n" + log());
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0)
        stop(SIGTERM);
}

int ServerProcess::stop(int signal) {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, signal);
    // Waits up to 20 s after the signal, then forces SIGKILL with a further 5 s; if even that
    // times out, the result reads as -SIGKILL.
    auto code = waitForExit(pid_, std::chrono::seconds(20));
    if (!code) {
        ::kill(pid_, SIGKILL);
        code = waitForExit(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
    // Faults inside the server (sanitizer reports, an unclean exit) fail the test that ran it.
    const std::string text = log();
    // The log is scanned after every stop, whatever the signal, so a fault the server only logs
    // still fails the test.
    for (const char* marker : {"Sanitizer", "runtime error:"})
        if (text.find(marker) != std::string::npos)
            ADD_FAILURE() << "brindlekeep-server reported a fault:\n" << text;
    // Only SIGTERM expects exit code 0; with SIGKILL the -9 result is expected and adds no
    // failure.
    if (signal == SIGTERM && code != 0)
        ADD_FAILURE() << "brindlekeep-server did not stop cleanly (" << code.value_or(-SIGKILL) << "):\n" << text;
    return code.value_or(-SIGKILL);
}

bool ServerProcess::running() const {
    // kill with signal 0 only checks that the pid exists; a zombie passes that check, so
    // waitForExit with a zero wait is also needed.
    return pid_ > 0 && ::kill(pid_, 0) == 0 && !waitForExit(pid_, {});
}

bool PostgresCluster::available() {
    return ::access((std::string(kPostgresBin) + "/initdb").c_str(), X_OK) == 0 &&
           ::access((std::string(kPostgresBin) + "/postgres").c_str(), X_OK) == 0;
}

PostgresCluster& PostgresCluster::shared() {
    // Built on first call and destroyed at program exit, so the cluster is shut down once after
    // all tests.
    static PostgresCluster cluster;
    return cluster;
}

PostgresCluster::PostgresCluster()
    : dir_(std::make_unique<TempDir>()) {
    // PostgreSQL refuses to run as root: it then runs as the postgres user, in a directory it owns.
    std::optional<RunAs> runAs;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw)
            throw std::runtime_error("running as root, and there is no postgres user to run PostgreSQL");
        runAs = RunAs{pw->pw_uid, pw->pw_gid};
        if (::chown(dir_->path().c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster directory to postgres");
    }
    const std::string data = dir_->file("data");
    const std::string log = dir_->file("postgres.log");
    // Trust authentication with superuser postgres lets every later connection go in without a
    // password; --no-sync skips flushing to disk.
    const pid_t init = spawn({std::string(kPostgresBin) + "/initdb", "-D", data, "-A", "trust", "-U", "postgres",
                              "--no-sync", "-E", "UTF8", "--locale=C"},
                             log, runAs);
    if (waitForExit(init, std::chrono::seconds(120)).value_or(-1) != 0)
        throw std::runtime_error("initdb failed:\n" + readFile(log));

    // Up to three attempts, each on a newly picked port, because the port from freePort may have
    // been taken before postgres binds it.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = freePort();
        // -k puts the Unix socket in the temporary directory, so the cluster does not use the
        // system socket directory.
        pid_ = spawn({std::string(kPostgresBin) + "/postgres", "-D", data, "-p", std::to_string(port_), "-k",
                      dir_->path(), "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "max_connections=200",
                      "-c", "shared_buffers=32MB"},
                     log, runAs);
        const std::string ping =
            "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=postgres connect_timeout=2";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (PQping(ping.c_str()) != PQPING_OK) {
            // Gives up on this attempt if postgres has exited, for example on a port clash, or has
            // not answered for 30 s; pid_ = -1 keeps the outer loop going.
            if (waitForExit(pid_, {}) || std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                waitForExit(pid_, std::chrono::seconds(5));
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (pid_ < 0)
        throw std::runtime_error("PostgreSQL did not start:\n" + readFile(log));
}

PostgresCluster::~PostgresCluster() {
    if (pid_ > 0) {
        ::kill(pid_, SIGINT); // fast shutdown
        if (!waitForExit(pid_, std::chrono::seconds(20))) {
            ::kill(pid_, SIGKILL);
            waitForExit(pid_, std::chrono::seconds(5));
        }
    }
}

std::string PostgresCluster::newDatabase() {
    // The counter makes names unique within the process: bk_test_1, bk_test_2, and so on.
    const std::string name = "bk_test_" + std::to_string(++databases_);
    const std::string admin = "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=postgres";
    PGconn* conn = PQconnectdb(admin.c_str());
    PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    // Copied before PQfinish, because the message is owned by the connection.
    const std::string error = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!ok)
        throw std::runtime_error("CREATE DATABASE failed: " + error);
    // No password in the URL, since initdb set up trust authentication.
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

Deployment::Deployment(Backend backend)
    : backend_(backend) {
    if (backend_ == Backend::PostgreSQL)
        databaseUrl_ = PostgresCluster::shared().newDatabase();
    // The server writes its certificate in the directory passed to --self-signed, so the client
    // trusts tls/cert.pem in it.
    client_.caFile = dir_.file("tls/cert.pem");
}

std::vector<std::string> Deployment::storageArgs() const {
    if (backend_ == Backend::PostgreSQL)
        return {"--database", databaseUrl_};
    return {"--data", dir_.file("brindlekeep.sqlite3")};
}

void Deployment::start(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--self-signed", dir_.file("tls")};
    for (const auto& a : storageArgs())
        args.push_back(a);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The old server is stopped before the new one opens the same storage; each start gets its own
    // log, server-1.log, server-2.log, and so on.
    server_.reset();
    server_ = std::make_unique<ServerProcess>(args, dir_.file("server-" + std::to_string(++starts_) + ".log"));
}

std::unique_ptr<ServerProcess> Deployment::startAnother() {
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--self-signed", dir_.file("tls")};
    for (const auto& a : storageArgs())
        args.push_back(a);
    // Shares starts_ with start(), so the logs of all instances are numbered in one sequence;
    // extra arguments are not passed here.
    return std::make_unique<ServerProcess>(args, dir_.file("server-" + std::to_string(++starts_) + ".log"));
}

int Deployment::kill(int signal) {
    // start() must have run first, since server_ is dereferenced unchecked.
    return server_->stop(signal);
}

ClientOptions Deployment::clientFrom(const std::string& sourceAddress) const {
    ClientOptions options = client_;
    options.sourceAddress = sourceAddress;
    return options;
}

HttpReply Deployment::fetch(const std::string& user, const std::string& code) {
    return request(port(), client_, fetchRequest(user, code));
}

HttpReply Deployment::store(const std::string& user, const std::string& code, const std::string& newCode,
                            const std::string& body) {
    return request(port(), client_, storeRequest(user, code, newCode, body));
}

HttpReply Deployment::raw(std::string_view rawRequest) {
    return request(port(), client_, rawRequest);
}

CommandResult Deployment::admin(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{serverBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Storage arguments go after the command's own, e.g. restore zoë 7 --data
    // <dir>/brindlekeep.sqlite3.
    for (const auto& a : storageArgs())
        argv.push_back(a);
    return runCommand(argv);
}

std::string codeFor(const std::string& seed) {
    // URL-safe base64 of SHA-256, without padding: 43 characters, like the app's codes.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), d);
    std::string out;
    unsigned bits = 0;
    int count = 0;
    // 32 digest bytes give 256 bits; each 6-bit group becomes one character, giving 42 characters
    // with 4 bits left over, and the last step adds a 43rd. Bits above count in the unsigned
    // accumulator are shifted out or masked off, so its wrap-around does no harm.
    for (const unsigned char byte : d) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            out.push_back(alphabet[(bits >> (count - 6)) & 63]);
            count -= 6;
        }
    }
    if (count > 0)
        out.push_back(alphabet[(bits << (6 - count)) & 63]);
    return out;
}

} // namespace bktest
