#pragma once
// Shared pieces of the Relaywick tests: a private runtime folder per test, the
// second process (relaywick_comm_server) started and reaped, and waiting for a
// name to answer.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "relaywick/NamedConnection.hpp"

extern char** environ;

namespace relaywick_tests {

// Every test gets its own XDG_RUNTIME_DIR, so names never meet across tests.
class RuntimeFolderTest : public ::testing::Test {
protected:
    void SetUp() override { runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string()); }
    void TearDown() override { runtimeVariable_.reset(); }
    const std::filesystem::path& runtimeFolder() const { return runtime_.path(); }

private:
    testsupport::TemporaryFolder runtime_{"relaywick-test"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
};

// The test comm server as a child process; killed and reaped at the end
// unless the test reaped it itself.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{RELAYWICK_COMM_SERVER};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Kills with the signal and reaps; answers the wait status.
    int killAndReap(int signal = SIGKILL) {
        ::kill(pid_, signal);
        return reap();
    }
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Looks the name up until it answers (at most a few seconds).
inline std::shared_ptr<relaywick::Proxy> waitForName(const std::string& name,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto proxy = relaywick::Proxy::lookup(name)) return proxy;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// True for prefix followed by seconds with six decimals ("<prefix>598000000.123456").
inline bool isStampedName(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return false;
    const std::string stamp = name.substr(prefix.size());
    const auto dot = stamp.find('.');
    if (dot == std::string::npos || dot == 0 || stamp.size() - dot - 1 != 6) return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        if (i != dot && (stamp[i] < '0' || stamp[i] > '9')) return false;
    }
    return true;
}

}  // namespace relaywick_tests
