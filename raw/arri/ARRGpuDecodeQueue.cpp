#include "arri/ARRGpuDecodeQueue.hpp"

#include <fstream>

#include "outside/foundation/Log.hpp"

namespace rawbench {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;
namespace log = outside::foundation::log;

namespace {

// Frame files larger than this are not rendered.
constexpr std::uint64_t kLargestFrameFile = 1ULL << 30;

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

ARRGpuDecodeQueue::BackendFactory& backendFactory() {
    static ARRGpuDecodeQueue::BackendFactory factory;
    return factory;
}

// Whether the fall-back to the processor queues was logged since the backend last changed.
bool& fallbackLogged() {
    static bool logged = false;
    return logged;
}

std::unique_ptr<ARRRenderBackend> makeBackend() {
    std::lock_guard lock(factoryMutex());
    return backendFactory() ? backendFactory()() : nullptr;
}

foundation::Error renderError(std::string text) {
    return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, "error", std::move(text));
}

}  // namespace

foundation::Status ARRCpuRenderBackend::setup(const sdk::ArriRawDecoderSettings& settings) {
    if (sdk::ErrorValue error = decoder_.setup(settings); error.isError())
        return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, "Decode could not be setup", error.text);
    return {};
}

foundation::Result<ARRRenderedTexture> ARRCpuRenderBackend::renderFrameAtPath(const fs::path& path) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec || size > kLargestFrameFile) return renderError("The frame file cannot be read");
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return renderError("The frame file cannot be read");
    ARRRgbImage image;
    if (sdk::ErrorValue error = decoder_.read(image, bytes.data(), bytes.size()); error.isError())
        return renderError(error.text);
    ARRRenderedTexture texture;
    texture.width = image.width();
    texture.height = image.height();
    const std::size_t n = static_cast<std::size_t>(texture.width) * texture.height;
    texture.rgba.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        texture.rgba[i * 4 + 0] = image.channelData(0)[i];
        texture.rgba[i * 4 + 1] = image.channelData(1)[i];
        texture.rgba[i * 4 + 2] = image.channelData(2)[i];
        texture.rgba[i * 4 + 3] = 0xFFFF;
    }
    return texture;
}

ARRGpuDecodeQueue::ARRGpuDecodeQueue()
    : translationQueue_(std::make_unique<foundation::SerialQueue>("translationQueue")) {}

ARRGpuDecodeQueue::~ARRGpuDecodeQueue() {
    {
        std::lock_guard lock(operationsMutex_);
        stopping_ = true;
    }
    operationsChanged_.notify_all();
    if (decodeThread_.joinable()) decodeThread_.join();
}

void ARRGpuDecodeQueue::setRenderBackendFactory(BackendFactory factory) {
    std::lock_guard lock(factoryMutex());
    backendFactory() = std::move(factory);
    fallbackLogged() = false;
}

std::shared_ptr<ARRDecodeQueue> ARRGpuDecodeQueue::decodeQueueForGpuSetting(bool useGpu, bool sequential) {
    if (useGpu && isGpuModeAvailable()) return sequential ? sequentialDecodeQueue() : decodeQueue();
    if (useGpu) {
        bool first = false;
        {
            std::lock_guard lock(factoryMutex());
            first = !fallbackLogged();
            fallbackLogged() = true;
        }
        if (first)
            foundation::log::info("ARRI GPU decoding is set, but no GPU path exists on this system: "
                                  "frames decode on the processor queues");
    }
    return ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
}

bool ARRGpuDecodeQueue::isGpuModeAvailable() { return makeBackend() != nullptr; }

void ARRGpuDecodeQueue::asynchronuslyFindGpuAvailabilityWithCompletionHandler(std::function<void(bool)> handler) {
    if (!handler) return;
    std::thread([handler = std::move(handler)] { handler(isGpuModeAvailable()); }).detach();
}

std::shared_ptr<ARRGpuDecodeQueue> ARRGpuDecodeQueue::decodeQueue() {
    auto queue = std::make_shared<ARRGpuDecodeQueue>();
    queue->startDecodeThread();
    return queue;
}

std::shared_ptr<ARRGpuDecodeQueue> ARRGpuDecodeQueue::sequentialDecodeQueue() {
    auto queue = std::make_shared<ARRGpuDecodeQueue>();
    queue->sequential_ = true;
    return queue;
}

void ARRGpuDecodeQueue::startDecodeThread() { decodeThread_ = std::thread([this] { beginDecodeCycle(); }); }

foundation::Status ARRGpuDecodeQueue::configureSettingsBasedOnRawFile(const fs::path& url,
                                                                      const std::optional<avm::AVMOptions>& decoderSettings,
                                                                      const avm::AVMOptions& additionalSettings) {
    if (sequential_) return updated_configureSettingsBasedOnRawFile(url, decoderSettings, additionalSettings);
    {
        std::lock_guard lock(operationsMutex_);
        cachedAdditionalSettings_ = additionalSettings;
        cachedSettings_ = decoderSettings ? decoderSettings : avm::AVMOptions{};
        sampleURL_ = url;
    }
    operationsChanged_.notify_all();
    return {};
}

foundation::Status ARRGpuDecodeQueue::updated_configureSettingsBasedOnRawFile(
    const fs::path& url, const std::optional<avm::AVMOptions>& decoderSettings, const avm::AVMOptions& additionalSettings) {
    std::lock_guard render(renderMutex_);
    auto backend = makeBackend();
    if (!backend) return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, "Context could not be created");
    sdk::RawImageMetadata metadata;
    if (sdk::ErrorValue error = sdk::ArriRawImageReader{}.read(metadata, url.c_str()); error.isError())
        return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, "Metadata could not be read", error.text);
    metaData_ = metadata;
    if (sdk::ErrorValue error = settings_.setFromFileHeader(metadata); error.isError())
        return foundation::Error::make(kARRDecodeQueueErrorDomain, 0, "Setting could not be set from File Header",
                                       error.text);
    (void)configureArriSettingsFromDecoderSettings(decoderSettings, additionalSettings);
    if (auto status = backend->setup(settings_); !status) return status;
    backend_ = std::move(backend);
    imageWidth_ = metadata.arriFileHeader()->Width;
    imageHeight_ = metadata.arriFileHeader()->Height;
    configured_ = true;
    return {};
}

bool ARRGpuDecodeQueue::convert16BitTextureData(const std::uint16_t* rgba, avm::AVMImage& image, std::uint32_t width,
                                                std::uint32_t height) {
    if (!rgba || !image.pixelBuffer()) return false;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> argb(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        argb[i * 4 + 0] = static_cast<std::uint8_t>(rgba[i * 4 + 3] >> 8);
        argb[i * 4 + 1] = static_cast<std::uint8_t>(rgba[i * 4 + 0] >> 8);
        argb[i * 4 + 2] = static_cast<std::uint8_t>(rgba[i * 4 + 1] >> 8);
        argb[i * 4 + 3] = static_cast<std::uint8_t>(rgba[i * 4 + 2] >> 8);
    }
    return image.copyBytesIntoUnderlyingPixelBuffer(argb.data(), argb.size());
}

avm::AVMImageRef ARRGpuDecodeQueue::convertedAVMImageFor16BitTextureData(const std::uint16_t* rgba,
                                                                         std::uint32_t width, std::uint32_t height) {
    auto image = avm::AVMImage::imageWithWidth(static_cast<int>(width), static_cast<int>(height),
                                               avm::kAVMPixelFormat32ARGB);
    if (!image || !convert16BitTextureData(rgba, *image, width, height)) return nullptr;
    return image;
}

avm::AVMImageRef ARRGpuDecodeQueue::renderOne(const fs::path& url) {
    std::lock_guard render(renderMutex_);
    if (!backend_) return nullptr;
    auto texture = backend_->renderFrameAtPath(url);
    if (!texture) {
        log::warning("error: {}", texture.error().message());
        return nullptr;
    }
    // The read-back is sized from the rendered texture itself, whatever the sample said.
    return withLookApplied(convertedAVMImageFor16BitTextureData(texture->rgba.data(), texture->width, texture->height));
}

avm::AVMImageRef ARRGpuDecodeQueue::imageForRawFileAtURL(const fs::path& url) { return renderOne(url); }

void ARRGpuDecodeQueue::scheduleFrameAtURLForDecoding(const fs::path& url, const avm::AVMTimeRange& timeRange,
                                                      const std::optional<avm::AVMOptions>&) {
    {
        std::lock_guard lock(operationsMutex_);
        decodeOperations_.push_back(Operation{{url}, timeRange, {}});
    }
    operationsChanged_.notify_all();
}

void ARRGpuDecodeQueue::asynchronuslyDecodeFrameURLs(const std::vector<fs::path>& urls,
                                                     const std::optional<avm::AVMOptions>&, FramesHandler handler) {
    {
        std::lock_guard lock(operationsMutex_);
        decodeOperations_.push_back(
            Operation{urls, avm::AVMTimeRangeMake(0, 0, avm::AVMTimeBaseMake(0, 0)),
                      handler ? std::move(handler) : FramesHandler([](std::optional<ARRImagesByURL>) {})});
    }
    operationsChanged_.notify_all();
}

void ARRGpuDecodeQueue::runOperation(const Operation& operation) {
    if (operation.batchHandler) {
        auto images = std::make_shared<ARRImagesByURL>();
        for (const fs::path& url : operation.frames)
            if (auto image = renderOne(url)) (*images)[url] = std::move(image);
        translationQueue_->async([images, handler = operation.batchHandler] { handler(std::move(*images)); });
        return;
    }
    for (const fs::path& url : operation.frames) {
        auto image = renderOne(url);
        translationQueue_->async([this, image, range = operation.timeRange] {
            auto frame = image ? avm::AVMVideoMediaFrame::videoMediaFrameWithImage(image, range) : nullptr;
            if (auto target = delegate()) target->videoFrameDecoded(std::move(frame));
        });
    }
}

void ARRGpuDecodeQueue::failOperation(const Operation& operation) {
    if (operation.batchHandler) {
        translationQueue_->async([handler = operation.batchHandler] { handler(std::nullopt); });
        return;
    }
    for (std::size_t i = 0; i < operation.frames.size(); ++i)
        translationQueue_->async([this] {
            if (auto target = delegate()) target->videoFrameDecoded(nullptr);
        });
}

void ARRGpuDecodeQueue::beginDecodeCycle() {
    for (;;) {
        Operation operation;
        std::optional<avm::AVMOptions> settings;
        avm::AVMOptions additional;
        std::optional<fs::path> sample;
        {
            std::unique_lock lock(operationsMutex_);
            operationsChanged_.wait(lock, [this] { return stopping_ || !decodeOperations_.empty(); });
            if (stopping_) return;
            operation = std::move(decodeOperations_.front());
            decodeOperations_.pop_front();
            settings = cachedSettings_;
            additional = cachedAdditionalSettings_;
            sample = sampleURL_;
        }
        if (!configured_ && sample && settings) {
            if (auto status = updated_configureSettingsBasedOnRawFile(*sample, settings, additional); !status)
                log::warning("set up the backup cpu queue: {}", status.error().message());
        }
        if (configured_) {
            runOperation(operation);
        } else {
            failOperation(operation);
        }
    }
}

}  // namespace rawbench
