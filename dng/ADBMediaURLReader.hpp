#pragma once
// Reading a CinemaDNG clip as a media file: the reader lists the clip's video essence,
// makes video outputs that decode the frames one by one with a CinemaDNG decode queue,
// and hands sound to the audio reader its base class keeps for the clip's WAV file.
//
// An output's range of interest is fixed on its first pull and maps to frames with the
// clip's frame length (nominalSeconds on timescale frames of the volume's rate), the
// same length its buffers are stamped with, so ranges, stamps and the track's length
// agree for every rate; the range's end is exclusive. Buffer n (counting delivered and
// skipped slots) starts at n x nominalSeconds.
//
// A frame that fails to decode does not end the output: its slot is skipped (its time
// is kept free, so later frames keep their times), the failure is logged and kept in
// decodeFailures(), and the output goes on with the next frame. When the output ends
// after such a frame, the reader fails with an error that names the first one, so a
// conversion does not end as a success with a gap.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "dng/ADBCinemaDNGVolume.hpp"
#include "dng/ADBDecodeQueue.hpp"
#include "dng/ADBVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"

namespace negvault {

class ADBMediaURLReader;

class ADBMediaReaderOutput : public avm::AVMFoundationMediaReaderOutput {
public:
    std::shared_ptr<ADBMediaURLReader> reader() const;
    void setReader(const std::shared_ptr<ADBMediaURLReader>& reader);
    std::uint64_t framesReturned() const { return framesReturned_.load(); }
    void setFramesReturned(std::uint64_t count) { framesReturned_.store(count); }

protected:
    // The timing of the next slot, counted up.
    avm::AVMSampleTimingInfo nextTiming(const avm::AVMFramesPerSeconds& fps);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<ADBMediaURLReader> reader_;
    std::atomic<std::uint64_t> framesReturned_{0};
};

class ADBVideoMediaReaderOutput : public ADBMediaReaderOutput {
public:
    static std::shared_ptr<ADBVideoMediaReaderOutput> videoMediaReaderOutputWithOptions(
        const avm::AVMOptions& options, std::shared_ptr<ADBDecodeQueue> decodeQueue);

    std::shared_ptr<avm::AVMMediaBuffer> nextMediaBuffer() override;

    std::shared_ptr<ADBDecodeQueue> decodeQueue() const;
    void setDecodeQueue(std::shared_ptr<ADBDecodeQueue> queue);
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const;
    void setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter);
    std::uint64_t nextIndexToDecode() const { return nextIndexToDecode_.load(); }
    // Exclusive; kADBNoFrameLimit until the first pull fixes it.
    std::uint64_t lastIndexToDecode() const { return lastIndexToDecode_.load(); }
    std::int64_t remainingUsesOfCachedBuffer() const { return remainingUses_.load(); }
    // Frames that could not be decoded, by index.
    std::map<std::uint64_t, foundation::Error> decodeFailures() const;

private:
    void applyRangeOfInterest(const ADBMediaURLReader& owner);
    // Fails the reader with the first undecodable frame's error, once the output ended.
    void reportDecodeFailures(ADBMediaURLReader& owner, const std::vector<std::filesystem::path>& frames);

    mutable std::mutex mutex_;
    std::shared_ptr<ADBDecodeQueue> decodeQueue_;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
    avm::AVMPixelBufferRef cachedPixelBuffer_;
    std::map<std::uint64_t, foundation::Error> failures_;
    std::atomic<std::int64_t> remainingUses_{0};
    std::atomic<std::uint64_t> nextIndexToDecode_{0};
    std::atomic<std::uint64_t> lastIndexToDecode_{kADBNoFrameLimit};
    std::once_flag readerOffsetToken_;
};

class ADBMediaURLReader : public avm::AVMFrameSequenceMediaURLReader {
public:
    // A reader of the clip at the URL (a folder or one of its frames); nullptr when it is no clip.
    static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                  const avm::AVMOptions& options = {});
    // The audio file comes from the volume's own scan; the URL given is not used.
    static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
        const std::filesystem::path& url, const std::filesystem::path& audioFileURL, const avm::AVMOptions& options);
    // nullptr unless the volume is a CinemaDNG volume.
    static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithFrameVolume(std::shared_ptr<avm::AVMFrameVolume> volume,
                                                                             const avm::AVMOptions& options = {});

    std::shared_ptr<ADBCinemaDNGVolume> cinemaDNGVolume() const;
    // The clip's rate: that of the volume's presentation frame-rate code.
    avm::AVMFramesPerSeconds clipFrameRate() const;

    bool canAutoScaleVideo() const override { return true; }
    void enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    avm::AVMReaderOutputFactory readerOutputClassForMediaType(avm::AVMMediaType mediaType) const override;

protected:
    std::shared_ptr<avm::AVMFrameVolume> volumeForMediaURL(const std::filesystem::path& url) override;
    bool acceptsFrameVolume(const avm::AVMFrameVolume& volume) const override;
    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;
};

}  // namespace negvault
