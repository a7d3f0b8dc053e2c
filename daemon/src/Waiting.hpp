#pragma once
// One answer delivered by a utility's handler on another thread, waited for. The
// utilities promise exactly one call; a handler dropped without a call, or no call within
// the aggregate's answer limit, ends the wait without a value, so a lost callback never
// hangs a request for ever.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell::detail {

template <class T>
class Waiting {
public:
    Waiting() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}

    // Called once: the handler alone owns the promise, so a handler dropped unanswered
    // breaks it and ends the wait at once.
    std::function<void(T)> handler() {
        return [promise = std::move(promise_)](T value) {
            try {
                promise->set_value(std::move(value));
            } catch (const std::future_error&) {
                // A second answer is ignored.
            }
        };
    }

    std::optional<T> wait(const char* what, const std::filesystem::path& item) {
        if (future_.wait_for(mediorb::HDFFormatAggregate::kAnswerTimeLimit) != std::future_status::ready) {
            outside::foundation::log::error("no answer to {} for {}; the item is given up", what, item.string());
            return std::nullopt;
        }
        try {
            return future_.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

private:
    std::shared_ptr<std::promise<T>> promise_;
    std::future<T> future_;
};

}  // namespace framewell::detail
