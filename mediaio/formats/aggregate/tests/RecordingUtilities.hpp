#pragma once
// Format utilities for the aggregate's tests that answer fixed levels and node types and
// record where each question was asked: on the caller's thread (no serial queue) or on
// the named queue that ran it. Each instantiation is a class of its own, as the lists
// compare utilities by class.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/base/HDFUtility.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb::aggregate_tests {

struct QuestionLog {
    std::mutex mutex;
    std::vector<std::string> entries;  // "<utility>@<queue label or caller>"
    std::thread::id callerThread = std::this_thread::get_id();

    void record(const std::string& who) {
        const auto* queue = outside::foundation::SerialQueue::current();
        std::string where = queue ? queue->label() : (std::this_thread::get_id() == callerThread ? "caller" : "other");
        std::lock_guard lock(mutex);
        entries.push_back(who + "@" + where);
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

template <int N>
class RecordingUtility : public HDFUtility {
public:
    RecordingUtility(std::string name, std::uint64_t level, std::uint64_t nodeType, QuestionLog* log)
        : level_(level), nodeType_(nodeType), log_(log) {
        setIdentity(std::move(name), 0, 0, 0);
    }
    std::string className() const override { return "RecordingUtility" + std::to_string(N); }
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path&, LevelHandler handler) const override {
        if (log_) log_->record(name() + ".level");
        handler(level_);
    }
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path&, LevelHandler handler) const override {
        if (log_) log_->record(name() + ".node");
        handler(nodeType_);
    }

private:
    std::uint64_t level_;
    std::uint64_t nodeType_;
    QuestionLog* log_;
};

}  // namespace mediorb::aggregate_tests
