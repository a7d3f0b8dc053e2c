#pragma once
// Shared pieces of the Relaywick tests: a private runtime folder per test, the
// second process (relaywick_comm_server) started and reaped, and waiting for a
// name to answer.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "outside/foundation/KeyedArchive.hpp"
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

// A raw connection to the socket of a name, for tests that speak the protocol by hand.
inline int connectRaw(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void writeFrame(int fd, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(body.size() >> 24),
                                       static_cast<std::uint8_t>(body.size() >> 16),
                                       static_cast<std::uint8_t>(body.size() >> 8),
                                       static_cast<std::uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

// The body of the next frame on fd, read by hand; empty when none came whole.
inline std::vector<std::uint8_t> readFrameBody(int fd) {
    std::uint8_t header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4) return {};
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
    std::vector<std::uint8_t> body(size);
    if (::recv(fd, body.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) body.clear();
    return body;
}

// Connects by hand and greets as the protocol asks, so that the next bytes are
// read as a call.
inline int greetedRawConnection(const std::string& name) {
    auto path = relaywick::socketPathForName(name);
    if (!path) return -1;
    int fd = connectRaw(*path);
    if (fd < 0) return -1;
    std::uint8_t header[4];
    if (::recv(fd, header, 4, MSG_WAITALL) != 4) return -1;
    std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
                       header[3];
    std::vector<std::uint8_t> hello(size);
    if (::recv(fd, hello.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) return -1;
    relaywick::Json mine = outside::foundation::archiveObject("RelaywickHello");
    mine["magic"] = "relaywick";
    mine["version"] = 1;
    mine["interface"] = "";
    mine["instance"] = relaywick::Json::binary(std::vector<std::uint8_t>(16, 7));
    mine["pid"] = ::getpid();
    writeFrame(fd, relaywick::Json::to_cbor(mine));
    return fd;
}

}  // namespace relaywick_tests
