// Analysis entries, the registry's item entries, the folder and directory registries,
// the known video extensions and the presence test.

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "Waiting.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using mediorb::HDFFormatAggregate;

namespace {

std::string lowerASCII(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can have for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The extension without its dot, as the file name shows it.
std::string extensionOf(const std::string& path) {
    // Only the last path component is searched, so a dot in a folder name does not count.
    // "a.b/clip.tar.MOV" gives "MOV", while "clip", "clip." and ".hidden" give an empty string.
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The first utility of the list that claims the item, waited for.
HDFUtilityPtr claimingUtility(const fs::path& url, const HDFUtilityList& reference) {
    detail::Waiting<HDFUtilityPtr> answer;
    auto handler = answer.handler();
    HDFFormatAggregate::sharedInstance()->discoverFormatUtilityForItemAtURL(
        url, reference, [handler](HDFUtilityPtr utility, const fs::path&, std::uint64_t) { handler(std::move(utility)); });
    // Blocks until the search has answered. A wait without a result gives null, just like a search
    // in which no utility claimed the item.
    return answer.wait("the format search", url).value_or(nullptr);
}

// The claiming utility's own metadata wins over what the decoders read.
void mergeClaimingUtilityMetadata(const HDFUtilityPtr& utility, const fs::path& url, MetadataDictionary& metadata) {
    detail::Waiting<MetadataDictionary> answer;
    utility->loadMetadataValuesAsynchronuslyForFileAtURL(url, answer.handler());
    const auto loaded = answer.wait("the metadata", url);
    if (!loaded || loaded->empty()) return;
    // The list runs from highest to lowest priority, so swapping the two would let the decoders'
    // values win.
    metadata = utility->mergeMetadataDictionariesInListOrderedByPriority({*loaded, metadata});
}

// Decoder metadata, then the claiming utility's (searched when not given), then the
// external audio: what an analysis entry and a registry entry share.
struct Described {
    // Stays unset when no utility claimed the file; when set, it holds that one utility.
    std::optional<HDFUtilityList> hdUtilities;
    MetadataDictionary metadata;
};

// A given utility is used without any search, and a null reference list means that none is made.
// External audio is added last, so that it works on the merged metadata and not only on the
// decoders' part.
Described describe(const fs::path& url, const HDFUtilityList& decoders, HDFUtilityPtr claiming,
                   const HDFUtilityList* reference) {
    Described described;
    described.metadata = AppDelegate::mergedMetadataForFileAtURL(url, decoders);
    if (!claiming && reference) claiming = claimingUtility(url, *reference);
    if (claiming) {
        described.hdUtilities = HDFUtilityList{claiming};
        mergeClaimingUtilityMetadata(claiming, url, described.metadata);
    }
    AppDelegate::addExternalAudioInformationToMetadata(described.metadata);
    return described;
}

AnalysisEntry entryFrom(const fs::path& url, const HDFUtilityList& decoders, Described described) {
    AnalysisEntry entry;
    entry.decoders = decoders;
    entry.hdUtilities = std::move(described.hdUtilities);
    entry.metadata = std::move(described.metadata);
    entry.filePath = url.string();
    return entry;
}

}  // namespace

AnalysisEntry AppDelegate::analysisEntryForFileURL(const fs::path& url, const HDFUtilityList& matchingDecoders,
                                                   const HDFUtilityList& hdUtilitiesToReference) {
    // No utility is known yet, so the list is passed for the search.
    return entryFrom(url, matchingDecoders, describe(url, matchingDecoders, nullptr, &hdUtilitiesToReference));
}

AnalysisEntry AppDelegate::analysisEntryForFileURL(const fs::path& url, const HDFUtilityList& knownDecoders,
                                                   const HDFUtilityPtr& knownHDUtility) {
    // Without a utility there is nothing to load; the entry then has no "hdUtilities".
    return entryFrom(url, knownDecoders, describe(url, knownDecoders, knownHDUtility, nullptr));
}

// One entry per URL, in the same order and with duplicates kept. The decoders and the utility are
// applied to each file unchanged, so they have to suit all of them.
std::vector<AnalysisEntry> AppDelegate::analysisEntriesForFileURLs(const std::vector<fs::path>& urls,
                                                                   const HDFUtilityList& knownDecoders,
                                                                   const HDFUtilityPtr& knownHDUtility) {
    std::vector<AnalysisEntry> entries;
    entries.reserve(urls.size());
    for (const auto& url : urls) entries.push_back(analysisEntryForFileURL(url, knownDecoders, knownHDUtility));
    return entries;
}

RegistryInformationEntry AppDelegate::registryInformationEntryForURL(const fs::path& url, const HDFUtilityList& decoders,
                                                                     const std::optional<std::string>& imageFolder) {
    // The search covers the aggregate's ordered utilities rather than a list chosen by the caller,
    // as the analysis entries do.
    const HDFUtilityList everyUtility = HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed();
    Described described = describe(url, decoders, nullptr, &everyUtility);
    RegistryInformationEntry entry;
    entry.decoders = decoders;
    entry.hdUtilities = std::move(described.hdUtilities);
    entry.metadata = std::move(described.metadata);
    // The poster image needs both a folder to go to and at least one decoder to read a frame;
    // without either, the image fields keep their defaults. The reason for a failure is written
    // into the entry.
    if (imageFolder && !decoders.empty())
        entry.imageFile = createImageForVideoFile(url.string(), decoders, *imageFolder, kFWDefaultMaxPosterWidth, std::nullopt,
                                                  &entry.imageFailureReason);
    return entry;
}

HDFUtilityList AppDelegate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(const fs::path& url,
                                                                              const HDFUtilityList& decoderUtilitiesToCheck) {
    return HDFFormatAggregate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(url, decoderUtilitiesToCheck);
}

// Case is ignored on both sides, but the list has to name extensions without their dot: "mov"
// matches "A.MOV" and ".mov" does not. A path without an extension matches only an empty list
// entry.
bool AppDelegate::filePathHasExtensionInList(const std::string& path, const std::vector<std::string>& list) {
    const std::string extension = lowerASCII(extensionOf(path));
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return lowerASCII(e) == extension; });
}

std::vector<std::string> AppDelegate::synchronusListOfKnownVideoFileExtensions() {
    std::vector<std::string> extensions;
    std::set<std::string> seen;
    const auto add = [&](std::string extension) {
        if (extension.empty()) return;
        // The set only detects repeats, while the vector keeps the order of first appearance. The
        // insertion copies the string, so it can still be moved into the vector afterwards.
        if (seen.insert(extension).second) extensions.push_back(std::move(extension));
    };
    for (auto extension : outside::QuillonFFmpegToolbox::FFMBase::knownVideoMediaExtensions()) add(std::move(extension));
    for (const char* extension : {"mov", "r3d", "crm", "braw"}) add(extension);
    for (const auto& utility : HDFFormatAggregate::sharedInstance()->imageSequenceDecoders()) {
        // Only raw image sequence decoders list extensions of this kind, so the rest are passed
        // over.
        const auto* sequence = dynamic_cast<const mediorb::HDFRawImageSequenceUtility*>(utility.get());
        if (!sequence) continue;
        for (auto extension : sequence->validImageFilesExtensions()) {
            // Dots are removed and case is folded before the repeat check, so ".DNG" and "dng"
            // count as one extension.
            extension.erase(std::remove(extension.begin(), extension.end(), '.'), extension.end());
            add(lowerASCII(std::move(extension)));
        }
    }
    return extensions;
}

std::map<std::string, bool> AppDelegate::synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
    const std::vector<std::string>& items, const std::vector<std::string>& extensionsToIgnore) {
    receivedInstruction_.store(true);
    std::map<std::string, bool> presence;
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    for (const auto& item : items) {
        std::string path = item;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Other items are taken as plain paths.
        if (item.rfind("file:", 0) == 0) {
            const auto decoded = fnd::pathFromFileURLString(item);
            if (!decoded) {
                // A file URL that cannot be decoded is answered with false instead of being left
                // out, so each item given has an answer.
                presence[item] = false;
                continue;
            }
            path = decoded->string();
        }
        // Stored under the item as it was given, not under the decoded path, so that callers can
        // look up exactly what they sent.
        presence[item] = !aggregate->decodableFileRegistryForFileSystemPaths({path}, 1, extensionsToIgnore).empty();
    }
    return presence;
}

// Maps each folder to the files directly inside it. Folders get a key even when they hold no files
// or only ignored ones, and a file passed on its own is listed under its parent folder.
FolderRegistry AppDelegate::folderRegistryForFileSystemPaths(const std::vector<std::string>& paths,
                                                             const std::vector<std::string>& extensionsToIgnore) {
    FolderRegistry registry;
    const auto registerItem = [&](const fs::path& item) {
        std::error_code ec;
        const auto status = fs::status(item, ec);
        if (ec) return;  // gone since it was listed
        if (fs::is_directory(status)) {
            // Assigning an empty list also clears what an earlier path left there. For "/a"
            // followed by "/a/b", the second walk lists b afresh instead of adding its files
            // twice.
            registry[item.string()] = {};
        } else if (!filePathHasExtensionInList(item.string(), extensionsToIgnore)) {
            registry[item.parent_path().string()].push_back(item.string());
        }
    };
    for (const auto& path : paths) {
        std::error_code ec;
        if (path.empty() || !fs::exists(path, ec)) continue;
        registerItem(path);
        if (!fs::is_directory(path, ec)) continue;
        // The full listing, never entering a folder twice (links may lead back up).
        std::set<std::pair<dev_t, ino_t>> entered;
        // An explicit stack replaces recursion, so deep trees do not use up the call stack.
        // Folders are taken from the back, so the last one pushed is listed first.
        std::vector<fs::path> pending{path};
        while (!pending.empty()) {
            const fs::path folder = pending.back();
            pending.pop_back();
            struct stat info {};
            // stat follows links, so a link and its target share device and inode and count as one
            // folder. A folder that cannot be examined is skipped here but keeps the empty entry
            // it got when it was registered.
            if (::stat(folder.c_str(), &info) != 0 || !entered.insert({info.st_dev, info.st_ino}).second) continue;
            std::vector<fs::path> children;
            // An error ends the loop, and the children read up to then are still used.
            for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
                 it.increment(ec))
                children.push_back(it->path());
            // Directory iteration has no defined order; sorting gives each folder's files a stable
            // one.
            std::sort(children.begin(), children.end());
            for (const auto& child : children) {
                registerItem(child);
                if (fs::is_directory(child, ec)) pending.push_back(child);
            }
        }
    }
    return registry;
}

namespace {

// The set is shared by reference through the whole recursion, so a folder reachable by two ways is
// filled in only where it is met first. Any later entry for it, and one for a folder that cannot
// be examined, has just its path.
DirectoryRegistryEntry registryEntryOfFolder(const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& entered) {
    DirectoryRegistryEntry entry = AppDelegate::emptryDirectoryRegistryEntry();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !entered.insert({info.st_dev, info.st_ino}).second) {
        entry.path = folder.string();
        return entry;
    }
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Names starting with a dot are left out together with everything below them, which the
        // folder registry above does not do.
        if (it->path().filename().string().front() == '.') continue;
        children.push_back(it->path());
    }
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        const auto status = fs::status(child, ec);
        if (ec) continue;  // vanished, or a dangling link
        // The status follows links, so a link to a folder is descended into. Whatever is not a
        // folder counts as a file.
        if (fs::is_directory(status))
            entry.directories.push_back(registryEntryOfFolder(child, entered));
        else
            entry.files.push_back(child.string());
    }
    entry.path = folder.string();
    return entry;
}

}  // namespace

DirectoryRegistryEntry AppDelegate::completeRegistryEntryForDirectoryAtPath(const std::string& path) {
    // A fresh set for each call, so an earlier listing never hides folders from this one. A path
    // that does not exist gives an entry with only its path.
    std::set<std::pair<dev_t, ino_t>> entered;
    return registryEntryOfFolder(path, entered);
}

}  // namespace framewell
