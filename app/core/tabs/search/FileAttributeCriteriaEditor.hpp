#pragma once
// The criteria editor's behaviour without a window: the rows of the criteria
// table (row 0 combines, the others are criteria), what each control change
// does to the view model, and the size field's filter.

#include <optional>
#include <string>
#include <vector>

#include "search/FileAttributeCriteriaViewModel.hpp"

namespace sumwise::tabs {

// A size field keeps only digits and points, in their order.
std::string filteredSizeText(const std::string& text);

class FileAttributeCriteriaEditor {
public:
    FileAttributeCriteriaViewModel viewModel;

    std::size_t rowCount() const { return viewModel.orderedViewModels.size(); }
    // The row's right-hand model for its option, made when missing or of
    // another option; nothing for row 0 or a row out of range.
    FileAttributeCriteriaRightHandViewModelPtr rightHandViewModel(std::size_t row);

    // Each answers whether the rows must be shown anew.
    bool addAdditionalCriteriaRow(std::size_t row);
    bool removeCriteriaRow(std::size_t row);
    // Row 0: the compound choice; others: the left-hand option. An index
    // outside the menu changes nothing.
    bool criteriaSelectionDidChange(std::size_t row, std::int64_t selectedIndex);
    // The text as stored (a size row's text filtered).
    std::string criteriaTextDidChange(std::size_t row, const std::string& text);
    bool primaryRightHandPopupDidChange(std::size_t row, const std::string& title);
    bool secondaryRightHandPopupDidChange(std::size_t row, const std::string& title);

    // Menu titles of the left-hand pop-up, in offer order.
    std::vector<std::string> leftHandTitles() const;
    std::string compoundTitle() const;
};

}  // namespace sumwise::tabs
