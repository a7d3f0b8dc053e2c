#pragma once
// What the reports tab decides without a window: the report kinds the
// settings ask for, the report name, and whether folder-only kinds (MHL and
// checksum list) have folders to work on.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outside/Paperlyn/RPTReportType.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::tabs {

using outside::Paperlyn::RPTReportType;

inline constexpr const char* kDefaultReportName = "Sumwise-Report";
inline constexpr const char* kChooseOutputDirectoryTitle = "Choose an output directory";
inline constexpr const char* kCannotProduceReportsMessage = "Cannot produce requested reports";
inline constexpr const char* kFolderOnlyReportsInformative = "Checksum and MHL reports are produced exclusively for folders.";
inline constexpr const char* kNoReportTypeInformative =
    "No report type is switched on in the report settings.";
inline constexpr const char* kReportOutputWarningMessage = "Report Output Warning";
inline constexpr const char* kReportGenerationFailureMessage = "Report Generation Failure";
inline constexpr const char* kReportGenerationFailureInformative =
    "An unspecified error caused report generation to fail.  Please try again";

// In the order MHL, checksum list, PDF, TXT, CSV, as switched on in defaults.
std::vector<RPTReportType> requestedReportTypes(const outside::foundation::UserDefaults& defaults);
// The stored name when it is text, else "Sumwise-Report".
std::string reportName(const outside::foundation::UserDefaults& defaults);
// The stored output folder when it names an existing directory.
std::optional<std::filesystem::path> storedOutputFolder(const outside::foundation::UserDefaults& defaults);

struct FolderCheck {
    enum class Outcome { proceed, noFolders, someFiles };
    Outcome outcome = Outcome::proceed;
    std::vector<std::filesystem::path> files;  // the items that are files, in item order
};
// Only when MHL or checksum list is requested: no folder and no other kind
// gives noFolders; some files give someFiles. Items that do not exist are
// neither.
FolderCheck checkFolderOnlyReports(const std::vector<RPTReportType>& types,
                                   const std::vector<std::filesystem::path>& items);
// The warning's informative text naming the files.
std::string folderOnlyWarningText(const std::vector<std::filesystem::path>& files);

}  // namespace sumwise::tabs
