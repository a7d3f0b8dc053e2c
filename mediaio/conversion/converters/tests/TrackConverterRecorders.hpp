/*
 * Keeps callback arguments in vectors behind a mutex, or in atomic counters, so a test thread can
 * read them while a converter may still be reporting. Getters hand out copies made under the lock.
 * A test that needs the end of a conversion waits on the completion recorder, whose handler stores
 * the call and then wakes the waiter. That handler holds a bare pointer to its recorder, so the
 * recorder has to outlive the last call.
 */
#pragma once
// What the parties around a track converter hear of it: the track delegate's messages, the
// progress delegate's fractions and the completion handler's calls, recorded across the
// converter's queue and the test's thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/converters/AVCMediaTrackConverter.hpp"

namespace mediorb::track_fixtures {

class RecordingTrackDelegate : public AVCMediaTrackConverterDelegate {
public:
    void frameWasWrittenToTheOutputStream() override { frames.fetch_add(1); }
    void conversionTasksHaveEnded() override { endedWithoutRange.fetch_add(1); }
    void conversionTasksHaveEndedWithFinalWriteTimeRange(outside::AVFoundation::CMTimeRange range) override {
        std::lock_guard lock(mutex);
        finalRanges.push_back(range);
    }
    std::vector<outside::AVFoundation::CMTimeRange> ranges() const {
        std::lock_guard lock(mutex);
        return finalRanges;
    }
    std::atomic<int> frames{0};
    std::atomic<int> endedWithoutRange{0};
    // Guards finalRanges only; the two counters are atomic and need no lock. It is mutable so that
    // the const getter can take it.
    mutable std::mutex mutex;
    std::vector<outside::AVFoundation::CMTimeRange> finalRanges;
};

class RecordingProgressDelegate : public AVCMediaConverterDelegate {
public:
    void updateCompletionPercentageForConverter(AVCMediaConverter&, float percentComplete) override {
        std::lock_guard lock(mutex);
        fractions.push_back(percentComplete);
    }
    void conversionTasksEndedForConverter(AVCMediaConverter&, const std::optional<outside::foundation::Error>&) override {}
    std::vector<float> reported() const {
        std::lock_guard lock(mutex);
        return fractions;
    }
    mutable std::mutex mutex;
    std::vector<float> fractions;
};

// The completion handler's calls; waits by time, as a loaded machine needs.
class CompletionRecorder {
public:
    AVCMediaTrackConverter::CompletionHandler handler() {
        return [this](const std::optional<outside::foundation::Error>& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
            changed_.notify_all();
        };
    }
    bool waitForCall(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // The predicate also covers a call that came before the wait began, which returns at once.
        // Calls are not consumed, so a second wait succeeds too; false means the limit passed with
        // none.
        return changed_.wait_for(lock, limit, [this] { return !errors_.empty(); });
    }
    std::vector<std::optional<outside::foundation::Error>> calls() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<outside::foundation::Error>> errors_;
};

}  // namespace mediorb::track_fixtures
