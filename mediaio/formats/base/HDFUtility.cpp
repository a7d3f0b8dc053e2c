/*
 * Supplies the neutral answers a format utility gives until a subclass overrides them, and the
 * shared machinery for metadata and sidecar search. A metadata request goes to the global queue,
 * where the virtual metadataDictionaryForFileAtURL starts from a dictionary of unknown markers and
 * lays the format name and the file-system entries over it. A sidecar search goes from the static
 * sidecarURLsForMediaFile through urlsMatchingPattern, which lists the root and its direct
 * folders, and then drops the media file itself. The display mask is the one field guarded by a
 * lock.
 */
#include "formats/base/HDFUtility.hpp"

#include <dirent.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <unicode/unistr.h>

#include "formats/base/HDFFilePaths.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"
#include "outside/foundation/Executor.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace cc = outside::Crossconst;

namespace {

// The form dates take in file-system metadata: "2024-05-01 12:30:00 +0000".
std::string dateDescription(fnd::Date date) {
    // The cast drops fractions of a second: 1714566600.7 becomes "2024-05-01 12:30:00 +0000". The
    // offset in the format can be a literal because gmtime_r breaks the time down in UTC.
    const auto seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr) return cc::kHDFMetadataValueUnknown;
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts) == 0) return cc::kHDFMetadataValueUnknown;
    return text;
}

// Case folded the way text comparisons ignoring case fold it (full Unicode folding).
icu::UnicodeString folded(const std::string& utf8) {
    // Full folding may change the length of a text: "Straße" and "STRASSE" both become "strasse".
    // Positions found in folded text therefore do not apply to the original.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    text.foldCase();
    return text;
}

}  // namespace

HDFUtility::HDFUtility() : name_("Format"), displayMask_("Format") {}

std::string HDFUtility::displayMask() const {
    // The result is a copy made while the lock is held; a reference would let the caller read the
    // string while another thread replaces it.
    std::lock_guard lock(displayMaskMutex_);
    return displayMask_;
}

void HDFUtility::setDisplayMask(std::string displayMask) {
    std::lock_guard lock(displayMaskMutex_);
    displayMask_ = std::move(displayMask);
}

// Only the mask is stored under the lock. The name and the three numbers are plain writes that
// their getters read unlocked, so this belongs in construction, before other threads can see the
// object.
void HDFUtility::setIdentity(std::string name, std::string displayMask, std::uint64_t engine,
                             std::uint64_t manufacturer, std::uint64_t mediaFileFormat) {
    name_ = std::move(name);
    setDisplayMask(std::move(displayMask));
    nativePlaybackEngine_ = engine;
    manufacturer_ = manufacturer;
    mediaFileFormat_ = mediaFileFormat;
}

// typeid looks at the dynamic type, so a subclass object never equals a base one, while two
// instances of one class are equal even with different display masks.
bool HDFUtility::isEqualToUtility(const HDFUtility& other) const { return typeid(*this) == typeid(other); }

std::uint64_t HDFUtility::nodeTypeOfFileAtURL(const fs::path&) const { return 0; }

void HDFUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path&, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(0);
}

void HDFUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path&, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(0);
}

// The status follows links, so a link to a file counts and a link to a folder does not. Whatever
// else exists passes too, a FIFO or device included; callers that need a regular file must check
// further.
bool HDFUtility::itemAtURLExistsAndIsAFile(const fs::path& url) const {
    if (url.empty()) return false;
    std::error_code ec;
    const auto status = fs::status(url, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// The answer is the invalid marker and not 0, since packed BCD 0 reads as the timecode
// 00:00:00:00.
std::uint64_t HDFUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path&) const {
    return outside::QuillonAVMediaFoundation::kInvalidBCDTimecode;
}

std::optional<fs::path> HDFUtility::metadataFileCorrespondingToVideoFile(const fs::path&) const { return std::nullopt; }

std::vector<fs::path> HDFUtility::orderedVolumeURLsForVideoFile(const fs::path&) const { return {}; }

std::vector<fs::path> HDFUtility::orderedSpanURLsForVideoFile(const fs::path&) const { return {}; }

std::shared_ptr<outside::QuillonAVMediaFoundation::AVMVideoMediaEssence> HDFUtility::videoMediaEssenceForMediaFileAtURL(
    const fs::path&) const {
    return nullptr;
}

std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAudioMediaEssence> HDFUtility::audioMediaEssenceForMediaFileAtURL(
    const fs::path&) const {
    return nullptr;
}

void HDFUtility::loadMetadataValuesAsynchronuslyForFileAtURL(const fs::path& url,
                                                             MetadataHandler completionHandler) const {
    loadMetadataValuesAsynchronuslyForFileAtURL(url, allMetadataKeys(), std::move(completionHandler));
}

void HDFUtility::loadMetadataValuesAsynchronuslyForFileAtURL(const fs::path& url, std::vector<std::string> keysToLoad,
                                                             MetadataHandler completionHandler) const {
    // Without a handler nobody could receive the result, so nothing is queued.
    if (!completionHandler) return;
    // Shared instances live as long as the process; an unshared utility is kept
    // alive by the task when a shared pointer owns it.
    std::shared_ptr<const HDFUtility> keepAlive = weak_from_this().lock();
    // If no shared pointer owns this object, keepAlive is null and the task has only this raw
    // pointer; the caller must then keep the object alive until the handler has run.
    const HDFUtility* self = this;
    fnd::globalQueue().async([keepAlive, self, url, keys = std::move(keysToLoad),
                              handler = std::move(completionHandler)]() {
        // The virtual call runs on the queue's thread, so overrides must cope with running beside
        // other calls on the same shared instance.
        handler(self->metadataDictionaryForFileAtURL(url, keys));
    });
}

MetadataDictionary HDFUtility::fileSystemMetadataForFileAtURL(const fs::path& url) const {
    MetadataDictionary metadata;
    if (url.empty()) return metadata;
    // On failure the dictionary stays empty instead of holding unknown markers, so laying it over
    // another dictionary changes nothing there.
    auto attributes = fnd::attributesOfItem(url);
    if (!attributes) return metadata;
    metadata[cc::kHDFMediaMetadataFilePath] = MetadataValue::text(url.string());
    metadata[cc::kHDFMediaMetadataFileURL] = MetadataValue::url(url);
    metadata[cc::kHDFMediaMetadataSize] = MetadataValue::unsignedInteger(attributes->size);
    metadata[cc::kHDFMediaMetadataCreationDate] =
        attributes->creationDate ? MetadataValue::text(dateDescription(*attributes->creationDate))
                                 : MetadataValue::unknown();
    metadata[cc::kHDFMediaMetadataModificationDate] =
        MetadataValue::text(dateDescription(attributes->modificationDate));
    return metadata;
}

MetadataDictionary HDFUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                              const std::vector<std::string>&) const {
    MetadataDictionary metadata = emptyMetadataDictionary();
    // The exact type is compared, so a subclass that overrides nothing still reports its own name;
    // only a plain HDFUtility gives the unknown marker.
    metadata[cc::kHDFMediaMetadataMediaFormat] =
        typeid(*this) == typeid(HDFUtility) ? MetadataValue::unknown() : MetadataValue::text(name());
    // These entries go in last and replace what is there. For an unreadable item there are none,
    // so size and dates keep their unknown markers, and the path and URL, which are not among the
    // starting keys, are absent.
    for (auto& [key, value] : fileSystemMetadataForFileAtURL(url)) metadata.insert_or_assign(key, std::move(value));
    return metadata;
}

std::uint64_t HDFUtility::videoFrameRateForFileAtURL(const fs::path&) const { return 0; }

// With sizes {unknown}, {5}, {7} in priority order, 7 is stored first, 5 replaces it and the
// unknown is skipped, leaving 5. Keys outside allMetadataKeys() are taken over when known; if
// every dictionary has them unknown they do not appear, whereas the standard keys remain as
// unknown.
MetadataDictionary HDFUtility::mergeMetadataDictionariesInListOrderedByPriority(
    const std::vector<MetadataDictionary>& dictionaries) const {
    MetadataDictionary merged = emptyMetadataDictionary();
    // From the lowest priority up, so the first dictionary that knows a key wins.
    for (auto it = dictionaries.rbegin(); it != dictionaries.rend(); ++it) {
        for (const auto& [key, value] : *it) {
            if (!value.isUnknown()) merged.insert_or_assign(key, value);
        }
    }
    return merged;
}

std::optional<std::vector<std::string>> HDFUtility::volumeRootsList() const { return std::nullopt; }

std::vector<fs::path> HDFUtility::sidecarURLsForMediaFile(const fs::path&) const { return {}; }

// The list is complete before the first call, so stopping early saves calls to the block but not
// the search. The flag is read after each call: a block that sets it on the first sidecar has
// still handled that one.
void HDFUtility::enumerateSidecarURLsForMediaFile(const fs::path& url, const SidecarBlock& block) const {
    if (!block) return;
    bool stop = false;
    for (const auto& sidecar : sidecarURLsForMediaFile(url)) {
        block(sidecar, stop);
        if (stop) break;
    }
}

void HDFUtility::addExistingSidecarPathsToMetadata(MetadataDictionary& metadata, const fs::path& url) const {
    const auto sidecars = sidecarURLsForMediaFile(url);
    // Leaving the key out, instead of storing an empty list, lets readers take its presence as
    // proof of at least one sidecar. An entry already in the dictionary is left as it was.
    if (sidecars.empty()) return;
    MetadataList paths;
    paths.reserve(sidecars.size());
    for (const auto& sidecar : sidecars) paths.push_back(MetadataValue::text(sidecar.string()));
    metadata[cc::kHDFMediaSidecarFiles] = MetadataValue::list(std::move(paths));
}

std::optional<MetadataDictionary> HDFUtility::sidecarFileMetadataForMediaFile(const fs::path&) const {
    return std::nullopt;
}

std::shared_ptr<HDFUtility> HDFUtility::sharedInstance() { return sharedInstanceOf<HDFUtility>(); }

// Each call makes a separate object, so a display mask set on it does not reach the shared
// instance.
std::shared_ptr<HDFUtility> HDFUtility::utility() { return std::make_shared<HDFUtility>(); }

const std::vector<std::string>& HDFUtility::allMetadataKeys() {
    // Built once, on the first call, and never changed afterwards, so the returned reference can
    // be kept and read from several threads.
    static const std::vector<std::string> keys{
        cc::kHDFMediaMetadataSize,          cc::kHDFMediaMetadataCreationDate,
        cc::kHDFMediaMetadataModificationDate, cc::kHDFMediaMetadataDimensions,
        cc::kHDFMediaMetadataFrameRate,     cc::kHDFMediaMetadataTextualStartTimecode,
        cc::kHDFMediaMetadataDuration,      cc::kHDFMediaMetadataDropFrame,
        cc::kHDFMediaMetadataAdditionalMetadata, cc::kHDFMediaMetadataManufacturer,
        cc::kHDFMediaMetadataVideoBitRate,
    };
    return keys;
}

MetadataDictionary HDFUtility::emptyMetadataDictionary() {
    MetadataDictionary metadata;
    for (const auto& key : allMetadataKeys()) metadata.emplace(key, MetadataValue::unknown());
    return metadata;
}

// "A001.mov" gives the pattern "A001", which also finds "A001_2.wav", as the pattern may stand
// anywhere in a path. A subclass that declares its own sidecarURLsForMediaFile hides these static
// overloads and has to call them as HDFUtility::sidecarURLsForMediaFile.
std::vector<fs::path> HDFUtility::sidecarURLsForMediaFile(const fs::path& mediaURL, const fs::path& rootDirectory) {
    return sidecarURLsForMediaFile(mediaURL, mediaURL.stem().string(), rootDirectory);
}

std::vector<fs::path> HDFUtility::sidecarURLsForMediaFile(const fs::path& mediaURL, const std::string& patternToMatch,
                                                          const fs::path& rootDirectory) {
    std::vector<fs::path> sidecars;
    for (auto& match : urlsMatchingPattern(patternToMatch, rootDirectory)) {
        // The media file normally matches its own name, so it has to be taken out here. Moving
        // from match is fine because the list is a temporary of this loop.
        if (!HDFFilePaths::isSameFile(match, mediaURL)) sidecars.push_back(std::move(match));
    }
    return sidecars;
}

namespace {

// How deep the sidecar search looks: the root's entries and those of its folders.
constexpr int kSidecarSearchDepth = 2;

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The pattern matcher of one search: plain byte comparison ignoring ASCII case where
// both sides are ASCII (the common case, and fast over a folder of many thousands of
// names), full Unicode case folding otherwise.
class PatternMatcher {
public:
    // Both forms are prepared once per search. The byte form is lowered here so that contained()
    // need only lower the text; the folded form is needed even for an ASCII pattern, because a
    // listed name may not be ASCII.
    explicit PatternMatcher(const std::string& pattern) : pattern_(pattern), asciiPattern_(isASCII(pattern)) {
        std::transform(pattern_.begin(), pattern_.end(), pattern_.begin(), lowerASCII);
        foldedPattern_ = folded(pattern);
    }
    bool spansNoSeparator() const { return pattern_.find('/') == std::string::npos; }
    // An empty pattern would be found at the start of any non-empty ASCII text;
    // urlsMatchingPattern turns it away before a matcher is made.
    bool contained(std::string_view text) const {
        if (asciiPattern_ && isASCII(text)) {
            const auto at = std::search(text.begin(), text.end(), pattern_.begin(), pattern_.end(),
                                        [](char a, char b) { return lowerASCII(a) == b; });
            return at != text.end();
        }
        return folded(std::string(text)).indexOf(foldedPattern_) >= 0;
    }

private:
    std::string pattern_;
    bool asciiPattern_;
    icu::UnicodeString foldedPattern_;
};

// Lets unique_ptr close the listing on every way out, including an exception thrown by the
// visitor.
struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// Lists the folder once, in the order the file system gives, calling the visitor with
// each name and whether it is a real folder (a link to a folder is neither entered nor
// a file, as a folder is never a sidecar).
enum class EntryKind { file, folder, linkedFolder };
template <typename Visitor>
void listOnce(const fs::path& folder, Visitor&& visit) {
    std::unique_ptr<DIR, FolderCloser> listing(opendir(folder.c_str()));
    // A folder that cannot be opened counts as empty, so one unreadable folder does not end the
    // whole search.
    if (!listing) return;
    while (const dirent* entry = readdir(listing.get())) {
        // The view points into the directory stream's own entry and holds only until the next
        // readdir on that stream; a visitor that keeps the name must copy it. Listing an inner
        // folder meanwhile is fine, as it has a stream of its own.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The listing's own type settles most entries without a stat. Links need one to learn what
        // they lead to, and some file systems report DT_UNKNOWN for everything.
        EntryKind kind = EntryKind::file;
        if (entry->d_type == DT_DIR) {
            kind = EntryKind::folder;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            std::error_code ec;
            const fs::path path = folder / std::string(name);
            // The entry itself is examined first, without following it, since a plain status would
            // make a link to a folder look like a real folder.
            const auto own = fs::symlink_status(path, ec);
            if (ec) continue;
            if (fs::is_directory(own)) {
                kind = EntryKind::folder;
            } else if (fs::is_symlink(own)) {
                const auto target = fs::status(path, ec);
                if (ec || !fs::exists(target)) continue;  // a dangling link names nothing
                if (fs::is_directory(target)) kind = EntryKind::linkedFolder;
            }
        }
        visit(name, kind);
    }
}

// Appends to matches in listing order, a folder's files at the point where the folder is met.
// relativeFolder is empty for the root and otherwise the folder's path below it, such as "CLIP";
// folder is the same place as a path that can be opened.
void collectMatches(const fs::path& rootDirectory, const fs::path& folder, const std::string& relativeFolder, int depth,
                    const PatternMatcher& matcher, std::set<std::pair<std::uint64_t, std::uint64_t>>& enteredFolders,
                    std::vector<fs::path>& matches) {
    // A pattern without a separator lies in the relative path exactly when it lies in
    // the folder part or in the name, so a crowded folder's names are matched as they
    // are listed, without building a path for each.
    const bool folderMatches = !relativeFolder.empty() && matcher.contained(relativeFolder);
    listOnce(folder, [&](std::string_view name, EntryKind kind) {
        // Built only on demand, for a match, an inner folder or a pattern with a separator. The
        // root case avoids a leading slash: "A001.mov" at the root, "CLIP/A001.mov" inside CLIP.
        const auto relative = [&] {
            return relativeFolder.empty() ? std::string(name) : relativeFolder + "/" + std::string(name);
        };
        if (kind == EntryKind::file) {
            // The pattern "clip" takes every file inside CLIP through folderMatches. The pattern
            // "clip/a0" can only be found across the join, so it needs the whole relative path.
            const bool matched = matcher.spansNoSeparator() ? folderMatches || matcher.contained(name)
                                                            : matcher.contained(relative());
            if (matched) matches.push_back(rootDirectory / relative());
        } else if (kind == EntryKind::folder && depth + 1 < kSidecarSearchDepth) {
            // A folder met twice (a bind mount of an ancestor) is not entered again.
            const fs::path inner = folder / std::string(name);
            auto attributes = fnd::attributesOfItem(inner, /*followLinks=*/false);
            // Inode numbers are unique only within one device, hence the pair. A folder whose
            // attributes cannot be read is skipped, as it could not be told from one already
            // entered.
            if (attributes && enteredFolders.emplace(attributes->device, attributes->inode).second) {
                // From the root, depth 0, this lists CLIP at depth 1; there 1 + 1 < 2 fails, so
                // CLIP/SUB is not entered.
                collectMatches(rootDirectory, inner, relative(), depth + 1, matcher, enteredFolders, matches);
            }
        }
    });
}

}  // namespace

std::vector<fs::path> HDFUtility::urlsMatchingPattern(const std::string& pattern, const fs::path& rootDirectory) {
    std::vector<fs::path> matches;
    // An empty pattern is contained in no name, as text searches have it.
    if (rootDirectory.empty() || pattern.empty()) return matches;
    const PatternMatcher matcher(pattern);
    std::set<std::pair<std::uint64_t, std::uint64_t>> enteredFolders;
    if (auto rootAttributes = fnd::attributesOfItem(rootDirectory)) {
        // The root is recorded first so that a mount of it inside itself is recognised. If its
        // attributes cannot be read, the search goes on without that entry and the depth limit
        // still ends it.
        enteredFolders.emplace(rootAttributes->device, rootAttributes->inode);
    }
    collectMatches(rootDirectory, rootDirectory, {}, 0, matcher, enteredFolders, matches);
    return matches;
}

// className() is virtual, so the subclass is recorded even though this method is not overridden.
// The mask is read through its locking getter, as another thread may be setting it.
nlohmann::json HDFUtility::archiveObject() const {
    nlohmann::json object = fnd::archiveObject(className());
    object["name"] = name();
    object["mask"] = displayMask();
    object["engine"] = nativePlaybackEngine();
    object["manu"] = manufacturer();
    object["mediaFormat"] = mediaFileFormat();
    return object;
}

}  // namespace mediorb
