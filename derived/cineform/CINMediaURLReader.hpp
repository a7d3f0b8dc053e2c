#pragma once
// Reading a CineForm file (QuickTime, AVI, MP4 or MXF with a CineForm video stream): the
// reader lists the video essence, makes one video output per video stream, and answers
// duration, frame rate, native size and thumbnails. An output demuxes its stream's
// packets with FFmpeg and decodes them with a CineForm decode queue, at the resolution
// the caller's output essence or scale asks for. Sound comes from an audio reader over
// the same file.
//
// The reader's file and read position are shared by its outputs and its thumbnails;
// every packet read goes under the reader's read lock. Thumbnails move the read
// position, so a thumbnail request between two reads moves the output's reading place.
//
// A packet that does not decode is logged, counted by its output and skipped; the rest of
// the file is read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cineform/CINBase.hpp"
#include "cineform/CINDecodeQueue.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace sidebench {

class CINMediaURLReader;

// How a decode queue is set for an output: the decoding flags, the decoded resolution and
// the exact size (when the flags ask for it).
struct CINDecodeSettings {
    std::uint32_t decodeFlags = 0;
    std::int32_t decodeResolution = 1;
    bool useExactDimensionsDecoding = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const CINDecodeSettings&, const CINDecodeSettings&) = default;
};

class CINMediaReaderOutput : public avm::AVMFoundationMediaReaderOutput {
public:
    std::shared_ptr<CINMediaURLReader> reader() const { return reader_.lock(); }
    void setReader(const std::shared_ptr<CINMediaURLReader>& reader) { reader_ = reader; }
    std::int64_t streamNumber() const { return streamNumber_.load(); }
    void setStreamNumber(std::int64_t stream) { streamNumber_.store(stream); }
    std::uint64_t lastReadFrameNumber() const { return lastReadFrameNumber_.load(); }
    std::uint64_t frameDuration() const { return frameDuration_.load(); }
    void updateCineformReaderScaleFactor(double) {}
    void updateCineformOutputFormat(std::uint32_t) {}

protected:
    std::weak_ptr<CINMediaURLReader> reader_;
    std::atomic<std::int64_t> streamNumber_{-1};
    std::atomic<std::uint64_t> lastReadFrameNumber_{0x7FFFFFFFFFFFFFFFULL};
    std::atomic<std::uint64_t> frameDuration_{0};
};

class CINVideoMediaReaderOutput : public CINMediaReaderOutput {
public:
    static std::shared_ptr<CINVideoMediaReaderOutput> mediaReaderOutputWithMediaType(avm::AVMMediaType mediaType,
                                                                                     const avm::AVMOptions& options,
                                                                                     const avm::AVMOptions& decoderDictionary);
    const std::shared_ptr<CINDecodeQueue>& decodeQueue() const { return decodeQueue_; }
    // The native size reduced by the queue's resolution: 1, 2, else 4.
    avm::AVMSize decodedDimensions() const;
    // Seeks the stream to n x the last packet's duration.
    void repositionReadHeadToFrameNumber(std::uint64_t frameNumber);
    std::shared_ptr<avm::AVMMediaBuffer> nextMediaBuffer() override;
    // Packets of this output's stream that did not decode.
    std::uint64_t framesFailedToDecode() const { return framesFailed_.load(); }

private:
    std::shared_ptr<CINDecodeQueue> decodeQueue_;
    std::mutex cacheMutex_;
    avm::AVMPixelBufferRef cachedPixelBuffer_;
    std::uint64_t remainingUsesOfCachedBuffer_ = 0;
    std::atomic<std::uint64_t> framesFailed_{0};
};

class CINMediaURLReader : public avm::AVMSeperatedAudioVideoMediaURLReader, public mediorb::services::CINMediaURLReader {
public:
    ~CINMediaURLReader() override;
    // Null when the file has no decoder dictionary, does not open or has no CineForm stream.
    static std::shared_ptr<CINMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                  const avm::AVMOptions& options = {});

    // The decode settings an output gets: by the width ratio of the native size to the
    // output essence's width, else by the caller's scale factor; nullopt leaves the queue
    // as it is.
    static std::optional<CINDecodeSettings> decodeSettingsForOutputEssence(avm::AVMSize nativeSize, avm::AVMSize essenceSize);
    static std::optional<CINDecodeSettings> decodeSettingsForScaleFactor(double scale);
    // Where a thumbnail at the location (a fraction of the duration) seeks: microseconds,
    // and the same in the stream's time base.
    struct SeekTarget {
        std::int64_t microseconds = 0;
        std::int64_t streamTime = 0;
    };
    static SeekTarget thumbnailSeekTarget(double location, double durationSeconds, AVRational streamTimeBase);

    bool isBuilt() const override { return built_.load(); }
    bool canAutoScaleVideo() const override { return true; }
    bool acceptsSuggestionsForOutputFormats() const { return true; }
    bool audioNeedsToBeExtracted() const override { return true; }
    avm::AVMReaderOutputFactory readerOutputClassForMediaType(avm::AVMMediaType mediaType) const override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    void enumerateMediaEssenceListForMediaTypes(avm::AVMMediaType mediaTypes, const avm::AVMOptions& options,
                                                const avm::AVMEssenceListBlock& block) override;
    // The file for video; the audio reader's file (or this one) for audio; none otherwise.
    std::optional<std::filesystem::path> fileURLForMediaType(avm::AVMMediaType mediaType) override;

    const avm::AVMOptions& decoderDictionary() const { return decoderDictionary_; }
    std::int64_t desiredFrameBitDepth() const { return desiredFrameBitDepth_.load(); }
    std::int64_t lastReadTimeStamp() const { return lastReadTimeStamp_.load(); }
    bool canReadSamples() const { return canReadSamples_.load(); }
    AVFormatContext* formatContext() const { return context_ ? context_->context() : nullptr; }
    // Every packet read and every seek of the shared file goes under this lock.
    std::mutex& readMutex() const { return readMutex_; }

    // The CineForm reader's own questions.
    void nativeWidthAndHeightWithBlock(const DimensionsBlock& block) const override;
    avm::AVMSize nearestScaledDimensionsForScaleFactor(std::int64_t factor) const;
    avm::AVMFramesPerSeconds videoFrameRate() const override;
    // The first video stream's duration in seconds, else the file's; 0 when unknown.
    double duration() const override;
    void imageThumbnailsAtLocations(const std::vector<double>& locations, const ThumbnailBlock& completionHandler) override;

protected:
    bool openMediaVolume() override;
    // A CineForm output joins the reader (logged as "added to parent"); anything else is refused.
    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;

private:
    friend class CINVideoMediaReaderOutput;
    void setLastReadTimeStamp(std::int64_t stamp) { lastReadTimeStamp_.store(stamp); }
    int firstVideoStream() const;
    // The bit depth the options and output essence ask for.
    std::int64_t requestedBitDepth(const avm::AVMOptions& options, const std::shared_ptr<avm::AVMMediaEssence>& essence) const;

    outside::QuillonFFmpegToolbox::FFMFormatContextRef context_;
    avm::AVMOptions decoderDictionary_;
    std::atomic<bool> built_{false};
    std::atomic<bool> canReadSamples_{false};
    std::atomic<std::int64_t> lastReadTimeStamp_{-1};
    std::atomic<std::int64_t> desiredFrameBitDepth_{8};
    mutable std::mutex mutex_;
    std::shared_ptr<avm::AVMMediaEssence> cachedFinalOutputEssence_;
    mutable std::mutex readMutex_;
};

}  // namespace sidebench
