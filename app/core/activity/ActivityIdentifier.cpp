#include "activity/ActivityIdentifier.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace sumwise {

using outside::foundation::Date;

namespace {

// Microseconds since 2001-01-01 of the last stamp handed out.
std::mutex& stampMutex() {
    static std::mutex mutex;
    return mutex;
}
std::int64_t lastStampMicroseconds = INT64_MIN;

}  // namespace

Date nextActivityStamp() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t offset = static_cast<std::int64_t>(Date::kReferenceOffsetSince1970) * 1'000'000;
    std::int64_t micros = static_cast<std::int64_t>(sinceEpoch) - offset;
    {
        std::lock_guard lock(stampMutex());
        if (micros <= lastStampMicroseconds) micros = lastStampMicroseconds + 1;
        lastStampMicroseconds = micros;
    }
    return Date::fromReferenceSeconds(static_cast<double>(micros) / 1e6);
}

std::string formatActivityStamp(Date stamp) {
    const double seconds = stamp.timeIntervalSinceReferenceDate();
    if (!std::isfinite(seconds)) return "0.000000";
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%f", seconds);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "0.000000";
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string makeActivityIdentifier(std::string_view prefix) {
    std::string id(prefix);
    id += '-';
    id += formatActivityStamp(nextActivityStamp());
    return id;
}

}  // namespace sumwise
