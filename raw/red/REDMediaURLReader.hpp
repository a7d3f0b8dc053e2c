#pragma once
// Reading one RED clip: a separated audio/video reader. Video frames are decoded on
// demand through a RED decode queue; the clip's audio is extracted once, when the
// reader is made, into a .au file in the caller's temporary folder, which an audio
// reader of the base layer then reads beside the video. REDRocketMediaURLReader
// decodes on a RED Rocket card and falls back to the CPU when no card serves.
//
// Output timing: buffer n is stamped n × nominalSeconds on timescale `frames` of the
// clip's rate; the track lasts T × nominalSeconds; a range of interest maps to frame
// indexes with the same frame length, and its end is exclusive (a range of 5 frames
// delivers 5 frames).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/IndexedFrameReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "red/REDDecodeQueue.hpp"
#include "red/REDVideoMediaEssence.hpp"

namespace rawbench {

class REDMediaURLReader;

class REDMediaReaderOutput : public IndexedFrameReaderOutput {
public:
    // A failed decode ends the reading, yet a later read tries again.
    REDMediaReaderOutput() : IndexedFrameReaderOutput(IndexedFramePolicy{false, false, false}) {}

    // An output of class O with its decode queue.
    template <class O = REDMediaReaderOutput>
    static std::shared_ptr<O> mediaReaderOutputWithMediaType(avm::AVMMediaType mediaType, const avm::AVMOptions& options,
                                                             std::shared_ptr<REDDecodeQueue> decodeQueue) {
        auto output = avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<O>(mediaType, options);
        if (output) output->setDecodeQueue(std::move(decodeQueue));
        return output;
    }

    // A scale below 1 maps to 2 (≥ 0.5), 4 (≥ 0.25) or 8; 1 and more to its whole part.
    void updateREDReaderScaleFactor(std::optional<double> scale);
    void updateREDOutputFormat(avm::FourCharCode format);

    std::shared_ptr<REDMediaURLReader> reader() const;
    void setReader(const std::shared_ptr<REDMediaURLReader>& reader);
    std::shared_ptr<REDDecodeQueue> decodeQueue() const;
    void setDecodeQueue(std::shared_ptr<REDDecodeQueue> queue);
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const;
    void setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter);

protected:
    avm::AVMMediaTimeRange sourceRangeOfInterest() const override;
    // The queue's frame, through the pixel converter when one is set.
    bool decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) override;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<REDMediaURLReader> reader_;
    std::shared_ptr<REDDecodeQueue> decodeQueue_;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
};

class REDMediaURLReader : public avm::AVMSeperatedAudioVideoMediaURLReader {
public:
    // A reader of the clip, nullptr when it is not a loadable RED clip. Audio is
    // extracted unless kAVMOmitAudioKey is set, when the clip has audio and
    // kAVMTempDirectory names a folder; a failed extraction leaves the reader video-only.
    static std::shared_ptr<REDMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                  const avm::AVMOptions& options = {});

    std::shared_ptr<REDMediaReaderOutput> videoOutput() const;
    // The extracted audio file, when there is one.
    std::optional<std::filesystem::path> extractedAudioFileURL() const { return audioFileURL_; }

    avm::AVMReaderOutputFactory readerOutputClassForMediaType(avm::AVMMediaType mediaType) const override;
    bool canAutoScaleVideo() const override { return true; }
    void enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    bool isBuilt() const override { return false; }
    void destroyMediaReaderMechanisms() override {}
    // False without an attached output.
    bool beginReading() override;

    // A video output over the queue (nullptr without one); kAVMInputEssenceKey's format
    // becomes the queue's.
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoReaderOutputWithOptions(
        const avm::AVMOptions& options, const std::shared_ptr<REDDecodeQueue>& decodeQueue);
    // The reader's one shared video output (made at the first call).
    std::vector<avm::AVMReaderOutputPointer> readerOutputsForAVMediaType(avm::AVMMediaType mediaType,
                                                                        const avm::AVMOptions& options);

    // The scale factor a listing gives for the options on a clip of the native size.
    static std::uint64_t listedScaleFactor(const avm::AVMOptions& options, avm::AVMSize native);

protected:
    template <class R>
    static std::shared_ptr<R> makeReader(const std::filesystem::path& url, const avm::AVMOptions& options);

    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<REDMediaReaderOutput> videoOutput_;
    std::optional<std::filesystem::path> audioFileURL_;
};

class REDRocketMediaURLReader : public REDMediaURLReader {
public:
    // nullptr when the clip does not load or no usable card exists (callers then fall
    // back to REDMediaURLReader).
    static std::shared_ptr<REDRocketMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
        const std::filesystem::path& url, const avm::AVMOptions& options = {});

    std::uint64_t desiredVideoBitDepth() const { return desiredVideoBitDepth_; }
    const std::vector<avm::FourCharCode>& eightBitCVPixelFormatList() const { return eightBitFormats_; }
    std::uint64_t desiredDeviceNumber() const { return desiredDeviceNumber_; }

protected:
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;

private:
    std::uint64_t desiredVideoBitDepth_ = 16;
    std::vector<avm::FourCharCode> eightBitFormats_;
    std::uint64_t desiredDeviceNumber_ = kREDUnset;
};

}  // namespace rawbench
