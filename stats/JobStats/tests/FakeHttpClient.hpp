#pragma once
// An HTTP client that keeps every request and answers only when the test says so.

#include <functional>
#include <mutex>
#include <vector>

#include "tallyline/HttpClient.hpp"

namespace tallyline::testing {

class FakeHttpClient : public HttpClient {
public:
    void send(HttpRequest request, std::function<void(HttpResponse)> completion) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        completions_.push_back(std::move(completion));
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Answers request i (on the calling thread, as a client's own thread would).
    void answer(std::size_t i, HttpResponse response) {
        std::function<void(HttpResponse)> completion;
        {
            std::lock_guard lock(mutex_);
            completion = completions_.at(i);
        }
        completion(std::move(response));
    }

private:
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::function<void(HttpResponse)>> completions_;
};

}  // namespace tallyline::testing
