#pragma once
// What the windows ask of an activity beyond the common activity interface:
// its kind, its capabilities and the few fields of each kind that the rows and
// the routing show. The activity classes of the comparison, search,
// verification and report modules answer through functions registered here at
// start-up, so the shell does not depend on every module; a question without a
// registered answer gets the empty answer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/SumwiseActivity.hpp"
#include "outside/Paperlyn/RPTReportType.hpp"

namespace sumwise {

// Report type numbers of the reports library.
using RPTReportType = outside::Paperlyn::RPTReportType;

// The three comparison kinds whose rows carry a second line.
enum class ComparisonRowKind { fileLocation, directoryEquals, directoryContains, other };

struct ComparisonRowDescription {
    ComparisonRowKind kind = ComparisonRowKind::other;
    std::string sourceDescription;
    std::string compareDescription;
    // What was compared ("names and sizes; contents not compared").
    std::string basis;
};

class ActivityInspector {
public:
    // The process-wide answers (set at start-up, before any window exists).
    static ActivityInspector& shared();

    std::function<bool(const SumwiseActivity&)> isComparison;
    std::function<bool(const SumwiseActivity&)> isSearch;
    std::function<bool(const SumwiseActivity&)> isVerification;
    std::function<bool(const SumwiseActivity&)> isReportGeneration;
    std::function<bool(const SumwiseActivity&)> isChecksum;

    std::function<std::optional<ComparisonRowDescription>(const SumwiseActivity&)> comparisonDescription;
    std::function<std::optional<std::vector<std::filesystem::path>>(const SumwiseActivity&)> searchMatches;
    std::function<std::optional<std::filesystem::path>(const SumwiseActivity&)> verifyFilePath;
    // The row title naming the kind of list ("Checksum List Verification"...).
    std::function<std::optional<std::string>(const SumwiseActivity&)> verificationKindName;
    // The row's second line: the list's name, and once the run has ended its
    // account ("1 verified, 1 failed, 4 not checked") or why it failed.
    std::function<std::optional<std::string>(const SumwiseActivity&)> verificationRowInfo;
    // Files of the folder a verification's list seals that the list does not
    // name (new files, counted apart from failures).
    std::function<std::int64_t(const SumwiseActivity&)> newFileCount;
    std::function<std::optional<std::string>(const SumwiseActivity&)> reportName;
    std::function<std::vector<RPTReportType>(const SumwiseActivity&)> reportTypesRequested;
    std::function<std::map<RPTReportType, std::filesystem::path>(const SumwiseActivity&)> generatedReportLookup;
    // Every file a report run wrote (its reports, and the MHL files and
    // checksum lists it wrote into the reported folders themselves).
    std::function<std::vector<std::filesystem::path>(const SumwiseActivity&)> reportFilesWritten;
    // What a report run could not do ("2 problems: ..."), when it could not.
    std::function<std::optional<std::string>(const SumwiseActivity&)> reportFailureDescription;
    // (files, folders) among the top-level items of a checksum run.
    std::function<std::optional<std::pair<std::size_t, std::size_t>>(const SumwiseActivity&)> checksumItemCounts;

    // Kind answers fall back on the activity's type; the checksum answers on
    // the checksum activity class.
    ActivityInspector();
    // Answers for the activity classes of this program's modules.
    static ActivityInspector forSumwiseActivities();

    bool comparison(const SumwiseActivity& a) const { return isComparison && isComparison(a); }
    bool search(const SumwiseActivity& a) const { return isSearch && isSearch(a); }
    bool verification(const SumwiseActivity& a) const { return isVerification && isVerification(a); }
    bool reportGeneration(const SumwiseActivity& a) const { return isReportGeneration && isReportGeneration(a); }
    bool checksum(const SumwiseActivity& a) const { return isChecksum && isChecksum(a); }

    static bool canGenerateReports(const SumwiseActivity& a);
    // The match level of a finished matching activity, else nothing.
    static std::optional<MatchLevel> finishedMatchLevel(const SumwiseActivity& a);
};

}  // namespace sumwise
