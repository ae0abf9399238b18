#pragma once

// Runs the real brindlekeep-server binary, and a private PostgreSQL cluster, for the tests.
#include "https_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bktest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);

struct RunAs {
    uid_t uid;
    gid_t gid;
};

// Starts a program with its output appended to a file. The child dies with the test.
pid_t spawn(const std::vector<std::string>& args, const std::string& outputFile,
            std::optional<RunAs> runAs = std::nullopt);
// Exit status, or nothing when the process did not end within the wait.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds wait);

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};
CommandResult runCommand(const std::vector<std::string>& args);

std::string serverBinary();

// A running brindlekeep-server; stopped (or killed) when destroyed.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& args, std::string logFile);
    ~ServerProcess();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Sends the signal and reaps the process; returns its exit status (-signal when killed).
    int stop(int signal = SIGTERM);
    bool running() const;
    std::string log() const { return readFile(logFile_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logFile_;
};

// One cluster for the whole test process, started on first use on a free port with a data
// directory of its own; each test takes a fresh database in it.
class PostgresCluster {
public:
    static bool available();
    static PostgresCluster& shared();
    ~PostgresCluster();

    // A new, empty database; returns the connection URL for --database.
    std::string newDatabase();

private:
    PostgresCluster();
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int databases_ = 0;
};

enum class Backend { SQLite, PostgreSQL };

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

// A server with its own directory (certificate, SQLite file, log) and database.
class Deployment {
public:
    explicit Deployment(Backend backend);

    void start(const std::vector<std::string>& extraArgs = {});
    // One more instance on the same database and certificate, as behind a load balancer.
    std::unique_ptr<ServerProcess> startAnother();
    int kill(int signal = SIGKILL);
    ServerProcess& server() { return *server_; }
    int port() const { return server_->port(); }
    const ClientOptions& client() const { return client_; }
    ClientOptions clientFrom(const std::string& sourceAddress) const;
    const TempDir& dir() const { return dir_; }
    std::vector<std::string> storageArgs() const;

    HttpReply fetch(const std::string& user, const std::string& code);
    HttpReply store(const std::string& user, const std::string& code, const std::string& newCode,
                    const std::string& body);
    HttpReply raw(std::string_view request);

    // The administrator's commands against this deployment's database.
    CommandResult admin(const std::vector<std::string>& args) const;

private:
    Backend backend_;
    TempDir dir_;
    std::string databaseUrl_;
    std::unique_ptr<ServerProcess> server_;
    ClientOptions client_;
    int starts_ = 0;
};

// A test run once per backend against a started deployment; skipped for PostgreSQL where it is
// not installed. A SetUp of its own calls this one first and returns when IsSkipped().
class DeploymentTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::PostgreSQL && !PostgresCluster::available())
            GTEST_SKIP() << "PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)";
        deployment = std::make_unique<Deployment>(GetParam());
        deployment->start(serverArguments());
    }
    // Arguments for the server beyond the storage and the listening address.
    virtual std::vector<std::string> serverArguments() const { return {}; }

    std::unique_ptr<Deployment> deployment;
};

// A 43-character security code, as the app makes them, different for each seed.
std::string codeFor(const std::string& seed);

} // namespace bktest
