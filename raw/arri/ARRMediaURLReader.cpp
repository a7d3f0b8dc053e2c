#include "arri/ARRMediaURLReader.hpp"

#include <limits>

#include "arri/ARRGpuDecodeQueue.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;

namespace {

std::optional<avm::AVMFramesPerSeconds> playbackRate(const avm::AVMOptions& metadata) {
    if (auto fps = metadata.doubleValue("Playback FPS"); fps && *fps > 0)
        return avm::AVMFrameRate::fpsForFloatingPointFrameRate(*fps / 1000.0);
    return std::nullopt;
}

}  // namespace

avm::AVMOptions proxySettingsForInputEssence(const avm::AVMOptions& options) {
    avm::AVMOptions proxy = ARRDecodeQueue::defaultProxySettings();
    std::int64_t scale = 0;
    auto input = options.objectValue<avm::AVMMediaEssence>(cc::kAVMInputEssenceKey);
    if (auto* scaled = dynamic_cast<avm::AVMAutoScaledVideoMediaEssence*>(input.get())) scale = scaled->scaleFactor();
    if (scale != avm::kAVMUnsetInteger) {
        if (scale < 1) {
            proxy.set(kARRProxyModeKey, false);
            proxy.remove(kARRProxyFactorKey);
        } else {
            proxy.set(kARRProxyModeKey, true);
            proxy.set(kARRProxyFactorKey, scale);
        }
    }
    return proxy;
}

ARRChosenDecode chooseDecodeForOutputEssence(const avm::AVMOptions& options, avm::AVMSize initial,
                                             const std::function<avm::AVMImageRef(const avm::AVMOptions&)>& trial) {
    auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    auto* target = dynamic_cast<avm::AVMVideoMediaEssence*>(output.get());
    ARRChosenDecode decode{initial, avm::kInvalidFrameDimensions, avm::kAVMUnsetInteger};
    ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder([&](const avm::AVMOptions& settings, bool& stop) {
        const auto image = trial(settings);
        if (!image) return;
        const avm::AVMSize size = image->dimensions();
        if (!avm::AVMFrameDimensionsAreValid(decode.native)) decode.native = size;
        if (target && avm::AVMFrameDimensionsAreValid(target->dimensions())) {
            const avm::AVMSize want = target->dimensions();
            if (size.width >= want.width && size.width <= decode.chosen.width && size.height >= want.height &&
                size.height <= decode.chosen.height) {
                decode.chosen = size;
                if (auto factor = settings.integerValue(kARRProxyFactorKey)) decode.factor = *factor;
            } else {
                stop = true;
            }
        } else {
            decode.chosen = size;
            decode.factor = settings.integerValue(kARRProxyFactorKey, 0);
            stop = true;
        }
    });
    return decode;
}

// --- Output ---

ARRFrameSequenceReaderOutput::~ARRFrameSequenceReaderOutput() { log::debug("Destroying ARRI video reader output"); }

std::shared_ptr<ARRFrameSequenceReader> ARRFrameSequenceReaderOutput::reader() const {
    std::lock_guard lock(mutex_);
    return reader_.lock();
}

void ARRFrameSequenceReaderOutput::setReader(const std::shared_ptr<ARRFrameSequenceReader>& reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
}

std::uint64_t ARRFrameSequenceReaderOutput::sourceFrameCount() const {
    const auto owner = reader();
    return owner && owner->frameVolume() ? owner->frameVolume()->frameCount() : 0;
}

avm::AVMMediaTimeRange ARRFrameSequenceReaderOutput::sourceRangeOfInterest() const {
    const auto owner = reader();
    return owner ? owner->mediaRangeOfInterest() : avm::kAVMMediaTimeRangeInvalid;
}

avm::AVMImageRef ARRFrameSequenceReaderOutput::decodeFrameAtIndex(std::uint64_t index) {
    const auto owner = reader();
    if (!owner || !owner->frameVolume() || index >= owner->frameVolume()->frameCount()) return nullptr;
    return decodeFrameAtURL(owner->frameVolume()->orderedFrameURLs()[index]);
}

std::shared_ptr<ARRDecodeQueue> ARRFrameSequenceReaderOutput::chooseArriQueue(const avm::AVMOptions& options) {
    return ARRGpuDecodeQueue::decodeQueueForGpuSetting(options.boolValue(kARRUseGPUDecoderKey, false), true);
}

bool ARRFrameSequenceReaderOutput::decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) {
    if (index >= sourceFrameCount()) return false;
    const auto image = decodeFrameAtIndex(index);
    if (!image || !image->pixelBuffer()) return false;
    pixels = image->pixelBuffer();
    return true;
}

// --- Reader base ---

void ARRFrameSequenceReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    if (!block) return;
    bool stop = false;
    block(avm::kAVMPixelFormatB48r, stop);
}

std::int64_t ARRFrameSequenceReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    return mediaType == avm::kAVMMediaTypeVideo ? 16 : avm::kAVMUnsetInteger;
}

avm::AVMVideoFrameRate ARRFrameSequenceReader::volumeFrameRateFromMetadata() {
    if (!frameVolume() || frameVolume()->frameCount() == 0) return 0;
    const avm::AVMOptions metadata = firstFrameMetadata();
    if (auto rate = metadata.doubleValue(cc::kAVMNumericFrameRateKey))
        return avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(*rate);
    if (auto fps = metadata.doubleValue("Playback FPS"))
        return avm::AVMFrameRate::videoFrameRateFromFloatingPointRate(*fps / 1000.0);
    return 0;
}

avm::AVMReaderOutputFactory ARRFrameSequenceReader::readerOutputClassForMediaType(avm::AVMMediaType mediaType) const {
    if (mediaType != avm::kAVMMediaTypeVideo) return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
    std::weak_ptr<ARRFrameSequenceReader> weak = std::const_pointer_cast<ARRFrameSequenceReader>(
        std::static_pointer_cast<const ARRFrameSequenceReader>(shared_from_this()));
    return [weak](avm::AVMMediaType, const avm::AVMOptions& options) -> avm::AVMReaderOutputPointer {
        auto self = weak.lock();
        return self ? self->makeVideoOutput(options) : nullptr;
    };
}

bool ARRFrameSequenceReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    if (!output || !isOwnOutput(*output)) return false;
    auto own = std::static_pointer_cast<ARRFrameSequenceReaderOutput>(output);
    own->setReader(std::static_pointer_cast<ARRFrameSequenceReader>(shared_from_this()));
    return AVMMediaURLReader::addOutput(output);
}

avm::AVMMediaTimeRange ARRFrameSequenceReader::videoTimeRange(const avm::AVMOptions& options) {
    if (!frameVolume() || frameVolume()->frameCount() == 0) return avm::kAVMMediaTimeRangeInvalid;
    std::optional<avm::AVMFramesPerSeconds> fps;
    if (auto rate = options.doubleValue(cc::kAVMNumericFrameRateKey); rate && *rate > 0) {
        fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(*rate);
    } else {
        fps = playbackRate(firstFrameMetadata());
    }
    if (!fps || !avm::AVMFramesPerSecondsIsValid(*fps) ||
        fps->frames > static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max()))
        return avm::kAVMMediaTimeRangeInvalid;
    const auto scale = static_cast<avm::AVMTimeScale>(fps->frames);
    const auto frames = static_cast<avm::AVMTimeValue>(frameVolume()->frameCount());
    return avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(0, scale),
                                      avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps->nominalSeconds) * frames, scale));
}

avm::AVMSize ARRFrameSequenceReader::initialChosenSize(const avm::AVMOptions&) const {
    return avm::AVMSize{static_cast<double>(kARRUnset), static_cast<double>(kARRUnset)};
}

avm::AVMEssenceList ARRFrameSequenceReader::videoEssences(const avm::AVMOptions& options) {
    if (!frameVolume() || frameVolume()->frameCount() == 0) return {};
    const fs::path first = frameVolume()->orderedFrameURLs().front();
    const avm::AVMOptions metadata = firstFrameMetadata();
    const ARRChosenDecode decode = chooseDecodeForOutputEssence(
        options, initialChosenSize(metadata), [&](const avm::AVMOptions& settings) { return trialImage(first, settings); });
    const avm::AVMSize chosen = decode.chosen;
    const std::int64_t chosenFactor = decode.factor;
    const avm::AVMSize native = decode.native;

    auto essence = ARRVideoMediaEssence::mediaEssence();
    const std::int64_t format = cachedBitDepth() <= 8 ? avm::kAVMPixelFormat32ARGB : avm::kAVMPixelFormatY416;
    essence->setFormatId(format);
    essence->setMediaSource(0);
    essence->setPixelFormat(format);
    essence->setDimensions(chosen);
    essence->setScaleFactor(chosenFactor);
    essence->setNativeDimensions(native);
    if (auto fps = playbackRate(metadata)) essence->setFrameRate(*fps);
    return {essence};
}

std::vector<avm::AVMReaderOutputPointer> ARRFrameSequenceReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    if (!frameVolume() || frameVolume()->frameCount() == 0) return {};
    const avm::AVMOptions proxy = proxySettingsForInputEssence(options);
    avm::AVMOptions outputOptions = options;
    outputOptions.set(kARRProxyOptionsKey, proxy);
    outputOptions.set(kARRSampleURLKey, frameVolume()->orderedFrameURLs().front().string());
    auto output = makeVideoOutput(outputOptions);
    if (!output) return {};
    if (auto fps = playbackRate(firstFrameMetadata())) output->setNativeFPS(*fps);
    return {output};
}

// --- ARRI reader ---

ARRMediaURLReader::~ARRMediaURLReader() { log::debug("Destroying ARRI reader"); }

std::shared_ptr<ARRMediaURLReader> ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const fs::path& url,
                                                                                          const avm::AVMOptions& options) {
    auto reader = AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<ARRMediaURLReader>(url, options);
    if (reader) {
        if (auto depth = options.integerValue(cc::kAVMDesiredOutputBitDepthKey)) reader->setCachedBitDepth(*depth);
    }
    return reader;
}

std::shared_ptr<ARRMediaURLReader> ARRMediaURLReader::mediaFileReaderWithFrameVolume(
    std::shared_ptr<avm::AVMFrameVolume> volume, const avm::AVMOptions& options) {
    return AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume<ARRMediaURLReader>(std::move(volume), options);
}

std::shared_ptr<avm::AVMFrameVolume> ARRMediaURLReader::volumeForMediaURL(const fs::path& url) {
    return ARRVolume::volumeForURL(url);
}

bool ARRMediaURLReader::acceptsFrameVolume(const avm::AVMFrameVolume& volume) const {
    return dynamic_cast<const ARRVolume*>(&volume) != nullptr && volume.frameCount() > 0;
}

avm::AVMOptions ARRMediaURLReader::firstFrameMetadata() const {
    if (!frameVolume() || frameVolume()->frameCount() == 0) return {};
    return ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frameVolume()->orderedFrameURLs().front());
}

avm::AVMImageRef ARRMediaURLReader::trialImage(const fs::path& url, const avm::AVMOptions& settings) {
    return ARRDecodeQueue::imageForSequenceFileAtURL<ARRDecodeQueue>(url, settings);
}

std::shared_ptr<ARRFrameSequenceReaderOutput> ARRMediaURLReader::makeVideoOutput(const avm::AVMOptions& options) {
    return avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<ARRVideoMediaReaderOutput>(
        avm::kAVMMediaTypeVideo, options);
}

bool ARRMediaURLReader::isOwnOutput(const avm::AVMFoundationMediaReaderOutput& output) const {
    return dynamic_cast<const ARRVideoMediaReaderOutput*>(&output) != nullptr;
}

bool ARRVideoMediaReaderOutput::configureOutput() {
    if (mediaType() != avm::kAVMMediaTypeVideo && mediaType() != avm::kAVMMediaTypeUnknown) return false;
    decodeQueue_ = chooseArriQueue(options());
    const avm::AVMOptions* proxy = options().dictionaryValue(kARRProxyOptionsKey);
    const auto sample = options().stringValue(kARRSampleURLKey);
    if (decodeQueue_ && proxy && sample) {
        if (auto status = decodeQueue_->configureSettingsBasedOnRawFile(*sample, *proxy, options()); !status)
            log::warning("ARRI output not configured: {}", status.error().message());
    }
    return true;
}

avm::AVMImageRef ARRVideoMediaReaderOutput::decodeFrameAtURL(const fs::path& url) {
    if (!decodeQueue_) return nullptr;
    auto image = decodeQueue_->imageForRawFileAtURL(url);
    log::debug("ARRI Index:{}", nextIndexToDecode());
    return image;
}

}  // namespace rawbench
