#pragma once
// Turns an ARRIRAW frame folder into one QuickTime movie: raw decoders decode the frames
// with the converter as their delegate, the decoded frames are appended in frame order
// to the asset writer's pixel buffer adaptor at 23.98 frames a second, and once the
// writer has finished, the folder's sound file is added by a passthrough export.
//
// The factories make an idle converter; startConversion is the owner's way to run one:
// it builds the raw volume, the writer (ProRes 4444 by default) and the decoders, and
// hands each decoder its first frame. Handing out frames, storing decoded frames, the
// append step and the final step all run on the serial "conversion queue".
//
// A frame that does not decode is left out of the movie (its slot is flagged), and its
// decoder goes on with the next frame, so a damaged frame never stalls the conversion.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arri/ARRDecodedRGBFrame.hpp"
#include "arri/ARRRawDecoder.hpp"
#include "arri/ARRVolume.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/foundation/Error.hpp"

namespace rawbench {

class ARRRawConverter : public ARRRawDecoderDelegate, public std::enable_shared_from_this<ARRRawConverter> {
public:
    // A decoded frame waiting to be appended; nullopt in the registry once appended or flagged.
    struct StoredFrame {
        std::shared_ptr<ARRDecodedRGBFrame> frame;
        avm::AVMPixelBufferRef pixelBuffer;
    };
    using Registry = std::map<std::uint64_t, std::optional<StoredFrame>>;

    static constexpr std::uint32_t kB64aPixelFormat = 1647719521;  // 'b64a'
    // Presentation times are k x 100 on this timescale (23.98 frames a second).
    static constexpr std::int32_t kTimescale = 2398;
    static constexpr std::int64_t kFrameDuration = 100;
    // What status becomes once the sound has been added.
    static constexpr std::int64_t kStatusSoundAdded = 2;

    ARRRawConverter();
    ~ARRRawConverter() override;

    static std::shared_ptr<ARRRawConverter> rawConverterForVolumeAtURL(const std::filesystem::path& url);
    static std::shared_ptr<ARRRawConverter> rawConverterForVolumeAtURL(const std::filesystem::path& url,
                                                                       const std::optional<std::filesystem::path>& outputURL);
    static std::shared_ptr<ARRRawConverter> rawConverterForVolumeAtURL(const std::filesystem::path& url,
                                                                       const std::optional<std::filesystem::path>& outputURL,
                                                                       std::function<void()> conversionCompletedBlock);
    static std::shared_ptr<ARRRawConverter> rawConverterForVolumeAtURL(const std::filesystem::path& url,
                                                                       const std::optional<std::filesystem::path>& outputFile,
                                                                       const std::string& outputCodec,
                                                                       std::uint32_t argbPixelFormat);

    // Runs a conversion: the raw volume of rawDirectory, a movie writer for outputURL
    // (frames of the decoders' size), `decoderCount` decoders at the given proxy factor
    // (0 full size, 1 half size), each handed its first frame. An error when there is no
    // frame, the first frame does not decode or the writer cannot be made; nothing is
    // written then. The conversion ends with conversionEndedBlock.
    foundation::Status startConversion(std::uint64_t decoderCount, std::uint64_t proxyFactor = 0);

    void decodeNextRawImageFileWithDecoder(const std::shared_ptr<ARRRawDecoder>& decoder);
    // The append step for frame a; runs only when a is the next frame to append.
    void temp(std::uint64_t frameIndex);
    void finalizeConversion();
    void flagFrameForRemovalAtIndex(std::uint64_t frameIndex);
    void loadDefaultKeysIntoStatusRegistry();
    std::uint64_t loadStatusForKey(const std::string&) const { return 0; }
    static std::int32_t numberOfCPUs();

    // ARRRawDecoderDelegate
    void decodedRGBFrame(std::shared_ptr<ARRDecodedRGBFrame> frame, std::uint64_t index,
                         const std::shared_ptr<ARRRawDecoder>& decoder) override;
    void decodedAVMImage(avm::AVMImageRef, std::uint64_t, const std::shared_ptr<ARRRawDecoder>&) override {}
    void coreVideoCompliantImage(avm::AVMImageRef, std::uint64_t, const std::shared_ptr<ARRRawDecoder>&) override {}
    std::uint32_t argbPixelFormat() const override;
    std::string videoCodec() const override;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const override;

    // Properties.
    std::optional<std::filesystem::path> outputURL() const;
    void setOutputURL(std::optional<std::filesystem::path> url);
    std::optional<std::filesystem::path> rawDirectory() const;
    void setRawDirectory(std::optional<std::filesystem::path> url);
    void setConversionEndedBlock(std::function<void()> block);
    std::int64_t status() const;
    void setVideoCodec(std::string codec);
    void setArgbPixelFormat(std::uint32_t format);
    void setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter);
    std::shared_ptr<ARRRawVolume> rawVolume() const;
    void setRawVolume(std::shared_ptr<ARRRawVolume> volume);
    std::shared_ptr<outside::AVFoundation::AVAssetWriter> assetWriter() const;
    void setAssetWriter(std::shared_ptr<outside::AVFoundation::AVAssetWriter> writer,
                        std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> videoInput,
                        std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> adaptor);
    std::map<std::string, std::uint64_t> loadStatusRegistry() const;
    std::uint64_t currentFrameIndex() const;
    std::uint64_t totalFramesConverted() const;
    std::uint64_t indexOfNextFrameToAppend() const;
    // The registry's entries: true for a stored frame, false for an appended or flagged one.
    std::map<std::uint64_t, bool> decodedFrameRegistrySnapshot() const;
    foundation::SerialQueue& conversionQueue() { return *conversionQueue_; }

private:
    std::uint64_t frameCount() const;
    void handOutFrame(const std::shared_ptr<ARRRawDecoder>& decoder);
    void appendFrom(std::uint64_t frameIndex);
    void addSoundAndEnd();

    mutable std::mutex mutex_;
    std::string outputCodec_;
    std::optional<std::filesystem::path> outputURL_;
    bool configured_ = false;
    std::optional<std::filesystem::path> rawDirectory_;
    std::function<void()> conversionEndedBlock_;
    std::int64_t status_ = 0;
    Registry decodedFrameRegistry_;
    std::map<std::string, std::uint64_t> loadStatusRegistry_;
    std::string videoCodec_;
    std::uint32_t argbPixelFormat_ = 0;
    std::shared_ptr<outside::AVFoundation::AVAssetWriter> assetWriter_;
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> audioInput_;
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> videoInput_;
    std::shared_ptr<outside::AVFoundation::AVAssetWriterInputPixelBufferAdaptor> pixelAdaptor_;
    std::shared_ptr<ARRRawVolume> rawVolume_;
    std::vector<std::shared_ptr<ARRRawDecoder>> asynchronusDecoders_;
    std::unique_ptr<foundation::SerialQueue> conversionQueue_;
    std::unique_ptr<foundation::SerialQueue> frameAppendQueue_;
    std::uint64_t currentFrameIndex_ = 0;
    std::uint64_t totalFramesConverted_ = 0;
    std::uint64_t indexOfNextFrameToAppend_ = 0;
    bool finalizing_ = false;
    std::uint64_t timebase_ = kARRUnset;
    std::uint64_t timecode_ = kARRUnset;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
};

}  // namespace rawbench
