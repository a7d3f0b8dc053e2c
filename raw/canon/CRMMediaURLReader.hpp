#pragma once
// Reading one Canon RAW movie: video decoded on demand through a Canon RAW decode queue
// (on the caller's thread), sound from the movie's own audio track through the base's
// audio reader. The reader keeps the movie's metadata for its callers.

#include <memory>

#include "canon/CRMDecodeQueue.hpp"
#include "canon/ClipVideoReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"

namespace rawbench {

class CRMVideoMediaReaderOutput;

class CRMMediaURLReader : public avm::AVMSeperatedAudioVideoMediaURLReader {
public:
    // nullptr unless the movie loads.
    static std::shared_ptr<CRMMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                  const avm::AVMOptions& options = {});

    const avm::AVMOptions& cachedMetadata() const { return cachedMetadata_; }
    std::shared_ptr<CRMVideoMediaReaderOutput> videoOutput() const;

    bool canAutoScaleVideo() const override { return true; }
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    void enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) override;
    avm::AVMReaderOutputFactory readerOutputClassForMediaType(avm::AVMMediaType mediaType) const override;
    // The output kept by the reader, made once with a queue of the given options.
    std::vector<avm::AVMReaderOutputPointer> readerOutputsForAVMediaType(avm::AVMMediaType mediaType,
                                                                        const avm::AVMOptions& options);

protected:
    bool openMediaVolume() override;
    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;

private:
    avm::AVMOptions cachedMetadata_;
    mutable std::mutex mutex_;
    std::shared_ptr<CRMVideoMediaReaderOutput> videoOutput_;
};

class CRMVideoMediaReaderOutput : public QueueVideoReaderOutput<CRMDecodeQueue, CRMVideoMediaReaderOutput> {
public:
    // Below 1: 2 from 0.5, else 4; else the integer part; handed to the queue.
    void updateCRMReaderScaleFactor(std::optional<double> scale);
    void updateCRMOutputFormat(avm::FourCharCode) {}

protected:
    bool decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) override;
    // A movie's buffers carry their frames' times in the clip, as its track does.
    bool stampsClipFrameTimes() const override { return true; }
};

}  // namespace rawbench
