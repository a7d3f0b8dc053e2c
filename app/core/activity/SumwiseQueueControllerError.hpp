#pragma once
// The error a task tab answers when it is handed an activity it cannot show.
// It travels as a value; asError() wraps it for a foundation Result.

#include <optional>
#include <string>

#include "outside/foundation/Error.hpp"

namespace sumwise {

inline constexpr const char* kIncompatibleActivityMessage = "Attempted to load an incompatible activity";

struct SumwiseQueueControllerError {
    static constexpr const char* kDomain = "SumwiseQueueControllerError";

    enum class Case { activityLoadError };

    Case kind = Case::activityLoadError;
    std::string text;

    static SumwiseQueueControllerError activityLoadError(std::string text = kIncompatibleActivityMessage) {
        return SumwiseQueueControllerError{Case::activityLoadError, std::move(text)};
    }

    // Domain kDomain, code = the case's number, description = the text.
    outside::foundation::Error asError() const {
        return outside::foundation::Error::make(kDomain, static_cast<std::int64_t>(kind), text);
    }
    // The queue-controller error an Error carries; nothing for any other error.
    static std::optional<SumwiseQueueControllerError> fromError(const outside::foundation::Error& error) {
        if (error.domain != kDomain || error.code != static_cast<std::int64_t>(Case::activityLoadError))
            return std::nullopt;
        return activityLoadError(error.description);
    }

    bool operator==(const SumwiseQueueControllerError&) const = default;
};

}  // namespace sumwise
