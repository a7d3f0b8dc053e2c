#pragma once
// What every service double is made of: a thread-safe record of the calls it received,
// answers set by the test (one per URL with a fallback), and an installer that puts a
// double in the registry for one test and restores what was there before.
//
// The record and the per-URL answers may be used from any thread. The other fields of a
// double (single answers, the "last..." arguments) are plain members: set them before
// the double is in use and read them after the calls have returned.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services::testing {

struct RecordedCall {
    std::string operation;
    std::string argument;  // the URL or the main argument as text; empty when none
    friend bool operator==(const RecordedCall&, const RecordedCall&) = default;
};

class RecordedCalls {
public:
    void record(std::string operation, std::string argument = {});
    std::vector<RecordedCall> calls() const;
    std::size_t count(std::string_view operation) const;
    // The arguments of every call of `operation`, in call order.
    std::vector<std::string> arguments(std::string_view operation) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

// An answer per URL, with a fallback for every other URL.
template <class T>
class AnswerByURL {
public:
    AnswerByURL() = default;
    explicit AnswerByURL(T fallback) : fallback_(std::move(fallback)) {}

    void set(const URL& url, T answer) {
        std::lock_guard lock(mutex_);
        answers_[url] = std::move(answer);
    }
    void setFallback(T answer) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(answer);
    }
    T operator()(const URL& url) const {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(url);
        return it == answers_.end() ? fallback_ : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<URL, T> answers_;
    T fallback_{};
};

// Records the call with its URL, then answers what the test set for that URL.
template <class T>
T recordAndAnswer(RecordedCalls& calls, std::string operation, const URL& url,
                  const AnswerByURL<T>& answers) {
    calls.record(std::move(operation), url.string());
    return answers(url);
}

// The same for an operation with options; the options are kept for the test to read.
template <class T>
T recordAndAnswer(RecordedCalls& calls, std::string operation, const URL& url,
                  const AVMOptions& options, AVMOptions& lastOptions,
                  const AnswerByURL<T>& answers) {
    lastOptions = options;
    return recordAndAnswer(calls, std::move(operation), url, answers);
}

// Records a frame request and answers the frame the test made decodable, or null.
ImageRef recordAndFindFrame(RecordedCalls& calls, std::string operation,
                            const ImagesByIndex& frames, std::uint64_t index);

// Installs a provider for Family while it lives; the previous provider comes back after.
template <class Family>
class ScopedService {
public:
    explicit ScopedService(std::shared_ptr<Family> provider)
        : provider_(provider), previous_(Family::registerProvider(std::move(provider))) {}
    ~ScopedService() { Family::registerProvider(std::move(previous_)); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

    Family& operator*() const { return *provider_; }
    Family* operator->() const { return provider_.get(); }

private:
    std::shared_ptr<Family> provider_;
    std::shared_ptr<Family> previous_;
};

}  // namespace mediorb::services::testing
