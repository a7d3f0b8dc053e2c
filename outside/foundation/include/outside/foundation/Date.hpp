#pragma once
// A moment in time as seconds since the reference date, 2001-01-01 00:00:00 UTC,
// the form the saved records use.

#include <chrono>
#include <compare>

namespace outside::foundation {

class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kReferenceOffsetSince1970 = 978307200.0;

    constexpr Date() = default;
    static Date now();
    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) {
        return Date(seconds - kReferenceOffsetSince1970);
    }
    static Date fromTimePoint(std::chrono::system_clock::time_point tp);

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kReferenceOffsetSince1970; }
    std::chrono::system_clock::time_point timePoint() const;
    double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0.0;
};

}  // namespace outside::foundation
