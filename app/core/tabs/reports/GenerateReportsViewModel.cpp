#include "tabs/reports/GenerateReportsViewModel.hpp"

#include <algorithm>

#include "settings/SumwisePreferences.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"

namespace sumwise::tabs {

namespace fs = std::filesystem;
namespace rpt = outside::Paperlyn;

std::vector<RPTReportType> requestedReportTypes(const outside::foundation::UserDefaults& defaults) {
    const std::pair<const char*, RPTReportType> table[] = {
        {SumwisePreferences::kReportOutputMHL, RPTReportType::MHL},
        {SumwisePreferences::kReportOutputChecksum, RPTReportType::checksumList},
        {rpt::kRPTGeneratePDFKey, RPTReportType::PDF},
        {rpt::kRPTGenerateTXTKey, RPTReportType::TXT},
        {rpt::kRPTGenerateCSVKey, RPTReportType::CSV},
    };
    std::vector<RPTReportType> types;
    for (const auto& [key, type] : table) {
        if (defaults.boolForKey(key)) types.push_back(type);
    }
    return types;
}

std::string reportName(const outside::foundation::UserDefaults& defaults) {
    auto value = defaults.objectForKey(rpt::kRPTCustomOffloadReportFileNameKey);
    if (value) {
        if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    }
    return kDefaultReportName;
}

std::optional<fs::path> storedOutputFolder(const outside::foundation::UserDefaults& defaults) {
    auto value = defaults.objectForKey(rpt::kRPTCommonLogFolderKey);
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(&*value);
    if (!text || text->empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(*text, ec)) return std::nullopt;
    return fs::path(*text);
}

FolderCheck checkFolderOnlyReports(const std::vector<RPTReportType>& types, const std::vector<fs::path>& items) {
    auto has = [&](RPTReportType t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    FolderCheck check;
    if (!has(RPTReportType::MHL) && !has(RPTReportType::checksumList)) return check;
    bool anyFolder = false;
    for (const auto& item : items) {
        std::error_code ec;
        const auto status = fs::status(item, ec);
        if (ec || !fs::exists(status)) continue;
        if (fs::is_directory(status)) {
            anyFolder = true;
        } else {
            check.files.push_back(item);
        }
    }
    const bool otherKinds = has(RPTReportType::PDF) || has(RPTReportType::TXT) || has(RPTReportType::CSV);
    if (!anyFolder && !otherKinds) {
        check.outcome = FolderCheck::Outcome::noFolders;
    } else if (!check.files.empty()) {
        check.outcome = FolderCheck::Outcome::someFiles;
    }
    return check;
}

std::string folderOnlyWarningText(const std::vector<fs::path>& files) {
    std::string text =
        "Checksum and MHL reports are produced exclusively for folders.  Checksum and MHL reports will not be "
        "produced for the following files:\n\n";
    for (const auto& f : files) text += f.filename().string() + "\n";
    return text;
}

}  // namespace sumwise::tabs
