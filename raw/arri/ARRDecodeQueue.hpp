#pragma once
// The ARRI decode queues. A queue owns one configured ARRI raw decoder: it is configured
// once from a sample frame of a clip (a .ari file, the bytes of a frame, or a header
// record taken out of an MXF clip), with the caller's decode options laid over the
// camera's recorded settings, and then decodes frames of that clip into images.
//
// ARRDecodeQueue decodes on the caller's thread; ARRCpuDecodeQueue adds batch,
// asynchronous and scheduled decoding on the queue's serial "decodeQueue". The class
// operations are the ARRI probing interface: default and ordered proxy settings, header
// metadata and the project frame rate of a clip.
//
// Configure failures come back as errors whose description names the failure
// ("Metadata could not be read", "Setting could not be set from File Header", "Decode
// could not be setup") and whose failure reason is the decoder's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/DecodeThreadShare.hpp"
#include "outside/ArriRaw/ArriRaw.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;
namespace foundation = outside::foundation;

// Decode option keys of the ARRI family.
inline constexpr const char* kARRProxyModeKey = "proxyMode";
inline constexpr const char* kARRProxyFactorKey = "proxyFactor";
inline constexpr const char* kARRISOFactorKey = "isoFactor";
inline constexpr const char* kARRUseGPUDecoderKey = "gpuDecode";
inline constexpr const char* kARRRawVolumeObjectKey = "rawVolume";
inline constexpr const char* kARRLutBufferIndexToUseKey = "lutBufferIndex";
inline constexpr const char* kARRColorDataSourceKey = "colorDataSourceKey";
// An owned copy of look-LUT file bytes (AVMBytes), so nothing points into a closed clip.
inline constexpr const char* kARREmbeddedLUTFileBuffer = "embeddedLUTFileBuffer";
inline constexpr const char* kARREmbeddedLUTFileBufferSize = "lutFileBufferSize";
inline constexpr const char* kARRDecodeProxyOptionsKey = "decodeProxyOptions";
inline constexpr const char* kARROutputPixelFormatKey = "outputPixelFormat";

// "Not set" of sizes and counts.
inline constexpr std::uint64_t kARRUnset = 0x7FFFFFFFFFFFFFFFULL;
// The read buffer while no sample frame has given a size.
inline constexpr std::uint64_t kARRDefaultReadBufferSize = 10 * 1024 * 1024;

inline constexpr const char* kARRDecodeQueueErrorDomain = "ARRDecodeQueue";

using ARRImagesByURL = std::map<std::filesystem::path, avm::AVMImageRef>;
using ARRRgbImage = outside::ArriRaw::RgbImageDataTpl<std::uint16_t>;

class ARRDecodeQueueDelegate {
public:
    virtual ~ARRDecodeQueueDelegate() = default;
    // A decoded frame, or nullptr when the frame could not be decoded.
    virtual void videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame> frame) = 0;
};

// A frame file's bytes, held until the decoder has unpacked them.
class ARRFrameBytes {
public:
    // At most `limit` bytes of the file; nullopt when it cannot be read.
    static std::optional<ARRFrameBytes> read(const std::filesystem::path& url, std::uint64_t limit);
    ARRFrameBytes() = default;
    ~ARRFrameBytes() { reset(); }
    ARRFrameBytes(ARRFrameBytes&& other) noexcept;
    ARRFrameBytes& operator=(ARRFrameBytes&& other) noexcept;
    ARRFrameBytes(const ARRFrameBytes&) = delete;
    ARRFrameBytes& operator=(const ARRFrameBytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    void reset();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class ARRDecodeQueue : public std::enable_shared_from_this<ARRDecodeQueue> {
public:
    ARRDecodeQueue();
    virtual ~ARRDecodeQueue();
    ARRDecodeQueue(const ARRDecodeQueue&) = delete;
    ARRDecodeQueue& operator=(const ARRDecodeQueue&) = delete;

    // --- Class operations ---
    template <class Q = ARRDecodeQueue>
    static std::shared_ptr<Q> decodeQueue() {
        return std::make_shared<Q>();
    }
    // A queue of class Q configured from the file, then the file decoded; nullptr when
    // configuring fails or the frame does not decode.
    template <class Q = ARRDecodeQueue>
    static avm::AVMImageRef imageForSequenceFileAtURL(const std::filesystem::path& url,
                                                      const std::optional<avm::AVMOptions>& decoderSettings) {
        auto queue = Q::template decodeQueue<Q>();
        if (!queue || !queue->configureSettingsBasedOnRawFile(url, decoderSettings, avm::AVMOptions{})) return nullptr;
        return queue->imageForRawFileAtURL(url);
    }
    // Full size without proxy mode, then proxy factor 1, then 2, each with ISO 800.
    static void enumerateProxySettingsInDecendingQualityOrder(
        const std::function<void(const avm::AVMOptions&, bool&)>& block);
    // { proxyMode: YES, proxyFactor: 2, isoFactor: 800 }.
    static avm::AVMOptions defaultProxySettings();

    // Header metadata. Every one answers an empty dictionary when the header cannot be read.
    static avm::AVMOptions metadataForRawVolumeHeader(const outside::ArriRaw::ArriFileHeaderV3& header);
    static avm::AVMOptions metadataForRawFileHeader(const outside::ArriRaw::ArriFileHeaderV3* header);
    static avm::AVMOptions metadataForRawVolumeWithSampleFileURL(const std::filesystem::path& url);
    static avm::AVMOptions metadataFromRawFrameData(std::span<const std::uint8_t> bytes);
    // The header's ProjectFps (fps x 1000); kARRUnset when the header cannot be read.
    static std::uint64_t projectFPSForRawVolumeWithSampleFileURL(const std::filesystem::path& url);

    // --- Configuring ---
    // Decoder settings of nullopt leave the queue without a pixel converter, so it
    // decodes nothing; an empty dictionary decodes at full size into 32 ARGB.
    virtual foundation::Status configureSettingsBasedOnRawFile(const std::filesystem::path& url,
                                                               const std::optional<avm::AVMOptions>& decoderSettings,
                                                               const avm::AVMOptions& additionalSettings);
    foundation::Status configureSettingsBasedOnRawFile(const std::filesystem::path& url,
                                                       const std::optional<avm::AVMOptions>& decoderSettings);
    foundation::Status configureSettingsBasedOnRawFrameData(std::span<const std::uint8_t> bytes,
                                                            const std::optional<avm::AVMOptions>& decoderSettings,
                                                            const avm::AVMOptions& additionalSettings);
    // From a header record taken out of an MXF clip; an error "No MXF records" when either
    // record is missing (nothing changed then).
    foundation::Status configureSettingsBasedOnWrappedMXFStruct(const void* mxfRecord,
                                                                const outside::ArriRaw::ArriFileHeaderV3* header,
                                                                const std::optional<avm::AVMOptions>& decoderSettings,
                                                                const avm::AVMOptions& additionalSettings = {});
    // Lays the options over the decoder settings and builds the pixel converter. Errors:
    // domain "Proxy Error" or "No configuration method found", code 0.
    virtual std::optional<foundation::Error> configureArriSettingsFromDecoderSettings(
        const std::optional<avm::AVMOptions>& decoderSettings, const avm::AVMOptions& additionalSettings);

    // --- Decoding ---
    virtual avm::AVMImageRef imageForRawFileAtURL(const std::filesystem::path& url);
    avm::AVMImageRef imageForRawFrameData(std::span<const std::uint8_t> bytes);
    // The picture with the options' look (colour transformer) applied in place; the
    // picture itself without one, nullptr when the look cannot be applied.
    avm::AVMImageRef withLookApplied(avm::AVMImageRef picture) const;
    avm::AVMImageRef coreVideoPlaybackImageWithDataConvertedFromRGBImageData(const ARRRgbImage* image) const;
    static avm::AVMImageRef coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
        const ARRRgbImage* image, const std::shared_ptr<avm::AVMPixelConverter>& converter);

    // Hooks of the subclasses; here they do nothing.
    virtual std::optional<ARRImagesByURL> decodedFrameRegistryForFrameURLs(
        const std::vector<std::filesystem::path>& urls, const std::optional<avm::AVMOptions>& decoderSettings);
    virtual void scheduleFrameAtURLForDecoding(const std::filesystem::path& url, const avm::AVMTimeRange& timeRange,
                                               const std::optional<avm::AVMOptions>& decoderSettings);

    // --- Properties ---
    // The serial queue "decodeQueue" that asynchronous work runs on.
    foundation::SerialQueue& decodeDispatchQueue() { return *decodeQueue_; }
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const;
    std::uint64_t bytesPerFrame() const;
    bool haveCachedDecodeStats() const { return false; }
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer() const;
    void setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer);
    std::shared_ptr<ARRDecodeQueueDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ARRDecodeQueueDelegate> delegate);
    const outside::ArriRaw::ArriRawDecoderSettings& decoderSettings() const { return settings_; }

protected:
    // The colour step of the CPU queue runs between reading the settings and checking them.
    virtual void colourStepAfterHeader(const avm::AVMOptions& /*additionalSettings*/) {}
    foundation::Status finishConfiguration(const std::optional<avm::AVMOptions>& decoderSettings,
                                           const avm::AVMOptions& additionalSettings, std::uint64_t sampleSize);
    // Reads at most the read buffer's size of a file; nullopt when it cannot be read.
    std::optional<ARRFrameBytes> readFrameFile(const std::filesystem::path& url) const;
    std::uint64_t readBufferSize() const;
    // Decodes into a new picture of the converter's format; the bytes are not read after
    // `bytesDone` is called.
    avm::AVMImageRef decodeBytes(std::span<const std::uint8_t> bytes, const std::function<void()>& bytesDone = {});

    outside::ArriRaw::ArriRawDecoderSettings settings_;
    outside::ArriRaw::RawImageMetadata metaData_;
    outside::ArriRaw::ArriRawImageDecoder imageDecoder_;
    // This decoder's share of the machine's threads for LibRaw's parallel steps.
    DecodeThreadShare threadShare_;

private:
    std::unique_ptr<foundation::SerialQueue> decodeQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
    std::uint64_t bytesPerFrame_ = kARRUnset;
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer_;
    std::shared_ptr<ARRDecodeQueueDelegate> delegate_;
};

class ARRCpuDecodeQueue : public ARRDecodeQueue {
public:
    using FramesHandler = std::function<void(std::optional<ARRImagesByURL>)>;
    using ImageHandler = std::function<void(avm::AVMImageRef)>;

    using ARRDecodeQueue::configureSettingsBasedOnRawFile;

    std::optional<ARRImagesByURL> decodedFrameRegistryForFrameURLs(
        const std::vector<std::filesystem::path>& urls, const std::optional<avm::AVMOptions>& decoderSettings) override;
    void scheduleFrameAtURLForDecoding(const std::filesystem::path& url, const avm::AVMTimeRange& timeRange,
                                       const std::optional<avm::AVMOptions>& decoderSettings) override;
    // Returns at once; on the serial queue configures from the first URL, decodes every
    // frame (failed ones are left out) and calls the handler with the dictionary, or with
    // nullopt when the first frame does not configure the queue (or the list is empty).
    void asynchronuslyDecodeFrameURLs(const std::vector<std::filesystem::path>& urls,
                                      const std::optional<avm::AVMOptions>& decoderSettings, FramesHandler handler);
    // Decodes bytes with the configuration the queue has; nothing for empty bytes or no handler.
    void asynchronuslyDecodeRawFrameData(std::vector<std::uint8_t> bytes, ImageHandler handler);
    void configureQueueBasedOnSequenceFileAtURL(const std::filesystem::path& url,
                                                const std::optional<avm::AVMOptions>& decoderSettings);
    // The colour step: the recorded look is applied unless a colour transformer is given
    // or the colour data source is 0 or 3.
    static void addColoringOptionsToDecoderSettings(outside::ArriRaw::ArriRawDecoderSettings* settings,
                                                    const outside::ArriRaw::RawImageMetadata& metadata,
                                                    const avm::AVMOptions& userSuppliedSettings);
    void addColoringOptionsToRawImageMetadta(const outside::ArriRaw::RawImageMetadata* metadata,
                                             const avm::AVMOptions& settings);
    static bool configureDefaultSettings(outside::ArriRaw::ArriRawDecoderSettings* settings,
                                         const outside::ArriRaw::RawImageMetadata& metadata);

protected:
    void colourStepAfterHeader(const avm::AVMOptions& additionalSettings) override;

private:
    std::optional<ARRImagesByURL> decodeBatch(const std::vector<std::filesystem::path>& urls,
                                              const std::optional<avm::AVMOptions>& decoderSettings);
};

}  // namespace rawbench
