#include "compare/ComparisonReportText.hpp"

#include "outside/Paperlyn/RPTVisibleText.hpp"

#include <cmath>
#include <ctime>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace sumwise {

std::string csvField(const std::string& rawField) {
    // Control and bidirectional characters show in their visible form.
    const std::string field = outside::Paperlyn::visibleText(rawField);
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string reportDateTimeText(outside::foundation::Date date) {
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

std::string reportShortDateText(outside::foundation::Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!format) return {};
    icu::UnicodeString out;
    format->format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace sumwise
