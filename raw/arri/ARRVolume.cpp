/*
 * Scans a folder for single-frame files plus one sound and one metadata file, and builds the
 * volume objects from what it finds. Extensions are raised to upper case once, in extensionOf, and
 * the comparisons rely on that. Both scans take side files from the folder itself first and turn
 * to the neighbouring folders only for what is still missing. ARRVolume goes through a sorted
 * registry with exact extension matches; ARRRawVolume matches by substring and keeps listing
 * order. File system errors end a listing early instead of throwing.
 */
#include "arri/ARRVolume.hpp"

#include <algorithm>
#include <cctype>

#include "arri/ARRDecodeQueue.hpp"

namespace rawbench {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for negative char values, which
    // non-ASCII file names can produce.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string extensionOf(const fs::path& path) {
    // "clip.ari" gives "ARI"; a name without an extension gives an empty string.
    std::string e = path.extension().string();
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    return upper(e);
}

bool matches(const std::string& extension, const std::vector<std::string>& kinds) {
    // An exact, case-sensitive comparison: the kinds must be given in upper case, as extensionOf
    // returns them.
    return std::find(kinds.begin(), kinds.end(), extension) != kinds.end();
}

// A substring test, wider than matches: an extension "ARIX" contains "ari". Only the part is
// raised here, so the extension must already be upper case.
bool contains(const std::string& extension, const char* part) { return extension.find(upper(part)) != std::string::npos; }

// The folder's own entries, hidden ones left out, in listing order.
std::vector<fs::path> visibleEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    // The error_code overloads keep an unreadable folder from throwing; whatever was listed before
    // the error is still returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        entries.push_back(it->path());
        // Bounds the work on huge folders. Subfolders and unrelated files count towards the cap
        // too, since nothing but hidden names is filtered here.
        if (entries.size() > avm::kAVMFrameVolumeMaximumFrames * 2) break;
    }
    return entries;
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Side files from the folders next to `folder`, for whichever is still unknown.
template <class IsAudio>
void searchNeighbours(const fs::path& folder, std::optional<fs::path>& audio, std::optional<fs::path>& xml,
                      IsAudio isAudio) {
    // The sound file and the description may come from two different neighbours, each being the
    // first match in listing order. A value already set is never replaced.
    const fs::path parent = folder.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (audio && xml) return;
        const fs::path neighbour = it->path();
        // Skips the folder itself, which has been scanned already. The error code that equivalent
        // may set is overwritten by the increment before the loop tests it.
        if (!isFolder(neighbour) || fs::equivalent(neighbour, folder, ec)) continue;
        for (const fs::path& entry : visibleEntries(neighbour)) {
            const std::string e = extensionOf(entry);
            if (!audio && isAudio(e)) audio = entry;
            if (!xml && contains(e, "xml")) xml = entry;
            if (audio && xml) break;
        }
    }
}

}  // namespace

std::optional<ARRFrameRegistry> frameRegistryForVolumeAtURL(const fs::path& folder, std::uint64_t limit,
                                                            const ARRFileKinds& kinds) {
    if (!isFolder(folder)) return std::nullopt;
    // Clamping lets callers pass a huge limit to mean no limit of their own. A limit of 0 lists no
    // frame and so ends in nullopt.
    limit = std::min<std::uint64_t>(limit, avm::kAVMFrameVolumeMaximumFrames);
    ARRFrameRegistry registry;
    for (const fs::path& entry : visibleEntries(folder)) {
        const std::string e = extensionOf(entry);
        if (matches(e, kinds.frames) && registry.rawFiles.size() < limit) {
            registry.rawFiles.push_back(entry);
        } else if (!registry.audioFile && matches(e, kinds.audio)) {
            registry.audioFile = entry;
        } else if (!registry.xmlFile && matches(e, kinds.metadata)) {
            registry.xmlFile = entry;
        }
        // Stops early only when both side files are known as well; otherwise the rest of the
        // listing is still needed to look for them.
        if (registry.audioFile && registry.xmlFile && registry.rawFiles.size() >= limit) break;
    }
    if (!registry.audioFile || !registry.xmlFile)
        searchNeighbours(folder, registry.audioFile, registry.xmlFile,
                         [&kinds](const std::string& e) { return matches(e, kinds.audio); });
    if (registry.rawFiles.empty()) return std::nullopt;
    // Plain string order: "f10" sorts before "f9", so frame numbers need leading zeros to come out
    // in sequence.
    std::sort(registry.rawFiles.begin(), registry.rawFiles.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    registry.volumeDirectory = folder;
    // A path with a trailing separator has an empty filename: for "/a/b/" the name "b" comes from
    // the parent path.
    registry.id = folder.filename().empty() ? folder.parent_path().filename().string() : folder.filename().string();
    return registry;
}

std::vector<std::string> ARRFrameFolderVolume::frameFileExtensions() const {
    std::vector<std::string> out;
    // The kinds are kept in upper case for matching, but these overrides hand them out in lower
    // case.
    for (const auto& e : fileKinds().frames) out.push_back(lower(e));
    return out;
}

std::vector<std::string> ARRFrameFolderVolume::audioFileExtensions() const {
    std::vector<std::string> out;
    for (const auto& e : fileKinds().audio) out.push_back(lower(e));
    return out;
}

std::vector<std::string> ARRFrameFolderVolume::metadataFileExtensions() const {
    std::vector<std::string> out;
    for (const auto& e : fileKinds().metadata) out.push_back(lower(e));
    return out;
}

std::optional<std::string> ARRFrameFolderVolume::volumeId() const {
    std::lock_guard lock(mutex_);
    return volumeId_;
}

void ARRFrameFolderVolume::setVolumeId(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    volumeId_ = std::move(id);
}

avm::AVMSize ARRFrameFolderVolume::cachedFrameSize() const {
    std::lock_guard lock(mutex_);
    return cachedFrameSize_;
}

void ARRFrameFolderVolume::setCachedFrameSize(avm::AVMSize size) {
    std::lock_guard lock(mutex_);
    cachedFrameSize_ = size;
}

ARRFileKinds ARRVolume::fileKinds() const {
    return ARRFileKinds{validImageFilesExtensions(), audioFileKinds(), metadataFileKinds()};
}

std::optional<ARRFrameRegistry> ARRVolume::arriFileRegistryForVolumeAtURL(const fs::path& folder,
                                                                         std::uint64_t totalRawFilesRequested) {
    return frameRegistryForVolumeAtURL(folder, totalRawFilesRequested,
                                       ARRFileKinds{validImageFilesExtensions(), audioFileKinds(), metadataFileKinds()});
}

std::shared_ptr<ARRVolume> ARRVolume::volumeForURL(const fs::path& folder) { return volumeForURL(folder, kARRUnset); }

std::shared_ptr<ARRVolume> ARRVolume::volumeForURL(const fs::path& folder, std::uint64_t limitFrameURLToCount) {
    return volumeFromRegistry<ARRVolume>(arriFileRegistryForVolumeAtURL(folder, limitFrameURLToCount));
}

avm::AVMSize ARRVolume::nativeDimensions() {
    // The mutex is not held across the decode: cachedFrameSize and setCachedFrameSize lock it
    // themselves, and it is not recursive. Two first calls at once may therefore both decode.
    if (avm::AVMFrameDimensionsAreValid(cachedFrameSize())) return cachedFrameSize();
    if (orderedFrameURLs().empty()) return cachedFrameSize();
    // An empty dictionary, not "no settings": without settings the queue has no
    // converter and could never answer a size.
    auto queue = ARRDecodeQueue::decodeQueue();
    if (queue->configureSettingsBasedOnRawFile(orderedFrameURLs().front(), avm::AVMOptions{})) {
        if (auto image = queue->imageForRawFileAtURL(orderedFrameURLs().front()))
            setCachedFrameSize(image->dimensions());
    }
    return cachedFrameSize();
}

std::shared_ptr<ARRRawVolume> ARRRawVolume::rawVolumeFromDirectoryURL(const fs::path& folder) {
    if (!isFolder(folder)) return nullptr;
    auto volume = std::make_shared<ARRRawVolume>();
    for (const fs::path& entry : visibleEntries(folder)) {
        const std::string e = extensionOf(entry);
        // Tested first, so an extension containing "ari" is never taken for a side file, even once
        // the frame list is full.
        if (contains(e, "ari")) {
            if (volume->frames_.size() < avm::kAVMFrameVolumeMaximumFrames) volume->frames_.push_back(entry);
        } else if (!volume->audioFile_ && contains(e, "wav")) {
            volume->audioFile_ = entry;
        } else if (!volume->xmlFile_ && contains(e, "xml")) {
            volume->xmlFile_ = entry;
        }
    }
    if (!volume->audioFile_ || !volume->xmlFile_)
        searchNeighbours(folder, volume->audioFile_, volume->xmlFile_,
                         [](const std::string& e) { return contains(e, "wav"); });
    if (volume->frames_.empty()) return nullptr;
    // Set only after the empty check; a folder without frames gives nullptr rather than an empty
    // volume.
    volume->rawDirectory_ = folder;
    return volume;
}

}  // namespace rawbench
