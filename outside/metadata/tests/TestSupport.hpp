#pragma once
// Shared helpers: temporary folders, small fixture files, running a query to its end.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/foundation/MainQueue.hpp"
#include "outside/metadata/MetadataQuery.hpp"

namespace metadata_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "metadata-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = fs::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

inline void writeFile(const fs::path& p, std::size_t size, char fill = 'x') {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(size, fill);
}

inline void setModificationSeconds(const fs::path& p, std::int64_t unixSeconds) {
    timespec times[2];
    times[0].tv_sec = unixSeconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Starts the query and drains the main queue until gathering ends.
inline void runToEnd(outside::metadata::MetadataQuery& query) {
    ASSERT_TRUE(query.start()) << query.lastError();
    ASSERT_TRUE(outside::foundation::MainQueue::shared().runUntil([&] { return !query.isGathering(); },
                                                                  std::chrono::minutes(5)));
}

inline std::vector<std::string> resultPaths(const outside::metadata::MetadataQuery& query) {
    std::vector<std::string> out;
    for (const auto& item : query.results()) out.push_back(item.path());
    return out;
}

inline std::vector<std::string> search(const outside::metadata::Predicate& predicate,
                                       std::vector<outside::metadata::SearchScope> scopes, unsigned threads = 0) {
    outside::metadata::MetadataQuery query;
    query.setPredicate(predicate);
    query.setSearchScopes(std::move(scopes));
    query.setThreadCount(threads);
    runToEnd(query);
    return resultPaths(query);
}

// Runs a program with an argument vector (no shell) and answers its standard output.
inline std::string runProgram(const std::vector<std::string>& argv, int* exitCode = nullptr) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace metadata_test
