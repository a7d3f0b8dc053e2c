// Dates in the history rows and the search details read in the locale's
// medium date and medium time; the compare details keep the short time.

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "support/DateText.hpp"
#include "tabs/compare/FileDetailsViewModel.hpp"

namespace sumwise {
namespace {

// Sets ICU's default locale and time zone for one case and puts the old ones back.
class DefaultLocale {
public:
    DefaultLocale(const char* locale, const char* zone) : locale_(icu::Locale::getDefault()),
                                                         zone_(icu::TimeZone::createDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    }
    ~DefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        icu::TimeZone::adoptDefault(zone_.release());
    }

private:
    icu::Locale locale_;
    std::unique_ptr<icu::TimeZone> zone_;
};

TEST(DateText, MediumDateAndTimeFollowLocaleAndZone) {
    // 2024-03-07 15:04:05 UTC.
    const auto when = outside::foundation::Date::fromUnixSeconds(1709823845.0);
    struct Case {
        const char* locale;
        const char* zone;
        std::string medium;
        std::string mediumShort;
    };
    const std::string nnbsp = "\u202f";  // ICU puts a narrow no-break space before the day period
    const Case cases[] = {
        {"en_US", "UTC", "Mar 7, 2024, 3:04:05" + nnbsp + "PM", "Mar 7, 2024, 3:04" + nnbsp + "PM"},
        {"en_GB", "UTC", "7 Mar 2024, 15:04:05", "7 Mar 2024, 15:04"},
        {"de_DE", "Europe/Berlin", "07.03.2024, 16:04:05", "07.03.2024, 16:04"},
        {"ja_JP", "Asia/Tokyo", "2024/03/08 0:04:05", "2024/03/08 0:04"},
        {"en_US", "America/New_York", "Mar 7, 2024, 10:04:05" + nnbsp + "AM", "Mar 7, 2024, 10:04" + nnbsp + "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
        DefaultLocale scoped(c.locale, c.zone);
        EXPECT_EQ(mediumDateTimeText(when), c.medium);
        EXPECT_EQ(mediumDateShortTimeText(when), c.mediumShort);
    }
}

}  // namespace
}  // namespace sumwise
