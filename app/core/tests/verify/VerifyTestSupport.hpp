#pragma once
// Fixtures for the verification and report tests: a private temporary folder,
// file helpers, the digest tools as oracles and a delegate that records every call.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "verify/FileVerificationActivity.hpp"

#include "../OracleTools.hpp"
#include "../TempFolder.hpp"
#include "testsupport/Files.hpp"

namespace sumwise::testing {

using testsupport::readFile;
using testsupport::writeFile;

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
