#pragma once
// Errors travel as values: a domain, a code, a description and a failure reason,
// carried in a Result. No exception crosses a public interface of a library.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace outside::foundation {

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    std::string failureReason;

    static Error make(std::string domain, std::int64_t code, std::string description,
                      std::string failureReason = {}) {
        return Error{std::move(domain), code, std::move(description), std::move(failureReason)};
    }

    // "description (failure reason)" or just the description.
    std::string message() const {
        if (failureReason.empty()) return description;
        return description + " (" + failureReason + ")";
    }
};

// A value or an Error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace outside::foundation
