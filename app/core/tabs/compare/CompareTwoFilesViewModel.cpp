/*
 * Turns a finished comparison into the two files on view, their verdict and the state of two pick
 * lists. The activity's concrete type decides whether a plain pair or a list of match groups is
 * loaded, and both routes end in showComparison, the one place that sets the verdict. Later picks
 * work on the stored groups: a source pick reloads its group from the first match, while a match
 * pick swaps just the right-hand file. Groups therefore have to be loaded before selectSource or
 * selectMatch can succeed.
 */
#include "tabs/compare/CompareTwoFilesViewModel.hpp"

#include "compare/FileSystemComparisonActivityViewModel.hpp"
#include "compare/FileSystemDirectoryCommonFilesActivity.hpp"
#include "compare/FileSystemMultiFileComparisonActivity.hpp"
#include "compare/FileSystemSingleFileComparisonActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"

namespace sumwise {

bool FileSystemCompareTwoFilesViewModel::loadComparisonActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    if (auto single = std::dynamic_pointer_cast<FileSystemSingleFileComparisonActivity>(activity)) {
        // When either attribute set is absent, the pane keeps what it showed before, and the call
        // still returns true because the type was recognized.
        if (single->firstFileAttributes() && single->secondFileAttributes())
            loadFilePair(single->firstFileAttributes(), single->secondFileAttributes());
        return true;
    }
    if (auto location = std::dynamic_pointer_cast<FileSystemFileLocationComparisonActivity>(activity)) {
        loadMatchGroups(location->matchGroups(), activity);
        return true;
    }
    if (auto multi = std::dynamic_pointer_cast<FileSystemMultiFileComparisonActivity>(activity)) {
        loadMatchGroups(multi->matchGroups(), activity);
        return true;
    }
    if (auto common = std::dynamic_pointer_cast<FileSystemDirectoryCommonFilesActivity>(activity)) {
        loadMatchGroups(common->matchGroups(), activity);
        return true;
    }
    // A null activity ends up here too, since casting a null shared pointer gives null at each
    // step.
    return false;
}

void FileSystemCompareTwoFilesViewModel::loadFilePair(const FileComparisonAttributesPtr& first,
                                                      const FileComparisonAttributesPtr& second) {
    // Without the old groups, selectSource and selectMatch refuse every index, so a pick cannot
    // replace this pair with a file from an earlier comparison.
    fileMatchGroups.reset();
    loadedGroup.reset();
    hideSourceItemsList = true;
    hideCompareItemsList = true;
    sourceItemsDescription = "1 file";
    compareItemsDescription = "1 file";
    selectedSourceIndex.reset();
    selectedMatchIndex.reset();
    showComparison(first, second);
}

void FileSystemCompareTwoFilesViewModel::loadMatchGroups(
    const std::optional<std::vector<FileComparisonAttributesGroupPtr>>& groups,
    const std::shared_ptr<SumwiseActivity>& activity) {
    if (!groups || groups->empty()) return;
    FileSystemComparisonActivityViewModel described(activity);
    sourceItemsDescription = described.sourceDescription;
    compareItemsDescription = described.compareDescription;
    fileMatchGroups = groups;
    hideSourceItemsList = groups->size() < 2;
    loadGroup(groups->front());
    // loadGroup sets the match index but not the source index, so the source is recorded here.
    selectedSourceIndex = 0;
}

void FileSystemCompareTwoFilesViewModel::loadGroup(const FileComparisonAttributesGroupPtr& group) {
    loadedGroup = group;
    if (!group) return;
    // A group may hold no match: its source is shown alone, as not matched.
    const FileComparisonAttributesPtr firstMatch =
        group->matchingAttributes.empty() ? nullptr : group->matchingAttributes.front();
    showComparison(group->sourceAttributes, firstMatch);
    // A single match is already on view, so the list appears from two matches up.
    hideCompareItemsList = group->matchingAttributes.size() < 2;
    selectedMatchIndex = firstMatch ? std::optional<std::size_t>(0) : std::nullopt;
}

bool FileSystemCompareTwoFilesViewModel::selectSource(std::size_t index) {
    if (!fileMatchGroups || index >= fileMatchGroups->size()) return false;
    loadGroup((*fileMatchGroups)[index]);
    selectedSourceIndex = index;
    return true;
}

bool FileSystemCompareTwoFilesViewModel::selectMatch(std::size_t index) {
    if (!loadedGroup || index >= loadedGroup->matchingAttributes.size()) return false;
    // Only the right side changes; the verdict stays that of the first match.
    rightAttributes = loadedGroup->matchingAttributes[index];
    selectedMatchIndex = index;
    return true;
}

void FileSystemCompareTwoFilesViewModel::showComparison(const FileComparisonAttributesPtr& left,
                                                        const FileComparisonAttributesPtr& right) {
    leftAttributes = left;
    rightAttributes = right;
    // The null tests come first because isEquivalent needs both files; a source without a match
    // therefore reads as not matching.
    filesMatch = left && right && left->isEquivalent(*right);
    resultsMessage = filesMatch ? kMatchedFilesMessage : kFilesDoNotMatchMessage;
}

}  // namespace sumwise
