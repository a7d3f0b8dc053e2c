/*
 * Converts between the system clock's time points and dates, passing through seconds since 1970
 * held as a double.
 */
#include "outside/foundation/Date.hpp"

#include <cmath>

namespace outside::foundation {

Date Date::now() { return fromTimePoint(std::chrono::system_clock::now()); }

Date Date::fromTimePoint(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    const double unixSeconds = duration<double>(tp.time_since_epoch()).count();
    return fromUnixSeconds(unixSeconds);
}

std::chrono::system_clock::time_point Date::timePoint() const {
    using namespace std::chrono;
    const double unixSeconds = timeIntervalSince1970();
    // Clamp far-off dates to what the clock can hold rather than overflowing.
    const double limit = 9.0e12;  // about 285,000 years either way
    // NaN and both infinities become 0, the start of 1970, while a finite 1e13 is cut to 9e12.
    const double clamped = std::isfinite(unixSeconds)
                               ? std::fmax(-limit, std::fmin(limit, unixSeconds))
                               : 0.0;
    // The cast drops any fraction of a clock tick, rounding toward zero.
    auto d = duration_cast<system_clock::duration>(duration<double>(clamped));
    return system_clock::time_point(d);
}

}  // namespace outside::foundation
