// The criteria search's report: where it looked, its criteria in words, and what
// it found. Fields are quoted only where CSV needs it, so a path with a comma or
// a line break can neither shift the totals nor forge a line.

#include "compare/ComparisonReportText.hpp"
#include "outside/foundation/Log.hpp"
#include "search/CriteriaPhrases.hpp"
#include "search/FileCriteriaSearchActivity.hpp"
#include "reports/ReportFile.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fd = outside::foundation;
namespace fs = std::filesystem;

namespace {
const char* compoundLine(CompoundPredicateType option) {
    switch (option) {
    case CompoundPredicateType::andPredicate: return "All of the following are true";
    case CompoundPredicateType::orPredicate: return "Any of the following are true";
    case CompoundPredicateType::notPredicate: return "None of the following are true";
    }
    return "All of the following are true";
}
}  // namespace

std::optional<fs::path> FileCriteriaSearchActivity::writeReport(const fs::path& to) {
    fs::path wanted = to;
    wanted += ".csv";

    std::string text = "Search Locations\n";
    for (const auto& location : searchLocations_) text += csvField(location.string()) + "\n";
    text += "\n\n";
    text += compoundLine(compoundingOption());
    text += "\n";
    if (spotlightPredicate_) {
        for (const auto& phrase : criteriaPhrases(*spotlightPredicate_)) text += csvField(phrase) + "\n";
    }
    if (metadataParameters_) {
        if (metadataParameters_->corporationsToMatch.empty()) {
            text += "Is a video file\n";
        } else {
            for (const auto& maker : metadataParameters_->corporationsToMatch) text += csvField(maker + " format") + "\n";
        }
    }
    text += "\n\n";
    const auto results = urlsPassingAllParameters();
    text += "Matches,Total:," + std::to_string(results.size()) + "\n";
    for (const auto& url : results) text += csvField(url.string()) + "\n";

    return writeReportFile(wanted, text, "search report");
}

}  // namespace sumwise
