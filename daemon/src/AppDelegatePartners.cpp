// Span and merge partners of camera clips as groups of analysis entries.

#include <algorithm>
#include <set>

#include "framewell/AppDelegate.hpp"

namespace framewell {

namespace fs = std::filesystem;
using mediorb::HDFFormatAggregate;

namespace {

// `inner` is `outer` or lies below it, compared by whole path components, so that
// "/card/CLIP10/a.mov" does not lie in "/card/CLIP1".
bool liesWithin(const fs::path& inner, const fs::path& outer) {
    // Normalising is purely lexical and never touches the disk, so dot segments and doubled
    // separators don't upset the comparison.
    const fs::path a = inner.lexically_normal();
    fs::path b = outer.lexically_normal();
    // A trailing slash leaves an empty last component: "/card/CLIP1/" would end in "" and fail to
    // match "a.mov" in "/card/CLIP1/a.mov". The root is left as it is.
    if (!b.has_filename() && b.has_parent_path() && b != b.root_path()) b = b.parent_path();
    // The four-iterator form stops at the shorter path, so an `inner` with fewer components than
    // `outer` gives false, while equal paths count as within.
    return std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end();
}

// The first utility in the entry's list speaks for the whole clip. An unset list and an empty one
// both give null, which callers take as "no partners" or "skip".
HDFUtilityPtr claimingUtilityOf(const AnalysisEntry& entry) {
    if (!entry.hdUtilities || entry.hdUtilities->empty()) return nullptr;
    return entry.hdUtilities->front();
}

void appendOnce(std::vector<std::string>& list, const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

// Asks the claiming utility for the clip's files, narrows them by `limit` and `ancestor`, and
// builds entries for those left. The registry holds at least the entry itself, even when the
// function returns early without partners.
PartnershipAssociations AppDelegate::partnershipAssociationsForHDMediaEntry(
    const AnalysisEntry& entry, const std::optional<PartnershipRegistry>& limit, const std::optional<std::string>& ancestor) {
    PartnershipAssociations result;
    result.registry[entry.filePath] = entry;
    // Copied after the entry, so a limit item under the same path replaces it.
    if (limit)
        for (const auto& [path, limited] : *limit) result.registry[path] = limited;
    const HDFUtilityPtr utility = claimingUtilityOf(entry);
    if (!utility) return result;

    std::vector<std::string> merge;
    std::vector<std::string> span;
    for (const auto& url : utility->orderedVolumeURLsForVideoFile(entry.filePath)) merge.push_back(url.string());
    for (const auto& url : utility->orderedSpanURLsForVideoFile(entry.filePath)) span.push_back(url.string());
    std::vector<std::string> candidates;
    // A file named by both lists becomes one candidate; otherwise it would be counted twice in the
    // size test below and analysed twice.
    for (const auto& path : merge) appendOnce(candidates, path);
    for (const auto& path : span) appendOnce(candidates, path);
    if (limit) {
        std::erase_if(candidates, [&](const std::string& path) {
            // The match is on each limit entry's own file path, not on the key it is registered
            // under.
            return std::none_of(limit->begin(), limit->end(), [&](const auto& pair) { return pair.second.filePath == path; });
        });
    }
    // This applies to the entry's own file too, so an ancestor that excludes it also lowers the
    // candidate count.
    if (ancestor) std::erase_if(candidates, [&](const std::string& path) { return !liesWithin(path, *ancestor); });
    // A clip of one file, or whose other files are all left out, has no partners.
    if (candidates.size() < 2) return result;
    // The entry is already registered, so only the other files need building.
    std::erase(candidates, entry.filePath);
    std::vector<fs::path> urls(candidates.begin(), candidates.end());
    for (auto& made : analysisEntriesForFileURLs(urls, entry.decoders, utility)) {
        // The key is copied first because the next line moves `made` away.
        std::string path = made.filePath;
        result.registry[path] = std::move(made);
    }
    // Walking the utility's list rather than the registry keeps the order of the clip; paths
    // without a registered entry are skipped.
    for (const auto& path : span)
        if (auto found = result.registry.find(path); found != result.registry.end()) result.spanEntries.push_back(found->second);
    for (const auto& path : merge)
        if (auto found = result.registry.find(path); found != result.registry.end()) result.mergeEntries.push_back(found->second);
    return result;
}

PartnershipAssociations AppDelegate::partnershipAssociationsForHDMediaEntry(const AnalysisEntry& entry,
                                                                            const std::vector<AnalysisEntry>& limitToArray) {
    // An empty array means no limit at all, not a limit that shuts everything out.
    if (limitToArray.empty()) return partnershipAssociationsForHDMediaEntry(entry, std::nullopt, std::nullopt);
    PartnershipRegistry limit;
    // The entry must be part of its own limit. For a clip of A and B with only B supplied, the
    // candidates would otherwise shrink to B alone, and fewer than two means no partners.
    limit[entry.filePath] = entry;
    for (const auto& limited : limitToArray) limit[limited.filePath] = limited;
    return partnershipAssociationsForHDMediaEntry(entry, limit, std::nullopt);
}

PartnershipAssociations AppDelegate::partnershipAssociationsForHDMediaEntry(const AnalysisEntry& entry) {
    return partnershipAssociationsForHDMediaEntry(entry, std::nullopt, std::nullopt);
}

// Returns the clip's files in the utility's order, `path` included if the utility lists it. With
// files a, b, c and entries known for a and c, a limited call gives a, c; an unlimited one also
// builds b in its place.
std::vector<AnalysisEntry> AppDelegate::orderedPartnersForFilePath(const std::string& path, const PartnershipRegistry& potential,
                                                                   const HDFUtilityPtr& knownUtility, bool limitToSuppliedEntries,
                                                                   bool span) {
    std::vector<AnalysisEntry> partners;
    if (!knownUtility) return partners;
    const auto urls = span ? knownUtility->orderedSpanURLsForVideoFile(path) : knownUtility->orderedVolumeURLsForVideoFile(path);
    if (urls.size() < 2) return partners;
    HDFUtilityList decoders;
    // Entries built below reuse the decoders of the file asked about; if it isn't in `potential`,
    // the list stays empty.
    if (auto own = potential.find(path); own != potential.end()) decoders = own->second.decoders;
    for (const auto& url : urls) {
        if (auto found = potential.find(url.string()); found != potential.end())
            partners.push_back(found->second);
        else if (!limitToSuppliedEntries)
            partners.push_back(analysisEntryForFileURL(url, decoders, knownUtility));
    }
    return partners;
}

DisjointPaths AppDelegate::filePathsBrokenIntoDisjointDirectoriesAndFilePaths(const std::vector<std::string>& givenPaths,
                                                                              bool groupSubPathsUnderParent) {
    std::vector<std::string> paths = givenPaths;
    // Shorter paths go first so that a folder is kept before its contents are tested: "/a/b" is
    // handled before "/a/b/c.mov", which is then dropped when grouping is on.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    DisjointPaths kept;
    const auto insideKeptFolder = [&](const fs::path& path) {
        return std::any_of(kept.directoryPaths.begin(), kept.directoryPaths.end(),
                           [&](const std::string& folder) { return liesWithin(path, folder); });
    };
    for (const auto& path : paths) {
        const std::string name = fs::path(path).filename().string();
        std::error_code ec;
        // Hidden names are skipped, and the error code overload makes a failed lookup count as not
        // existing instead of throwing. The name can be empty, as for a path ending in a slash,
        // hence the check before front().
        if (path.empty() || (!name.empty() && name.front() == '.') || !fs::exists(path, ec)) continue;
        if (fs::is_directory(path, ec)) {
            // A folder lies within itself, so when grouping, a repeated folder is kept once.
            if (!groupSubPathsUnderParent || !insideKeptFolder(path)) kept.directoryPaths.push_back(path);
        } else if (!groupSubPathsUnderParent || !insideKeptFolder(fs::path(path).parent_path())) {
            kept.filePaths.push_back(path);
        }
    }
    // Replaces the length order, needed only for the loop, with an alphabetical one.
    std::sort(kept.filePaths.begin(), kept.filePaths.end());
    std::sort(kept.directoryPaths.begin(), kept.directoryPaths.end());
    return kept;
}

// Groups the video files by the name of their claiming utility and hands over each group in name
// order, entries in the order of `paths`. Repeated paths, files without an identified video track
// and unclaimed files are left out.
void AppDelegate::analysisEntriesForFilePathsGroupedByHDMediaUtility(const std::vector<std::string>& paths,
                                                                     const HDFUtilityList& decodersToReference,
                                                                     const UtilityGroupBlock& enumerationBlock) {
    const HDFUtilityList reference = HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed();
    struct Group {
        HDFUtilityPtr utility;
        std::vector<AnalysisEntry> entries;
    };
    std::map<std::string, Group> groups;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        if (!seen.insert(path).second) continue;
        const auto decoders = decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(path, decodersToReference);
        if (decoders.empty()) continue;
        AnalysisEntry entry = analysisEntryForFileURL(path, decoders, reference);
        const HDFUtilityPtr utility = claimingUtilityOf(entry);
        if (!utility) continue;
        auto& group = groups[utility->name()];
        if (!group.utility) group.utility = utility;
        group.entries.push_back(std::move(entry));
    }
    if (!enumerationBlock) return;
    std::size_t index = 0;
    // The last argument is true for the final group only: three groups give false, false, true.
    // Without groups the block isn't called.
    for (const auto& [name, group] : groups) enumerationBlock(group.utility, group.entries, ++index == groups.size());
}

// Picks the first path of each folder and drops those already covered. `processedRedPaths` is both
// input and output, so passing the same list again carries the coverage over to later calls.
std::vector<std::string> AppDelegate::representativeRedEntryPaths(const std::vector<std::string>& entryPaths,
                                                                  const HDFUtilityPtr& redUtility,
                                                                  std::vector<std::string>& processedRedPaths) {
    std::vector<std::string> folders;
    std::map<std::string, std::string> firstOfFolder;
    for (const auto& path : entryPaths) {
        const std::string folder = fs::path(path).parent_path().string();
        // emplace succeeds only for a folder's first path; `folders` remembers the input order,
        // which the sorted map loses.
        if (firstOfFolder.emplace(folder, path).second) folders.push_back(folder);
    }
    std::vector<std::string> representatives;
    for (const auto& folder : folders) {
        const std::string& representative = firstOfFolder.at(folder);
        if (std::find(processedRedPaths.begin(), processedRedPaths.end(), representative) != processedRedPaths.end()) continue;
        // Marking the whole span stops a later folder of the same clip from being represented
        // again: if /r/A/1 spans to /r/B/1, folder /r/B yields nothing.
        if (redUtility)
            for (const auto& url : redUtility->orderedSpanURLsForVideoFile(representative)) appendOnce(processedRedPaths, url.string());
        // Needed when there is no utility or its span list omits the file itself.
        appendOnce(processedRedPaths, representative);
        representatives.push_back(representative);
    }
    return representatives;
}

}  // namespace framewell
