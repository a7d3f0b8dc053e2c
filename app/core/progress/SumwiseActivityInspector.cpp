// The inspector's answers for the activity classes of the comparison, search,
// verification and report modules.

#include "progress/ActivityInspector.hpp"

#include "compare/ComparisonBasis.hpp"
#include "compare/FileSystemComparisonActivity.hpp"
#include "compare/FileSystemComparisonActivityViewModel.hpp"
#include "compare/FileSystemDirectoryEqualsComparisonActivity.hpp"
#include "locate/FileSystemDirectoryContainsDirectoryActivity.hpp"
#include "locate/FileSystemFileLocationComparisonActivity.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "search/FileCriteriaSearchActivity.hpp"
#include "verify/FileVerificationActivity.hpp"

namespace sumwise {

ActivityInspector ActivityInspector::forSumwiseActivities() {
    ActivityInspector i;
    i.isComparison = [](const SumwiseActivity& a) {
        return dynamic_cast<const FileSystemComparisonActivity*>(&a) != nullptr;
    };
    i.isSearch = [](const SumwiseActivity& a) { return dynamic_cast<const FileCriteriaSearchActivity*>(&a) != nullptr; };
    i.isVerification = [](const SumwiseActivity& a) {
        return dynamic_cast<const FileVerificationActivity*>(&a) != nullptr;
    };
    i.isReportGeneration = [](const SumwiseActivity& a) {
        return dynamic_cast<const ReportGenerationActivity*>(&a) != nullptr;
    };
    i.comparisonDescription = [](const SumwiseActivity& a) -> std::optional<ComparisonRowDescription> {
        if (dynamic_cast<const FileSystemComparisonActivity*>(&a) == nullptr) return std::nullopt;
        // The descriptions are read from the shared activity itself.
        auto shared = std::const_pointer_cast<SumwiseActivity>(a.shared_from_this());
        FileSystemComparisonActivityViewModel descriptions(shared);
        ComparisonRowDescription row;
        row.sourceDescription = descriptions.sourceDescription;
        row.compareDescription = descriptions.compareDescription;
        row.basis = comparisonBasisDescription(a).value_or("");
        if (dynamic_cast<const FileSystemFileLocationComparisonActivity*>(&a) != nullptr) {
            row.kind = ComparisonRowKind::fileLocation;
        } else if (dynamic_cast<const FileSystemDirectoryContainsDirectoryActivity*>(&a) != nullptr) {
            row.kind = ComparisonRowKind::directoryContains;
        } else if (dynamic_cast<const FileSystemDirectoryEqualsComparisonActivity*>(&a) != nullptr) {
            row.kind = ComparisonRowKind::directoryEquals;
        }
        return row;
    };
    i.searchMatches = [](const SumwiseActivity& a) -> std::optional<std::vector<std::filesystem::path>> {
        const auto* search = dynamic_cast<const FileCriteriaSearchActivity*>(&a);
        if (search == nullptr) return std::nullopt;
        return search->urlsPassingAllParameters();
    };
    i.verifyFilePath = [](const SumwiseActivity& a) -> std::optional<std::filesystem::path> {
        const auto* verify = dynamic_cast<const FileVerificationActivity*>(&a);
        if (verify == nullptr) return std::nullopt;
        return verify->verifyFilePath();
    };
    i.verificationKindName = [](const SumwiseActivity& a) -> std::optional<std::string> {
        const auto* verify = dynamic_cast<const FileVerificationActivity*>(&a);
        if (verify == nullptr) return std::nullopt;
        return verificationListKindName(verify->listKind());
    };
    i.verificationRowInfo = [](const SumwiseActivity& a) -> std::optional<std::string> {
        const auto* verify = dynamic_cast<const FileVerificationActivity*>(&a);
        if (verify == nullptr) return std::nullopt;
        std::string info = verify->verifyFilePath().filename().string();
        if (isFinalStatus(a.status())) info += " \u2014 " + verify->accountDescription();
        return info;
    };
    i.newFileCount = [](const SumwiseActivity& a) -> std::int64_t {
        const auto* verify = dynamic_cast<const FileVerificationActivity*>(&a);
        return verify != nullptr ? verify->newFileCount() : 0;
    };
    i.reportName = [](const SumwiseActivity& a) -> std::optional<std::string> {
        const auto* report = dynamic_cast<const ReportGenerationActivity*>(&a);
        if (report == nullptr) return std::nullopt;
        return report->reportName();
    };
    i.reportTypesRequested = [](const SumwiseActivity& a) {
        const auto* report = dynamic_cast<const ReportGenerationActivity*>(&a);
        return report != nullptr ? report->reportTypesRequested : std::vector<RPTReportType>{};
    };
    i.reportFilesWritten = [](const SumwiseActivity& a) {
        const auto* report = dynamic_cast<const ReportGenerationActivity*>(&a);
        return report != nullptr ? report->createdFiles() : std::vector<std::filesystem::path>{};
    };
    i.reportFailureDescription = [](const SumwiseActivity& a) -> std::optional<std::string> {
        const auto* report = dynamic_cast<const ReportGenerationActivity*>(&a);
        return report != nullptr ? report->failureDescription() : std::nullopt;
    };
    i.generatedReportLookup = [](const SumwiseActivity& a) {
        std::map<RPTReportType, std::filesystem::path> lookup;
        const auto* report = dynamic_cast<const ReportGenerationActivity*>(&a);
        if (report == nullptr) return lookup;
        for (const auto& [type, path] : report->generatedReportLookup()) lookup[static_cast<RPTReportType>(type)] = path;
        return lookup;
    };
    return i;
}

}  // namespace sumwise
