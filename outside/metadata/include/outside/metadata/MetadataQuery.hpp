#pragma once
// A metadata query: a predicate, search scopes, start and stop, and the results in
// a fixed order. There is no index on this system: start() walks the scopes with a
// pool of threads and evaluates the compiled predicate on every entry, without
// following symbolic links, without entering a folder twice and without entering
// pseudo file systems. Hidden entries (names starting with ".", AppleDouble "._"
// files among them) are neither results nor entered, as an index would leave them
// out; a scope folder itself is walked even when hidden, and is never a result.
//
// When gathering has finished, kMetadataQueryDidFinishGatheringNotification is
// posted on the main queue through the default notification center, with the query
// (notificationObject()) as its object. No live updates follow, so the update
// notification is never posted and disable/enableUpdates do nothing.
//
// Results are ordered by scope (the order the scopes were given), then by path
// bytes; sort descriptors, when set, order them instead. A path is a result once,
// even when scopes overlap.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "outside/foundation/Date.hpp"
#include "outside/metadata/Predicate.hpp"

namespace outside::metadata {

inline constexpr const char* kMetadataQueryDidFinishGatheringNotification =
    "MetadataQueryDidFinishGatheringNotification";
inline constexpr const char* kMetadataQueryDidUpdateNotification = "MetadataQueryDidUpdateNotification";

// Scope names. On this system the local computer is "/" without network mounts,
// the network scope is the mounted network file systems, the home scope is $HOME.
// Names compare without regard to case.
inline constexpr const char* kMetadataQueryLocalComputerScope = "kMDQueryScopeComputer";
inline constexpr const char* kMetadataQueryNetworkScope = "kMDQueryScopeNetwork";
inline constexpr const char* kMetadataQueryUserHomeScope = "kMDQueryScopeHome";

class SearchScope {
public:
    static SearchScope folder(std::filesystem::path path);
    static SearchScope named(std::string scopeName);

    bool isFolder() const { return isFolder_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& scopeName() const { return name_; }

private:
    bool isFolder_ = true;
    std::filesystem::path path_;
    std::string name_;
};

using MetadataValue = std::variant<std::string, std::int64_t, foundation::Date, std::vector<std::string>>;

class MetadataItem {
public:
    explicit MetadataItem(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // kMDItemPath, kMDItemFSName, kMDItemDisplayName, kMDItemFSSize (regular files),
    // the two dates, kMDItemContentType and kMDItemContentTypeTree, read now from
    // the file system; none when the item lacks it or has gone.
    std::optional<MetadataValue> valueForAttribute(const std::string& attribute) const;

private:
    std::string path_;
};

struct SortDescriptor {
    std::string key;  // an attribute name
    bool ascending = true;
};

struct GatheringStatistics {
    std::uint64_t foldersRead = 0;
    std::uint64_t entriesSeen = 0;
    std::uint64_t statusReads = 0;      // statx calls for entries
    std::uint64_t unreadableFolders = 0; // folders that could not be opened or read
    std::uint64_t skippedFileSystems = 0; // pseudo (and, for the local scope, network) mounts
};

class MetadataQuery {
public:
    MetadataQuery();
    ~MetadataQuery();  // stops a running walk and waits for it
    MetadataQuery(const MetadataQuery&) = delete;
    MetadataQuery& operator=(const MetadataQuery&) = delete;

    void setPredicate(Predicate predicate);
    const std::optional<Predicate>& predicate() const { return predicate_; }
    void setSearchScopes(std::vector<SearchScope> scopes);
    const std::vector<SearchScope>& searchScopes() const { return scopes_; }
    void setSortDescriptors(std::vector<SortDescriptor> descriptors);
    // Walker threads; 0 means min(cores, 8).
    void setThreadCount(unsigned threads);

    // False when there is no predicate, no scope, the predicate does not compile
    // (the reason is in lastError()), or the query was started before.
    bool start();
    // Ends gathering (checked once per folder) and waits for the walk to end; the
    // results gathered so far stay readable. A stop before the finish notification
    // was delivered means it is not delivered.
    void stop();
    bool isStarted() const;
    bool isGathering() const;
    bool isStopped() const;
    void disableUpdates() {}
    void enableUpdates() {}

    // Valid once gathering finished or the query was stopped; empty before.
    std::size_t resultCount() const;
    const MetadataItem& resultAtIndex(std::size_t index) const;
    const std::vector<MetadataItem>& results() const;
    GatheringStatistics statistics() const;
    const std::string& lastError() const { return lastError_; }

    const void* notificationObject() const { return this; }

    struct State;

private:
    std::optional<Predicate> predicate_;
    std::vector<SearchScope> scopes_;
    std::vector<SortDescriptor> sortDescriptors_;
    unsigned threads_ = 0;
    std::string lastError_;
    std::shared_ptr<State> state_;
};

// The folders that stand for the mounted media ("/media", "/run/media/$USER",
// "/mnt"), those that exist, in that order.
std::vector<std::filesystem::path> mountedMediaFolders();

}  // namespace outside::metadata
