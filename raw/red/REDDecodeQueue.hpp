#pragma once
// The one decoder of RED clips. A queue wraps one clip and turns frame indexes into
// pictures: synchronously into a caller's pixel buffer (the reader output),
// synchronously as an image (the track reader) and asynchronously, on its serial
// "red frame decode queue", as images by frame index (the track reader, posters). Its
// decode mode and scale factor pick the decoded size (the native size divided by the
// factor), and its decoded pixel format is what callers receive.
//
// The class operations answer questions about a clip file without keeping a queue
// (REDClipInformation.cpp): clip checks, frame count and rate, size, timecode, UUID,
// sidecar, the metadata dictionary, audio extraction to .au and .wav, and the RED
// Rocket card listing.
//
// Camera .R3D frames cannot be decoded here; such a decode fails and lastDecodeError
// says why.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mediorb/services/RedServices.hpp"
#include "outside/Cinderclip/Cinderclip.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace rawbench {

namespace avm = outside::QuillonAVMediaFoundation;
namespace r3d = outside::Cinderclip;

// Option: present (whatever its value), the queue decodes at an eighth of the size.
inline constexpr const char* kREDDecodeModeConfigurationKey = "redDecodeModeKey";
inline constexpr std::uint64_t kREDUnset = 0x7FFFFFFFFFFFFFFFULL;

inline constexpr avm::FourCharCode kREDFormatBGRA = avm::kAVMPixelFormat32BGRA;
inline constexpr avm::FourCharCode kREDFormatARGB = avm::kAVMPixelFormat32ARGB;
inline constexpr avm::FourCharCode kREDFormat2vuy = avm::kAVMPixelFormat2vuy;
inline constexpr avm::FourCharCode kREDFormatB48r = avm::kAVMPixelFormatB48r;
inline constexpr avm::FourCharCode kREDFormatY416 = avm::kAVMPixelFormatY416;
inline constexpr avm::FourCharCode kREDFormatB64a = avm::kAVMPixelFormatB64a;

class REDDecodeQueue : public mediorb::services::REDDecodeQueue, public std::enable_shared_from_this<REDDecodeQueue> {
public:
    // (frame index, image) for every frame that decoded.
    using ImagesByIndex = mediorb::services::ImagesByIndex;
    using FramesHandler = mediorb::services::REDDecodeQueue::FramesHandler;

    REDDecodeQueue();
    ~REDDecodeQueue() override;
    REDDecodeQueue(const REDDecodeQueue&) = delete;
    REDDecodeQueue& operator=(const REDDecodeQueue&) = delete;

    // --- Creation ---
    // Initialises the layer once per class (the subclasses call it again at their first use).
    static void initialize(const char* className = "REDDecodeQueue");
    // A queue with the clip open, or nullptr when it does not open.
    static std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const std::filesystem::path& url,
                                                                      const avm::AVMOptions& configurationOptions = {});
    // A queue for the reader: the clip opens at the first pixel-buffer decode; nullptr
    // when the file is not a loadable clip. A negative scale reads as full size.
    static std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const std::filesystem::path& url,
                                                                      double scaleFactor,
                                                                      std::int64_t decodedImagePixelDepth);
    // 'BGRA' below 16 bits, else 'b48r'.
    static avm::FourCharCode nativePixelFormatAtBitDepth(std::uint64_t depth);
    // 'b48r', then 'BGRA', until the block sets its stop flag.
    static void enumerateNativePixelFormats(const std::function<void(avm::FourCharCode, bool&)>& block);
    static avm::FourCharCode posterImagePixelFormatType() { return kREDFormatARGB; }

    // Opens the URL (none: status 7) and picks size and format from the options.
    virtual void initWithRedFileAtURL(const std::filesystem::path& url, const avm::AVMOptions& options);
    bool loadClip();

    // --- Size and format ---
    void setDecodedPixelFormat(avm::FourCharCode format);
    avm::FourCharCode decodedPixelFormat() const { return decodedPixelFormat_.load(); }
    // Asked factor → mode and kept factor: 0-1 full, 2-3 half, 4-7 quarter, 8-15 eighth,
    // 16 and more sixteenth.
    void updateDecodeQueueScaleFactor(std::uint64_t factor);
    std::int32_t decodeMode() const { return decodeMode_.load(); }
    std::uint64_t scaleFactor() const { return scaleFactor_.load(); }
    avm::AVMSize decodedVideoDimensions() const override;
    std::uint64_t totalClipFrames() const override;
    double videoFrameRate() const;
    std::int32_t clipLoadStatus() const { return clipLoadStatus_.load(); }
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const;
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer() const;
    void setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer);
    const std::filesystem::path& clipURL() const { return clipURL_; }

    // --- Decoding ---
    // The frame in decodedPixelFormat in `pixelBuffer` (filled, or made when null).
    virtual bool decodeFrameAtIndex(std::uint64_t index, avm::AVMPixelBufferRef& pixelBuffer);
    // The frame through the queue's converter ('b48r' without one); nullptr for 'BGRA',
    // which has no converter, and on any failure. The clip must already be open.
    virtual avm::AVMImageRef decodedFrameAtIndex(std::uint64_t index);
    void asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                            FramesHandler completionHandler) override;
    // Why the last decode failed, when it did.
    std::optional<outside::foundation::Error> lastDecodeError() const override;
    // True (and the reason noted) when the clip is one that cannot be read here.
    bool refusesUnreadableClip();
    // Whether a failed decode of frame `index` is a failure of the clip rather than the
    // end of it: the frame lies in the clip, or nothing of the clip can be read here.
    bool failedDecodeIsClipFailure(std::uint64_t index) const {
        return clip_.isUnreadableRed2Clip() || index < clip_.videoFrameCount();
    }

    bool cancelDecoding() const override { return cancelDecoding_.load(); }
    void setCancelDecoding(bool cancel) override { cancelDecoding_.store(cancel); }
    bool activelyDecoding() const override { return activelyDecoding_.load(); }

    // --- Clip information (REDClipInformation.cpp) ---
    static bool canLoadClipFileAtURL(const std::filesystem::path& url);
    static bool clipFileAtURLHasAudio(const std::filesystem::path& url);
    static std::uint64_t videoFramesInR3DFileAtURL(const std::filesystem::path& url);
    static avm::AVMSize nativeDimensionsForR3DFile(const std::filesystem::path& url);
    static double videoFrameRateForR3DFile(const std::filesystem::path& url);
    static double timecodeFrameRateForR3DFile(const std::filesystem::path& url);
    static std::optional<std::string> textualTimecodeForR3DFileAtURL(const std::filesystem::path& url);
    static std::optional<std::string> uuidForR3DFileAtURL(const std::filesystem::path& url);
    static void droppedFrameCountInR3dFileAtURL(const std::filesystem::path& url,
                                                const std::function<void(std::uint32_t)>& block);
    static std::optional<std::filesystem::path> sidecarURLForR3DFileAtURL(const std::filesystem::path& url);
    static std::optional<avm::AVMOptions> clipMetadataForR3DFileAtURL(const std::filesystem::path& url);
    // The clip's audio as a Sun/NeXT .au file (32-bit big-endian PCM).
    static bool extractAudioFromR3DFileAtURL(const std::filesystem::path& url, const std::filesystem::path& output);
    // The clip's audio as a WAV file (32-bit little-endian PCM) beside `output`, its
    // extension replaced by ".wav".
    static bool new_extractAudioFromR3DFileAtURL(const std::filesystem::path& url, const std::filesystem::path& output);
    // Camera and sensor names by id; nullopt for an id not in the tables.
    static std::optional<std::string> cameraModelForId(std::int64_t id);
    static std::optional<std::string> sensorNameForId(std::int64_t id);

    bool clipFileCanBeLoadedFromFilePath(const std::string& path) const;
    double numericVideoFrameRateForR3DFile(const std::string& path) const;
    std::optional<std::string> extractStartTimecodeFromR3DFile(const std::string& path) const;
    bool extractAudioFromR3DFileAtPath(const std::string& path, const std::string& output);

    // --- RED Rocket cards ---
    static std::int64_t totalAvailableRedRocketCards();
    static std::optional<std::string> descriptionForBoardModel(std::int32_t model);
    // (device, description, driver version, firmware version, usable, stop): usable for
    // an open answer of 0, not usable for 12, no call for anything else.
    using RocketDeviceBlock = std::function<void(std::int64_t, const std::optional<std::string>&, const std::int32_t*,
                                                 const std::int32_t*, bool, bool&)>;
    static void enumerteRedRocketDeviceInformation(const RocketDeviceBlock& block);
    // (driver, minimum driver, firmware, minimum firmware) of a card that answers 12.
    using RocketProblemBlock =
        std::function<void(const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*)>;
    static void enumerateFirmwareAndDriverProblemsForRedRocketDeviceNumber(std::uint64_t device,
                                                                           const RocketProblemBlock& block);

protected:
    template <class Q>
    static std::shared_ptr<Q> makeQueue(const std::filesystem::path& url, const avm::AVMOptions& options) {
        auto queue = std::make_shared<Q>();
        queue->initWithRedFileAtURL(url, options);
        return queue->clipLoadStatus() == 0 ? queue : nullptr;
    }
    // Re-opens the clip from clipURL (7 without one).
    void reopenClip();
    void prepareForDecoding(const std::filesystem::path& url, const std::string& queueLabel);
    void setLastDecodeError(std::optional<outside::foundation::Error> error);
    // The decode failed; the error names a camera frame when the clip is one.
    void noteDecodeFailure(std::int32_t status);
    r3d::Clip& clip() { return clip_; }
    void setActivelyDecoding(bool active) { activelyDecoding_.store(active); }
    outside::foundation::SerialQueue* decodeSerialQueue() const { return redFrameDecodeQueue_.get(); }
    void setClipURL(std::filesystem::path url) { clipURL_ = std::move(url); }

private:
    struct FreeMemory {
        void operator()(std::uint8_t* p) const;
    };
    using FrameMemory = std::unique_ptr<std::uint8_t, FreeMemory>;
    // One SDK decode with the cancel and active flags handled.
    std::int32_t runDecode(std::uint64_t index, const r3d::VideoDecodeJob& job);
    // The frame at the queue's size in the pixel type, in a 16-byte aligned buffer of
    // width x height pixels with no row padding; nullptr when the decode failed.
    FrameMemory decodeAligned(std::uint64_t index, std::int32_t pixelType, int width, int height);

    r3d::Clip clip_;
    std::atomic<bool> cancelDecoding_{false};
    std::atomic<bool> activelyDecoding_{false};
    std::atomic<avm::FourCharCode> decodedPixelFormat_{kREDFormatBGRA};
    std::atomic<std::int32_t> clipLoadStatus_{r3d::kLoadNoPath};
    std::atomic<std::int32_t> decodeMode_{r3d::kModeEighthGood};
    std::atomic<std::uint64_t> scaleFactor_{8};
    std::unique_ptr<outside::foundation::SerialQueue> redFrameDecodeQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer_;
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter_;
    std::optional<outside::foundation::Error> lastDecodeError_;
    std::filesystem::path clipURL_;
};

}  // namespace rawbench
