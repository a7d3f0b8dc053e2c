#pragma once
// Dates as the windows show them: the date and time styles of the current
// locale (ICU's default), in the local time zone.

#include <string>

#include "outside/foundation/Date.hpp"

namespace sumwise {

enum class DateTextStyle { shortStyle, mediumStyle };

std::string dateText(const outside::foundation::Date& date, DateTextStyle dateStyle, DateTextStyle timeStyle);

// Medium date and medium time ("Mar 7, 2024, 3:04:05 PM" in US English): the
// history rows and the search tab's file details.
inline std::string mediumDateTimeText(const outside::foundation::Date& date) {
    return dateText(date, DateTextStyle::mediumStyle, DateTextStyle::mediumStyle);
}

}  // namespace sumwise
