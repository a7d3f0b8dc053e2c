#pragma once
// Text pieces of the comparison reports: CSV fields quoted only where a field
// needs it (a comma, a double quote, CR or LF), so that a name from a card
// can never shift columns or forge a row, and the two date forms.

#include <string>

#include "outside/foundation/Date.hpp"

namespace sumwise {

std::string csvField(const std::string& field);
// "yyyy-MM-dd HH:mm:ss" in the local time zone.
std::string reportDateTimeText(outside::foundation::Date date);
// The current locale's short date, without time of day, in the local time zone.
std::string reportShortDateText(outside::foundation::Date date);

}  // namespace sumwise
