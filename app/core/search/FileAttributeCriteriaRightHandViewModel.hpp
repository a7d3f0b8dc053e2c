#pragma once
// The right-hand side of a criteria row: one class per sort of criterion, each
// holding what the user entered, and each able to give its query fragment. The
// models are shared objects that the editor changes in place, so every copy of a
// row sees the change. Only the left-hand option (and a camera row's choice) is
// part of the saved form; the entered values are not.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "activity/ActivityTypes.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "search/CriteriaOptions.hpp"
#include "search/SpotlightPredicateBuilder.hpp"

namespace sumwise {

class FileAttributeCriteriaRightHandViewModel;
using FileAttributeCriteriaRightHandViewModelPtr = std::shared_ptr<FileAttributeCriteriaRightHandViewModel>;

class FileAttributeCriteriaRightHandViewModel {
public:
    explicit FileAttributeCriteriaRightHandViewModel(FileCriteriaLeftHandOption leftHandOption)
        : leftHandOption_(leftHandOption) {}
    virtual ~FileAttributeCriteriaRightHandViewModel() = default;

    FileCriteriaLeftHandOption leftHandOption() const { return leftHandOption_; }

    // The model's JSON object ("leftHand", plus "criteria" for a camera row).
    virtual outside::foundation::Json encode() const;
    // The row's query fragment, or nothing.
    virtual std::optional<Predicate> searchPredicate() const { return std::nullopt; }

    // A model from its JSON object. "leftHand" is required; a text that names no
    // option reads as name. The class is the one the factory makes for that
    // option; a camera row reads "criteria" (required) first.
    static outside::foundation::Result<FileAttributeCriteriaRightHandViewModelPtr> fromJson(
        const outside::foundation::Json& json);

protected:
    const FileCriteriaLeftHandOption leftHandOption_;
};

class FileAttributeCriteriaNameRightHandViewModel : public FileAttributeCriteriaRightHandViewModel {
public:
    using FileAttributeCriteriaRightHandViewModel::FileAttributeCriteriaRightHandViewModel;
    std::string namePredicate;
    FileCriteriaNameOption matchingCriteria = FileCriteriaNameOption::matches;
    std::optional<Predicate> searchPredicate() const override;
};

class FileAttributeCriteriaFileTypeRightHandViewModel : public FileAttributeCriteriaRightHandViewModel {
public:
    using FileAttributeCriteriaRightHandViewModel::FileAttributeCriteriaRightHandViewModel;
    std::optional<std::string> customFileType;
    FileCriteriaTypeOption fileTypeCriteria = FileCriteriaTypeOption::any;
    std::optional<Predicate> searchPredicate() const override;
};

class FileAttributeCriteriaDefinedCriteriaListRightHandViewModel : public FileAttributeCriteriaRightHandViewModel {
public:
    FileAttributeCriteriaDefinedCriteriaListRightHandViewModel(FileCriteriaLeftHandOption leftHandOption,
                                                               std::string criteriaDescription)
        : FileAttributeCriteriaRightHandViewModel(leftHandOption), criteriaDescription(std::move(criteriaDescription)) {}
    std::string criteriaDescription;
    outside::foundation::Json encode() const override;
};

class FileAttributeCriteriaChecksumRightHandViewModel : public FileAttributeCriteriaRightHandViewModel {
public:
    using FileAttributeCriteriaRightHandViewModel::FileAttributeCriteriaRightHandViewModel;
    std::string checksumText;
    ChecksumType checksumAlgorithim = outside::QuillonSecurity::kChecksumTypeXXHash64;
};

class FileAttributeCriteriaFileSizeRightHandViewModel : public FileAttributeCriteriaRightHandViewModel {
public:
    using FileAttributeCriteriaRightHandViewModel::FileAttributeCriteriaRightHandViewModel;
    std::string fileSize;
    FileCriteriaSizeValueOptions sizeDenomination{FileCriteriaSizeValueOptions::gigabyte};
    FileCriteriaSizeComparisonOption sizeCriteriaOperator = FileCriteriaSizeComparisonOption::lessThanOrEqual;
    std::optional<Predicate> searchPredicate() const override;
};

// The range of dates a date row accepts; either end may be open.
struct DateBounds {
    std::optional<outside::foundation::Date> start;
    std::optional<outside::foundation::Date> end;
};

class FileAttributeCriteriaFileDateRightHandViewModel : public FileAttributeCriteriaRightHandViewModel {
public:
    explicit FileAttributeCriteriaFileDateRightHandViewModel(FileCriteriaLeftHandOption leftHandOption)
        : FileAttributeCriteriaRightHandViewModel(leftHandOption), specificDate(outside::foundation::Date::now()) {}
    FileCriteriaDateOption dateCriteria = FileCriteriaDateOption::withinSpecifiedDateInterval;
    std::string dateText = "7";
    DateInterval dateInterval = DateInterval::day;
    outside::foundation::Date specificDate;

    // The bounds now, in the user's calendar and time zone.
    virtual DateBounds dateBounds() const;
    // The bounds at a given moment in a given time zone (an IANA name; empty for
    // the machine's own).
    DateBounds dateBounds(outside::foundation::Date now, const std::string& timeZoneId) const;

protected:
    // The and of "attribute >= start" and "attribute <= end", whichever exist.
    std::optional<Predicate> boundsPredicate(const DateBounds& bounds, const std::string& attribute) const;
};

class FileAttributeCriteriaFileCreationDateRightHandViewModel : public FileAttributeCriteriaFileDateRightHandViewModel {
public:
    using FileAttributeCriteriaFileDateRightHandViewModel::FileAttributeCriteriaFileDateRightHandViewModel;
    std::optional<Predicate> searchPredicate() const override;
    std::optional<Predicate> searchPredicate(const DateBounds& bounds) const;
};

class FileAttributeCriteriaFileModificationDateRightHandViewModel
    : public FileAttributeCriteriaFileDateRightHandViewModel {
public:
    using FileAttributeCriteriaFileDateRightHandViewModel::FileAttributeCriteriaFileDateRightHandViewModel;
    std::optional<Predicate> searchPredicate() const override;
    std::optional<Predicate> searchPredicate(const DateBounds& bounds) const;
};

}  // namespace sumwise
