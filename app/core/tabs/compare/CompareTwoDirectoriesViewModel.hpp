#pragma once
// What the compare-two-directories pane shows: one association tree of a
// folder comparison at a time, in two outlines that mirror each other row for
// row, chosen through a source pop-up and a comparison pop-up; the match level
// and the enabled state of every row on each side; and the size and checksum
// of the selected item on each side.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "activity/FileEqualityAttributes.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "trees/FileSystemAssociationTree.hpp"
#include "trees/FileSystemAssociationTreeNode.hpp"

namespace sumwise {

inline constexpr const char* kFilePathDoesNotExist = "File path does not exist";
inline constexpr const char* kSizeNotFound = "Size not found";
inline constexpr const char* kNoChecksumComputed = "No checksum computed";

// The first of name, "name-2", "name-3", ... that is not among the titles.
std::string uniqueMenuTitle(const std::string& name, const std::vector<std::string>& titles);

// The details of the selected row on one side.
struct FileSystemCompareTwoDirectoriesSelectedItemViewModel {
    bool isHidden = true;
    std::string fileSize;
    std::string checksumType;
    std::string checksumValue;

    void showDetails(const FileSystemTreeNode& node);
    void showMissing();
    void clearTexts();
};

enum class DirectoryOutlineSide { source, comparison };

// One outline row on one side.
struct FileSystemDirectoryAssociationRowState {
    std::optional<MatchLevel> matchLevel;
    bool enabled = true;
    // Whether the row shows the item's icon: an enabled row of the side that has the item.
    bool showsIcon = false;
};

class FileSystemCompareTwoDirectoriesViewModel {
public:
    // The activity's attributes (none: it compared by checksum) and its trees.
    void loadResults(const std::optional<FileEqualityAttributes>& comparisonAttributes,
                     const TreeAssociations& associations);
    // Shows the source's tree at the index, or the no-matches side when the
    // source has no tree there. False for an unknown source.
    bool showSourceDirectory(const std::filesystem::path& source, std::size_t comparisonIndex);
    // The pop-up actions; an index outside the lists does nothing.
    bool selectSourceIndex(int index);
    bool selectComparisonIndex(int index);

    FileSystemDirectoryAssociationRowState rowState(const FileSystemAssociationTreeNode& node,
                                                    DirectoryOutlineSide side) const;
    bool nodesAreEquivalent(const ChecksumFileSystemTreeNode& source, const ChecksumFileSystemTreeNode& compare) const;
    // Fills both details blocks from the pair of the selected row.
    void selectionDidChange(const FileSystemAssociationTreeNode* selected);

    FileEqualityAttributes directoryEqualityAttributes = FileEqualityAttributes::checksum;
    FileEqualityAttributes fileEqualityAttributes = FileEqualityAttributes::checksum;
    std::vector<std::filesystem::path> sortedSourceURLs;
    std::vector<std::pair<std::filesystem::path, std::vector<FileSystemAssociationTreePtr>>> sourceEqualityTrees;
    std::vector<FileSystemAssociationTreePtr> equalityTrees;
    FileSystemAssociationTreePtr associationTree;

    std::vector<std::string> sourceMenuTitles;
    std::vector<std::string> comparisonMenuTitles;
    bool sourcePopupHidden = true;
    bool comparisonPopupHidden = true;
    int selectedSourceIndex = -1;
    int selectedComparisonIndex = -1;
    // The right half shows "no matches" in place of the comparison side.
    bool showsNoMatches = false;
    std::string firstDirectoryPath;
    std::string secondDirectoryPath;

    FileSystemCompareTwoDirectoriesSelectedItemViewModel firstDirectorySelectionDetailsModel;
    FileSystemCompareTwoDirectoriesSelectedItemViewModel secondDirectorySelectionDetailsModel;

private:
    void showAssociationTree(const FileSystemAssociationTreePtr& tree);
};

}  // namespace sumwise
