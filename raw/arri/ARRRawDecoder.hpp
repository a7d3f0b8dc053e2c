#pragma once
// Decodes single ARRIRAW frame files, one decoder per stream of work, each on its own
// serial "decode queue". A decoder is configured from one frame (its header gives the
// camera's recorded settings, optionally with proxy options laid over them), then every
// asynchronous decode reads a file, decodes it into 16-bit planar RGB and reports the
// result to the delegate: as an ARRDecodedRGBFrame, or as an image made by the
// delegate's pixel converter. A failure reports nullptr and leaves the decoder usable;
// a decoder whose configuration failed tries again with its next frame.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arri/ARRDecodeQueue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace rawbench {

class ARRDecodedRGBFrame;
class ARRRawDecoder;

// Proxy-option keys (see proxyOptionsDictionaryWithProxyFactor).
inline constexpr const char* kARRRawDecoderProxyModeKey = "proxyMode";
inline constexpr const char* kARRRawDecoderProxyFactorKey = "proxyFactor";
inline constexpr const char* kARRRawDecoderAnamorphKey = "anamorph";
inline constexpr const char* kARRRawDecoderDownscaleKey = "downscale";
inline constexpr const char* kARRRawDecoderSharpnessKey = "sharpness";
// "Not given" of the proxy-option arguments.
inline constexpr std::uint64_t kARRRawDecoderNotGiven = 0x7FFFFFFFFFFFFFFFULL;

class ARRRawDecoderDelegate {
public:
    virtual ~ARRRawDecoderDelegate() = default;
    // Result of decodeArriRawSequenceFileAtURL (nullptr when the frame did not decode).
    virtual void decodedRGBFrame(std::shared_ptr<ARRDecodedRGBFrame> frame, std::uint64_t index,
                                 const std::shared_ptr<ARRRawDecoder>& decoder) = 0;
    // Result of decodeAndConvertArriRawSequenceFileAtURL (nullptr when it did not decode).
    virtual void decodedAVMImage(avm::AVMImageRef image, std::uint64_t index,
                                 const std::shared_ptr<ARRRawDecoder>& decoder) = 0;
    // Declared for adopters; the decoder never sends it.
    virtual void coreVideoCompliantImage(avm::AVMImageRef image, std::uint64_t index,
                                         const std::shared_ptr<ARRRawDecoder>& decoder) = 0;
    // Pixel format of the decoded RGB frames (32 or 'b64a').
    virtual std::uint32_t argbPixelFormat() const = 0;
    // Declared for adopters; the decoder never reads it.
    virtual std::string videoCodec() const = 0;
    // Converter that makes the images of decodeAndConvertArriRawSequenceFileAtURL.
    virtual std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const = 0;
};

class ARRRawDecoder : public std::enable_shared_from_this<ARRRawDecoder> {
public:
    using ListHandler = std::function<void()>;
    using DecoderList = std::vector<std::shared_ptr<ARRRawDecoder>>;

    ARRRawDecoder();
    ~ARRRawDecoder();
    ARRRawDecoder(const ARRRawDecoder&) = delete;
    ARRRawDecoder& operator=(const ARRRawDecoder&) = delete;

    // --- Class operations ---
    static std::shared_ptr<ARRRawDecoder> decoderWithDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate);
    // Factor 0: only proxyMode NO. Otherwise proxyMode YES, proxyFactor 1 for 1 and 2 for
    // any other factor, and each of the other three unless it is kARRRawDecoderNotGiven.
    static avm::AVMOptions proxyOptionsDictionaryWithProxyFactor(std::uint64_t proxyFactor, std::uint64_t downscaleMode,
                                                                 std::uint64_t anamorph, std::uint64_t sharpness);
    static bool configureDefaultSettings(outside::ArriRaw::ArriRawDecoderSettings* settings,
                                         const outside::ArriRaw::RawImageMetadata& metadata);
    static bool configureSnapShotSettings(outside::ArriRaw::ArriRawDecoderSettings* settings,
                                          const outside::ArriRaw::RawImageMetadata& metadata);
    static bool configureDecodeSettings(outside::ArriRaw::ArriRawDecoderSettings* settings,
                                        const outside::ArriRaw::RawImageMetadata& metadata,
                                        const std::optional<avm::AVMOptions>& proxyOptions);
    // The planes of the image converted into a new pixel buffer of the converter's format.
    static bool convertDataInRGBImageData(const ARRRgbImage* image, const std::shared_ptr<avm::AVMPixelConverter>& converter,
                                          avm::AVMPixelBufferRef& pixelBuffer);
    static avm::AVMImageRef coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
        const ARRRgbImage* image, const std::shared_ptr<avm::AVMPixelConverter>& converter);
    // Always nullptr: decoded images are made only through a pixel converter.
    static avm::AVMImageRef coreVideoPlaybackImageWithDataConvertedFromRGBImageData(const ARRRgbImage* image,
                                                                                    std::uint32_t outputPixelFormat);
    // Configures every decoder of the list from the sample file on the first decoder's
    // queue, then calls the handler there (at once, here, for an empty list).
    static void configureDecoderSettingsForDecoders(const DecoderList& decoders, const std::filesystem::path& sampleURL,
                                                    const std::optional<avm::AVMOptions>& proxyOptions,
                                                    ListHandler completionHandler);
    static void configureDecoderSettingsForDecoders(const DecoderList& decoders, const std::filesystem::path& sampleURL,
                                                    ListHandler completionHandler);
    // `count` decoders with the delegate, configured for proxy factor 2 from the sample
    // file; the handler gets the list once they are configured.
    static void createListOfRawDecoders(std::uint64_t count, const std::shared_ptr<ARRRawDecoderDelegate>& delegate,
                                        const std::filesystem::path& representativeRawFile,
                                        const std::optional<avm::AVMOptions>& proxyOptions,
                                        std::function<void(DecoderList)> completionHandler);

    // --- Configuring ---
    bool configureMetadataAndSetttingsFromFileData(std::span<const std::uint8_t> data,
                                                   outside::ArriRaw::ArriRawImageDecoder& decoder);
    bool configureMetadataAndSettingsFromFileData(std::span<const std::uint8_t> data,
                                                  outside::ArriRaw::ArriRawImageDecoder& decoder,
                                                  const std::optional<avm::AVMOptions>& proxyOptions);

    // --- Decoding ---
    // Both return at once; the decode runs on decodeQueue and reports to the delegate.
    void decodeArriRawSequenceFileAtURL(const std::filesystem::path& url, std::uint64_t sequenceIndex);
    void decodeAndConvertArriRawSequenceFileAtURL(const std::filesystem::path& url, std::uint64_t sequenceIndex);
    // Decodes the files in order on the caller's thread; unreadable or undecodable files
    // are left out. The timing argument is not applied: every buffer has invalid timing.
    std::vector<std::shared_ptr<avm::AVMFoundationMediaBuffer>> foundationMediaBuffersForFrameURLs(
        const std::vector<std::filesystem::path>& urls, const std::shared_ptr<avm::AVMPixelConverter>& pixelConverter,
        const avm::AVMSampleTimingInfo& timingInfo);

    // The master timecode of the configured header (0 before configuring).
    std::uint32_t timeBase() const;
    std::uint32_t arriEncodedTimecode() const;
    bool dropFrame() const;

    const outside::ArriRaw::RawImageMetadata* rawImageMetadataReference() const { return &metadata_; }
    const outside::ArriRaw::ArriRawDecoderSettings* rawDecoderSettingsReference() const { return &settings_; }
    outside::ArriRaw::ArriRawImageDecoder* globalDecoderReference() { return &globalDecoder_; }

    // --- Properties ---
    bool configured() const;
    void setConfigured(bool configured);
    bool useGlobalDecoder() const;
    void setUseGlobalDecoder(bool use);
    std::shared_ptr<ARRRawDecoderDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate);
    foundation::SerialQueue& decodeQueue() { return *decodeQueue_; }
    double decodedWidth() const;
    double decodedHeight() const;
    void setDecodedSize(double width, double height);
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const;
    void setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter);

private:
    // The decode steps shared by the asynchronous and synchronous paths: configure when
    // needed, set up the decoder used, decode. False on any failure.
    bool decodeFrameBytes(std::span<const std::uint8_t> bytes, ARRRgbImage& image);

    // Guards the configuration state: a list configuration runs on another decoder's queue.
    mutable std::mutex mutex_;
    outside::ArriRaw::RawImageMetadata metadata_;
    outside::ArriRaw::ArriRawDecoderSettings settings_;
    outside::ArriRaw::ArriRawImageDecoder globalDecoder_;
    bool configured_ = false;
    bool useGlobalDecoder_ = false;
    std::weak_ptr<ARRRawDecoderDelegate> delegate_;
    std::unique_ptr<foundation::SerialQueue> decodeQueue_;
    double decodedWidth_ = 0;
    double decodedHeight_ = 0;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
};

// The bytes of a frame file; nullopt when it cannot be read, is empty or is larger than
// any frame could be.
std::optional<std::vector<std::uint8_t>> readARRFrameFile(const std::filesystem::path& url);

}  // namespace rawbench
