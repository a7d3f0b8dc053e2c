/*
 * Loads and saves the right-hand side of a criteria row and turns it into a search predicate.
 * fromJson picks the concrete row class from the saved leftHand text, and searchPredicate on that
 * row returns nothing when its input is incomplete. Date rows take two steps: dateBounds works out
 * a start and an end with an ICU calendar, then boundsPredicate compares the row's attribute with
 * whichever ends are present.
 */
#include "search/FileAttributeCriteriaRightHandViewModel.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace sumwise {

namespace fd = outside::foundation;
using fd::Date;
using fd::Json;

Json FileAttributeCriteriaRightHandViewModel::encode() const {
    Json object = Json::object();
    object["leftHand"] = rawValue(leftHandOption_);
    return object;
}

// Writes criteria under the same key that fromJson requires for the two camera options.
Json FileAttributeCriteriaDefinedCriteriaListRightHandViewModel::encode() const {
    Json object = Json::object();
    object["criteria"] = criteriaDescription;
    object["leftHand"] = rawValue(leftHandOption_);
    return object;
}

// The leftHand text is looked at once before the reader runs, because it decides whether criteria
// is a required key. Errors from the reader are checked once, after both reads and before a row is
// built.
fd::Result<FileAttributeCriteriaRightHandViewModelPtr> FileAttributeCriteriaRightHandViewModel::fromJson(
    const Json& json) {
    if (!json.is_object())
        return fd::Error::make(fd::kJsonErrorDomain, fd::kJsonWrongTypeError,
                               "The right-hand criteria value is not an object.");
    fd::JsonReader reader(json, "FileAttributeCriteriaRightHandViewModel");
    const bool camera = [&] {
        auto it = json.find("leftHand");
        // A missing or non-text leftHand counts as not camera here; the required read below deals
        // with it.
        if (it == json.end() || !it->is_string()) return false;
        auto option = fileCriteriaLeftHandOptionFromRawValue(it->get<std::string>());
        // An empty optional compares unequal to both cases, so unknown text gives false.
        return option == FileCriteriaLeftHandOption::cameraFormat ||
               option == FileCriteriaLeftHandOption::cameraManufacturer;
    }();
    std::string criteria;
    if (camera) criteria = reader.required<std::string>("criteria");
    std::string leftHandText = reader.required<std::string>("leftHand");
    if (!reader.ok()) return reader.error();
    // Unknown text is not an error: the row loads as a name row.
    auto option = fileCriteriaLeftHandOptionFromRawValue(leftHandText).value_or(FileCriteriaLeftHandOption::name);
    using L = FileCriteriaLeftHandOption;
    switch (option) {
    case L::name: return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaNameRightHandViewModel>(option));
    case L::cameraFormat:
    case L::cameraManufacturer:
        return FileAttributeCriteriaRightHandViewModelPtr(
            std::make_shared<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(option, criteria));
    case L::fileSize: return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaFileSizeRightHandViewModel>(option));
    case L::checksum: return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaChecksumRightHandViewModel>(option));
    case L::creationDate: return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaFileCreationDateRightHandViewModel>(option));
    case L::modificationDate: return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaFileModificationDateRightHandViewModel>(option));
    case L::fileType: return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaFileTypeRightHandViewModel>(option));
    }
    // Follows a switch that handles the listed options, so it serves values outside the enum and
    // gives the function a return on all paths.
    return FileAttributeCriteriaRightHandViewModelPtr(std::make_shared<FileAttributeCriteriaNameRightHandViewModel>(option));
}

// An empty name gives no predicate, instead of a comparison with empty text.
std::optional<Predicate> FileAttributeCriteriaNameRightHandViewModel::searchPredicate() const {
    if (namePredicate.empty()) return std::nullopt;
    return fileNamePredicate(matchingCriteria, namePredicate);
}

// The userDefined kind is searched by its custom content type and gives nothing until one is set;
// other kinds go through fileTypePredicate.
std::optional<Predicate> FileAttributeCriteriaFileTypeRightHandViewModel::searchPredicate() const {
    if (fileTypeCriteria == FileCriteriaTypeOption::userDefined) {
        if (!customFileType) return std::nullopt;
        return contentTypePredicate(*customFileType);
    }
    return fileTypePredicate(fileTypeCriteria);
}

// The number and its unit are first combined into a byte count; without one the row gives no
// predicate.
std::optional<Predicate> FileAttributeCriteriaFileSizeRightHandViewModel::searchPredicate() const {
    auto bytes = sizeRowByteCount(fileSize, sizeDenomination);
    if (!bytes) return std::nullopt;
    return fileSizePredicate(sizeCriteriaOperator, *bytes);
}

namespace {

// Wraps an ICU calendar that is moved in place, so a result depends on the calls made before it.
// If creation fails the pointer is null, and the methods then do nothing or return an empty, false
// or zero result; check ok() before relying on them.
class CalendarAt {
public:
    CalendarAt(Date now, const std::string& timeZoneId) {
        UErrorCode status = U_ZERO_ERROR;
        // An empty id means the system's default zone. ICU answers an unknown id with a zone that
        // behaves like GMT rather than with null.
        icu::TimeZone* zone = timeZoneId.empty()
                                  ? icu::TimeZone::createDefault()
                                  : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId));
        calendar_.reset(icu::Calendar::createInstance(zone, status));  // takes the zone
        if (U_FAILURE(status)) calendar_.reset();
        setDate(now);
    }
    bool ok() const { return calendar_ != nullptr; }
    void setDate(Date date) {
        if (!calendar_) return;
        UErrorCode status = U_ZERO_ERROR;
        // ICU counts milliseconds since 1970 and Date counts seconds, so 1.5 becomes 1500 here and
        // date() divides again.
        calendar_->setTime(date.timeIntervalSince1970() * 1000.0, status);
    }
    std::optional<Date> date() const {
        if (!calendar_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        UDate ms = calendar_->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return Date::fromUnixSeconds(ms / 1000.0);
    }
    // Moves by a whole number of units; false when the calendar refuses.
    bool add(UCalendarDateFields field, std::int64_t amount) {
        if (!calendar_) return false;
        // ICU takes a 32-bit amount. A larger one, such as 3000000000, is refused here because the
        // cast would turn it into a different number.
        if (amount < std::numeric_limits<std::int32_t>::min() || amount > std::numeric_limits<std::int32_t>::max())
            return false;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->add(field, static_cast<std::int32_t>(amount), status);
        return U_SUCCESS(status);
    }
    // Sets the local time in the calendar's zone to midnight. HOUR_OF_DAY is the 24-hour field, so
    // no separate AM or PM setting is needed.
    void startOfDay() {
        if (!calendar_) return;
        calendar_->set(UCAL_HOUR_OF_DAY, 0);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
    }
    std::int32_t get(UCalendarDateFields field) const {
        if (!calendar_) return 0;
        UErrorCode status = U_ZERO_ERROR;
        return calendar_->get(field, status);
    }
    void set(UCalendarDateFields field, std::int32_t value) {
        if (calendar_) calendar_->set(field, value);
    }

private:
    std::unique_ptr<icu::Calendar> calendar_;
};

}  // namespace

DateBounds FileAttributeCriteriaFileDateRightHandViewModel::dateBounds() const { return dateBounds(Date::now(), {}); }

// Takes the current moment and the zone as arguments, so the same inputs can be evaluated again.
// An end left empty means the range is open on that side, and a failed calendar leaves both empty.
DateBounds FileAttributeCriteriaFileDateRightHandViewModel::dateBounds(Date now, const std::string& timeZoneId) const {
    using D = FileCriteriaDateOption;
    DateBounds bounds;
    CalendarAt calendar(now, timeZoneId);
    if (!calendar.ok()) return bounds;
    // This helper and dayAfter share the one calendar and leave it moved, which is why the cases
    // below set the date again before they use it.
    auto startOfDayOf = [&](Date moment) {
        calendar.setDate(moment);
        calendar.startOfDay();
        return calendar.date();
    };
    auto dayAfter = [&](std::optional<Date> start) -> std::optional<Date> {
        if (!start) return std::nullopt;
        calendar.setDate(*start);
        // Adds a calendar day rather than 24 hours, so a day of 23 or 25 hours at a clock change
        // still ends at the next midnight.
        if (!calendar.add(UCAL_DATE, 1)) return std::nullopt;
        return calendar.date();
    };
    switch (dateCriteria) {
    case D::withinSpecifiedDateInterval: {
        bounds.end = now;
        auto count = parseWholeInteger(dateText);
        // The smallest 64-bit number has no positive counterpart, so negating it would overflow.
        // Without a usable count the range keeps just its end, now.
        if (!count || *count == std::numeric_limits<std::int64_t>::min()) break;
        std::int64_t back = -*count;
        UCalendarDateFields field = UCAL_DATE;
        switch (dateInterval) {
        case DateInterval::day: field = UCAL_DATE; break;
        case DateInterval::week:
            // Weeks become days, so 2 weeks give -2 and then -14. The limits are divided by 7
            // beforehand because checking after the multiplication would come too late; outside
            // them the start stays empty.
            if (back > std::numeric_limits<std::int64_t>::max() / 7 || back < std::numeric_limits<std::int64_t>::min() / 7)
                return bounds;
            back *= 7;
            field = UCAL_DATE;
            break;
        // ICU keeps the day within the target month: one month back from 31 March is the last day
        // of February.
        case DateInterval::month: field = UCAL_MONTH; break;
        case DateInterval::year: field = UCAL_YEAR; break;
        }
        calendar.setDate(now);
        // If the calendar refuses the step, the start stays empty and the end remains now.
        if (calendar.add(field, back)) bounds.start = calendar.date();
        break;
    }
    // Covers the whole local day that contains specificDate, from its midnight to the next,
    // whatever time of day it holds.
    case D::exact:
        bounds.start = startOfDayOf(specificDate);
        bounds.end = dayAfter(bounds.start);
        break;
    // Before and after use the stored moment as it is, without cutting it to midnight.
    case D::before: bounds.end = specificDate; break;
    case D::after: bounds.start = specificDate; break;
    case D::today:
        bounds.start = startOfDayOf(now);
        bounds.end = now;
        break;
    case D::yesterday: {
        calendar.setDate(now);
        // Steps back first and cuts to midnight second, so the end computed from that start is the
        // midnight that begins today.
        if (calendar.add(UCAL_DATE, -1)) {
            calendar.startOfDay();
            bounds.start = calendar.date();
            bounds.end = dayAfter(bounds.start);
        }
        break;
    }
    case D::thisWeek: {
        calendar.setDate(now);
        std::int32_t weekday = calendar.get(UCAL_DAY_OF_WEEK);
        // ICU numbers weekdays from Sunday as 1 to Saturday as 7. On a Wednesday, 4, this goes
        // back 3 days to Sunday; on a Sunday it moves by 0. The week therefore starts on Sunday in
        // every locale.
        if (calendar.add(UCAL_DATE, -(weekday - 1))) {
            calendar.startOfDay();
            bounds.start = calendar.date();
        }
        bounds.end = now;
        break;
    }
    case D::thisMonth:
        calendar.setDate(now);
        calendar.set(UCAL_DATE, 1);
        calendar.startOfDay();
        bounds.start = calendar.date();
        bounds.end = now;
        break;
    case D::thisYear:
        calendar.setDate(now);
        // For a moment in May 2024 this leads to midnight on 1 January 2024; the year field is
        // left as it was.
        calendar.set(UCAL_MONTH, UCAL_JANUARY);
        calendar.set(UCAL_DATE, 1);
        calendar.startOfDay();
        bounds.start = calendar.date();
        bounds.end = now;
        break;
    }
    return bounds;
}

// Both ends are inclusive, through >= and <=. A single bound is returned as a plain comparison
// without an AND around it, and two empty bounds give no predicate, so the row sets no condition.
std::optional<Predicate> FileAttributeCriteriaFileDateRightHandViewModel::boundsPredicate(
    const DateBounds& bounds, const std::string& attribute) const {
    std::vector<Predicate> parts;
    if (bounds.start) parts.push_back(datePredicate(FileCriteriaSizeComparisonOption::greaterThanOrEqual, *bounds.start, attribute));
    if (bounds.end) parts.push_back(datePredicate(FileCriteriaSizeComparisonOption::lessThanOrEqual, *bounds.end, attribute));
    if (parts.empty()) return std::nullopt;
    if (parts.size() == 1) return parts.front();
    return Predicate::andPredicate(std::move(parts));
}

// Reads the clock at the time of the call, so relative ranges such as today move with it. The
// overload below works from bounds that were computed earlier.
std::optional<Predicate> FileAttributeCriteriaFileCreationDateRightHandViewModel::searchPredicate() const {
    return searchPredicate(dateBounds());
}
std::optional<Predicate> FileAttributeCriteriaFileCreationDateRightHandViewModel::searchPredicate(
    const DateBounds& bounds) const {
    return boundsPredicate(bounds, outside::metadata::kMDItemFSCreationDate);
}
// Differs from the creation date row in the attribute compared; the bounds are worked out in the
// same way.
std::optional<Predicate> FileAttributeCriteriaFileModificationDateRightHandViewModel::searchPredicate() const {
    return searchPredicate(dateBounds());
}
std::optional<Predicate> FileAttributeCriteriaFileModificationDateRightHandViewModel::searchPredicate(
    const DateBounds& bounds) const {
    return boundsPredicate(bounds, outside::metadata::kMDItemFSContentChangeDate);
}

}  // namespace sumwise
