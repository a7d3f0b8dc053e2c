#pragma once
// Fixtures for the verification and report tests: a private temporary folder,
// file helpers, command-line oracles and a delegate that records every call.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "verify/FileVerificationActivity.hpp"

#include "../TempFolder.hpp"

namespace sumwise::testing {


inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("could not write " + path.string());
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Standard output of a shell command; the exit status goes to *status.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return output;
}

// The first word of a tool's line for the file ("md5sum", "xxhsum -H64").
inline std::string toolDigest(const std::string& tool, const std::filesystem::path& file) {
    std::string line = runCommand(tool + " " + shellQuote(file.string()) + " 2>/dev/null");
    return line.substr(0, line.find(' '));
}

// Records every delegate call; answers the stop question as told.
class RecordingVerifyDelegate : public FileVerificationActivityDelegate {
public:
    bool answer = false;

    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex_);
        statuses.push_back(activity->status());
    }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex_);
        ++finishes;
        finalStatus = activity->status();
        finished_.notify_all();
    }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        std::lock_guard lock(mutex_);
        progresses.push_back(activity->progress());
    }
    void verificationActivity(const std::shared_ptr<FileVerificationActivity>&,
                              const RPTVerificationFileEntryPtr& entry) override {
        std::lock_guard lock(mutex_);
        verified.push_back(entry);
    }
    void verificationActivity(const std::shared_ptr<FileVerificationActivity>&, const RPTVerificationFileEntryPtr& entry,
                              outside::Paperlyn::RPTVerificationFileError) override {
        std::lock_guard lock(mutex_);
        failed.push_back(entry);
    }
    bool shouldStopVerificationAfterError() override {
        std::lock_guard lock(mutex_);
        ++questions;
        return answer;
    }

    // Waits for the finish report; a lost report fails the test instead of hanging it.
    bool waitForFinish() {
        std::unique_lock lock(mutex_);
        return finished_.wait_for(lock, std::chrono::minutes(2), [&] { return finishes > 0; });
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<RunStatus> statuses;
    std::vector<float> progresses;
    std::vector<RPTVerificationFileEntryPtr> verified;
    std::vector<RPTVerificationFileEntryPtr> failed;
    int questions = 0;
    int finishes = 0;
    RunStatus finalStatus = RunStatus::indeterminate;
};

}  // namespace sumwise::testing
