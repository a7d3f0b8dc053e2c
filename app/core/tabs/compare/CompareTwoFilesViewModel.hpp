#pragma once
// What the compare-two-files pane shows: a source file against the file it was
// compared with, with the verdict, and for comparisons that found groups the
// list of sources and the list of matches of the chosen source.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "compare/FileComparisonAttributesGroup.hpp"

namespace sumwise {

inline constexpr const char* kMatchedFilesMessage = "Matched Files";
inline constexpr const char* kFilesDoNotMatchMessage = "Files do not match";

class FileSystemCompareTwoFilesViewModel {
public:
    // Shows a finished file comparison: true for the four kinds that carry
    // file results (also when there was nothing to show), false for any other.
    bool loadComparisonActivity(const std::shared_ptr<SumwiseActivity>& activity);
    void loadFilePair(const FileComparisonAttributesPtr& first, const FileComparisonAttributesPtr& second);
    // Nothing changes for an absent or empty list.
    void loadMatchGroups(const std::optional<std::vector<FileComparisonAttributesGroupPtr>>& groups,
                         const std::shared_ptr<SumwiseActivity>& activity);
    void loadGroup(const FileComparisonAttributesGroupPtr& group);
    // Picking in the two lists; an index outside the list does nothing.
    bool selectSource(std::size_t index);
    bool selectMatch(std::size_t index);

    bool hideSourceItemsList = true;
    bool hideCompareItemsList = true;
    std::string sourceItemsDescription;
    std::string compareItemsDescription;
    std::optional<std::vector<FileComparisonAttributesGroupPtr>> fileMatchGroups;
    FileComparisonAttributesGroupPtr loadedGroup;

    // The two files shown; the right one is none for a group without a match.
    FileComparisonAttributesPtr leftAttributes;
    FileComparisonAttributesPtr rightAttributes;
    bool filesMatch = false;
    std::string resultsMessage;
    std::optional<std::size_t> selectedSourceIndex;
    std::optional<std::size_t> selectedMatchIndex;

private:
    void showComparison(const FileComparisonAttributesPtr& left, const FileComparisonAttributesPtr& right);
};

}  // namespace sumwise
