#include "tabs/checksum/ChecksumUtilityViewModel.hpp"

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

}  // namespace sumwise::tabs
