#pragma once
// The only class that talks to the Blackmagic RAW clip layer: one queue holds one opened
// clip and decodes single frames of it synchronously into images (8-bit BGRA, or 16-bit
// planar RGB converted into 'y416'), writes the clip's audio to a WAV file, gathers the
// clip's metadata and finds its sidecar. The layer calls back on its own thread while a
// frame is read and processed; a decode waits until the layer has finished every job.
// One queue decodes one frame at a time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/ClipRawDecode/ClipRaw.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/Error.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;
namespace braw = outside::ClipRawDecode;

class BMDRawDecodeQueue;

// Registered with the codec at a queue's first decode; its reference to the queue does
// not own it (the callback is a field of the queue).
class CameraCodecCallback : public braw::Callback {
public:
    void readComplete(const braw::JobRef& job, braw::Result result, const std::shared_ptr<braw::Frame>& frame) override;
    void processComplete(const braw::JobRef& job, braw::Result result,
                         const std::shared_ptr<braw::ProcessedImage>& image) override;

    std::atomic<BMDRawDecodeQueue*> decodeQueue{nullptr};
    std::atomic<std::uint32_t> resourceFormat{braw::kResourceFormatBGRAU8};
    std::atomic<std::uint32_t> scale{braw::kResolutionScaleFull};
};

class BMDRawDecodeQueue {
public:
    BMDRawDecodeQueue() = default;
    ~BMDRawDecodeQueue();
    BMDRawDecodeQueue(const BMDRawDecodeQueue&) = delete;
    BMDRawDecodeQueue& operator=(const BMDRawDecodeQueue&) = delete;

    // An opened, configured queue, or nullptr (the reason is logged).
    static std::shared_ptr<BMDRawDecodeQueue> decodeQueueForRawFileAtURL(const std::filesystem::path& url,
                                                                         const avm::AVMOptions& configurationOptions = {});
    static bool canLoadClipFileAtURL(const std::filesystem::path& url);
    static avm::AVMOptions clipMetadataForRAWFileAtURL(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> sidecarURLForRAWFileAtURL(const std::filesystem::path& url);
    static void enumerateNativePixelFormats(const std::function<void(avm::FourCharCode, bool&)>& block);
    static std::shared_ptr<avm::AVMPixelConverter> pixelConverterNeededAtBitDepth(std::int64_t bitDepth, bool useGPU);
    static avm::FourCharCode nativePixelFormatAtBitDepth(std::int64_t bitDepth);
    // The layer's resolution scale for a scale factor: 0, 1 full; 2 half; 3, 4 quarter; else eighth.
    static std::uint32_t resolutionScaleForScaleFactor(std::uint64_t scaleFactor);

    void setDecodedBitDepth(std::int64_t depth);
    std::int64_t decodedBitDepth() const { return decodedBitDepth_; }
    avm::FourCharCode outputFormat() const { return outputFormat_; }
    std::uint64_t bitsPerComponent() const { return bitsPerComponent_; }
    std::uint64_t bitsPerPixel() const { return bitsPerPixel_; }
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const { return pixelConverter_; }
    std::uint64_t scaleFactor() const { return scaleFactor_; }
    void setScaleFactor(std::uint64_t factor) { scaleFactor_ = factor; }
    const CameraCodecCallback& callback() const { return callback_; }
    // How many times the callback was registered with the codec (at most once).
    int callbackRegistrations() const { return callbackRegistrations_.load(); }

    void imageWasProcessed(std::uint32_t width, std::uint32_t height, std::size_t size, const std::uint8_t* data);
    braw::Result configureCallback();
    avm::AVMImageRef decodeNextFrame();
    avm::AVMImageRef decodedFrameAtIndex(std::uint64_t index);
    avm::AVMSize decodedVideoDimensions() const;
    std::uint64_t totalClipFrames() const;
    double videoFrameRate() const;
    std::optional<std::string> textualStartTimecode() const;
    bool hasAudio() const { return audio_ != nullptr; }
    // The written "<name>.wav" in the folder (or "<name>-N.wav" where that name is taken:
    // no file is replaced), or nullopt (a partly written file is removed).
    std::optional<std::filesystem::path> extractAudioToDirectory(const std::filesystem::path& directory,
                                                                 const std::string& fileName);
    avm::AVMOptions unnormalizedRawMetadata() const;
    avm::AVMOptions clipMetadata() const;
    const std::filesystem::path& fileURL() const { return fileURL_; }
    avm::AVMImageRef cachedImage() const;
    // Why the last decode gave no image ("camera frames of this format cannot be decoded
    // on this system", "frame N is damaged"); nullopt after a decode that succeeded.
    std::optional<outside::foundation::Error> lastDecodeError() const;

private:
    void setLastDecodeError(std::optional<outside::foundation::Error> error);

    std::shared_ptr<braw::Factory> factory_;
    std::shared_ptr<braw::Codec> codec_;
    std::shared_ptr<braw::Clip> clip_;
    std::shared_ptr<braw::ClipAudio> audio_;
    CameraCodecCallback callback_;
    mutable std::mutex imageMutex_;
    avm::AVMImageRef cachedImage_;
    std::optional<outside::foundation::Error> lastDecodeError_;
    std::once_flag callbackConfigToken_;
    std::atomic<bool> callbackRegistered_{false};
    std::atomic<int> callbackRegistrations_{0};
    std::uint64_t currentFrameIndex_ = 0;
    std::filesystem::path fileURL_;
    std::int64_t decodedBitDepth_ = 8;
    avm::FourCharCode outputFormat_ = avm::kAVMPixelFormat32BGRA;
    std::uint64_t bitsPerComponent_ = 8;
    std::uint64_t bitsPerPixel_ = 32;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
    bool converterUsesGPU_ = false;
    std::uint64_t scaleFactor_ = 1;
};

}  // namespace rawbench
