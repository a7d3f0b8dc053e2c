#include "dng/ADBDecodeQueue.hpp"

#include "dng/reference/AdobeDNGFrame.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelConverter.hpp"

namespace negvault {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace services = mediorb::services;

static_assert(std::string_view(kADBPreferredWidth) == services::kADBPreferredWidth);
static_assert(std::string_view(kADBMinimumWidth) == services::kADBMinimumWidth);
static_assert(std::string_view(kADBMaximumWidth) == services::kADBMaximumWidth);

namespace {

// A width setting read as a 32-bit integer; nullopt when absent or not a number.
std::optional<std::uint32_t> widthSetting(const avm::AVMOptions& settings, const char* key) {
    if (auto value = settings.integerValue(key)) return static_cast<std::uint32_t>(static_cast<std::int32_t>(*value));
    return std::nullopt;
}

}  // namespace

ADBDecodeQueue::ADBDecodeQueue() = default;
ADBDecodeQueue::~ADBDecodeQueue() {
    // Decodes still queued run to their end before the members they use go. The last
    // reference may go inside a caller's completion on the queue's own worker, which
    // cannot join itself: the serial queue then lets its worker finish the closures
    // still queued on its own, and those must find this object gone.
    if (executionQueue_ && executionQueue_->isCurrent()) gone_->store(true);
    executionQueue_.reset();
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::queueWithExecutionQueue() {
    auto queue = std::make_shared<ADBDecodeQueue>();
    queue->executionQueue_ = std::make_unique<foundation::SerialQueue>("executionQueue");
    return queue;
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::decodeQueue() {
    return decodeQueueWithDecoderSettings(defaultDecoderSettings());
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::decodeQueueWithPreferredWidth(std::int64_t preferredWidth,
                                                                             std::int64_t minimumWidth,
                                                                             std::int64_t maximumWidth) {
    auto queue = queueWithExecutionQueue();
    queue->setPreferredWidth(static_cast<std::uint32_t>(preferredWidth));
    queue->setMinimumWidth(static_cast<std::uint32_t>(minimumWidth));
    queue->setMaximumWidth(static_cast<std::uint32_t>(maximumWidth));
    return queue;
}

std::shared_ptr<ADBDecodeQueue> ADBDecodeQueue::decodeQueueWithDecoderSettings(const avm::AVMOptions& decoderSettings) {
    auto queue = queueWithExecutionQueue();
    queue->takeWidthsFromSettings(decoderSettings);
    return queue;
}

avm::AVMOptions ADBDecodeQueue::defaultDecoderSettings() {
    return avm::AVMOptions{{kADBPreferredWidth, kADBDefaultPreferredWidth},
                           {kADBMinimumWidth, kADBDefaultMinimumWidth},
                           {kADBMaximumWidth, kADBDefaultMaximumWidth}};
}

void ADBDecodeQueue::takeWidthsFromSettings(const avm::AVMOptions& settings) {
    if (auto width = widthSetting(settings, kADBPreferredWidth)) setPreferredWidth(*width);
    if (auto width = widthSetting(settings, kADBMinimumWidth)) setMinimumWidth(*width);
    if (auto width = widthSetting(settings, kADBMaximumWidth)) setMaximumWidth(*width);
}

bool ADBDecodeQueue::frameURLCanBeRead(const fs::path& url) { return AdobeDNGInterface::frameURLCanBeRead(url); }

avm::AVMSize ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(const fs::path& url) {
    return AdobeDNGInterface::nativeDimensionsForDNGFrameAtURL(url);
}

std::uint32_t ADBDecodeQueue::nativePixelFormatAtBitDepth(std::uint64_t) { return avm::kAVMPixelFormat24RGB; }

void ADBDecodeQueue::enumerateNativePixelFormats(const PixelFormatBlock& block) {
    if (!block) return;
    bool stop = false;
    block(avm::kAVMPixelFormat24RGB, stop);
}

avm::AVMPixelFormatDefinition ADBDecodeQueue::outputDefinitionForFormatType(std::optional<std::uint32_t> formatType) {
    if (formatType == avm::kAVMPixelFormat2vuy) return 0x012041C132767579ULL;
    if (formatType == avm::kAVMPixelFormatY416) return 0x00C0814179343136ULL;
    if (formatType == avm::kAVMPixelFormatB64a) return 0x00C081D262363461ULL;
    return avm::kAVMPixelFormatDefinition32ARGB;
}

std::optional<avm::AVMSize> ADBDecodeQueue::frameSizeForDNGFrameAtURL(const fs::path& url) {
    return AdobeDNGInterface::dimensionsValueForDNGFrameAtURL(url);
}

foundation::Status ADBDecodeQueue::decodeFrameAtURL(const fs::path& url, avm::AVMPixelBufferRef& pixelBuffer) {
    threadShare_.applyToThisThread();
    auto frame = AdobeDNGFrame::frameAtURL(url, preferredWidth(), maximumWidth(), minimumWidth());
    if (!frame) return frame.error();
    // A caller's buffer of the frame's format and size is filled in place.
    const int width = int((*frame)->width());
    const int height = int((*frame)->height());
    avm::AVMPixelBufferRef target = pixelBuffer;
    if (!target || target->pixelFormatType() != avm::kAVMPixelFormat24RGB || target->width() != width ||
        target->height() != height)
        target = avm::AVMPixelBuffer::createWithFourCC(width, height, avm::kAVMPixelFormat24RGB);
    if (!target || !(*frame)->drawIntoPixelBuffer(*target))
        return foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                       "The decoded frame cannot be placed in a pixel buffer", url.string());
    pixelBuffer = std::move(target);
    return {};
}

ADBDecodedFrameRegistry ADBDecodeQueue::decodedFrameRegistryForFrameURLs(
    const std::vector<fs::path>& urls, const std::optional<avm::AVMOptions>& decoderSettings) {
    ADBDecodedFrameRegistry registry;
    if (decoderSettings) takeWidthsFromSettings(*decoderSettings);
    std::optional<std::uint32_t> formatType;
    if (decoderSettings) {
        if (auto value = decoderSettings->integerValue(cc::kAVMFormatTypeKey))
            formatType = static_cast<std::uint32_t>(*value);
    }
    const avm::AVMPixelFormatDefinition output = outputDefinitionForFormatType(formatType);
    const bool convertible = avm::AVMPixelConverter::canConvertPixelFormat(kADBDecodedPixelFormatDefinition, output);
    threadShare_.applyToThisThread();
    for (const fs::path& url : urls) {
        auto frame = AdobeDNGFrame::frameAtURL(url, preferredWidth(), maximumWidth(), minimumWidth());
        if (!frame) {
            registry.failures.insert_or_assign(url, frame.error());
            continue;
        }
        // The developed picture goes to the output format at the decoded size in one step.
        avm::AVMImageRef image;
        if (convertible) {
            auto buffer = avm::AVMPixelBuffer::create(int((*frame)->width()), int((*frame)->height()), output);
            if (buffer && (*frame)->drawIntoPixelBuffer(*buffer)) image = avm::AVMImage::imageWithPixelBuffer(std::move(buffer));
        }
        if (image) {
            registry.images.insert_or_assign(url, std::move(image));
        } else {
            registry.failures.insert_or_assign(
                url, foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                             "The decoded frame cannot be converted", url.string()));
        }
    }
    return registry;
}

void ADBDecodeQueue::asynchronuslyDecodeFrameURLs(std::vector<fs::path> urls,
                                                  std::optional<avm::AVMOptions> decoderSettings,
                                                  RegistryHandler handler) {
    if (!handler) return;
    if (!executionQueue_) {
        handler(decodedFrameRegistryForFrameURLs(urls, decoderSettings));
        return;
    }
    // The destructor drains the queue before the members go, so a queued decode uses the
    // object plainly (a strong reference would let the last one go on the worker itself).
    // The last reference can still go inside a completion on the worker: the decodes
    // queued behind it then find the object gone and answer each frame as not decoded.
    executionQueue_->async([this, gone = gone_, urls = std::move(urls), decoderSettings = std::move(decoderSettings),
                            handler = std::move(handler)] {
        if (!gone->load()) {
            handler(decodedFrameRegistryForFrameURLs(urls, decoderSettings));
            return;
        }
        ADBDecodedFrameRegistry registry;
        for (const fs::path& url : urls)
            registry.failures.insert_or_assign(
                url, foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                             "The decode queue was closed before the frame was decoded", url.string()));
        handler(std::move(registry));
    });
}

avm::AVMImageRef ADBDecodeQueue::imageForDNGFrameAtURL(const fs::path& url) {
    const auto image = decodedFrameRegistryForFrameURLs({url}, std::nullopt).imageForURL(url);
    return image ? image->nsImageEquivalent() : nullptr;
}

avm::AVMImageRef ADBDecodeQueue::coreVideoPlaybackImageWithEightBit_sRGBData(const std::uint8_t* data,
                                                                             avm::AVMSize dimensions,
                                                                             std::size_t totalBytes) const {
    auto image = avm::AVMImage::imageWithWidth(int(dimensions.width), int(dimensions.height), avm::kAVMPixelFormat24RGB);
    if (!image || !data || !image->copyBytesIntoUnderlyingPixelBuffer(data, totalBytes)) return nullptr;
    return image;
}

std::shared_ptr<avm::AVMColorTransformer> ADBDecodeQueue::colorTransformer() const {
    std::lock_guard lock(mutex_);
    return colorTransformer_;
}

void ADBDecodeQueue::setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer) {
    std::lock_guard lock(mutex_);
    colorTransformer_ = std::move(transformer);
}

}  // namespace negvault
