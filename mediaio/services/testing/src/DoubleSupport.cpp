/*
 * Keeps the call log that the doubles write to, and looks up stored frames by index. The log's
 * methods take the same mutex, so one thread may record while another reads. Readers get copies,
 * which later records don't change.
 */
#include "mediorb/services/testing/DoubleSupport.hpp"

#include <algorithm>

namespace mediorb::services::testing {

void RecordedCalls::record(std::string operation, std::string argument) {
    std::lock_guard lock(mutex_);
    calls_.push_back(RecordedCall{std::move(operation), std::move(argument)});
}

std::vector<RecordedCall> RecordedCalls::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t RecordedCalls::count(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(),
                      [&](const RecordedCall& c) { return c.operation == operation; }));
}

// Arguments come in the order the calls were recorded, repeats included.
std::vector<std::string> RecordedCalls::arguments(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
        if (c.operation == operation) out.push_back(c.argument);
    }
    return out;
}

void RecordedCalls::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// The request is logged even when the index has no frame and the answer is null.
ImageRef recordAndFindFrame(RecordedCalls& calls, std::string operation,
                            const ImagesByIndex& frames, std::uint64_t index) {
    calls.record(std::move(operation), std::to_string(index));
    auto it = frames.find(index);
    return it == frames.end() ? nullptr : it->second;
}

}  // namespace mediorb::services::testing
