#include "dng/ADBMediaURLReader.hpp"

#include <limits>

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/Log.hpp"

namespace negvault {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;

namespace {

bool usableRate(const avm::AVMFramesPerSeconds& fps) {
    return avm::AVMFramesPerSecondsIsValid(fps) &&
           fps.frames <= static_cast<std::uint64_t>(std::numeric_limits<avm::AVMTimeScale>::max());
}

// A width as the decode queue takes it; 0 for a size that is not usable.
std::int64_t widthOf(const avm::AVMSize& size) {
    return avm::AVMFrameDimensionsAreValid(size) && size.width < 1e9 ? static_cast<std::int64_t>(size.width) : 0;
}

}  // namespace

// --- Outputs ---

std::shared_ptr<ADBMediaURLReader> ADBMediaReaderOutput::reader() const {
    std::lock_guard lock(mutex_);
    return reader_.lock();
}

void ADBMediaReaderOutput::setReader(const std::shared_ptr<ADBMediaURLReader>& reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
}

avm::AVMSampleTimingInfo ADBMediaReaderOutput::nextTiming(const avm::AVMFramesPerSeconds& fps) {
    const std::uint64_t n = framesReturned_.fetch_add(1);
    avm::AVMSampleTimingInfo timing = avm::kAVMTimingInfoInvalid;
    if (!usableRate(fps)) return timing;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    timing.presentationTimeStamp = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds * n), scale);
    timing.duration = avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds), scale);
    return timing;
}

std::shared_ptr<ADBVideoMediaReaderOutput> ADBVideoMediaReaderOutput::videoMediaReaderOutputWithOptions(
    const avm::AVMOptions& options, std::shared_ptr<ADBDecodeQueue> decodeQueue) {
    auto output = mediaReaderOutputWithMediaType<ADBVideoMediaReaderOutput>(avm::kAVMMediaTypeVideo, options);
    if (output) output->setDecodeQueue(std::move(decodeQueue));
    return output;
}

std::shared_ptr<ADBDecodeQueue> ADBVideoMediaReaderOutput::decodeQueue() const {
    std::lock_guard lock(mutex_);
    return decodeQueue_;
}

void ADBVideoMediaReaderOutput::setDecodeQueue(std::shared_ptr<ADBDecodeQueue> queue) {
    std::lock_guard lock(mutex_);
    decodeQueue_ = std::move(queue);
}

std::shared_ptr<avm::AVMPixelConverter> ADBVideoMediaReaderOutput::pixelConverter() const {
    std::lock_guard lock(mutex_);
    return pixelConverter_;
}

void ADBVideoMediaReaderOutput::setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter) {
    std::lock_guard lock(mutex_);
    pixelConverter_ = std::move(converter);
}

std::map<std::uint64_t, foundation::Error> ADBVideoMediaReaderOutput::decodeFailures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

void ADBVideoMediaReaderOutput::applyRangeOfInterest(const ADBMediaURLReader& owner) {
    std::call_once(readerOffsetToken_, [&] {
        const std::uint64_t count = owner.frameVolume() ? owner.frameVolume()->frameCount() : 0;
        const avm::AVMFramesPerSeconds fps = owner.clipFrameRate();
        const avm::AVMMediaTimeRange range = owner.mediaRangeOfInterest();
        if (range.isValid() && usableRate(fps)) {
            const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
            const auto index = [&fps](const avm::AVMTime& t) -> std::uint64_t {
                if (!t.isNumeric()) return t.isPositiveInfinity() ? kADBNoFrameLimit : 0;
                return t.value <= 0 ? 0 : static_cast<std::uint64_t>(t.value) / fps.nominalSeconds;
            };
            nextIndexToDecode_ = index(avm::AVMTimeConvertScale(range.start, scale));
            lastIndexToDecode_ = index(avm::AVMTimeConvertScale(avm::AVMMediaTimeRangeGetEnd(range), scale));
        }
        if (lastIndexToDecode_ > count) lastIndexToDecode_ = count;
    });
}

std::shared_ptr<avm::AVMMediaBuffer> ADBVideoMediaReaderOutput::nextMediaBuffer() {
    if (readingHasEnded()) return nullptr;
    const auto owner = reader();
    const auto queue = decodeQueue();
    if (!owner || !owner->frameVolume() || !queue) {
        setReadingHasEnded(true);
        return nullptr;
    }
    applyRangeOfInterest(*owner);
    const avm::AVMFramesPerSeconds fps = owner->clipFrameRate();
    const auto& frames = owner->frameVolume()->orderedFrameURLs();

    while (true) {
        std::uint64_t uses = 1;
        if (frameRateConverter()) {
            avm::AVMPixelBufferRef cached;
            {
                std::lock_guard lock(mutex_);
                cached = cachedPixelBuffer_;
            }
            if (cached && remainingUses_ > 0) {
                auto copy = avm::AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, nextTiming(fps));
                if (--remainingUses_ <= 0) {
                    std::lock_guard lock(mutex_);
                    cachedPixelBuffer_.reset();
                }
                if (copy) return copy;
                continue;
            }
            uses = usageRateForNewlyReadFrame();
            while (uses == 0 && nextIndexToDecode_ < lastIndexToDecode_) {
                ++nextIndexToDecode_;
                uses = usageRateForNewlyReadFrame();
            }
        }
        const std::uint64_t index = nextIndexToDecode_;
        if (uses == 0 || index >= lastIndexToDecode_ || index >= frames.size()) break;

        avm::AVMPixelBufferRef decoded;
        if (auto status = queue->decodeFrameAtURL(frames[index], decoded); !status) {
            log::warning("CinemaDNG frame {} not decoded: {}", index, status.error().message());
            {
                std::lock_guard lock(mutex_);
                failures_.insert_or_assign(index, status.error());
            }
            (void)nextTiming(fps);  // the frame's slot stays empty; the next keep their times
            ++nextIndexToDecode_;
            continue;
        }
        if (const auto converter = pixelConverter()) {
            if (auto converted = converter->pixelBufferFromPixelBuffer(*decoded)) decoded = std::move(*converted);
        }
        std::shared_ptr<avm::AVMMediaBuffer> result;
        if (auto sample = avm::AVMSampleBuffer::sampleBufferWithPixelBuffer(decoded, nextTiming(fps)))
            result = avm::AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(decoded, sample);
        ++nextIndexToDecode_;
        if (result && uses >= 2) {
            std::lock_guard lock(mutex_);
            cachedPixelBuffer_ = decoded;
            remainingUses_ = static_cast<std::int64_t>(uses - 1);
        }
        if (result) return result;
    }
    setReadingHasEnded(true);
    reportDecodeFailures(*owner, frames);
    return nullptr;
}

void ADBVideoMediaReaderOutput::reportDecodeFailures(ADBMediaURLReader& owner, const std::vector<fs::path>& frames) {
    std::map<std::uint64_t, foundation::Error> failures;
    {
        std::lock_guard lock(mutex_);
        failures = failures_;
    }
    if (failures.empty() || owner.status() == avm::AVMMediaReaderStatus::failed) return;
    const auto& [index, first] = *failures.begin();
    const std::string file = index < frames.size() ? frames[index].string() : std::string();
    std::string description = "The CinemaDNG frame " + std::to_string(index) + (file.empty() ? "" : " (" + file + ")") +
                              " could not be decoded: " + first.description;
    if (failures.size() > 1) description += "; " + std::to_string(failures.size() - 1) + " more frames could not be decoded either";
    owner.setError(foundation::Error::make(first.domain, first.code, description, file));
}

// --- Reader ---

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const fs::path& url,
                                                                                          const avm::AVMOptions& options) {
    return mediaFileReaderWithFrameVolume(ADBCinemaDNGVolume::volumeForURL(url), options);
}

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const fs::path& url, const fs::path&, const avm::AVMOptions& options) {
    return mediaFileReaderWithMediaVolumeAtURL(url, options);
}

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithFrameVolume(
    std::shared_ptr<avm::AVMFrameVolume> volume, const avm::AVMOptions& options) {
    return AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume<ADBMediaURLReader>(std::move(volume), options);
}

std::shared_ptr<avm::AVMFrameVolume> ADBMediaURLReader::volumeForMediaURL(const fs::path& url) {
    return ADBCinemaDNGVolume::volumeForURL(url);
}

bool ADBMediaURLReader::acceptsFrameVolume(const avm::AVMFrameVolume& volume) const {
    return dynamic_cast<const ADBCinemaDNGVolume*>(&volume) != nullptr && volume.frameCount() > 0;
}

std::shared_ptr<ADBCinemaDNGVolume> ADBMediaURLReader::cinemaDNGVolume() const {
    return std::dynamic_pointer_cast<ADBCinemaDNGVolume>(frameVolume());
}

avm::AVMFramesPerSeconds ADBMediaURLReader::clipFrameRate() const {
    const auto volume = frameVolume();
    return volume ? avm::AVMFrameRate::fpsForVideoFrameRate(volume->presentationFrameRate())
                  : avm::kInvalidFramesPerSeconds;
}

void ADBMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    if (!block) return;
    bool stop = false;
    ADBDecodeQueue::enumerateNativePixelFormats([&](std::uint32_t format, bool& stopAll) {
        block(format, stop);
        stopAll = stop;
    });
}

std::int64_t ADBMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    return mediaType == avm::kAVMMediaTypeVideo ? 8 : avm::kAVMUnsetInteger;
}

avm::AVMReaderOutputFactory ADBMediaURLReader::readerOutputClassForMediaType(avm::AVMMediaType mediaType) const {
    if (mediaType != avm::kAVMMediaTypeVideo) return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
    return [](avm::AVMMediaType, const avm::AVMOptions& options) -> avm::AVMReaderOutputPointer {
        return ADBVideoMediaReaderOutput::videoMediaReaderOutputWithOptions(options, nullptr);
    };
}

bool ADBMediaURLReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    auto own = std::dynamic_pointer_cast<ADBVideoMediaReaderOutput>(output);
    if (!own) return false;
    own->setReader(std::static_pointer_cast<ADBMediaURLReader>(shared_from_this()));
    return AVMMediaURLReader::addOutput(output);
}

avm::AVMMediaTimeRange ADBMediaURLReader::videoTimeRange(const avm::AVMOptions&) {
    const avm::AVMFramesPerSeconds fps = clipFrameRate();
    if (!frameVolume() || frameVolume()->frameCount() == 0 || !usableRate(fps)) return avm::kAVMMediaTimeRangeInvalid;
    const auto scale = static_cast<avm::AVMTimeScale>(fps.frames);
    const auto frames = static_cast<avm::AVMTimeValue>(frameVolume()->frameCount());
    return avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(0, scale),
                                      avm::AVMTimeMake(static_cast<avm::AVMTimeValue>(fps.nominalSeconds) * frames, scale));
}

avm::AVMEssenceList ADBMediaURLReader::videoEssences(const avm::AVMOptions& options) {
    const auto volume = cinemaDNGVolume();
    if (!volume || volume->frameCount() == 0) return {};
    const fs::path& first = volume->orderedFrameURLs().front();
    if (!ADBDecodeQueue::frameURLCanBeRead(first) ||
        !avm::AVMFrameDimensionsAreValid(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(first)))
        return {};
    const avm::AVMSize native = volume->nativeDimensions();
    if (!avm::AVMFrameDimensionsAreValid(native)) return {};
    const auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    const auto* target = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());

    // A scale factor of 0 (or below) would divide by zero: it counts as none.
    avm::AVMSize queueSize = native;
    std::int64_t bitDepth = 8;
    if (auto scale = options.integerValue(cc::kAVMScaleFactorKey); scale && *scale > 0) {
        queueSize = avm::AVMSize{native.width / double(*scale), native.height / double(*scale)};
        if (target) bitDepth = target->pixelBitDepth();
    } else if (target && avm::AVMFrameDimensionsAreValid(target->dimensions())) {
        queueSize = target->dimensions();
        bitDepth = target->pixelBitDepth();
    }

    auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(widthOf(queueSize), widthOf(queueSize), widthOf(native));
    avm::AVMPixelBufferRef probe;
    if (auto status = queue->decodeFrameAtURL(first, probe); !status || !probe) {
        log::warning("CinemaDNG clip lists no video: {}", status ? std::string("no picture") : status.error().message());
        return {};
    }
    const auto decodedWidth = probe->width();
    const auto decodedHeight = probe->height();
    auto essence = ADBVideoMediaEssence::mediaEssence();
    const auto format = static_cast<std::int64_t>(ADBDecodeQueue::nativePixelFormatAtBitDepth(std::uint64_t(bitDepth)));
    essence->setFormatId(format);
    essence->setMediaSource(0);
    essence->setPixelFormat(format);
    essence->setDimensions(avm::AVMSize{double(decodedWidth), double(decodedHeight)});
    essence->setQueueDimensions(queueSize);
    essence->setScaleFactor(static_cast<std::int64_t>(native.width / double(decodedWidth)));
    essence->setNativeDimensions(native);
    if (auto rate = options.doubleValue(cc::kAVMNumericFrameRateKey); rate && *rate > 0) {
        essence->setFrameRate(avm::AVMFrameRate::fpsForFloatingPointFrameRate(*rate));
    } else {
        essence->setFrameRate(clipFrameRate());
    }
    log::debug("Decode success");
    return {essence};
}

std::vector<avm::AVMReaderOutputPointer> ADBMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    const auto volume = cinemaDNGVolume();
    if (!volume || volume->frameCount() == 0) return {};
    const auto input = std::dynamic_pointer_cast<ADBVideoMediaEssence>(
        options.objectValue<avm::AVMMediaEssence>(cc::kAVMInputEssenceKey));
    const auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    // Without the clip's essence the frames are decoded at their own width.
    const std::int64_t nativeWidth = widthOf(input ? input->nativeDimensions() : volume->nativeDimensions());
    const std::int64_t queueWidth = input ? widthOf(input->queueDimensions()) : nativeWidth;
    if (nativeWidth == 0 || queueWidth == 0) return {};
    auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(queueWidth, queueWidth, nativeWidth);
    const bool useGpu = options.boolValue(cc::kAVMUseGPUAccelerationKey, false);
    auto made = ADBVideoMediaReaderOutput::videoMediaReaderOutputWithOptions(options, queue);
    if (!made) return {};
    const auto* target = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());
    // Frames come out of the queue as 24-bit RGB, whatever an essence handed back says.
    const auto in = kADBDecodedPixelFormatDefinition;
    const auto out = target ? avm::AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(
                                  static_cast<avm::FourCharCode>(target->pixelFormat()))
                            : avm::AVMPixelFormatDefinition{0};
    if (out != 0 && out != in) made->setPixelConverter(avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(in, out, useGpu));
    return {made};
}

}  // namespace negvault
