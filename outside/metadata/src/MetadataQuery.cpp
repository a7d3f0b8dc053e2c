/*
 * Runs one file search on a background thread and holds its results. start compiles the predicate,
 * turns the scopes into a list of folders to walk and launches the worker, which walks, removes
 * duplicates, sorts, stores the results and announces the end through the main queue. The query
 * and the worker share a State, whose phase tells readers when the results may be used. The
 * predicate, scopes and sort order must be set before start, and a query that has started cannot
 * be started again. The end of the file reads attributes of single results and lists media
 * folders.
 */
#include "outside/metadata/MetadataQuery.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "Walker.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/metadata/CompiledPredicate.hpp"
#include "outside/metadata/TypeIdentifiers.hpp"

namespace outside::metadata {

namespace {

// Moves from idle to gathering, then to finished or stopped, and a finished query may still become
// stopped. Nothing leads back to idle.
enum Phase : int { kIdle = 0, kGathering = 1, kFinished = 2, kStopped = 3 };

// Folds only the letters A to Z; other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (l(a[i]) != l(b[i])) return false;
    }
    return true;
}

// Resolves symbolic links and dots, so that start can compare scopes as plain text. Gives none
// when the path cannot be resolved. realpath allocates the buffer, which must be released with
// free.
std::optional<std::string> canonicalPath(const std::filesystem::path& p) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// An empty HOME counts as unset. If the user database gives no folder either, the result is empty,
// canonicalPath fails on it and the scope adds no root.
std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The check for a slash keeps "/home/ab" from counting as below "/home/a". The root folder needs
// its own case because its path already ends in that slash. A path is not below itself.
bool isBelow(const std::string& path, const std::string& ancestor) {
    if (ancestor == "/") return path != "/";
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           path[ancestor.size()] == '/';
}

}  // namespace

// Shared by the query and its worker; a queued notification holds it only weakly.
struct MetadataQuery::State {
    std::atomic<bool> stopRequested{false};
    std::atomic<int> phase{kIdle};
    // Cleared by the destructor, so that a notification still in the queue is dropped.
    std::atomic<bool> alive{true};
    std::thread thread;
    // Written by the worker before phase leaves kGathering; readers look at phase first, and that
    // order replaces a lock.
    std::vector<MetadataItem> results;
    detail::WalkCounters counters;
    std::uint64_t unresolvedScopes = 0;
};

SearchScope SearchScope::folder(std::filesystem::path path) {
    SearchScope s;
    s.isFolder_ = true;
    s.path_ = std::move(path);
    return s;
}

SearchScope SearchScope::named(std::string scopeName) {
    SearchScope s;
    s.isFolder_ = false;
    s.name_ = std::move(scopeName);
    return s;
}

MetadataQuery::MetadataQuery() : state_(std::make_shared<State>()) {}

// Joins because destroying a joinable std::thread ends the program. This can block until the
// worker has noticed the stop request.
MetadataQuery::~MetadataQuery() {
    state_->alive = false;
    state_->stopRequested = true;
    if (state_->thread.joinable()) state_->thread.join();
}

// The setters only store values. start copies or compiles them, so a change made later does not
// reach a running search.
void MetadataQuery::setPredicate(Predicate predicate) { predicate_ = std::move(predicate); }
void MetadataQuery::setSearchScopes(std::vector<SearchScope> scopes) { scopes_ = std::move(scopes); }
void MetadataQuery::setSortDescriptors(std::vector<SortDescriptor> descriptors) {
    sortDescriptors_ = std::move(descriptors);
}
// Zero lets start choose the number of threads.
void MetadataQuery::setThreadCount(unsigned threads) { threads_ = threads; }

// Returns as soon as the worker is launched. On false, lastError_ holds the reason; a missing
// predicate, an empty scope list or a compile error leaves the phase idle, so the caller can
// correct it and try again.
bool MetadataQuery::start() {
    if (state_->phase.load() != kIdle || state_->thread.joinable()) {
        lastError_ = "The query was started before.";
        return false;
    }
    if (!predicate_) {
        lastError_ = "The query has no predicate.";
        return false;
    }
    if (scopes_.empty()) {
        lastError_ = "The query has no search scope.";
        return false;
    }
    auto compiled = compilePredicate(*predicate_);
    if (!compiled) {
        lastError_ = compiled.error().message();
        return false;
    }

    // Shared so that the table outlives this call; the worker's walk still uses it after start
    // returns.
    auto mounts = std::make_shared<detail::MountTable>(detail::MountTable::readCurrent());
    // Scopes in order; a scope inside another one adds nothing of its own.
    std::vector<detail::WalkRoot> roots;
    // Runs parallel to roots: each push to one needs a push to the other, or the covering test
    // below reads the wrong entry.
    std::vector<bool> networkRoot;
    for (std::uint32_t i = 0; i < scopes_.size(); ++i) {
        const auto& scope = scopes_[i];
        if (scope.isFolder()) {
            if (auto path = canonicalPath(scope.path())) {
                roots.push_back({*path, i, false});
                networkRoot.push_back(false);
            } else {
                ++state_->unresolvedScopes;
            }
        } else if (equalsIgnoringCase(scope.scopeName(), kMetadataQueryLocalComputerScope)) {
            roots.push_back({"/", i, true});
            networkRoot.push_back(false);
        } else if (equalsIgnoringCase(scope.scopeName(), kMetadataQueryNetworkScope)) {
            for (const auto& m : mounts->networkMountPoints()) {
                roots.push_back({m, i, false});
                networkRoot.push_back(true);
            }
        } else if (equalsIgnoringCase(scope.scopeName(), kMetadataQueryUserHomeScope)) {
            if (auto path = canonicalPath(homeFolder())) {
                roots.push_back({*path, i, false});
                networkRoot.push_back(false);
            }
        } else {
            foundation::log::warning("Unknown search scope \"{}\" ignored", scope.scopeName());
        }
    }
    // Drops roots that another root already covers. From "/home", "/home/a" and "/home" only the
    // first stays: the second lies below it, and the third equals an earlier one.
    std::vector<detail::WalkRoot> kept;
    for (std::size_t a = 0; a < roots.size(); ++a) {
        bool covered = false;
        for (std::size_t b = 0; b < roots.size() && !covered; ++b) {
            if (a == b) continue;
            const bool same = roots[a].path == roots[b].path;
            if (same && b > a) continue;  // the first of equal roots stays
            if (same || isBelow(roots[a].path, roots[b].path)) {
                // A local-computer walk does not enter network mounts, so it does not cover them.
                covered = !(roots[b].excludeNetwork && networkRoot[a]);
            }
        }
        if (!covered) kept.push_back(roots[a]);
    }

    // hardware_concurrency may return 0, which becomes 1 here; 16 becomes 8. A count set by the
    // caller is used as it is.
    const unsigned threads =
        threads_ ? threads_ : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // Set before the thread exists; set afterwards, it could overwrite the final phase of a very
    // short search.
    state_->phase = kGathering;
    std::weak_ptr<State> weak = state_;
    const void* object = notificationObject();
    auto state = state_;
    auto sort = sortDescriptors_;
    state_->thread = std::thread([state, weak, object, mounts, roots = std::move(kept), threads,
                                  predicate = std::move(compiled).value(), sort]() mutable {
        auto hits = detail::walk(roots, predicate, *mounts, threads, state->stopRequested, state->counters);
        std::vector<MetadataItem> items;
        items.reserve(hits.size());
        if (roots.size() < 2) {
            // One root walked without entering any folder twice cannot list a path twice.
            for (auto& h : hits) items.emplace_back(std::move(h.path));
        } else {
            // The set holds views into the hits, so the paths are copied into the items here and
            // not moved as in the branch above.
            std::unordered_set<std::string_view> seen;
            for (const auto& h : hits)
                if (seen.insert(h.path).second) items.emplace_back(h.path);
        }
        if (!sort.empty()) {
            // Keys are read once per item, before sorting. Reading them in the comparison would
            // repeat status calls, and a file that changed meanwhile could make the order
            // inconsistent.
            std::vector<std::pair<std::vector<std::optional<MetadataValue>>, std::size_t>> keys;
            keys.reserve(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                std::vector<std::optional<MetadataValue>> k;
                for (const auto& d : sort) k.push_back(items[i].valueForAttribute(d.key));
                keys.emplace_back(std::move(k), i);
            }
            // The first descriptor whose values differ decides, and full ties keep the order of
            // the walk. Missing values come last in both directions: sizes 5, none, 9 sorted
            // descending give 9, 5, none.
            std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
                for (std::size_t d = 0; d < sort.size(); ++d) {
                    const auto& a = x.first[d];
                    const auto& b = y.first[d];
                    if (a == b) continue;
                    if (!a) return false;  // missing values last
                    if (!b) return true;
                    return sort[d].ascending ? *a < *b : *b < *a;
                }
                return false;
            });
            std::vector<MetadataItem> ordered;
            ordered.reserve(items.size());
            for (const auto& k : keys) ordered.push_back(std::move(items[k.second]));
            items = std::move(ordered);
        }
        // Stored before phase changes, as results() relies on it. A stopped search keeps what it
        // had found, but posts no notification.
        state->results = std::move(items);
        if (state->stopRequested.load()) {
            state->phase = kStopped;
            return;
        }
        state->phase = kFinished;
        // The closure holds State weakly, so a waiting notification does not keep the results of a
        // destroyed query in memory.
        foundation::MainQueue::shared().async([weak, object] {
            auto s = weak.lock();
            // A stop between the end of the walk and this moment cancels the notification too.
            if (!s || !s->alive.load() || s->phase.load() != kFinished) return;
            foundation::NotificationCenter::defaultCenter().post(kMetadataQueryDidFinishGatheringNotification,
                                                                 object);
        });
    });
    return true;
}

// Waits for the worker unless called on the worker itself, where joining would deadlock. A search
// in progress or finished ends as kStopped, and its results stay readable.
void MetadataQuery::stop() {
    state_->stopRequested = true;
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
    int expected = kGathering;
    state_->phase.compare_exchange_strong(expected, kStopped);
    if (state_->phase.load() == kFinished) state_->phase = kStopped;
}

// Stays true after the search has finished or been stopped.
bool MetadataQuery::isStarted() const { return state_->phase.load() != kIdle; }
bool MetadataQuery::isGathering() const { return state_->phase.load() == kGathering; }
bool MetadataQuery::isStopped() const { return state_->phase.load() == kStopped; }

// Gives an empty list until the search has finished or stopped. The reference points into the
// query's state, so it must not outlive the query.
const std::vector<MetadataItem>& MetadataQuery::results() const {
    static const std::vector<MetadataItem> none;
    const int phase = state_->phase.load(std::memory_order_acquire);
    if (phase == kFinished || (phase == kStopped && !state_->thread.joinable())) return state_->results;
    if (phase == kStopped) return state_->results;  // joined by stop()
    return none;
}

std::size_t MetadataQuery::resultCount() const { return results().size(); }
// Throws std::out_of_range for a bad index, which during gathering means every index.
const MetadataItem& MetadataQuery::resultAtIndex(std::size_t index) const { return results().at(index); }

// Can be called during gathering; the counters are read one after another, so they need not belong
// to the same instant. Folder scopes that could not be resolved count as unreadable folders.
GatheringStatistics MetadataQuery::statistics() const {
    GatheringStatistics s;
    s.foldersRead = state_->counters.foldersRead.load();
    s.entriesSeen = state_->counters.entriesSeen.load();
    s.statusReads = state_->counters.statusReads.load();
    s.unreadableFolders = state_->counters.unreadableFolders.load() + state_->unresolvedScopes;
    s.skippedFileSystems = state_->counters.skippedFileSystems.load();
    return s;
}

// The path and names come from the stored text and work even if the file is gone. The other
// attributes read the current status on each call, and a failed read gives none.
std::optional<MetadataValue> MetadataItem::valueForAttribute(const std::string& attribute) const {
    if (attribute == kMDItemPath) return path_;
    const auto slash = path_.rfind('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (attribute == kMDItemFSName || attribute == kMDItemDisplayName) return name;
    struct statx sx {};
    // Without following links, a symbolic link is described by its own status and not by that of
    // its target.
    if (::statx(AT_FDCWD, path_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    ItemKind kind = ItemKind::other;
    if (S_ISREG(sx.stx_mode)) kind = ItemKind::regularFile;
    else if (S_ISDIR(sx.stx_mode)) kind = ItemKind::directory;
    else if (S_ISLNK(sx.stx_mode)) kind = ItemKind::symlink;
    if (attribute == kMDItemFSSize) {
        if (kind != ItemKind::regularFile) return std::nullopt;
        return static_cast<std::int64_t>(sx.stx_size);
    }
    if (attribute == kMDItemFSContentChangeDate)
        return foundation::Date::fromUnixSeconds(static_cast<double>(sx.stx_mtime.tv_sec) +
                                                 sx.stx_mtime.tv_nsec / 1e9);
    if (attribute == kMDItemFSCreationDate) {
        // Not every file system records a creation time; the mask tells whether this field was
        // filled in.
        if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
        return foundation::Date::fromUnixSeconds(static_cast<double>(sx.stx_btime.tv_sec) +
                                                 sx.stx_btime.tv_nsec / 1e9);
    }
    // One execute bit, for owner, group or others, is enough to count as executable, as in the
    // type test of a compiled predicate.
    const std::string type(contentTypeForItem(name, kind, (sx.stx_mode & 0111u) != 0));
    if (attribute == kMDItemContentType) return type;
    if (attribute == kMDItemContentTypeTree) return conformanceTree(type);
    return std::nullopt;
}

// Returns those of the usual mount folders that exist, in a fixed order. The error code overload
// keeps a folder that cannot be examined from throwing; it is left out instead.
std::vector<std::filesystem::path> mountedMediaFolders() {
    std::vector<std::filesystem::path> candidates = {"/media"};
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) candidates.emplace_back(std::string("/run/media/") + pw->pw_name);
    candidates.emplace_back("/mnt");
    std::vector<std::filesystem::path> out;
    for (const auto& c : candidates) {
        std::error_code ec;
        if (std::filesystem::is_directory(c, ec)) out.push_back(c);
    }
    return out;
}

}  // namespace outside::metadata
