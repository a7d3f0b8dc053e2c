#pragma once
// Identifiers of activities ("ChecksumTask-%f") and the stamps of history folders:
// seconds since 2001-01-01 with six decimals. Stamps made in one process are
// strictly increasing, so two activities started within the same microsecond
// never share an identifier or a history folder.

#include <string>
#include <string_view>

#include "outside/foundation/Date.hpp"

namespace sumwise {

inline constexpr const char* kSearchTaskIdentifierPrefix = "SearchTask";
inline constexpr const char* kChecksumTaskIdentifierPrefix = "ChecksumTask";
inline constexpr const char* kVerifyTaskIdentifierPrefix = "VerifyTask";
inline constexpr const char* kComparisonTaskIdentifierPrefix = "ComparisonTask";
inline constexpr const char* kReportIdentifierPrefix = "Report";

// The current time rounded to the microsecond; when that is not later than the
// last stamp this process made, the last stamp plus one microsecond. Thread-safe.
outside::foundation::Date nextActivityStamp();

// The stamp's seconds since 2001-01-01 as "%f" prints them ("712345678.123456").
std::string formatActivityStamp(outside::foundation::Date stamp);

// "<prefix>-<stamp>" with a fresh stamp, e.g. makeActivityIdentifier(kVerifyTaskIdentifierPrefix).
std::string makeActivityIdentifier(std::string_view prefix);

}  // namespace sumwise
