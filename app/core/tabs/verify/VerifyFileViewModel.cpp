#include "tabs/verify/VerifyFileViewModel.hpp"

#include <algorithm>
#include <cctype>

#include "activity/ActivityTypes.hpp"

namespace sumwise::tabs {

namespace fs = std::filesystem;

const std::vector<std::string>& validationFileExtensions() {
    // The names the peer tools give their lists: coreutils' sums, xxhsum's
    // lists (those of algorithms this build cannot compute show their
    // entries as unsupported, not hidden), and the plain "sha" and "xxhash".
    static const std::vector<std::string> extensions{"mhl",    "md5",    "sha1",   "sha256", "sha512",
                                                     "sha224", "sha384", "sha",    "xxh64",  "xxh",
                                                     "xxhash", "xxh3",   "xxh32",  "xxh128"};
    return extensions;
}

std::vector<std::string> validationFileDialogFilters() {
    // Both letter cases: the dialog compares names as the file system does.
    const auto patterns = [](auto begin, auto end) {
        std::string text;
        for (auto it = begin; it != end; ++it) {
            std::string upper = *it;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (!text.empty()) text += ' ';
            text += "*." + *it + " *." + upper;
        }
        return text;
    };
    const auto& all = validationFileExtensions();
    return {"Hash lists (" + patterns(all.begin(), all.end()) + ")", "MHL files (" + patterns(all.begin(), all.begin() + 1) + ")",
            "Checksum lists (" + patterns(all.begin() + 1, all.end()) + ")", "All files (*)"};
}

bool listRecordsSizes(const fs::path& list) {
    std::string extension = list.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mhl";
}

bool isValidationFile(const fs::path& path) {
    std::string extension = path.extension().string();
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& known = validationFileExtensions();
    return std::find(known.begin(), known.end(), extension) != known.end();
}

fs::path firstValidationFile(const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
        if (isValidationFile(p)) return p;
    }
    return {};
}

fs::path hashListInFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    const auto sortedLists = [](const fs::path& dir, bool mhlOnly) {
        std::vector<fs::path> lists;
        std::error_code walkError;
        for (fs::directory_iterator it(dir, walkError), end; !walkError && it != end; it.increment(walkError)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            if (mhlOnly ? listRecordsSizes(it->path()) : isValidationFile(it->path())) lists.push_back(it->path());
        }
        std::sort(lists.begin(), lists.end());
        return lists;
    };
    // Generations are numbered from 0001 up: the newest sorts last.
    if (auto generations = sortedLists(folder / "ascmhl", true); !generations.empty()) return generations.back();
    if (auto lists = sortedLists(folder, false); !lists.empty()) return lists.front();
    return {};
}

fs::path validationFileForDrop(const std::vector<fs::path>& paths) {
    if (auto list = firstValidationFile(paths); !list.empty()) return list;
    for (const auto& path : paths) {
        if (auto list = hashListInFolder(path); !list.empty()) return list;
    }
    return {};
}

namespace {

void walk(const FileSystemTreeNode& node, VerificationResults& results) {
    if (node.children().empty()) {
        auto* leaf = dynamic_cast<const VerifyReportTreeNode*>(&node);
        if (!leaf || !leaf->fileEntry) return;
        // A path the list names more than once shows each of its entries.
        for (const auto& entry : leaf->entries()) {
            if (entry->problemsWithMHLFileEntry == outside::Paperlyn::kRPTVerificationFileErrorNotChecked) {
                results.notChecked.push_back(entry);
            } else if (entry->problemsWithMHLFileEntry == outside::Paperlyn::kRPTVerificationFileErrorNotListed) {
                results.notListed.push_back(entry);
            } else if (entry->problemsWithMHLFileEntry != outside::Paperlyn::kRPTVerificationFileErrorNone) {
                results.failed.push_back(entry);
            } else {
                results.verified.push_back(entry);
            }
        }
        return;
    }
    for (const auto& child : node.children()) {
        if (child && dynamic_cast<const VerifyReportTreeNode*>(child.get())) walk(*child, results);
    }
}

}  // namespace

VerificationResults classifyVerificationResults(const VerifyStructureLookup& roots) {
    VerificationResults results;
    for (const auto& [name, root] : roots) {
        if (root) walk(*root, results);
    }
    return results;
}

std::string groupedByteCountText(std::uint64_t count) {
    std::string digits = std::to_string(count);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits + " bytes";
}

void VerifyFileViewControllerSelectedFileViewModel::clear() {
    hideMHLFileDetails = true;
    selectedFilePath.clear();
    resultDescription.clear();
    mhlSizeDescription.clear();
    diskSizeDescription.clear();
    mhlChecksum.clear();
    calculatedChecksum.clear();
}

void VerifyFileViewControllerSelectedFileViewModel::update(const RPTVerificationFileEntryPtr& entry,
                                                           bool listRecordsSizes,
                                                           const std::function<bool(const fs::path&)>& fileExists,
                                                           const std::function<std::string(std::uint64_t)>& byteCount) {
    if (!entry) {
        hideMHLFileDetails = true;
        hideMHLFileChecksumDetails = true;
        mhlSizeDescription.clear();
        diskSizeDescription.clear();
        mhlChecksum.clear();
        calculatedChecksum.clear();
        return;
    }
    const bool present = fileExists && fileExists(entry->filePath);
    selectedFilePath = entry->filePath;
    resultDescription = verificationOutcomeText(entry->problemsWithMHLFileEntry);
    if (entry->problemsWithMHLFileEntry == outside::Paperlyn::kRPTVerificationFileErrorNotListed) {
        // The list holds nothing of this file: no listed size or checksum to
        // stand against, and nothing was compared.
        fileComparisonTypeDescription = "None: the file is not in the list";
        mhlSizeDescription = "Not in the list";
        diskSizeDescription = present ? byteCount(entry->currentSize) : "File not found";
        mhlChecksum.clear();
        calculatedChecksum.clear();
        hideMHLFileChecksumDetails = true;
        hideMHLFileDetails = false;
        return;
    }
    mhlSizeDescription = listRecordsSizes ? byteCount(entry->cachedSize) : "N/A";
    // A file the run found missing has no size on disk at all: the list's
    // size (when it records one) stands against nothing.
    const bool measured = (entry->problemsWithMHLFileEntry & outside::Paperlyn::kRPTVerificationFileErrorFileMissing) == 0;
    if (measured) {
        diskSizeDescription = present ? byteCount(entry->currentSize) : "File not found";
    } else {
        diskSizeDescription = listRecordsSizes ? "File no longer exists" : "N/A";
    }
    const bool checksumCase = entry->wrappedChecksumAlgorithm && entry->currentChecksum && entry->cachedChecksum;
    if (checksumCase) {
        // An algorithm number this build does not know still gets a readable text.
        const std::string name = checksumTypeName(*entry->wrappedChecksumAlgorithm).value_or("Unknown checksum");
        fileComparisonTypeDescription = name + " comparison";
        mhlChecksum = *entry->cachedChecksum;
        calculatedChecksum = present ? *entry->currentChecksum : "File not found";
        hideMHLFileChecksumDetails = false;
    } else {
        fileComparisonTypeDescription = "File size comparison";
        hideMHLFileChecksumDetails = true;
    }
    hideMHLFileDetails = false;
}

namespace {
std::string countOfFiles(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}
}  // namespace

std::string verificationRunSummary(std::int64_t verified, std::int64_t failed, std::int64_t notChecked,
                                   std::int64_t missing, std::int64_t notListed) {
    std::string text;
    missing = std::clamp<std::int64_t>(missing, 0, failed);
    if (failed == 0) {
        if (verified == 0) {
            text = notListed == 0 ? "No files were listed." : "No listed file was verified.";
        } else {
            text = "All " + countOfFiles(verified) + " verified.";
        }
    } else if (failed == missing) {
        text = countOfFiles(missing) + " missing, " + std::to_string(verified) + " verified.";
    } else {
        text = countOfFiles(failed - missing) + " failed verification, ";
        if (missing > 0) text += std::to_string(missing) + " missing, ";
        text += std::to_string(verified) + " verified.";
    }
    if (notListed > 0) {
        text += " " + countOfFiles(notListed) + (notListed == 1 ? " is" : " are") +
                " in the folder but not in the list (new, not failed).";
    }
    if (notChecked > 0) {
        text += " The verification stopped after a failed file, as asked: " + countOfFiles(notChecked) +
                " not checked. Verify again and answer \"Continue\" to check every file.";
    }
    return text;
}

std::string verificationRunSummary(const FileVerificationActivity& activity) {
    if (auto failure = activity.failureDescription()) return *failure;
    return verificationRunSummary(activity.verifiedFileCount(), activity.failedFileCount(),
                                  activity.notCheckedFileCount(), activity.missingFileCount(), activity.newFileCount());
}

const char* verificationGroupTitle(const outside::Paperlyn::RPTVerificationFileEntry& entry) {
    switch (entry.problemsWithMHLFileEntry) {
        case outside::Paperlyn::kRPTVerificationFileErrorNone: return kVerifiedGroupTitle;
        case outside::Paperlyn::kRPTVerificationFileErrorNotListed: return kNotListedGroupTitle;
        default: return kErroredGroupTitle;
    }
}

std::string verificationCaption(const outside::Paperlyn::RPTVerificationFileEntry& entry) {
    if (entry.problemsWithMHLFileEntry == outside::Paperlyn::kRPTVerificationFileErrorNone) return {};
    return verificationOutcomeText(entry.problemsWithMHLFileEntry);
}

}  // namespace sumwise::tabs
