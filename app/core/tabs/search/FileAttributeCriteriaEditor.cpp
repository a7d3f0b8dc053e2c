#include "tabs/search/FileAttributeCriteriaEditor.hpp"

#include <algorithm>
#include <cctype>

#include "search/CriteriaOptions.hpp"

namespace sumwise::tabs {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename Map>
std::optional<typename Map::key_type> keyWithTitle(const Map& titles, const std::string& title) {
    for (const auto& [key, text] : titles) {
        if (equalIgnoringCase(text, title)) return key;
    }
    return std::nullopt;
}

}  // namespace

std::string filteredSizeText(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.') kept += c;
    }
    return kept;
}

FileAttributeCriteriaRightHandViewModelPtr FileAttributeCriteriaEditor::rightHandViewModel(std::size_t row) {
    if (row == 0 || row >= rowCount()) return nullptr;
    auto& entry = viewModel.orderedViewModels[row];
    if (!entry.rightHandViewModel || entry.rightHandViewModel->leftHandOption() != entry.selectedLeftHandOption) {
        entry.rightHandViewModel = viewModel.rightHandViewModel(entry.selectedLeftHandOption);
    }
    return entry.rightHandViewModel;
}

bool FileAttributeCriteriaEditor::addAdditionalCriteriaRow(std::size_t row) {
    if (row >= rowCount()) return false;
    auto& rows = viewModel.orderedViewModels;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row) + 1, FileAttributeCriteriaAdvancedCriteriaViewModel{});
    return true;
}

bool FileAttributeCriteriaEditor::removeCriteriaRow(std::size_t row) {
    // The compound row and one criterion always stay.
    if (rowCount() < 3 || row == 0 || row >= rowCount()) return false;
    viewModel.orderedViewModels.erase(viewModel.orderedViewModels.begin() + static_cast<std::ptrdiff_t>(row));
    return true;
}

bool FileAttributeCriteriaEditor::criteriaSelectionDidChange(std::size_t row, std::int64_t selectedIndex) {
    if (row >= rowCount() || selectedIndex < 0) return false;
    const auto index = static_cast<std::size_t>(selectedIndex);
    if (row == 0) {
        if (index >= viewModel.availableCompoundOptions.size()) return false;
        if (auto type = keyWithTitle(compoundOptionTitles(), viewModel.availableCompoundOptions[index])) {
            viewModel.compoundingOption = *type;
        }
        return false;
    }
    if (index >= viewModel.availableLeftHandOptions.size()) return false;
    viewModel.orderedViewModels[row].selectedLeftHandOption = viewModel.availableLeftHandOptions[index];
    rightHandViewModel(row);
    return true;
}

std::string FileAttributeCriteriaEditor::criteriaTextDidChange(std::size_t row, const std::string& text) {
    auto model = rightHandViewModel(row);
    if (!model) return text;
    if (auto* name = dynamic_cast<FileAttributeCriteriaNameRightHandViewModel*>(model.get())) {
        name->namePredicate = text;
    } else if (auto* size = dynamic_cast<FileAttributeCriteriaFileSizeRightHandViewModel*>(model.get())) {
        size->fileSize = filteredSizeText(text);
        return size->fileSize;
    } else if (auto* date = dynamic_cast<FileAttributeCriteriaFileDateRightHandViewModel*>(model.get())) {
        date->dateText = text;
    } else if (auto* kind = dynamic_cast<FileAttributeCriteriaFileTypeRightHandViewModel*>(model.get())) {
        kind->customFileType = text;
    }
    return text;
}

bool FileAttributeCriteriaEditor::primaryRightHandPopupDidChange(std::size_t row, const std::string& title) {
    auto model = rightHandViewModel(row);
    if (!model) return false;
    if (auto* name = dynamic_cast<FileAttributeCriteriaNameRightHandViewModel*>(model.get())) {
        name->matchingCriteria = keyWithTitle(nameOptionTitles(), title).value_or(FileCriteriaNameOption::matches);
        return false;
    }
    if (auto* kind = dynamic_cast<FileAttributeCriteriaFileTypeRightHandViewModel*>(model.get())) {
        if (auto type = keyWithTitle(kindTitles(), title)) kind->fileTypeCriteria = *type;
        return true;
    }
    if (auto* size = dynamic_cast<FileAttributeCriteriaFileSizeRightHandViewModel*>(model.get())) {
        if (auto op = keyWithTitle(sizeComparisonTitles(), title)) size->sizeCriteriaOperator = *op;
        return false;
    }
    if (auto* date = dynamic_cast<FileAttributeCriteriaFileDateRightHandViewModel*>(model.get())) {
        if (auto option = keyWithTitle(dateOptionTitles(), title)) {
            date->dateCriteria = *option;
            if (*option == FileCriteriaDateOption::today) date->specificDate = outside::foundation::Date::now();
            if (*option == FileCriteriaDateOption::yesterday) {
                date->specificDate = outside::foundation::Date::fromReferenceSeconds(outside::foundation::Date::now().timeIntervalSinceReferenceDate() - 86400.0);
            }
        }
        return true;
    }
    if (auto* list = dynamic_cast<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel*>(model.get())) {
        auto it = viewModel.availableRightHandOptions.find(list->leftHandOption());
        if (it != viewModel.availableRightHandOptions.end()) {
            for (const auto& t : it->second) {
                if (t == title) list->criteriaDescription = t;
            }
        }
    }
    return false;
}

bool FileAttributeCriteriaEditor::secondaryRightHandPopupDidChange(std::size_t row, const std::string& title) {
    auto model = rightHandViewModel(row);
    if (!model) return false;
    if (auto* size = dynamic_cast<FileAttributeCriteriaFileSizeRightHandViewModel*>(model.get())) {
        if (auto unit = keyWithTitle(unitTitles(), title)) size->sizeDenomination = FileCriteriaSizeValueOptions(*unit);
    } else if (auto* date = dynamic_cast<FileAttributeCriteriaFileDateRightHandViewModel*>(model.get())) {
        if (auto interval = keyWithTitle(dateIntervalTitles(), title)) date->dateInterval = *interval;
    }
    return false;
}

std::vector<std::string> FileAttributeCriteriaEditor::leftHandTitles() const {
    std::vector<std::string> titles;
    for (auto option : viewModel.availableLeftHandOptions) {
        if (auto t = lookup(leftHandOptionTitles(), option)) titles.push_back(*t);
    }
    return titles;
}

std::string FileAttributeCriteriaEditor::compoundTitle() const {
    return lookup(compoundOptionTitles(), viewModel.compoundingOption).value_or("All");
}

}  // namespace sumwise::tabs
