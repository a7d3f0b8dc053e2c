#include "tabs/compare/CompareTwoDirectoriesViewModel.hpp"

#include <algorithm>

#include "tabs/compare/FileDetailsViewModel.hpp"

namespace sumwise {

namespace fs = std::filesystem;

namespace {

std::string lastComponent(const fs::path& url) {
    auto name = url.filename().string();
    // A folder given with a trailing separator has an empty last name.
    if (name.empty()) name = url.parent_path().filename().string();
    return name;
}

template <class Item, class Key>
void sortDescendingByName(std::vector<Item>& items, Key key) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return lastComponent(key(a)) > lastComponent(key(b)); });
}

}  // namespace

std::string uniqueMenuTitle(const std::string& name, const std::vector<std::string>& titles) {
    auto taken = [&](const std::string& t) { return std::find(titles.begin(), titles.end(), t) != titles.end(); };
    if (!taken(name)) return name;
    for (int n = 2;; ++n) {
        std::string candidate = name + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

void FileSystemCompareTwoDirectoriesSelectedItemViewModel::showDetails(const FileSystemTreeNode& node) {
    const auto size = node.fileSize();
    fileSize = size ? fileByteCountText(*size) : kSizeNotFound;
    const auto* checksumNode = dynamic_cast<const ChecksumFileSystemTreeNode*>(&node);
    // Texts are always rewritten, so nothing of the item shown before stays; with
    // several algorithms the first in display order is shown.
    checksumType = kNoChecksumComputed;
    checksumValue = kNoChecksumComputed;
    if (checksumNode == nullptr) return;
    for (const ChecksumType type : orderedChecksumTypes()) {
        const auto it = checksumNode->checksumLookup.find(type);
        if (it == checksumNode->checksumLookup.end()) continue;
        checksumType = checksumTypeName(type).value_or("Unknown checksum type");
        checksumValue = it->second;
        return;
    }
    if (!checksumNode->checksumLookup.empty()) {
        const auto& [type, value] = *checksumNode->checksumLookup.begin();
        checksumType = checksumTypeName(type).value_or("Unknown checksum type");
        checksumValue = value;
    }
}

void FileSystemCompareTwoDirectoriesSelectedItemViewModel::showMissing() {
    fileSize = kFilePathDoesNotExist;
    checksumType = kFilePathDoesNotExist;
    checksumValue = kFilePathDoesNotExist;
}

void FileSystemCompareTwoDirectoriesSelectedItemViewModel::clearTexts() {
    fileSize.clear();
    checksumType.clear();
    checksumValue.clear();
}

void FileSystemCompareTwoDirectoriesViewModel::loadResults(const std::optional<FileEqualityAttributes>& comparisonAttributes,
                                                           const TreeAssociations& associations) {
    const FileEqualityAttributes attributes = comparisonAttributes.value_or(FileEqualityAttributes::checksum);
    directoryEqualityAttributes = attributes;
    fileEqualityAttributes = attributes;

    sourcePopupHidden = associations.size() < 2;
    sourceMenuTitles.clear();
    sourceEqualityTrees.clear();
    auto sources = associations;
    sortDescendingByName(sources, [](const auto& entry) { return entry.first; });
    sortedSourceURLs.clear();
    for (const auto& [source, byCompare] : sources) {
        auto compares = byCompare;
        sortDescendingByName(compares, [](const auto& entry) { return entry.first; });
        std::vector<FileSystemAssociationTreePtr> trees;
        for (const auto& entry : compares) trees.push_back(entry.second);
        sourceMenuTitles.push_back(uniqueMenuTitle(lastComponent(source), sourceMenuTitles));
        sourceEqualityTrees.emplace_back(source, std::move(trees));
        sortedSourceURLs.push_back(source);
    }
    selectedSourceIndex = -1;
    if (!sortedSourceURLs.empty()) {
        selectedSourceIndex = 0;
        showSourceDirectory(sortedSourceURLs.front(), 0);
    }
}

bool FileSystemCompareTwoDirectoriesViewModel::showSourceDirectory(const fs::path& source, std::size_t comparisonIndex) {
    const auto it = std::find_if(sourceEqualityTrees.begin(), sourceEqualityTrees.end(),
                                 [&](const auto& entry) { return entry.first == source; });
    if (it == sourceEqualityTrees.end()) return false;
    const auto& trees = it->second;
    comparisonPopupHidden = trees.size() < 2;
    comparisonMenuTitles.clear();
    equalityTrees.clear();
    if (comparisonIndex >= trees.size()) {
        // The left half keeps what it showed; only the right half changes.
        showsNoMatches = true;
        selectedComparisonIndex = -1;
        return true;
    }
    for (const auto& tree : trees) {
        equalityTrees.push_back(tree);
        const fs::path compareURL = tree && tree->compareTreeRoot() ? tree->compareTreeRoot()->url() : fs::path();
        comparisonMenuTitles.push_back(uniqueMenuTitle(lastComponent(compareURL), comparisonMenuTitles));
    }
    selectedComparisonIndex = static_cast<int>(comparisonIndex);
    showAssociationTree(trees[comparisonIndex]);
    return true;
}

bool FileSystemCompareTwoDirectoriesViewModel::selectSourceIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= sortedSourceURLs.size()) return false;
    selectedSourceIndex = index;
    return showSourceDirectory(sortedSourceURLs[static_cast<std::size_t>(index)], 0);
}

bool FileSystemCompareTwoDirectoriesViewModel::selectComparisonIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= equalityTrees.size()) return false;
    selectedComparisonIndex = index;
    showAssociationTree(equalityTrees[static_cast<std::size_t>(index)]);
    return true;
}

void FileSystemCompareTwoDirectoriesViewModel::showAssociationTree(const FileSystemAssociationTreePtr& tree) {
    associationTree = tree;
    showsNoMatches = false;
    firstDirectoryPath = tree && tree->sourceTreeRoot() ? tree->sourceTreeRoot()->url().string() : std::string();
    secondDirectoryPath = tree && tree->compareTreeRoot() ? tree->compareTreeRoot()->url().string() : std::string();
    // A new tree starts without a selection.
    firstDirectorySelectionDetailsModel.isHidden = true;
    secondDirectorySelectionDetailsModel.isHidden = true;
}

FileSystemDirectoryAssociationRowState FileSystemCompareTwoDirectoriesViewModel::rowState(
    const FileSystemAssociationTreeNode& node, DirectoryOutlineSide side) const {
    FileSystemDirectoryAssociationRowState state;
    const auto s = node.sourceTreeNode.lock();
    const auto c = node.compareTreeNode.lock();
    if (s && c) {
        const auto* sc = dynamic_cast<const ChecksumFileSystemTreeNode*>(s.get());
        const auto* cc = dynamic_cast<const ChecksumFileSystemTreeNode*>(c.get());
        if (sc != nullptr && cc != nullptr) {
            // By checksum a folder that differs somewhere inside still matches
            // in part; a file's checksums either agree or do not.
            state.matchLevel = nodesAreEquivalent(*sc, *cc)
                                   ? MatchLevel::full
                                   : (node.isDirectory() ? MatchLevel::partial : MatchLevel::unmatched);
        } else {
            // By attributes an item of the same name on both sides shares at
            // least its place: full when it shares every chosen attribute
            // (as the comparison counts an empty set as equal), else partial,
            // file or folder alike.
            const FileEqualityAttributes wanted =
                node.isDirectory() ? directoryEqualityAttributes : fileEqualityAttributes;
            state.matchLevel =
                s->sharedEqualityAttributes(*c).contains(wanted) ? MatchLevel::full : MatchLevel::partial;
        }
        state.enabled = true;
        state.showsIcon = true;
        return state;
    }
    if (s) state.enabled = side == DirectoryOutlineSide::source;
    else if (c) state.enabled = side == DirectoryOutlineSide::comparison;
    else state.enabled = false;
    state.showsIcon = state.enabled;
    return state;
}

bool FileSystemCompareTwoDirectoriesViewModel::nodesAreEquivalent(const ChecksumFileSystemTreeNode& source,
                                                                  const ChecksumFileSystemTreeNode& compare) const {
    if (source.isDirectory() != compare.isDirectory()) return false;
    const FileEqualityAttributes wanted = source.isDirectory() ? directoryEqualityAttributes : fileEqualityAttributes;
    if (wanted.isEmpty()) return false;
    if (wanted.contains(FileEqualityAttributes::checksum)) {
        if (source.checksumLookup.empty() || compare.checksumLookup.empty()) return false;
        if (!source.sharedEqualityAttributes(compare).contains(FileEqualityAttributes::checksum) &&
            !source.checksumsMatch(compare))
            return false;
    }
    if (wanted.contains(FileEqualityAttributes::size)) {
        const auto a = source.fileSize();
        const auto b = compare.fileSize();
        if (!a || !b || *a != *b) return false;
    }
    if (wanted.contains(FileEqualityAttributes::name) && source.url().filename() != compare.url().filename())
        return false;
    if (wanted.contains(FileEqualityAttributes::dateCreated)) {
        const auto a = source.dateCreated();
        const auto b = compare.dateCreated();
        if (!a || !b || *a != *b) return false;
    }
    if (wanted.contains(FileEqualityAttributes::dateModified)) {
        const auto a = source.dateModified();
        const auto b = compare.dateModified();
        if (!a || !b || *a != *b) return false;
    }
    return true;
}

void FileSystemCompareTwoDirectoriesViewModel::selectionDidChange(const FileSystemAssociationTreeNode* selected) {
    if (selected == nullptr) {
        firstDirectorySelectionDetailsModel.isHidden = true;
        secondDirectorySelectionDetailsModel.isHidden = true;
        return;
    }
    if (const auto s = selected->sourceTreeNode.lock()) firstDirectorySelectionDetailsModel.showDetails(*s);
    else firstDirectorySelectionDetailsModel.showMissing();
    if (const auto c = selected->compareTreeNode.lock()) secondDirectorySelectionDetailsModel.showDetails(*c);
    else secondDirectorySelectionDetailsModel.showMissing();
    firstDirectorySelectionDetailsModel.isHidden = false;
    secondDirectorySelectionDetailsModel.isHidden = false;
}

}  // namespace sumwise
