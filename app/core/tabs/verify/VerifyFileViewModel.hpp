#pragma once
// What the verify tab decides without a window: which dropped files are hash
// lists, how a finished run's trees split into verified and failed files, and
// the details shown for one selected file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/Paperlyn/RPTVerificationFileEntry.hpp"
#include "verify/FileVerificationActivity.hpp"

namespace sumwise::tabs {

inline constexpr const char* kVerifiedGroupTitle = "Verified Files";
inline constexpr const char* kErroredGroupTitle = "Failed Files";
// Files of a sealed folder that its list does not name: new, not failed.
inline constexpr const char* kNotListedGroupTitle = "Not in the List";
inline constexpr const char* kNoLoadedFileMessage = "No loaded file";
inline constexpr const char* kVerificationFileMissingMessage = "Verification File Path Does Not Exist";
inline constexpr const char* kVerificationFileMissingInformative = "The supplied verification file does not exist";
inline constexpr const char* kChooseVerificationFileMessage = "Please select an mhl file";

// Every list extension the readers take: "mhl", then the checksum lists
// ("md5", "sha1", "sha256", "sha512", "xxh64", "xxhash", ...), lower case.
const std::vector<std::string>& validationFileExtensions();
// The open dialog's filters, first the one offered: every list kind, MHL
// files, checksum lists, all files ("Hash lists (*.mhl *.MHL ...)").
std::vector<std::string> validationFileDialogFilters();
// The path's extension is one of them, in any letter case.
bool isValidationFile(const std::filesystem::path& path);
// An MHL records sizes; checksum lists record checksums only.
bool listRecordsSizes(const std::filesystem::path& list);
// The first path that is a hash list; empty when none is.
std::filesystem::path firstValidationFile(const std::vector<std::filesystem::path>& paths);
// The list that seals a dropped folder: the newest generation of its
// "ascmhl" history, else the first hash list directly inside it (by name);
// empty when the folder holds none.
std::filesystem::path hashListInFolder(const std::filesystem::path& folder);
// What a drop of these paths verifies: the first hash list, else the list of
// the first folder that holds one; empty when there is none.
std::filesystem::path validationFileForDrop(const std::vector<std::filesystem::path>& paths);
inline constexpr const char* kNoHashListInFolderMessage = "No Hash List in the Dropped Folder";

struct VerificationResults {
    std::vector<RPTVerificationFileEntryPtr> failed;
    std::vector<RPTVerificationFileEntryPtr> verified;
    // Listed, but never looked at: the run stopped or was cancelled first.
    std::vector<RPTVerificationFileEntryPtr> notChecked;
    // In the folder the list seals, but not in the list.
    std::vector<RPTVerificationFileEntryPtr> notListed;
};
// The leaves of every tree (a node with children is never itself a result),
// failed, verified, not checked and not listed, each in walk order.
VerificationResults classifyVerificationResults(const VerifyStructureLookup& roots);

// The count with thousands grouped by commas, then " bytes".
std::string groupedByteCountText(std::uint64_t count);

// What the tab says when a run has ended: how many files failed (missing
// ones counted apart, within failed) and verified, how many files of a
// sealed folder are not in the list, and, when the run stopped at a failed
// file, how many were never checked.
std::string verificationRunSummary(std::int64_t verified, std::int64_t failed, std::int64_t notChecked,
                                   std::int64_t missing = 0, std::int64_t notListed = 0);
std::string verificationRunSummary(const FileVerificationActivity& activity);

// The group a reported entry goes to, and the caption its icon carries (why
// it failed; empty for a verified file).
const char* verificationGroupTitle(const outside::Paperlyn::RPTVerificationFileEntry& entry);
std::string verificationCaption(const outside::Paperlyn::RPTVerificationFileEntry& entry);

class VerifyFileViewControllerSelectedFileViewModel {
public:
    bool hideMHLFileDetails = true;
    bool hideMHLFileChecksumDetails = true;
    std::string selectedFilePath;
    // What became of the file: "verified", "checksum mismatch", "not in the list", ...
    std::string resultDescription;
    std::string fileComparisonTypeDescription;
    std::string mhlSizeDescription;
    std::string diskSizeDescription;
    std::string mhlChecksum;
    std::string calculatedChecksum;

    void clear();
    // fileExists is asked once, at the update. listRecordsSizes: the list is
    // an MHL, which records each file's size (checksum lists record none).
    void update(const RPTVerificationFileEntryPtr& entry, bool listRecordsSizes,
                const std::function<bool(const std::filesystem::path&)>& fileExists,
                const std::function<std::string(std::uint64_t)>& byteCount = groupedByteCountText);
};

}  // namespace sumwise::tabs
