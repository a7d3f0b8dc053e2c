/*
 * Runs a criteria search in up to two passes and reports the files that remain. begin starts the
 * file matcher if there is one; its callbacks hop to the main queue, collect the hits and, when it
 * has completed, either end the search or pass the list to filterByMediaMetadata. That pass
 * questions a metadata client on the work queue, and combine joins the answers with the hits
 * according to the compounding option. The result lists are guarded by mutex_, and finishSearch
 * settles the final status once, on the status queue.
 */
#include "search/FileCriteriaSearchActivity.hpp"

#include <algorithm>
#include <condition_variable>
#include <unordered_map>

#include "history/CachedActivityCoders.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/metadata/PredicateArchive.hpp"

namespace sumwise {

namespace fd = outside::foundation;
namespace md = outside::metadata;
namespace fs = std::filesystem;
using fd::Json;
using outside::Dupliset::REPMetadeamonCommunicationManager;

namespace {
constexpr const char* kWorkQueueLabel = "Metadata Criteria Queue";
constexpr const char* kStatusQueueLabel = "MHL Status Update Queue";

// Makes a new client per call, so nothing is created until a metadata pass runs.
MetadataClientFactory defaultClientFactory() {
    return [] { return std::make_shared<REPMetadeamonCommunicationManager>(); };
}

// Whether path is one of the asked paths or, for a deep search, lies below one.
bool wasAskedAbout(const fs::path& path, const std::vector<fs::path>& asked, bool deep) {
    // Both sides are normalized first, so a path such as /a/b/../c does not count as lying below
    // /a/b.
    const fs::path normal = path.lexically_normal();
    for (const auto& a : asked) {
        const fs::path root = a.lexically_normal();
        if (normal == root) return true;
        if (!deep) continue;
        // The paths are compared element by element, not as text: for root /a/b, /a/b/c is below
        // it but /a/bc is not. A root written /a/b/ ends in an empty element, which the second
        // test lets go unmatched. Something must remain of the path after the root.
        auto [rootEnd, pathIt] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
        if (rootEnd == root.end() || (std::next(rootEnd) == root.end() && rootEnd->empty())) {
            if (pathIt != normal.end()) return true;
        }
    }
    return false;
}

bool isHiddenName(const fs::path& p) {
    // The name is empty for a path that ends in a slash, so it is tested before front is called.
    const std::string name = p.filename().string();
    return !name.empty() && name.front() == '.';
}
}  // namespace

FileCriteriaSearchActivity::FileCriteriaSearchActivity(std::string activityId, std::optional<md::Predicate> predicate,
                                                       std::vector<fs::path> searchLocations,
                                                       FileCriteriaMediaMetadataParametersPtr metadataParameters)
    : SumwiseActivityBase(ActivityType::search, std::move(activityId), kWorkQueueLabel, kStatusQueueLabel),
      spotlightPredicate_(std::move(predicate)),
      metadataParameters_(std::move(metadataParameters)),
      searchLocations_(std::move(searchLocations)),
      clientFactory_(defaultClientFactory()) {}

// Takes ready-made common fields in place of a new id. Like the other constructor it makes no
// matcher.
FileCriteriaSearchActivity::FileCriteriaSearchActivity(const SumwiseActivityCommonFields& fields,
                                                       std::optional<md::Predicate> predicate,
                                                       std::vector<fs::path> searchLocations,
                                                       FileCriteriaMediaMetadataParametersPtr metadataParameters)
    : SumwiseActivityBase(ActivityType::search, fields, kWorkQueueLabel, kStatusQueueLabel),
      spotlightPredicate_(std::move(predicate)),
      metadataParameters_(std::move(metadataParameters)),
      searchLocations_(std::move(searchLocations)),
      clientFactory_(defaultClientFactory()) {}

FileCriteriaSearchActivity::~FileCriteriaSearchActivity() = default;

std::shared_ptr<FileCriteriaSearchActivity> FileCriteriaSearchActivity::make(
    std::string activityId, md::Predicate spotlightPredicate, std::vector<std::string> searchScopes,
    std::vector<fs::path> searchLocations, FileCriteriaMediaMetadataParametersPtr metadataParameters) {
    // The predicate and locations are copied here because both are moved into the matcher below.
    std::shared_ptr<FileCriteriaSearchActivity> activity(new FileCriteriaSearchActivity(
        std::move(activityId), spotlightPredicate, searchLocations, std::move(metadataParameters)));
    auto parameter =
        std::make_shared<SpotlightMetadataFileMatchingParameter>(std::move(spotlightPredicate), std::move(searchScopes));
    activity->spotlightFileMatcher_ = FileMatcher::make(std::move(searchLocations), {parameter});
    // The delegate is a weak pointer to the finished shared object, which a constructor could not
    // supply. It also keeps the matcher from owning the activity that owns it.
    activity->spotlightFileMatcher_->setDelegate(std::weak_ptr<FileMatchingTaskDelegate>(activity));
    return activity;
}

// Without a matcher, begin goes straight to the metadata pass over the search locations.
std::shared_ptr<FileCriteriaSearchActivity> FileCriteriaSearchActivity::make(
    std::string activityId, std::vector<fs::path> searchLocations,
    FileCriteriaMediaMetadataParametersPtr metadataParameters) {
    return std::shared_ptr<FileCriteriaSearchActivity>(new FileCriteriaSearchActivity(
        std::move(activityId), std::nullopt, std::move(searchLocations), std::move(metadataParameters)));
}

// Needs an object already owned by a shared_ptr, as make ensures. The queued blocks capture the
// result, which keeps the activity alive until they have run.
std::shared_ptr<FileCriteriaSearchActivity> FileCriteriaSearchActivity::self() {
    return std::static_pointer_cast<FileCriteriaSearchActivity>(shared_from_this());
}

// The work queue reads the factory without a lock, so it has to be set before begin. An empty
// factory means no client is asked.
void FileCriteriaSearchActivity::setMetadataClientFactory(MetadataClientFactory factory) {
    clientFactory_ = std::move(factory);
}

// Hands out a shared copy, so the caller's matcher stays valid when matchingTaskDidFinish resets
// the member.
std::shared_ptr<FileMatcher> FileCriteriaSearchActivity::spotlightFileMatcher() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spotlightFileMatcher_;
}

std::vector<fs::path> FileCriteriaSearchActivity::urlsPassingAllParameters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return urlsPassingAllParameters_;
}

std::vector<fs::path> FileCriteriaSearchActivity::spotlightMatcherURLs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spotlightMatcherURLs_;
}

void FileCriteriaSearchActivity::begin() {
    auto me = self();
    // Queued ahead of the search itself, because finishSearch later tests for running on the same
    // queue and would otherwise leave the status as it found it.
    statusQueue().async([me]() { me->startRunning(); });
    auto matcher = spotlightFileMatcher();
    if (matcher) {
        matcher->setDelegate(std::weak_ptr<FileMatchingTaskDelegate>(me));
        matcher->start();
    } else {
        filterByMediaMetadata(searchLocations_, true, {});
    }
}

void FileCriteriaSearchActivity::cancel(std::function<void()> completion) {
    // The first call does the work. A repeated call runs its completion at once on the caller's
    // thread, possibly before the first cancellation has taken effect.
    if (cancelRequested_.exchange(true)) {
        if (completion) completion();
        return;
    }
    auto me = self();
    statusQueue().async([me, completion = std::move(completion)]() {
        // This flag is what the metadata pass and the directory walk poll, so they stop at their
        // next entry.
        me->cancelCommandIssued_.store(true);
        me->requestCancel();
        RunStatus current = me->status();
        // A search that already has a final status keeps it. Once canceled is set here,
        // finishSearch finds a status other than running and passes it on unchanged.
        if (!me->hasFinished() &&
            (current == RunStatus::yetToBegin || current == RunStatus::running || current == RunStatus::paused)) {
            if (auto matcher = me->spotlightFileMatcher()) matcher->cancelIfUnfinished();
            me->setStatus(RunStatus::canceled);
        }
        if (completion) completion();
    });
}

bool FileCriteriaSearchActivity::resultsContain(const fs::path& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resultSet_.count(url.string()) != 0;
}

// Adds the files under one lock and returns those added, so that callers can report them after the
// lock is released. With unique false, [a, a] adds both; with unique true it adds one, or none if
// a was there already. The set records the path in both cases.
std::vector<fs::path> FileCriteriaSearchActivity::appendResults(const std::vector<fs::path>& urls, bool unique) {
    std::vector<fs::path> added;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& url : urls) {
        bool fresh = resultSet_.insert(url.string()).second;
        if (unique && !fresh) continue;
        urlsPassingAllParameters_.push_back(url);
        added.push_back(url);
    }
    return added;
}

// Call this without holding mutex_, since the delegate may read the results back and the mutex is
// not recursive. With no delegate of the right type the files are not announced, but they stay in
// the result list.
void FileCriteriaSearchActivity::reportFound(const std::vector<fs::path>& urls) {
    auto delegate = std::dynamic_pointer_cast<FileCriteriaSearchActivityDelegate>(taskDelegate());
    if (delegate) delegate->searchActivity(self(), urls);
}

void FileCriteriaSearchActivity::visitTreeNode(const fs::path& url, bool& /*stop*/) {
    auto added = appendResults({url}, true);
    if (!added.empty()) reportFound(added);
}

void FileCriteriaSearchActivity::matchingTaskDidFind(const std::vector<fs::path>& urls) {
    auto me = self();
    fd::MainQueue::shared().async([me, urls]() {
        {
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->spotlightMatcherURLs_.insert(me->spotlightMatcherURLs_.end(), urls.begin(), urls.end());
        }
        // Without a metadata pass a hit is final and can be shown at once. Otherwise it just waits
        // in spotlightMatcherURLs_ for the filter.
        if (!me->metadataParameters_) {
            me->appendResults(urls, false);
            me->reportFound(urls);
        }
    });
}

void FileCriteriaSearchActivity::matchingTaskDidFinish(const std::shared_ptr<FileMatchingTask>&) {
    auto me = self();
    fd::MainQueue::shared().async([me]() {
        std::vector<fs::path> spotlightList;
        {
            std::lock_guard<std::mutex> lock(me->mutex_);
            // A matcher that ended in any status but completed, such as a canceled one, leads to
            // no second pass and no results from here.
            if (me->spotlightFileMatcher_ && me->spotlightFileMatcher_->status() != RunStatus::completed) return;
            spotlightList = me->spotlightMatcherURLs_;
            me->spotlightMatcherURLs_.clear();
            me->spotlightFileMatcher_.reset();
        }
        const auto option = me->compoundingOption();
        if (me->metadataParameters_) {
            // For or, a file may pass by its maker alone, so the locations are searched in depth
            // and not just the hits.
            if (option == CompoundPredicateType::orPredicate) {
                me->filterByMediaMetadata(me->searchLocations_, true, spotlightList);
            } else if (option == CompoundPredicateType::andPredicate && spotlightList.empty()) {
                me->finishSearch();
            } else {
                // For and and None only the hits can be results, so the client is asked about
                // exactly those, without descending.
                me->filterByMediaMetadata(spotlightList, false, spotlightList);
            }
            return;
        }
        // The hits were already added as they came in, so this normally adds nothing and reports
        // nothing twice.
        auto added = me->appendResults(spotlightList, true);
        if (!added.empty()) me->reportFound(added);
        me->finishSearch();
    });
}

void FileCriteriaSearchActivity::filterByMediaMetadata(std::vector<fs::path> urlsToAsk, bool deepSearch,
                                                       std::vector<fs::path> spotlightList) {
    auto me = self();
    workQueue().async([me, urlsToAsk = std::move(urlsToAsk), deepSearch, spotlightList = std::move(spotlightList)]() {
        // Shared by the worker and the client's callbacks. It is held by shared_ptr because a
        // callback can still arrive after the worker has given up waiting.
        struct Pass {
            std::mutex mutex;
            std::condition_variable changed;
            bool completed = false;
            std::uint64_t entries = 0;
            std::unordered_set<std::string> passing;
            std::vector<std::string> passingOrder;
        };
        auto pass = std::make_shared<Pass>();
        bool timedOut = false;

        std::shared_ptr<REPMetadeamonCommunicationManager> client;
        if (me->metadataParameters_ && me->clientFactory_) client = me->clientFactory_();
        if (client) {
            std::vector<std::string> paths;
            paths.reserve(urlsToAsk.size());
            for (const auto& url : urlsToAsk) paths.push_back(url.string());
            if (client->attemptToLaunchMetadataApplication()) {
                // The handler is handed to this same client, so it holds it weakly to avoid a
                // cycle of ownership.
                std::weak_ptr<REPMetadeamonCommunicationManager> weakClient = client;
                auto parameters = me->metadataParameters_;
                auto entryHandler = [me, pass, weakClient, parameters, urlsToAsk,
                                     deepSearch](const std::optional<Json>& entry) {
                    {
                        std::lock_guard<std::mutex> lock(pass->mutex);
                        // Counted before the entry is examined: even an unusable answer shows that
                        // the client is alive and restarts the wait below.
                        ++pass->entries;
                    }
                    pass->changed.notify_all();
                    if (me->cancelCommandIssued_.load()) {
                        if (auto c = weakClient.lock()) c->killConnection();
                        // The worker may still be waiting for the completion, so the search is
                        // ended from here. The worker's own later call to finishSearch then does
                        // nothing.
                        me->finishSearch();
                        return;
                    }
                    if (!entry || !entry->is_object()) return;
                    auto filePath = entry->find("filePath");
                    auto metadata = entry->find("metadata");
                    if (filePath == entry->end() || !filePath->is_string()) return;
                    if (metadata == entry->end() || !metadata->is_object()) return;
                    fs::path path(filePath->get<std::string>());
                    // Only answers about what was asked count: a peer cannot add files
                    // the search never looked at.
                    if (!wasAskedAbout(path, urlsToAsk, deepSearch)) {
                        fd::log::warning("metadata answer for a path that was not asked about ignored: {}", path.string());
                        return;
                    }
                    if (!parameters->passes(*metadata)) return;
                    std::lock_guard<std::mutex> lock(pass->mutex);
                    // The set drops repeated answers, and the vector keeps the order of first
                    // arrival, which the set would lose.
                    if (pass->passing.insert(path.string()).second) pass->passingOrder.push_back(path.string());
                };
                auto completion = [pass]() {
                    {
                        std::lock_guard<std::mutex> lock(pass->mutex);
                        pass->completed = true;
                    }
                    pass->changed.notify_all();
                };
                client->requestMetadataForUrls(paths, entryHandler, completion, {}, deepSearch);
                std::unique_lock<std::mutex> lock(pass->mutex);
                // The limit applies to the silence between entries, not to the whole pass. With a
                // limit of 1000 ms, entries 900 ms apart can go on for hours, while one gap of
                // 1000 ms ends the wait. The counter is read under the lock, so an entry that
                // arrives before the wait is not missed.
                while (!pass->completed) {
                    std::uint64_t seen = pass->entries;
                    if (!pass->changed.wait_for(lock, me->silenceLimit_,
                                                [&] { return pass->completed || pass->entries != seen; })) {
                        timedOut = true;
                        break;
                    }
                }
            }
        }
        if (timedOut) {
            fd::log::error("the media-metadata client did not answer within {} ms; the search ends without its answers",
                           me->silenceLimit_.count());
            if (client) client->killConnection();
        }
        std::unordered_set<std::string> passing;
        std::vector<std::string> passingOrder;
        {
            // Copied under the lock because late callbacks may still be writing to the pass after
            // a timeout.
            std::lock_guard<std::mutex> lock(pass->mutex);
            passing = pass->passing;
            passingOrder = pass->passingOrder;
        }
        client.reset();
        if (me->cancelCommandIssued_.load()) {
            me->finishSearch();
            return;
        }
        // Partial answers are not combined: a file not yet answered for would look like one that
        // failed the filter, and None would then wrongly keep it.
        if (timedOut) {
            me->finishSearch(true);
            return;
        }
        me->combine(spotlightList, urlsToAsk, passing, passingOrder);
        me->finishSearch();
    });
}

void FileCriteriaSearchActivity::combine(const std::vector<fs::path>& spotlightList, const std::vector<fs::path>& asked,
                                         const std::unordered_set<std::string>& passing,
                                         const std::vector<std::string>& passingOrder) {
    const auto option = compoundingOption();
    // Built from the ordered list, so results appear in the order the client answered.
    std::vector<fs::path> passingURLs(passingOrder.begin(), passingOrder.end());
    if (option == CompoundPredicateType::andPredicate) {
        if (!spotlightList.empty()) {
            // Keeps the matcher's order and needs the client to have returned the same path text,
            // as the lookup compares strings.
            for (const auto& url : spotlightList) {
                if (!passing.count(url.string())) continue;
                auto added = appendResults({url}, false);
                reportFound(added);
            }
        } else {
            // Reached when no matcher ran, so the client's answers are the whole result.
            appendResults(passingURLs, true);
            auto all = urlsPassingAllParameters();
            if (!all.empty()) reportFound(all);
        }
        return;
    }
    if (option == CompoundPredicateType::orPredicate) {
        reportFound(spotlightList);
        appendResults(spotlightList, false);
        // Files found by both passes were added with the list above, so only those found by maker
        // alone are reported here.
        for (const auto& url : passingURLs) {
            auto added = appendResults({url}, true);
            if (!added.empty()) reportFound(added);
        }
        return;
    }
    // None: the files for which no criterion holds.
    if (!spotlightList.empty()) {
        for (const auto& url : spotlightList) {
            // A predicate from spotlightPredicate is already negated for None, so the hits match
            // none of the query rows. What remains is to drop those whose maker passed.
            if (passing.count(url.string())) continue;
            auto added = appendResults({url}, false);
            reportFound(added);
        }
        return;
    }
    // No hits to subtract from, so the candidates come from walking the asked paths, and whatever
    // did not pass the filter is a result.
    for (const auto& location : asked) {
        if (cancelCommandIssued_.load()) return;
        std::error_code ec;
        fs::file_status status = fs::symlink_status(location, ec);
        // A location that is missing or cannot be examined is skipped, and the others are still
        // walked.
        if (ec || !fs::exists(status)) continue;
        auto consider = [&](const fs::path& file) {
            // The second test keeps a file from being reported twice when one location lies inside
            // another.
            if (passing.count(file.string()) || resultsContain(file)) return;
            auto added = appendResults({file}, true);
            if (!added.empty()) reportFound(added);
        };
        // The status is that of the link itself, so a location that is a symbolic link is
        // considered as a single file, even if it points to a directory.
        if (!fs::is_directory(status)) {
            consider(location);
            continue;
        }
        // A streamed walk: no symbolic link followed, hidden entries skipped, the
        // cancel flag looked at per entry, so "/" as a location stays bounded.
        fs::recursive_directory_iterator it(location, fs::directory_options::skip_permission_denied, ec);
        // An error while opening or advancing ends the walk of this location, and the outer loop
        // goes on with the next.
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (cancelCommandIssued_.load()) return;
            const auto& entry = *it;
            std::error_code entryError;
            fs::file_status entryStatus = entry.symlink_status(entryError);
            if (entryError) continue;
            if (isHiddenName(entry.path())) {
                // Must happen before the iterator advances; it leaves out everything below a
                // hidden directory, not just the directory's own entry.
                if (fs::is_directory(entryStatus)) it.disable_recursion_pending();
                continue;
            }
            if (fs::is_directory(entryStatus)) {
                static const std::vector<std::string> pseudo{"/proc", "/sys", "/dev", "/run"};
                // Compared as full paths, so /proc is not entered when walking "/", but a folder
                // such as /data/dev is. A location that is itself /proc is still walked, because
                // only entries below a location are tested.
                if (std::find(pseudo.begin(), pseudo.end(), entry.path().string()) != pseudo.end())
                    it.disable_recursion_pending();
                continue;
            }
            consider(entry.path());
        }
    }
}

void FileCriteriaSearchActivity::finishSearch(bool failed) {
    // The first call wins, and the failed flag of a later one is ignored.
    if (finishQueued_.exchange(true)) return;
    auto me = self();
    statusQueue().async([me, failed]() {
        RunStatus final = me->status();
        // Any other status, such as canceled, is handed to finish as it is, and the match level is
        // left alone.
        if (final == RunStatus::running) {
            bool empty;
            {
                std::lock_guard<std::mutex> lock(me->mutex_);
                empty = me->urlsPassingAllParameters_.empty();
            }
            me->matchLevel_.store(empty ? MatchLevel::unmatched : MatchLevel::full);
            // A failed search that had already found files still gets the full match level, as
            // that depends on the result list alone.
            final = failed ? RunStatus::errored : RunStatus::completed;
        }
        me->setProgress(1.0);
        me->reportProgress();
        me->finish(final);
    });
}

}  // namespace sumwise
