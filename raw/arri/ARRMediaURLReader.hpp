#pragma once
// Reading an ARRI frame-sequence folder: the reader lists the clip's essence, reports
// the length of its video track and makes video outputs; an output decodes the frames
// in order through an ARRI decode queue, honours the reader's range of interest and
// repeats or skips frames as the caller's frame-rate converter asks. Sound comes from
// the volume's WAV file through the base class's audio reader.
//
// ARRFrameSequenceReader and ARRFrameSequenceReaderOutput hold what the ARRI and the
// Codex HDE readers share; each family supplies its volume class, its clip metadata,
// its trial decode and its frame decode.
//
// Buffer n is stamped n x nominalSeconds on timescale frames of the clip's rate,
// counting the buffers returned; the track lasts N x nominalSeconds, and a range of
// interest maps to frame indexes with the same frame length, so durations, stamps and
// ranges agree for every rate (23.976 included).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "arri/ARRDecodeQueue.hpp"
#include "arri/ARRVideoMediaEssence.hpp"
#include "arri/ARRVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"

namespace rawbench {

// Option keys the reader adds for its outputs.
inline constexpr const char* kARRProxyOptionsKey = "proxyOptions";
inline constexpr const char* kARRSampleURLKey = "sampleURL";

class ARRFrameSequenceReader;

// The proxy settings an output decodes with for the caller's input essence (its scale
// factor: below 1 full size, else that proxy factor; none given: the default proxy).
avm::AVMOptions proxySettingsForInputEssence(const avm::AVMOptions& options);

// The decode a reader lists as its essence: walking the proxy settings from the best,
// the smallest trial decode still covering the caller's output essence, or the first
// one without an output essence; `native` is the first decode's size.
struct ARRChosenDecode {
    avm::AVMSize chosen;
    avm::AVMSize native;
    std::int64_t factor;
};
ARRChosenDecode chooseDecodeForOutputEssence(const avm::AVMOptions& options, avm::AVMSize initial,
                                             const std::function<avm::AVMImageRef(const avm::AVMOptions&)>& trial);

class ARRFrameSequenceReaderOutput : public avm::AVMFoundationMediaReaderOutput, public ARRDecodeQueueDelegate {
public:
    ~ARRFrameSequenceReaderOutput() override;
    std::shared_ptr<avm::AVMMediaBuffer> nextMediaBuffer() override;
    void videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame>) override {}

    std::shared_ptr<ARRFrameSequenceReader> reader() const;
    void setReader(const std::shared_ptr<ARRFrameSequenceReader>& reader);
    avm::AVMFramesPerSeconds nativeFPS() const;
    void setNativeFPS(avm::AVMFramesPerSeconds fps);
    std::uint64_t nextIndexToDecode() const { return nextIndexToDecode_.load(); }
    std::uint64_t lastIndexToDecode() const { return lastIndexToDecode_.load(); }
    std::uint64_t framesReturned() const { return framesReturned_.load(); }
    std::int64_t remainingUsesOfCachedBuffer() const { return remainingUses_.load(); }

protected:
    // Where the frames come from: by default the reader's frame volume, each frame a file.
    virtual std::uint64_t sourceFrameCount() const;
    virtual avm::AVMMediaTimeRange sourceRangeOfInterest() const;
    virtual avm::AVMImageRef decodeFrameAtIndex(std::uint64_t index);
    // The decoded frame at the URL, or nullptr.
    virtual avm::AVMImageRef decodeFrameAtURL(const std::filesystem::path&) { return nullptr; }
    // The ARRI queue an output's options ask for: the GPU sequential queue when
    // "gpuDecode" is set and GPU decoding is available, else a new CPU queue.
    static std::shared_ptr<ARRDecodeQueue> chooseArriQueue(const avm::AVMOptions& options);

private:
    void applyRangeOfInterest();
    avm::AVMSampleTimingInfo nextTiming();

    std::weak_ptr<ARRFrameSequenceReader> reader_;
    mutable std::mutex mutex_;
    avm::AVMFramesPerSeconds nativeFPS_{};
    std::once_flag rangeToken_;
    std::atomic<std::uint64_t> nextIndexToDecode_{0};
    std::atomic<std::uint64_t> lastIndexToDecode_{kARRUnset};
    std::atomic<std::uint64_t> framesReturned_{0};
    std::atomic<std::int64_t> remainingUses_{0};
    avm::AVMPixelBufferRef cachedPixelBuffer_;
};

class ARRFrameSequenceReader : public avm::AVMFrameSequenceMediaURLReader {
public:
    std::int64_t cachedBitDepth() const { return cachedBitDepth_.load(); }
    void setCachedBitDepth(std::int64_t depth) { cachedBitDepth_.store(depth); }

    bool isBuilt() const override { return false; }
    void stopReading() override {}
    void destroyMediaReaderMechanisms() override {}
    bool canAutoScaleVideo() const override { return true; }
    // The natively decoded format, 'b48r'.
    void enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) override;
    std::int64_t bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) override;
    // The clip's frame-rate code; 0 when unknown.
    avm::AVMVideoFrameRate volumeFrameRateFromMetadata();
    avm::AVMReaderOutputFactory readerOutputClassForMediaType(avm::AVMMediaType mediaType) const override;

    // The header metadata of the first frame; empty when it cannot be read.
    virtual avm::AVMOptions firstFrameMetadata() const = 0;

protected:
    bool addVideoOutput(const avm::AVMReaderOutputPointer& output) override;
    avm::AVMMediaTimeRange videoTimeRange(const avm::AVMOptions& options) override;
    std::vector<avm::AVMReaderOutputPointer> unattachedVideoOutputs(const avm::AVMOptions& options) override;
    avm::AVMEssenceList videoEssences(const avm::AVMOptions& options) override;

    // The family's pieces.
    virtual avm::AVMImageRef trialImage(const std::filesystem::path& url, const avm::AVMOptions& settings) = 0;
    virtual std::shared_ptr<ARRFrameSequenceReaderOutput> makeVideoOutput(const avm::AVMOptions& options) = 0;
    virtual bool isOwnOutput(const avm::AVMFoundationMediaReaderOutput& output) const = 0;
    // Where the search for the smallest covering decode starts.
    virtual avm::AVMSize initialChosenSize(const avm::AVMOptions& metadata) const;

private:
    std::atomic<std::int64_t> cachedBitDepth_{8};
};

class ARRVideoMediaReaderOutput;

class ARRMediaURLReader : public ARRFrameSequenceReader {
public:
    ~ARRMediaURLReader() override;
    // A reader of an ARRI frame folder; nullptr when the folder is no ARRI volume.
    static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                  const avm::AVMOptions& options = {});
    static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithFrameVolume(std::shared_ptr<avm::AVMFrameVolume> volume,
                                                                             const avm::AVMOptions& options = {});
    avm::AVMOptions firstFrameMetadata() const override;

protected:
    std::shared_ptr<avm::AVMFrameVolume> volumeForMediaURL(const std::filesystem::path& url) override;
    bool acceptsFrameVolume(const avm::AVMFrameVolume& volume) const override;
    avm::AVMImageRef trialImage(const std::filesystem::path& url, const avm::AVMOptions& settings) override;
    std::shared_ptr<ARRFrameSequenceReaderOutput> makeVideoOutput(const avm::AVMOptions& options) override;
    bool isOwnOutput(const avm::AVMFoundationMediaReaderOutput& output) const override;
};

class ARRVideoMediaReaderOutput : public ARRFrameSequenceReaderOutput {
public:
    std::shared_ptr<ARRDecodeQueue> decodeQueue() const { return decodeQueue_; }

protected:
    bool configureOutput() override;
    avm::AVMImageRef decodeFrameAtURL(const std::filesystem::path& url) override;

private:
    std::shared_ptr<ARRDecodeQueue> decodeQueue_;
};

}  // namespace rawbench
