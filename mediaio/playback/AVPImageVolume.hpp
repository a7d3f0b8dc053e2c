#pragma once
// An image sequence described as a clip: its folder, the frame files in playback order
// (frame i is element i), optional audio files and XML side file, its frame-rate code
// (0 until the creator sets it) and the size of its first frame.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVPImageVolume {
public:
    using URL = std::filesystem::path;
    using URLs = std::vector<std::filesystem::path>;

    AVPImageVolume() = default;
    virtual ~AVPImageVolume() = default;

    // A volume of class V with the five fields set. When there are frames, the first one
    // is read once to learn nativeSize (zero when it is not a readable image).
    template <class V = AVPImageVolume>
    static std::shared_ptr<V> imageVolumeAtURL(URL volumeURL, URLs videoFrameURLs, std::optional<URLs> audioFileURLs,
                                               std::optional<URL> xmlFile, std::optional<std::string> volumeId) {
        auto volume = std::make_shared<V>();
        static_cast<AVPImageVolume&>(*volume).setUp(std::move(volumeURL), std::move(videoFrameURLs),
                                                    std::move(audioFileURLs), std::move(xmlFile), std::move(volumeId));
        return volume;
    }

    URL volumeURL() const;
    void setVolumeURL(URL url);
    std::optional<std::string> volumeId() const;
    void setVolumeId(std::optional<std::string> id);
    URLs rawFrameURLs() const;
    void setRawFrameURLs(URLs urls);
    std::size_t numberOfFrames() const;
    std::optional<URLs> audioFileURLs() const;
    void setAudioFileURLs(std::optional<URLs> urls);
    std::optional<URL> xmlFileURL() const;
    void setXmlFileURL(std::optional<URL> url);
    outside::QuillonAVMediaFoundation::AVMVideoFrameRate videoFrameRate() const;
    void setVideoFrameRate(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code);
    outside::QuillonAVMediaFoundation::AVMSize nativeSize() const { return nativeSize_.get(); }
    void setNativeSize(outside::QuillonAVMediaFoundation::AVMSize size) { nativeSize_.set(size); }

    // The size of the image in the file; zero when it cannot be read as one.
    static outside::QuillonAVMediaFoundation::AVMSize sizeOfImageAtURL(const URL& url);

private:
    void setUp(URL volumeURL, URLs videoFrameURLs, std::optional<URLs> audioFileURLs, std::optional<URL> xmlFile,
               std::optional<std::string> volumeId);

    mutable std::mutex mutex_;
    URL volumeURL_;
    std::optional<std::string> volumeId_;
    URLs rawFrameURLs_;
    std::optional<URLs> audioFileURLs_;
    std::optional<URL> xmlFileURL_;
    outside::QuillonAVMediaFoundation::AVMVideoFrameRate videoFrameRate_ = 0;
    outside::QuillonAVMediaFoundation::AVMLocked<outside::QuillonAVMediaFoundation::AVMSize> nativeSize_{
        outside::QuillonAVMediaFoundation::AVMSize{0, 0}};
};

}  // namespace mediorb
