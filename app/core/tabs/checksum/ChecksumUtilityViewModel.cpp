#include "tabs/checksum/ChecksumUtilityViewModel.hpp"

#include "outside/Paperlyn/RPTReportChecksumFileBuilder.hpp"
#include "outside/Paperlyn/RPTVisibleText.hpp"

#include <cstdio>

namespace sumwise::tabs {

namespace fs = std::filesystem;

std::string fileByteCountText(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals[unit], value);
    std::string number = text;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

ChecksumUtilityViewModel::ChecksumUtilityViewModel() : orderedChecksumList(orderedChecksumTypes()) {}

std::vector<std::string> ChecksumUtilityViewModel::algorithmTitles() const {
    std::vector<std::string> titles;
    for (ChecksumType type : orderedChecksumList) titles.push_back(checksumTypeName(type).value_or(kUnknownAlgorithmTitle));
    return titles;
}

std::size_t ChecksumUtilityViewModel::menuIndexForStoredIndex(std::int64_t stored) const {
    if (stored < 0 || static_cast<std::uint64_t>(stored) >= orderedChecksumList.size()) return 0;
    return static_cast<std::size_t>(stored);
}

bool ChecksumUtilityViewModel::selectAlgorithmAtIndex(std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= orderedChecksumList.size()) return false;
    const ChecksumType chosen = orderedChecksumList[static_cast<std::size_t>(index)];
    if (chosen == selectedAlgorithm) return false;
    selectedAlgorithm = chosen;
    return true;
}

std::vector<fs::path> ChecksumUtilityViewModel::urlsToQueue(const std::vector<fs::path>& urls,
                                                             const std::vector<fs::path>& queued) {
    std::vector<fs::path> kept;
    for (const auto& url : urls) {
        bool known = false;
        for (const auto& q : queued) {
            if (q.native() == url.native()) {
                known = true;
                break;
            }
        }
        if (!known) kept.push_back(url);
    }
    return kept;
}

std::array<std::string, 3> ChecksumUtilityViewModel::rowTexts(const ChecksumFileSystemTreeNode& node) const {
    return rowTexts(node.pathComponent(), node.fileSize(), node.checksumLookup, node.isDirectory());
}

std::array<std::string, 3> ChecksumUtilityViewModel::rowTexts(const ChecksummedItem& item) const {
    return rowTexts(item.url.filename().string(), item.size, item.checksums, item.isDirectory);
}

std::array<std::string, 3> ChecksumUtilityViewModel::rowTexts(std::string name, const std::optional<std::uint64_t>& size,
                                                              const std::map<ChecksumType, std::string>& checksums,
                                                              bool isDirectory) const {
    std::array<std::string, 3> texts;
    texts[0] = std::move(name);
    texts[1] = size ? fileByteCountText(*size) : kUnknownSizeText;
    auto it = checksums.find(selectedAlgorithm);
    if (it != checksums.end()) {
        texts[2] = it->second;
    } else {
        const char* missing = runEndedAs == RunStatus::canceled  ? kCanceledChecksumText
                              : runEndedAs == RunStatus::errored ? kFailedChecksumText
                                                                 : kWaitingChecksumText;
        texts[2] = isDirectory ? "" : missing;
    }
    return texts;
}

namespace {

void collectChecksums(const FileSystemTreeNode& node, ChecksumType algorithm,
                      std::vector<std::pair<std::filesystem::path, std::string>>& out) {
    if (const auto* checksummed = dynamic_cast<const ChecksumFileSystemTreeNode*>(&node); checksummed && !node.isDirectory()) {
        if (auto it = checksummed->checksumLookup.find(algorithm); it != checksummed->checksumLookup.end())
            out.emplace_back(node.url(), it->second);
        return;
    }
    for (const auto& child : node.children()) {
        if (child) collectChecksums(*child, algorithm, out);
    }
}

}  // namespace

std::vector<SavedChecksumList> saveChecksumLists(const std::vector<ChecksumFileSystemTreeNodePtr>& roots,
                                                 ChecksumType algorithm) {
    // Folder by folder, in the order the roots came.
    std::vector<std::pair<fs::path, std::vector<std::pair<fs::path, std::string>>>> folders;
    const auto folderEntries = [&](const fs::path& folder) -> std::vector<std::pair<fs::path, std::string>>& {
        for (auto& [known, entries] : folders) {
            if (known == folder) return entries;
        }
        return folders.emplace_back(folder, std::vector<std::pair<fs::path, std::string>>{}).second;
    };
    for (const auto& root : roots) {
        if (!root) continue;
        auto& entries = folderEntries(root->isDirectory() ? root->url() : root->url().parent_path());
        collectChecksums(*root, algorithm, entries);
    }
    std::vector<SavedChecksumList> saved;
    for (const auto& [folder, entries] : folders) {
        SavedChecksumList list{folder, std::nullopt, 0, {}};
        auto builder = outside::Paperlyn::RPTReportChecksumFileBuilder::builderForRootPath(
            folder, static_cast<std::uint64_t>(algorithm), "Sumwise");
        if (builder && !entries.empty() && builder->openChecksumFileForWriting()) {
            for (const auto& [path, checksum] : entries) list.entries += builder->writeEntryForFileAtPath(path, checksum);
            if (builder->closeChecksumFileForWriting()) list.file = builder->outputURL();
            list.leftOut = builder->leftOut();
        }
        saved.push_back(std::move(list));
    }
    return saved;
}

std::string savedChecksumListsText(const std::vector<SavedChecksumList>& lists) {
    std::string text;
    for (const auto& list : lists) {
        if (!text.empty()) text += "\n";
        if (list.file) {
            text += "Saved " + std::to_string(list.entries) + (list.entries == 1 ? " checksum to " : " checksums to ") +
                    list.file->string();
        } else {
            text += "Could not save a checksum list in " + list.folder.string();
        }
        if (!list.leftOut.empty()) {
            // A list that looks whole and is not would pass a card with files unchecked.
            const std::size_t count = list.leftOut.size();
            text += "; " + std::to_string(count) + (count == 1 ? " file" : " files") + " left out: ";
            constexpr std::size_t kNamed = 5;
            for (std::size_t i = 0; i < count && i < kNamed; ++i) {
                if (i > 0) text += "; ";
                text += "\u201C" + outside::Paperlyn::visibleText(list.leftOut[i].path.native()) + "\u201D (" +
                        list.leftOut[i].reason + ")";
            }
            if (count > kNamed) text += "; and " + std::to_string(count - kNamed) + " more";
        }
    }
    return text;
}

}  // namespace sumwise::tabs
