#pragma once
// Report kinds of the reports library. OR-ed together they form a request.

#include <cstdint>

namespace outside::Paperlyn {

enum class RPTReportType : std::uint64_t {
    PDF = 1,
    TXT = 2,
    CSV = 4,
    checksumList = 16,
    MHL = 32,
};

// An OR of report kinds.
using RPTReportTypeMask = std::uint64_t;

constexpr RPTReportTypeMask operator|(RPTReportType a, RPTReportType b) {
    return static_cast<RPTReportTypeMask>(a) | static_cast<RPTReportTypeMask>(b);
}
constexpr RPTReportTypeMask operator|(RPTReportTypeMask a, RPTReportType b) {
    return a | static_cast<RPTReportTypeMask>(b);
}
constexpr bool reportTypesContain(RPTReportTypeMask mask, RPTReportType type) {
    return (mask & static_cast<RPTReportTypeMask>(type)) != 0;
}

}  // namespace outside::Paperlyn
