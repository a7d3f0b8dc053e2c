/*
 * Finds the frames and sound of a CinemaDNG clip on disk and makes a volume of them. The listing
 * scans and sorts one folder, and volumeForURL builds a volume only if that listing holds frames.
 * The native size is read from the first frame when it is first asked for and then cached under
 * mutex_.
 */
#include "dng/ADBCinemaDNGVolume.hpp"

#include <algorithm>
#include <cctype>

#include "dng/ADBDecodeQueue.hpp"

namespace negvault {

namespace fs = std::filesystem;

namespace {

// Gives the extension without its dot, so "a.dng" becomes "DNG" and a name without one becomes
// empty. The unsigned char parameter is needed because toupper is undefined for negative values.
std::string upperExtension(const fs::path& path) {
    std::string e = path.extension().string();
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return e;
}

// The error_code form makes a failed query count as absent instead of throwing.
bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool byFrameName(const fs::path& a, const fs::path& b) {
    return avm::AVMFrameVolume::frameNameOrder(a.filename().string(), b.filename().string());
}

}  // namespace

ADBCinemaDNGVolume::ADBCinemaDNGVolume() { setPresentationFrameRate(kADBDefaultPresentationFrameRate); }

// The path may be the folder or one of its frames, which stands for the whole folder. Only a
// missing path gives nullopt; other failures give a registry without frames. A limit of 10 on 100
// frames lists 11, which tells the caller that there are more.
std::optional<ADBCinemaDNGFileRegistry> ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(
    const fs::path& url, std::uint64_t totalRawFilesRequested) {
    fs::path folder = url;
    if (!pathExists(folder)) return std::nullopt;
    if (!isFolder(folder) && upperExtension(folder) == rawImageFileExtension()) {
        folder = folder.parent_path();
        if (!pathExists(folder)) return std::nullopt;
    }
    ADBCinemaDNGFileRegistry registry;
    registry.folder = folder;
    std::vector<fs::path> frames;
    std::vector<fs::path> sounds;
    std::error_code ec;
    // An unreadable folder, or a plain file that is no frame, lists nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        // Hidden entries (".", AppleDouble "._" companions of frames) are no frames.
        if (name.empty() || name.front() == '.') continue;
        const std::string e = upperExtension(entry);
        if (e == rawImageFileExtension()) {
            frames.push_back(entry);
            // dngURLs is still unfilled here, so volumeForURL sees no frames and returns nullptr.
            if (frames.size() > avm::kAVMFrameVolumeMaximumFrames) return registry;  // refused, not listed whole
        } else if (e.find("WAV") != std::string::npos) {
            sounds.push_back(entry);
        }
    }
    std::sort(frames.begin(), frames.end(), byFrameName);
    std::sort(sounds.begin(), sounds.end(), byFrameName);
    if (!sounds.empty()) registry.audioURL = sounds.front();
    // The listing stops once it holds more than the limit.
    if (totalRawFilesRequested < frames.size()) frames.resize(totalRawFilesRequested + 1);
    // Only the first frame in name order is tested, which is why this follows the sort; if it
    // cannot be read, the whole clip is dropped.
    if (!frames.empty() && !ADBDecodeQueue::frameURLCanBeRead(frames.front())) frames.clear();
    registry.dngURLs = std::move(frames);
    return registry;
}

std::shared_ptr<ADBCinemaDNGVolume> ADBCinemaDNGVolume::volumeForURL(const fs::path& url) {
    return volumeForURL(url, kADBNoFrameLimit);
}

std::shared_ptr<ADBCinemaDNGVolume> ADBCinemaDNGVolume::volumeForURL(const fs::path& url,
                                                                     std::uint64_t limitFrameURLToCount) {
    auto registry = cinemaDNGFileRegistryForVolumeAtURL(url, limitFrameURLToCount);
    if (!registry || registry->dngURLs.empty()) return nullptr;
    return avm::AVMFrameVolume::volumeForURL<ADBCinemaDNGVolume>(registry->folder, std::move(registry->dngURLs),
                                                                 registry->audioURL, registry->xmlURL);
}

avm::AVMSize ADBCinemaDNGVolume::nativeDimensions() const {
    // A failed measurement leaves the cache as it was, so the next call tries again. The file is
    // read outside the lock, so two threads may both measure it.
    if (avm::AVMFrameDimensionsAreValid(cachedDimensions()) || orderedFrameURLs().empty()) return cachedDimensions();
    ADBDecodeQueue queue;
    if (auto size = queue.frameSizeForDNGFrameAtURL(orderedFrameURLs().front())) {
        std::lock_guard lock(mutex_);
        cachedDimensions_ = *size;
    }
    return cachedDimensions();
}

avm::AVMSize ADBCinemaDNGVolume::cachedDimensions() const {
    std::lock_guard lock(mutex_);
    return cachedDimensions_;
}

// A valid size set here spares nativeDimensions from reading the frame; an invalid one makes it
// measure again.
void ADBCinemaDNGVolume::setCachedDimensions(avm::AVMSize dimensions) {
    std::lock_guard lock(mutex_);
    cachedDimensions_ = dimensions;
}

}  // namespace negvault
