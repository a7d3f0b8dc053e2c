#pragma once
// A clip stored as one file per frame in a folder, with an optional sound file and an
// optional metadata file beside the frames. Reader families subclass it with their own
// extension lists and state; the base lists the folder and orders the frames.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"

namespace outside::QuillonAVMediaFoundation {

// A folder with more frame files than this is refused rather than listed whole.
inline constexpr std::size_t kAVMFrameVolumeMaximumFrames = 2'000'000;

class AVMFrameVolume {
public:
    AVMFrameVolume() = default;
    virtual ~AVMFrameVolume() = default;
    AVMFrameVolume(const AVMFrameVolume&) = delete;
    AVMFrameVolume& operator=(const AVMFrameVolume&) = delete;

    // A volume of class V over a folder: its frame files (by V's extension lists,
    // natural name order), the first sound file and the first metadata file. nullptr
    // when the folder has no frame file, cannot be listed, or holds more than limit frames
    // (limit 0: kAVMFrameVolumeMaximumFrames). Only the folder itself is listed.
    template <class V = AVMFrameVolume>
    static std::shared_ptr<V> volumeForURL(const std::filesystem::path& folder, std::size_t limit = 0) {
        auto volume = std::make_shared<V>();
        if (!static_cast<AVMFrameVolume&>(*volume).loadFolder(folder, limit)) return nullptr;
        return volume;
    }
    // A volume of class V from URLs the caller has already found. nullptr without frames.
    template <class V = AVMFrameVolume>
    static std::shared_ptr<V> volumeForURL(const std::filesystem::path& folder,
                                           std::vector<std::filesystem::path> frameURLs,
                                           std::optional<std::filesystem::path> audioFileURL,
                                           std::optional<std::filesystem::path> metadataURL) {
        if (frameURLs.empty()) return nullptr;
        auto volume = std::make_shared<V>();
        static_cast<AVMFrameVolume&>(*volume).setContents(folder, std::move(frameURLs), std::move(audioFileURL), std::move(metadataURL));
        return volume;
    }

    // Lower-case extensions without the dot. Subclasses give their own.
    virtual std::vector<std::string> frameFileExtensions() const;
    virtual std::vector<std::string> audioFileExtensions() const;
    virtual std::vector<std::string> metadataFileExtensions() const;

    const std::filesystem::path& volumeURL() const { return volumeURL_; }
    const std::vector<std::filesystem::path>& orderedFrameURLs() const { return orderedFrameURLs_; }
    std::size_t frameCount() const { return orderedFrameURLs_.size(); }
    const std::optional<std::filesystem::path>& audioFileURL() const { return audioFileURL_; }
    const std::optional<std::filesystem::path>& metadataURL() const { return metadataURL_; }

    // Frame-rate codes (AVMFrameRate); 0 until someone knows the rate.
    AVMVideoFrameRate presentationFrameRate() const { return presentationFrameRate_; }
    void setPresentationFrameRate(AVMVideoFrameRate rate) { presentationFrameRate_ = rate; }
    AVMVideoFrameRate videoFrameRate() const { return videoFrameRate_; }
    void setVideoFrameRate(AVMVideoFrameRate rate) { videoFrameRate_ = rate; }

    // Names compared with runs of digits taken as numbers ("f9" before "f10"), then
    // byte order; the order of orderedFrameURLs.
    static bool frameNameOrder(const std::string& lhs, const std::string& rhs);

protected:
    // Lists the folder with this object's extension lists; false when nothing fits.
    bool loadFolder(const std::filesystem::path& folder, std::size_t limit);
    void setContents(const std::filesystem::path& folder, std::vector<std::filesystem::path> frameURLs,
                     std::optional<std::filesystem::path> audioFileURL,
                     std::optional<std::filesystem::path> metadataURL);

private:
    std::filesystem::path volumeURL_;
    std::vector<std::filesystem::path> orderedFrameURLs_;
    std::optional<std::filesystem::path> audioFileURL_;
    std::optional<std::filesystem::path> metadataURL_;
    AVMVideoFrameRate presentationFrameRate_ = 0;
    AVMVideoFrameRate videoFrameRate_ = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
