// The media-file enumeration: every camera item below a list of paths, reported as
// groups of analysis entries (alone, span partners, merge partners) through callbacks.

#include <algorithm>
#include <set>

#include "DiscoveryScope.hpp"
#include "formats/aggregate/HDFTreeWalk.hpp"
#include "framewell/AppDelegate.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using mediorb::HDFFormatAggregate;
using mediorb::HDFTreeWalk;

namespace {

// The whole tree below the folder (not the folder), shortest paths first. Links to
// folders are not entered, links that lead out of the folder and items no decoder may
// open are left out, and the listing ends at the limit.
std::vector<std::string> listingOfFolder(const fs::path& folder, std::size_t limit) {
    std::vector<std::string> listing;
    // Set when an item arrives after the listing is already full, so a tree that holds exactly the
    // limit gives no warning. With a limit of 3, the third item is stored and the fourth sets this
    // flag.
    bool cut = false;
    detail::DiscoveryScope scope(folder);
    HDFTreeWalk::walk(folder, [&](const HDFTreeWalk::Item& item, bool& descend) {
        if (listing.size() >= limit) {
            cut = true;
            return false;
        }
        // A refused folder is not descended into, so nothing below it reaches the listing either,
        // while returning true lets the walk go on with its siblings.
        if (!scope.mayOpen(item.path)) {
            descend = false;
            return true;
        }
        listing.push_back(item.path.string());
        return true;
    });
    if (cut) fnd::log::warning("the listing of {} was cut at {} items", folder.string(), limit);
    // A folder's path is shorter than any path below it, so "/a/b" (4 characters) comes before
    // "/a/b/c" (6) and a folder precedes its contents. Paths of equal length keep the order of the
    // walk.
    std::stable_sort(listing.begin(), listing.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    return listing;
}

// The state of one enumeration.
class Enumeration {
public:
    Enumeration(const std::vector<std::string>& extensionsToIgnore, const std::vector<std::string>& knownMediaFilesToIgnore,
                std::uint64_t desiredGroupings, const AppDelegate::FileEnumerationBlock& fileEnumerationBlock,
                const AppDelegate::ItemCountBlock& itemsEvaluatedBlock)
        : extensionsToIgnore_(extensionsToIgnore),
          knownFiles_(knownMediaFilesToIgnore.begin(), knownMediaFilesToIgnore.end()),
          wantSpan_((desiredGroupings & 1) != 0),
          wantMerge_((desiredGroupings & 2) != 0),
          report_(fileEnumerationBlock),
          itemsEvaluated_(itemsEvaluatedBlock) {
        // Both decoder lists are fetched once, so all steps of a run work with the same ones: the
        // video list for files, the sequence list for folders.
        const auto aggregate = HDFFormatAggregate::sharedInstance();
        videoDecoders_ = aggregate->videoFileDecoders();
        sequenceDecoders_ = aggregate->imageSequenceDecoders();
    }

    bool stopped() const { return stop_; }
    // Known files are matched by exact path string, so another spelling of the same path does not
    // match.
    bool shouldIgnore(const std::string& path) const {
        return knownFiles_.count(path) != 0 || AppDelegate::filePathHasExtensionInList(path, extensionsToIgnore_);
    }
    bool isKnown(const std::string& path) const { return known_.count(path) != 0; }
    bool isEvaluated(const std::string& path) const { return evaluated_.count(path) != 0; }
    bool isRecognised(const std::string& path) const { return recognisedFolders_.count(path) != 0; }
    // The path lies in (or is) a recognised folder.
    bool liesInRecognisedFolder(const std::string& path) const {
        // Climbs from the path itself to the top: "/a/b/c", "/a/b", "/a", "/". The root is its own
        // parent, so without the break an absolute path would loop forever; a relative path ends
        // when the parent becomes empty.
        for (fs::path at = path; !at.empty(); at = at.parent_path()) {
            if (isRecognised(at.string())) return true;
            if (at == at.parent_path()) break;
        }
        return false;
    }

    void markEvaluated(const std::string& path) { evaluated_.insert(path); }
    // Reports the running total, not the size of the last batch. The paths are held in a set, so
    // marking one twice does not raise the count.
    void batchDone() {
        if (itemsEvaluated_) itemsEvaluated_(evaluated_.size());
    }

    // Evaluation of folders (or a file's folder) as image sequences.
    void evaluateWithPartnership(const std::vector<std::string>& givenPaths, bool partnership, bool limitToGroup) {
        std::vector<std::string> paths = givenPaths;
        std::erase_if(paths, [](const std::string& p) { return detail::holdsUnreadableItem(p); });
        if (paths.empty() || stop_) return;
        AppDelegate::analysisEntriesForFilePathsGroupedByHDMediaUtility(
            paths, sequenceDecoders_, [&](const HDFUtilityPtr&, const std::vector<AnalysisEntry>& entries, bool) {
                // Recorded ahead of the return below and for both kinds of evaluation, because the
                // caller asks isRecognised or liesInRecognisedFolder afterwards to decide what
                // still needs evaluating.
                for (const auto& entry : entries) recognisedFolders_[entry.filePath] = entry;
                if (stop_ || entries.empty()) return;
                if (!partnership) {
                    send(entries, 0);
                } else if (limitToGroup) {
                    reportPartnership(AppDelegate::partnershipAssociationsForHDMediaEntry(entries.front(), entries));
                } else {
                    reportPartnership(AppDelegate::partnershipAssociationsForHDMediaEntry(entries.front()));
                }
            });
    }

    // Files grouped by claiming utility, each group's first entry with its partners.
    void evaluateFilesLimitedToGroup(const std::vector<std::string>& files) {
        if (files.empty() || stop_) return;
        AppDelegate::analysisEntriesForFilePathsGroupedByHDMediaUtility(
            files, videoDecoders_, [&](const HDFUtilityPtr&, const std::vector<AnalysisEntry>& entries, bool) {
                if (stop_ || entries.empty()) return;
                reportPartnership(AppDelegate::partnershipAssociationsForHDMediaEntry(entries.front(), entries));
            });
    }

    // One file with its partners, below the ancestor when one is given.
    void evaluateFileAlone(const std::string& file, const std::optional<std::string>& ancestor) {
        // The ancestor is passed on to the partner lookup in place of a group of entries; the deep
        // search gives the listed folder here, the plain search gives none.
        if (stop_) return;
        AppDelegate::analysisEntriesForFilePathsGroupedByHDMediaUtility(
            {file}, videoDecoders_, [&](const HDFUtilityPtr&, const std::vector<AnalysisEntry>& entries, bool) {
                if (stop_ || entries.empty()) return;
                reportPartnership(AppDelegate::partnershipAssociationsForHDMediaEntry(entries.front(), std::nullopt, ancestor));
            });
    }

private:
    // The single way to the report callback. The callback receives stop_ with each call, and once
    // that is true no further entries are sent, even in the middle of a partnership.
    void send(const std::vector<AnalysisEntry>& entries, std::int64_t type) {
        if (stop_ || entries.empty()) return;
        report_(entries, type, stop_);
    }

    // Sends the wanted groups first, then each registry entry that was in none of them as type 0.
    // If just merge groups are wanted and the registry holds A, B and C with A and B merging, A
    // and B go out as type 2 and C alone. An entry in both groups is sent with both.
    void reportPartnership(const PartnershipAssociations& result) {
        std::set<std::string> reported;
        const auto put = [&](const std::vector<AnalysisEntry>& list, std::int64_t type) {
            send(list, type);
            for (const auto& entry : list) reported.insert(entry.filePath);
        };
        const auto& merge = result.mergeEntries;
        const auto& span = result.spanEntries;
        // When both groups exist the larger goes first, and merge wins a tie: 3 merge and 2 span
        // entries give merge, then span; 2 merge and 3 span entries give span, then merge.
        if (wantSpan_ && wantMerge_ && !merge.empty() && !span.empty() && merge.size() >= span.size()) {
            put(merge, 2);
            put(span, 1);
        } else {
            if (wantSpan_ && !span.empty()) put(span, 1);
            if (wantMerge_ && !merge.empty()) put(merge, 2);
        }
        for (const auto& [path, entry] : result.registry)
            if (!reported.count(entry.filePath)) send({entry}, 0);
        for (const auto& [path, entry] : result.registry) {
            // The error code overload makes a path that cannot be examined count as no folder
            // instead of throwing.
            std::error_code ec;
            if (!entry.filePath.empty() && fs::is_directory(entry.filePath, ec)) recognisedFolders_[entry.filePath] = entry;
        }
        // Partners become known along with the entry itself, so a later step that meets one of
        // them by isKnown does not report it a second time.
        for (const auto& [path, entry] : result.registry) known_[path] = entry;
    }

    std::vector<std::string> extensionsToIgnore_;
    std::set<std::string> knownFiles_;
    bool wantSpan_;
    bool wantMerge_;
    // Both callbacks are held by reference, so they must outlive this object; here they are
    // parameters of the enumerating function, in which the object is a local.
    const AppDelegate::FileEnumerationBlock& report_;
    const AppDelegate::ItemCountBlock& itemsEvaluated_;
    HDFUtilityList videoDecoders_;
    HDFUtilityList sequenceDecoders_;
    bool stop_ = false;
    std::set<std::string> evaluated_;
    std::map<std::string, AnalysisEntry> recognisedFolders_;
    PartnershipRegistry known_;
};

}  // namespace

// Runs the steps in order, each relying on what the earlier ones marked as recognised, known or
// evaluated. When the callback has asked to stop, the loops return at their next check without a
// further progress call.
void AppDelegate::enumerateMediaFileInformationDictionariesForFileSystemPaths(
    const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
    const std::vector<std::string>& knownMediaFilesToIgnore, bool deepSearch, std::uint64_t desiredGroupings,
    const FileEnumerationBlock& fileEnumerationBlock, const ItemCountBlock& knownItemsToEvaluateBlock,
    const ItemCountBlock& itemsEvaluatedBlock) {
    // Without a report callback nothing is listed or evaluated, and the two count callbacks are
    // not called either.
    if (!fileEnumerationBlock) return;
    Enumeration run(extensionsToIgnore, knownMediaFilesToIgnore, desiredGroupings, fileEnumerationBlock, itemsEvaluatedBlock);

    // 1. Files and folders that do not overlap; a pipe or a device named here is never opened.
    DisjointPaths split = filePathsBrokenIntoDisjointDirectoriesAndFilePaths(paths, true);
    std::erase_if(split.filePaths, [](const std::string& p) { return !detail::isReadableKind(p); });
    // A copy, because step 4 removes files from it that a sequence folder accounts for.
    std::vector<std::string> files = split.filePaths;
    const std::vector<std::string>& folders = split.directoryPaths;

    // 2. The files by their folder, and every folder's listing.
    std::vector<std::string> parents;
    std::map<std::string, std::vector<std::string>> filesOfParent;
    for (const auto& file : files) {
        const std::string parent = fs::path(file).parent_path().string();
        auto& list = filesOfParent[parent];
        // An empty list means this is the parent's first file, so each parent is noted once, in
        // the order of first appearance; the map alone would order them by name.
        if (list.empty()) parents.push_back(parent);
        list.push_back(file);
    }
    std::vector<std::vector<std::string>> listings;
    std::size_t listed = 0;
    for (const auto& folder : folders) {
        listings.push_back(listingOfFolder(folder, kFWEnumerationListingLimit));
        listed += listings.back().size();
    }

    // 3.
    if (knownItemsToEvaluateBlock) knownItemsToEvaluateBlock(files.size() + listed + parents.size() + folders.size());

    // 4. A file inside a sequence folder stands for the whole sequence.
    for (const auto& parent : parents) {
        if (run.stopped()) return;
        run.evaluateWithPartnership({parent}, false, false);
        // The sequence has been reported through its folder, so its files are marked as evaluated
        // and dropped; left in the list, they would be evaluated again one by one in step 5.
        if (run.isRecognised(parent)) {
            for (const auto& file : filesOfParent[parent]) run.markEvaluated(file);
            std::erase_if(files, [&](const std::string& f) { return fs::path(f).parent_path().string() == parent; });
        }
        run.markEvaluated(parent);
    }
    run.batchDone();

    // 5.
    run.evaluateFilesLimitedToGroup(files);
    for (const auto& file : files) run.markEvaluated(file);
    run.batchDone();

    // 6.
    run.evaluateWithPartnership(folders, true, true);
    for (const auto& folder : folders) run.markEvaluated(folder);
    run.batchDone();

    if (deepSearch) {
        // 7. What lies in folders that are no clip themselves.
        for (std::size_t index = 0; index < folders.size(); ++index) {
            if (run.stopped()) return;
            const std::string& folder = folders[index];
            // Listings were appended in the order of the folders, so the same index fits both.
            const std::vector<std::string>& contents = listings[index];
            // The folder is itself a clip, so its contents count as evaluated without being
            // reported.
            if (run.isRecognised(folder)) {
                for (const auto& item : contents) run.markEvaluated(item);
                run.batchDone();
                continue;
            }
            const DisjointPaths inside = filePathsBrokenIntoDisjointDirectoriesAndFilePaths(contents, false);
            for (const auto& sub : inside.directoryPaths) {
                if (run.stopped()) return;
                // Keeps folders inside a clip from being reported on their own. This works when
                // the outer folder is evaluated before the inner one.
                if (run.liesInRecognisedFolder(sub)) continue;
                run.evaluateWithPartnership({sub}, true, false);
                run.markEvaluated(sub);
                run.batchDone();
            }
            // Runs after the loop over the subfolders, when the clips among them are recognised.
            // It marks the subfolders skipped above as well as the files inside clips, which the
            // next loop then passes over.
            for (const auto& item : contents)
                if (run.liesInRecognisedFolder(item)) run.markEvaluated(item);
            for (const auto& file : inside.filePaths) {
                if (run.stopped()) return;
                if (run.isEvaluated(file)) continue;
                // Ignored files and partners already reported are not evaluated, but they are
                // still marked below so that the progress count includes them.
                if (!run.shouldIgnore(file) && !run.isKnown(file)) run.evaluateFileAlone(file, folder);
                run.markEvaluated(file);
                run.batchDone();
            }
        }
    } else {
        // 8. What the split left out and nothing has evaluated yet.
        for (const auto& path : paths) {
            if (run.stopped()) return;
            if (run.isEvaluated(path) || run.shouldIgnore(path) || run.isKnown(path) || !detail::isReadableKind(path)) continue;
            run.evaluateFileAlone(path, std::nullopt);
        }
    }
}

}  // namespace framewell
