#pragma once
// The CinemaDNG decode queue: the only class of Negvault that calls the DNG framework
// layer (dng/reference). It answers whether a frame file can be read and how large its
// frames are, decodes one frame into a 24-bit RGB pixel buffer, and decodes lists of
// frames into images of a chosen format, on the caller's thread or on its own serial
// "executionQueue".
//
// The decoder is told a preferred, a minimum and a maximum width and picks the decoded
// size within them, so a small preferred width gives a fast, reduced decode. A registry
// decode whose settings carry widths keeps them for the queue's later decodes.
//
// Failures give an error (or an empty answer) and never throw. Where the original
// interface dropped a failed frame silently, the registry also reports why each frame
// failed, so callers can show an error for that frame and carry on with the rest.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "raw/common/DecodeThreadShare.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace negvault {

namespace avm = outside::QuillonAVMediaFoundation;
namespace foundation = outside::foundation;

// Decoder settings (widths in pixels, read as 32-bit integers).
inline constexpr const char* kADBPreferredWidth = "preferredWidth";
inline constexpr const char* kADBMinimumWidth = "minimumWidth";
inline constexpr const char* kADBMaximumWidth = "maximumWidth";

// The widths of a queue made with plain construction, and of the default settings.
inline constexpr std::uint32_t kADBInitialPreferredWidth = 240;
inline constexpr std::uint32_t kADBInitialMinimumWidth = 240;
inline constexpr std::uint32_t kADBInitialMaximumWidth = 1920;
inline constexpr std::int32_t kADBDefaultPreferredWidth = 480;
inline constexpr std::int32_t kADBDefaultMinimumWidth = 480;
inline constexpr std::int32_t kADBDefaultMaximumWidth = 1920;

// The input definition of every conversion: packed 24-bit RGB.
inline constexpr avm::AVMPixelFormatDefinition kADBDecodedPixelFormatDefinition = 0x0098414200000018ULL;

// The images of a registry decode by frame file, and why the others failed.
struct ADBDecodedFrameRegistry {
    std::map<std::filesystem::path, avm::AVMImageRef> images;
    std::map<std::filesystem::path, foundation::Error> failures;

    avm::AVMImageRef imageForURL(const std::filesystem::path& url) const {
        const auto it = images.find(url);
        return it == images.end() ? nullptr : it->second;
    }
};

class ADBDecodeQueue : public mediorb::services::ADBDecodeQueue, public std::enable_shared_from_this<ADBDecodeQueue> {
public:
    using RegistryHandler = std::function<void(ADBDecodedFrameRegistry)>;
    using PixelFormatBlock = std::function<void(std::uint32_t, bool&)>;

    // Plain construction: widths 240, 240 and 1920 and no execution queue.
    ADBDecodeQueue();
    ~ADBDecodeQueue() override;
    ADBDecodeQueue(const ADBDecodeQueue&) = delete;
    ADBDecodeQueue& operator=(const ADBDecodeQueue&) = delete;

    // --- Class operations ---
    // A queue with the default decoder settings (480, 480, 1920).
    static std::shared_ptr<ADBDecodeQueue> decodeQueue();
    // The widths are truncated to 32 bits.
    static std::shared_ptr<ADBDecodeQueue> decodeQueueWithPreferredWidth(std::int64_t preferredWidth,
                                                                         std::int64_t minimumWidth,
                                                                         std::int64_t maximumWidth);
    // Each width the settings hold replaces the initial one (240, 240, 1920).
    static std::shared_ptr<ADBDecodeQueue> decodeQueueWithDecoderSettings(const avm::AVMOptions& decoderSettings);
    static avm::AVMOptions defaultDecoderSettings();
    static bool frameURLCanBeRead(const std::filesystem::path& url);
    static avm::AVMSize nativeFrameSizeForDNGFrameAtURL(const std::filesystem::path& url);
    // Always 24 (packed 24-bit RGB), at any bit depth.
    static std::uint32_t nativePixelFormatAtBitDepth(std::uint64_t bitDepth);
    static void enumerateNativePixelFormats(const PixelFormatBlock& block);
    // The output definition of an image decode for a kAVMFormatTypeKey value.
    static avm::AVMPixelFormatDefinition outputDefinitionForFormatType(std::optional<std::uint32_t> formatType);

    // --- Decoding ---
    std::optional<avm::AVMSize> frameSizeForDNGFrameAtURL(const std::filesystem::path& url) override;
    // One frame into a new 24-bit RGB buffer put in `pixelBuffer`.
    foundation::Status decodeFrameAtURL(const std::filesystem::path& url, avm::AVMPixelBufferRef& pixelBuffer);
    // Synchronously on the calling thread.
    ADBDecodedFrameRegistry decodedFrameRegistryForFrameURLs(const std::vector<std::filesystem::path>& urls,
                                                            const std::optional<avm::AVMOptions>& decoderSettings);
    // Returns at once; the registry decode runs on the execution queue and the handler is
    // called there. Requests on one queue run in submission order. A queue without an
    // execution queue decodes on the caller's thread instead. Nothing for a null handler.
    void asynchronuslyDecodeFrameURLs(std::vector<std::filesystem::path> urls,
                                      std::optional<avm::AVMOptions> decoderSettings, RegistryHandler handler);
    // The frame in 8-bit RGB, or nullptr.
    avm::AVMImageRef imageForDNGFrameAtURL(const std::filesystem::path& url) override;
    avm::AVMImageRef coreVideoPlaybackImageWithEightBit_sRGBData(const std::uint8_t* data, avm::AVMSize dimensions,
                                                                 std::size_t totalBytes) const;

    // --- Properties ---
    // nullptr for a queue made with plain construction.
    foundation::SerialQueue* executionQueue() const { return executionQueue_.get(); }
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer() const;
    void setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer);
    std::uint32_t preferredWidth() const { return preferredWidth_.load(); }
    void setPreferredWidth(std::uint32_t width) { preferredWidth_.store(width); }
    std::uint32_t minimumWidth() const { return minimumWidth_.load(); }
    void setMinimumWidth(std::uint32_t width) { minimumWidth_.store(width); }
    std::uint32_t maximumWidth() const { return maximumWidth_.load(); }
    void setMaximumWidth(std::uint32_t width) { maximumWidth_.store(width); }

private:
    static std::shared_ptr<ADBDecodeQueue> queueWithExecutionQueue();
    void takeWidthsFromSettings(const avm::AVMOptions& settings);

    std::unique_ptr<foundation::SerialQueue> executionQueue_;
    // Set when the object goes on its own worker; decodes still queued then skip it.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex mutex_;
    std::shared_ptr<avm::AVMColorTransformer> colorTransformer_;
    std::atomic<std::uint32_t> preferredWidth_{kADBInitialPreferredWidth};
    std::atomic<std::uint32_t> minimumWidth_{kADBInitialMinimumWidth};
    std::atomic<std::uint32_t> maximumWidth_{kADBInitialMaximumWidth};
    // This decoder's share of the machine's threads for LibRaw's parallel steps.
    rawbench::DecodeThreadShare threadShare_;
};

}  // namespace negvault
