#pragma once
// Reading a DPX frame sequence (a folder of .dpx files, in name order) or one .dpx file
// through FFmpeg's DPX decoder: one video output whose buffers are the frames in order,
// frame n at time n / rate.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

namespace outside::QuillonFFmpegToolbox {

class FFMDPXMediaURLReader;

class FFMDPXMediaReaderOutput : public QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput {
public:
    // The next frame decoded (an FFMMediaBuffer); null after the last, or at the first frame
    // that does not decode (the reader then fails with an error).
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaBuffer> nextMediaBuffer() override;

protected:
    bool configureOutput() override { return mediaType() == QuillonAVMediaFoundation::kAVMMediaTypeVideo; }

private:
    friend class FFMDPXMediaURLReader;
    std::weak_ptr<FFMDPXMediaURLReader> reader_;
    std::size_t nextIndex_ = 0;
};

class FFMDPXMediaURLReader : public QuillonAVMediaFoundation::AVMMediaURLReader {
public:
    // At most this many frames in a folder are taken.
    static constexpr std::size_t kMaximumFrames = 1000000;

    // Null when the item is neither a .dpx file nor a folder holding .dpx files (any case
    // of the extension), or its first frame does not decode. The rate is
    // kAVMNumericPlaybackFrameRateKey (frames a second), else the first frame's own, else 24.
    static std::shared_ptr<FFMDPXMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
        const std::filesystem::path& url, const QuillonAVMediaFoundation::AVMOptions& options = {});

    const std::vector<std::filesystem::path>& orderedFrameURLs() const { return frames_; }
    std::shared_ptr<FFMVideoMediaEssence> videoEssence() const { return essence_; }

    bool addOutput(const QuillonAVMediaFoundation::AVMReaderOutputPointer& output) override;
    QuillonAVMediaFoundation::AVMReaderOutputFactory readerOutputClassForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType) const override;
    QuillonAVMediaFoundation::AVMEssenceList mediaEssencesOfType(QuillonAVMediaFoundation::AVMMediaType mediaType,
                                                                  const QuillonAVMediaFoundation::AVMOptions& options) override;
    std::vector<QuillonAVMediaFoundation::AVMReaderOutputPointer> unattachedReaderOutputForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    QuillonAVMediaFoundation::AVMMediaTimeRange timeRangeOfFirstTrackWithMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const QuillonAVMediaFoundation::AVMOptions& options) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(QuillonAVMediaFoundation::AVMMediaType mediaType) override;
    bool isBuilt() const override { return !frames_.empty(); }

protected:
    bool openMediaVolume() override;

private:
    friend class FFMDPXMediaReaderOutput;
    // The frame decoded, timed at its index; null when it does not decode.
    FFMMediaBufferRef decodeFrame(std::size_t index) const;
    std::vector<std::filesystem::path> frames_;
    std::shared_ptr<FFMVideoMediaEssence> essence_;
    AVRational rate_{24, 1};
};

}  // namespace outside::QuillonFFmpegToolbox
