#pragma once
// Fixtures for the comparison tests: a private temporary folder per test,
// file helpers, fixed file times, and a delegate that records its calls.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "activity/SumwiseActivity.hpp"

#include "../OracleTools.hpp"
#include "../TempFolder.hpp"
#include "testsupport/Files.hpp"

namespace sumwise::testing {

using testsupport::readFile;
using testsupport::writeFile;

// Sets the modification time (seconds since 1970).
inline void setModificationTime(const std::filesystem::path& path, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Records delegate calls as "status:<n>", "progress", "finish".
class RecordingDelegate : public SumwiseActivityDelegate {
public:
    std::function<void(const std::shared_ptr<SumwiseActivity>&)> onStatus;

    void activityStatusDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        record("status:" + std::to_string(static_cast<int>(activity->status())));
        if (onStatus) onStatus(activity);
    }
    void activityDidFinish(const std::shared_ptr<SumwiseActivity>&) override {
        record("finish");
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    void activityProgressDidChange(const std::shared_ptr<SumwiseActivity>& activity) override {
        const float value = activity->progress();
        record("progress");
        std::lock_guard lock(mutex_);
        progressValues_.push_back(value);
    }
    // Bounded so a lost finish fails the test instead of hanging it.
    bool waitForFinish() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return finished_; });
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<float> progressValues() const {
        std::lock_guard lock(mutex_);
        return progressValues_;
    }
    // The events with consecutive progress reports folded into one.
    std::vector<std::string> foldedEvents() const {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            if (event == "progress" && !out.empty() && out.back() == "progress") continue;
            out.push_back(event);
        }
        return out;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<float> progressValues_;
    bool finished_ = false;
};

// Runs the activity to its end with a recording delegate.
template <class Activity>
std::shared_ptr<RecordingDelegate> runToEnd(const std::shared_ptr<Activity>& activity) {
    auto delegate = std::make_shared<RecordingDelegate>();
    activity->setTaskDelegate(delegate);
    activity->begin();
    if (!delegate->waitForFinish()) throw std::runtime_error("the activity did not finish");
    return delegate;
}

}  // namespace sumwise::testing
