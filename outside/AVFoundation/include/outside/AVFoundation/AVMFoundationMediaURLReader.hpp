#pragma once
// The media base layer's reader of the platform media layer: a file that this layer opens
// as an asset (the QuickTime/MP4 family, WAV, AIFF, MP3, MPEG program streams) read
// through asset readers. Only playable tracks are offered. Video arrives as decoded
// pictures (AVMFoundationMediaBuffer with a pixel buffer) in the pixel format of the
// output essence under kAVMOutputEssenceKey when it names one this layer can make, else
// "2vuy"; audio arrives as interleaved 16-bit linear PCM.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/AVFoundation/AVAsset.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

namespace outside::AVFoundation {

class AVMFoundationMediaURLReader;

// The output of one track: its own asset reader, started on the first read.
class AVMFoundationAssetReaderOutput : public QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput {
public:
    const AVAssetTrackRef& track() const { return track_; }
    // The pixel format pictures are delivered in (video only).
    FourCharCode pixelFormat() const { return pixelFormat_; }
    // The next buffer within the reader's range of interest, shifted by its start; null at
    // the end, when the reader is gone or cancelled, or when the track cannot be read.
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer> nextMediaBuffer() override;

private:
    friend class AVMFoundationMediaURLReader;
    std::weak_ptr<AVMFoundationMediaURLReader> reader_;
    AVAssetTrackRef track_;
    FourCharCode pixelFormat_ = 0;
    // Bits of the interleaved integer samples a sound output delivers (16 or 32).
    int soundDepth_ = 16;
    std::mutex mutex_;
    AVAssetReaderRef assetReader_;
    AVAssetReaderTrackOutputRef trackOutput_;
    bool started_ = false;
    // A picture the job's frame-rate converter shows more than once, and how many more times.
    CMSampleBufferRef repeated_;
    std::uint64_t repeatsLeft_ = 0;
};

class AVMFoundationMediaURLReader : public QuillonAVMediaFoundation::AVMMediaURLReader {
public:
    // Null when the file is no asset of this layer or has no playable audio or video track.
    static std::shared_ptr<AVMFoundationMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
        const std::filesystem::path& url, const QuillonAVMediaFoundation::AVMOptions& options = {});

    const AVAssetRef& asset() const { return asset_; }

    QuillonAVMediaFoundation::AVMMediaTimeRange timeRangeOfFirstTrackWithMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    QuillonAVMediaFoundation::AVMTime durationOfLongestTrackOfMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(QuillonAVMediaFoundation::AVMMediaType mediaType) override;
    // Video comes in the output essence's pixel format when it is one of those below.
    bool acceptsSuggestionsForOutputFormats() const override { return true; }
    // The pixel formats video can be delivered in, most preferred first.
    void enumerateReaderSupportedPixelFormatsWithBlock(const QuillonAVMediaFoundation::AVMPixelFormatBlock& block) override;
    // The platform essences of the playable tracks of the type, in track order.
    QuillonAVMediaFoundation::AVMEssenceList mediaEssencesOfType(QuillonAVMediaFoundation::AVMMediaType mediaType,
                                                                  const QuillonAVMediaFoundation::AVMOptions& options) override;
    // One output per playable track of the type that has none yet.
    std::vector<QuillonAVMediaFoundation::AVMReaderOutputPointer> unattachedReaderOutputForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    bool isBuilt() const override { return asset_ != nullptr; }

protected:
    bool openMediaVolume() override;

private:
    std::vector<AVAssetTrackRef> playableTracks(QuillonAVMediaFoundation::AVMMediaType mediaType) const;

    AVAssetRef asset_;
    // The file's video and audio essences by media type, probed once: a job asks for them
    // many times, and each probe reads and decodes the file's first samples. Callers get
    // copies to change.
    std::mutex describedMutex_;
    std::map<QuillonAVMediaFoundation::AVMMediaType, QuillonAVMediaFoundation::AVMEssenceList> described_;
    std::mutex outputsMutex_;
    std::vector<AVAssetTrackRef> tracksWithOutputs_;
};

}  // namespace outside::AVFoundation
