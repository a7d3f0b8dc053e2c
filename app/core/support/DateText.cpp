#include "support/DateText.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace sumwise {

namespace {
icu::DateFormat::EStyle icuStyle(DateTextStyle style) {
    return style == DateTextStyle::shortStyle ? icu::DateFormat::kShort : icu::DateFormat::kMedium;
}
}  // namespace

std::string dateText(const outside::foundation::Date& date, DateTextStyle dateStyle, DateTextStyle timeStyle) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle)));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace sumwise
