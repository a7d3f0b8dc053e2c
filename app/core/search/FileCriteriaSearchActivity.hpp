#pragma once
// A criteria search: finds the files below its search locations that meet a
// query predicate and, optionally, a camera-maker filter applied through the
// media-metadata client, combined by the compounding option (all, any, none).
// Results grow in order and are handed to the delegate as they are added.
//
// Queues: the status queue makes every SumwiseActivityDelegate call; the main
// queue handles the matcher's reports; the metadata queue runs the metadata pass
// and the combination. The finish is reported once, also after a cancel.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "activity/SumwiseActivityBase.hpp"
#include "search/REPMetadeamonCommunicationManager.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/metadata/Predicate.hpp"
#include "search/CriteriaOptions.hpp"
#include "search/FileCriteriaMediaMetadataParameters.hpp"
#include "search/FileMatcher.hpp"

namespace sumwise {

class FileCriteriaSearchActivity;

class FileCriteriaSearchActivityDelegate : public SumwiseActivityDelegate {
public:
    // urls were just added to the search's results.
    virtual void searchActivity(const std::shared_ptr<FileCriteriaSearchActivity>& activity,
                                const std::vector<std::filesystem::path>& urls) = 0;
};

using MetadataClientFactory = std::function<std::shared_ptr<outside::Dupliset::REPMetadeamonCommunicationManager>()>;

class FileCriteriaSearchActivity : public SumwiseActivityBase,
                                   public SumwiseMatchingActivity,
                                   public SumwiseActivityReporter,
                                   public FileMatchingTaskDelegate {
public:
    // With a predicate: one query over the locations (and scope names).
    static std::shared_ptr<FileCriteriaSearchActivity> make(std::string activityId,
                                                            outside::metadata::Predicate spotlightPredicate,
                                                            std::vector<std::string> searchScopes,
                                                            std::vector<std::filesystem::path> searchLocations,
                                                            FileCriteriaMediaMetadataParametersPtr metadataParameters);
    // Without a predicate: the metadata client is asked about the locations.
    static std::shared_ptr<FileCriteriaSearchActivity> make(std::string activityId,
                                                            std::vector<std::filesystem::path> searchLocations,
                                                            FileCriteriaMediaMetadataParametersPtr metadataParameters);
    // From a saved form; the first failing required key is the error.
    static outside::foundation::Result<std::shared_ptr<FileCriteriaSearchActivity>> fromJson(
        const outside::foundation::Json& json);
    outside::foundation::Json toJson() const;

    ~FileCriteriaSearchActivity() override;

    void begin() override;
    void cancel(std::function<void()> completion) override;
    MatchLevel matchLevel() const override { return matchLevel_.load(); }
    // The report "<to>.csv" (or the next free "-N" name); nothing when it could not be written.
    std::optional<std::filesystem::path> writeReport(const std::filesystem::path& to) override;

    void matchingTaskDidFind(const std::vector<std::filesystem::path>& urls) override;
    void matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>& task) override;

    // Read when told that the activity finished (a copy; safe from any thread).
    std::vector<std::filesystem::path> urlsPassingAllParameters() const;
    std::vector<std::filesystem::path> spotlightMatcherURLs() const;
    const std::optional<outside::metadata::Predicate>& spotlightPredicate() const { return spotlightPredicate_; }
    const FileCriteriaMediaMetadataParametersPtr& metadataParameters() const { return metadataParameters_; }
    const std::vector<std::filesystem::path>& searchLocations() const { return searchLocations_; }
    std::shared_ptr<FileMatcher> spotlightFileMatcher() const;
    CompoundPredicateType compoundingOption() const { return compoundingOption_.load(); }
    void setCompoundingOption(CompoundPredicateType option) { compoundingOption_.store(option); }

    // How the metadata client is made (a test double, say); a factory that answers
    // nothing means the client cannot be made.
    void setMetadataClientFactory(MetadataClientFactory factory);
    // How long the metadata pass waits without hearing from the client before it
    // gives up; giving up ends the search as errored.
    void setMetadataSilenceLimit(std::chrono::milliseconds limit) { silenceLimit_ = limit; }

    // The criteria search's visitor of search-location trees: adds a file node's
    // URL when it is not among the results yet and tells the delegate.
    void visitTreeNode(const std::filesystem::path& url, bool& stop);

private:
    FileCriteriaSearchActivity(std::string activityId, std::optional<outside::metadata::Predicate> predicate,
                               std::vector<std::filesystem::path> searchLocations,
                               FileCriteriaMediaMetadataParametersPtr metadataParameters);
    FileCriteriaSearchActivity(const SumwiseActivityCommonFields& fields,
                               std::optional<outside::metadata::Predicate> predicate,
                               std::vector<std::filesystem::path> searchLocations,
                               FileCriteriaMediaMetadataParametersPtr metadataParameters);

    static std::optional<RunStatus> jsonValueAsStatus(const outside::foundation::Json& json);
    std::shared_ptr<FileCriteriaSearchActivity> self();
    void filterByMediaMetadata(std::vector<std::filesystem::path> urlsToAsk, bool deepSearch,
                               std::vector<std::filesystem::path> spotlightList);
    void combine(const std::vector<std::filesystem::path>& spotlightList,
                 const std::vector<std::filesystem::path>& asked, const std::unordered_set<std::string>& passing,
                 const std::vector<std::string>& passingOrder);
    // Appends the URLs the results lack yet (all of them when unique is false)
    // and answers those appended.
    std::vector<std::filesystem::path> appendResults(const std::vector<std::filesystem::path>& urls, bool unique);
    bool resultsContain(const std::filesystem::path& url) const;
    void reportFound(const std::vector<std::filesystem::path>& urls);
    void finishSearch(bool failed = false);

    std::optional<outside::metadata::Predicate> spotlightPredicate_;
    FileCriteriaMediaMetadataParametersPtr metadataParameters_;
    std::vector<std::filesystem::path> searchLocations_;
    std::atomic<CompoundPredicateType> compoundingOption_{CompoundPredicateType::andPredicate};
    std::atomic<MatchLevel> matchLevel_{MatchLevel::unmatched};
    std::atomic<bool> cancelCommandIssued_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> finishQueued_{false};

    mutable std::mutex mutex_;  // guards the lists and the matcher
    std::shared_ptr<FileMatcher> spotlightFileMatcher_;
    std::vector<std::filesystem::path> spotlightMatcherURLs_;
    std::vector<std::filesystem::path> urlsPassingAllParameters_;
    std::unordered_set<std::string> resultSet_;

    MetadataClientFactory clientFactory_;
    std::chrono::milliseconds silenceLimit_{std::chrono::minutes(2)};
};

// The saved-form keys.
inline constexpr const char* kSearchCompoundOptionKey = "compoundOption";
inline constexpr const char* kSearchSpotlightPredicateDataKey = "spotlightPredicateData";
inline constexpr const char* kSearchSpotlightMatchesKey = "spotlightMatches";
inline constexpr const char* kSearchCompleteMatchesKey = "completeMatches";
inline constexpr const char* kSearchMetadataParametersKey = "metadataParameters";
inline constexpr const char* kSearchLocationsKey = "searchLocations";
inline constexpr const char* kSearchMatchLevelKey = "matchLevel";

// Registers the search's coder with the history.
void registerFileCriteriaSearchActivityCoder();

}  // namespace sumwise
