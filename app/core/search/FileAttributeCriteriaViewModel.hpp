#pragma once
// The data behind the criteria editor: the rows in table order (element 0 stands
// for the compound row), how they combine, and the option lists the editor offers.
// A value record: copies share the rows' right-hand models. Used on the main
// thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "search/FileAttributeCriteriaRightHandViewModel.hpp"

namespace sumwise {

struct FileAttributeCriteriaAdvancedCriteriaViewModel {
    FileCriteriaLeftHandOption selectedLeftHandOption = FileCriteriaLeftHandOption::name;
    FileAttributeCriteriaRightHandViewModelPtr rightHandViewModel;

    // "selectedLeftHandOption" and, when there is a right-hand model, "rightHandViewModel".
    outside::foundation::Json toJson() const;
    // Fails when "selectedLeftHandOption" is missing or names no option.
    static outside::foundation::Result<FileAttributeCriteriaAdvancedCriteriaViewModel> fromJson(
        const outside::foundation::Json& json);
};

// The nine camera makers the editor offers, by value.
const std::vector<std::string>& supportedCorporations();
// Every maker value in the constants' enumeration order.
std::vector<std::string> allCorporations();

struct FileAttributeCriteriaViewModel {
    FileAttributeCriteriaViewModel();

    std::vector<FileAttributeCriteriaAdvancedCriteriaViewModel> orderedViewModels;
    CompoundPredicateType compoundingOption = CompoundPredicateType::andPredicate;
    std::vector<std::string> availableCompoundOptions;
    std::vector<FileCriteriaLeftHandOption> availableLeftHandOptions;
    std::map<FileCriteriaLeftHandOption, std::vector<std::string>> availableRightHandOptions;
    std::vector<DateInterval> availableDateIntervals;
    std::vector<std::string> avaialableCorporations;

    // A new right-hand model of the option's kind with its defaults.
    FileAttributeCriteriaRightHandViewModelPtr rightHandViewModel(FileCriteriaLeftHandOption option) const;

    // The query predicate of the rows, or nothing when no row gives a fragment.
    // The search tab passes false: movie rows are left to the metadata pass.
    std::optional<Predicate> spotlightPredicate(bool includeMovieKind) const;
    // The camera makers the rows ask for ("Any" gives every maker); for None the
    // makers the rows do not name. Nothing when no manufacturer row exists.
    std::optional<std::vector<std::string>> selectedCorporations() const;
    // Whether a manufacturer row accepts any maker (never for None).
    bool matchesAnyCorporation() const;
};

}  // namespace sumwise
