#include "arri/ARRAssetVolumeIOPipeline.hpp"

#include <cmath>
#include <mutex>

#include "arri/ARRGpuDecodeQueue.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace rawbench {

namespace fs = std::filesystem;

namespace {

std::mutex& hooksMutex() {
    static std::mutex mutex;
    return mutex;
}
ARRMxfPlaybackHooks& hooks() {
    static ARRMxfPlaybackHooks installed;
    return installed;
}
bool isArriMxfFile(const fs::path& url) {
    std::lock_guard lock(hooksMutex());
    return hooks().isAnArriMXFMediaFile && hooks().isAnArriMXFMediaFile(url);
}
ARRMxfClipReaderRef mxfReaderForURL(const fs::path& url, const avm::AVMOptions& options) {
    std::function<ARRMxfClipReaderRef(const fs::path&, const avm::AVMOptions&)> factory;
    {
        std::lock_guard lock(hooksMutex());
        factory = hooks().readerForURL;
    }
    return factory ? factory(url, options) : nullptr;
}

// The composition of `frames` frames at frames E / 1000 s with frame length D / 1000 s.
std::shared_ptr<avm::AVMMutableComposition> compositionFor(std::uint64_t frames, std::uint64_t e, std::uint64_t d) {
    const avm::AVMFramesPerSeconds rate = avm::AVMFramesPerSecondsMakeWithRealAndNominal(e, 1000, d);
    auto composition = avm::AVMMutableComposition::mutableCompositionWithTimeBase(avm::AVMTimeBaseMake(d, e), frames);
    if (composition) ARRAssetVolumeIOPipeline::addVideoTrackToComposition(composition, rate);
    return composition;
}

// Forwards the decode queue's frames to the reader while it exists.
class QueueDelegate : public ARRDecodeQueueDelegate {
public:
    explicit QueueDelegate(std::weak_ptr<ARRVideoAssetTrackReader> reader) : reader_(std::move(reader)) {}
    void videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame> frame) override {
        if (auto reader = reader_.lock()) reader->videoFrameDecoded(std::move(frame), true);
    }

private:
    std::weak_ptr<ARRVideoAssetTrackReader> reader_;
};

// The service's view of one of our decode queues.
class ServiceQueue : public mediorb::services::ARRDecodeQueue {
public:
    explicit ServiceQueue(std::shared_ptr<rawbench::ARRDecodeQueue> queue) : queue_(std::move(queue)) {}
    bool configureSettingsBasedOnRawFile(const fs::path& rawFile, const avm::AVMOptions& settings) override {
        return queue_->configureSettingsBasedOnRawFile(rawFile, settings).ok();
    }
    void asynchronuslyDecodeFrameURLs(const std::vector<fs::path>& urls, const avm::AVMOptions& settings,
                                      FramesHandler handler) override {
        if (auto cpu = std::dynamic_pointer_cast<ARRCpuDecodeQueue>(queue_)) {
            cpu->asynchronuslyDecodeFrameURLs(urls, settings, std::move(handler));
        } else if (handler) {
            handler(queue_->decodedFrameRegistryForFrameURLs(urls, settings));
        }
    }

private:
    std::shared_ptr<rawbench::ARRDecodeQueue> queue_;
};

std::shared_ptr<ARRVolume> volumeFromOptions(const avm::AVMOptions& options) {
    if (auto volume = options.objectValue<ARRVolume>(kARRRawVolumeObjectKey)) return volume;
    return std::dynamic_pointer_cast<ARRVolume>(options.objectValue<avm::AVMFrameVolume>(kARRRawVolumeObjectKey));
}

}  // namespace

void setARRMxfPlaybackHooks(ARRMxfPlaybackHooks installed) {
    std::lock_guard lock(hooksMutex());
    hooks() = std::move(installed);
}

// ---- ARRAssetVolumeIOPipeline --------------------------------------------------------------

std::shared_ptr<avm::AVMMutableComposition> ARRAssetVolumeIOPipeline::assetForMediaVolume(
    const std::shared_ptr<avm::AVMFrameVolume>& volume) {
    if (!volume || volume->orderedFrameURLs().empty()) return nullptr;
    const std::uint64_t project = ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(volume->orderedFrameURLs().front());
    // A rate the header does not give (unreadable, or 0) is taken as 25.
    const float r = project == kARRUnset || project == 0 ? 25.0f : static_cast<float>(project) / 1000.0f;
    const float whole = std::round(r);
    if (!(whole >= 1.0f && whole <= 1000.0f)) return nullptr;
    const auto e = static_cast<std::uint64_t>(whole) * 1000;
    const std::uint64_t d = r != whole ? 1001 : 1000;
    return compositionFor(volume->orderedFrameURLs().size(), e, d);
}

std::shared_ptr<avm::AVMMutableComposition> ARRAssetVolumeIOPipeline::assetForArriMXFFileAtURL(const fs::path& url) {
    auto reader = mxfReaderForURL(url, {});
    if (!reader) return nullptr;
    const avm::AVMOptions metadata = reader->headerMetadata();
    const auto timebase = metadata.unsignedValue("tcTimebase");
    if (!timebase || *timebase == 0 || *timebase > 1000) return nullptr;
    const std::uint64_t d = metadata.unsignedValue("DropFrameFlag").value_or(0) != 0 ? 1001 : 1000;
    // The timecode base counts whole frames per second; the rate counts thousandths, as
    // on the volume path (25 gives 25000 / 1000).
    return compositionFor(reader->frameCount(), *timebase * 1000, d);
}

std::shared_ptr<avm::AVMMutableComposition> ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(const fs::path& url) {
    if (isArriMxfFile(url)) return assetForArriMXFFileAtURL(url);
    return assetForMediaVolume(ARRVolume::volumeForURL(url));
}

std::shared_ptr<avm::AVMAssetTrack> ARRAssetVolumeIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate) {
    if (!composition) return nullptr;
    auto track = composition->addMutableTrackOfMediaType(avm::kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
    if (track) {
        track->setNaturalFrameRate(naturalFrameRate);
        track->setPlaybackFrameRate(naturalFrameRate);
    }
    return track;
}

std::shared_ptr<ARRAssetVolumeIOPipeline> ARRAssetVolumeIOPipeline::ioPipelineForRawVolumeAtURL(const fs::path&) {
    return std::make_shared<ARRAssetVolumeIOPipeline>();
}

void ARRAssetVolumeIOPipeline::fillAllPipelinesToCapacity() {
    for (const auto& pipeline : trackIOPipelines()) {
        auto reader = pipeline->trackReader();
        if (!reader) continue;
        if (auto video = std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(reader)) {
            for (std::size_t i = 0; i < video->videoDecoders().size(); ++i) video->readNextDataSegment();
        } else {
            reader->readNextDataSegment();
        }
    }
}

std::shared_ptr<avm::AVMAssetTrackIOPipeline> ARRAssetVolumeIOPipeline::makeTrackIOPipeline() {
    return std::make_shared<ARRAssetVolumeTrackIOPipeline>();
}

// ---- ARRAssetVolumeTrackIOPipeline ---------------------------------------------------------

std::shared_ptr<avm::AVMAssetTrackReader> ARRAssetVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(
    avm::AVMMediaType mediaType) {
    if (mediaType == avm::kAVMMediaTypeVideo) return std::make_shared<ARRVideoAssetTrackReader>();
    return std::make_shared<ARRAssetTrackReader>();
}

std::shared_ptr<avm::AVMAssetTrackReader> ARRAssetVolumeTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (mediaType == avm::kAVMMediaTypeVideo)
        return avm::AVMAssetTrackReader::trackReaderWithAssetTrack<ARRVideoAssetTrackReader>(track, delegate);
    return avm::AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
}

void ARRAssetVolumeTrackIOPipeline::closePipeline() {
    if (auto reader = trackReader()) reader->haltReadOperations();
}

// ---- ARRVideoAssetTrackReader --------------------------------------------------------------

ARRVideoAssetTrackReader::ARRVideoAssetTrackReader() = default;
ARRVideoAssetTrackReader::~ARRVideoAssetTrackReader() = default;

void ARRVideoAssetTrackReader::configureReaderWithVolumeAtURL(const fs::path& url, const avm::AVMOptions& options,
                                                              const std::function<void()>& completionHandler) {
    if (!url.empty()) {
        std::shared_ptr<ARRVolume> volume = volumeFromOptions(options);
        if (!volume) volume = ARRVolume::volumeForURL(url);
        if (volume) {
            rawVolume_.set(volume);
            configurationOptions_.set(options);
            avm::AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, nullptr);
            // The GPU queue in its threaded form (its own decode thread answers every frame
            // asked for); where this machine has no GPU path, the processors decode, and the
            // log says so once.
            std::shared_ptr<ARRDecodeQueue> queue =
                ARRGpuDecodeQueue::decodeQueueForGpuSetting(options.boolValue(kARRUseGPUDecoderKey).value_or(false), false);
            decodeQueue_.set(queue);
            if (queue) {
                auto self = std::static_pointer_cast<ARRVideoAssetTrackReader>(
                    std::static_pointer_cast<avm::AVMAssetTrackReader>(shared_from_this()));
                queueDelegate_ = std::make_shared<QueueDelegate>(self);
                queue->setDelegate(queueDelegate_);
                queue->setColorTransformer(options.objectValue<avm::AVMColorTransformer>(
                    outside::Crossconst::kAVMColorTransformerKey));
                (void)queue->configureSettingsBasedOnRawFile(volume->orderedFrameURLs().front(), options);
            }
        } else if (isArriMxfFile(url)) {
            if (auto reader = mxfReaderForURL(url, options)) mxfReader_.set(std::move(reader));
            configurationOptions_.set(options);
            avm::AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, nullptr);
        }
    }
    if (completionHandler) completionHandler();
}

avm::AVMTimeRange ARRVideoAssetTrackReader::frameTimeRange(std::uint64_t index) const {
    return avm::AVMTimeRangeMake(index, 1, avm::AVMTimeBaseMake(avm::kAVMFpsGlobal.realSeconds, avm::kAVMFpsGlobal.frames));
}

void ARRVideoAssetTrackReader::readNextDataSegment() {
    std::weak_ptr<avm::AVMAssetTrackReader> weak = shared_from_this();
    readQueue().async([weak] {
        auto base = weak.lock();
        if (!base) return;
        static_cast<ARRVideoAssetTrackReader&>(*base).scheduleRead();
    });
}

void ARRVideoAssetTrackReader::scheduleRead() {
    if (repositioningReadHead()) return;
    std::uint64_t index = nextIndexToDecode_.fetch_add(1);
    const auto volume = rawVolume_.get();
    if (volume && index >= volume->frameCount()) index = volume->frameCount() - 1;  // the last frame again
    readMutex_.wait();
    if (!shutDownAllReading_.load()) {
        const avm::AVMTimeRange range = frameTimeRange(index);
        if (volume) {
            if (auto queue = decodeQueue_.get()) {
                decodeGroup_.enter();
                queue->scheduleFrameAtURLForDecoding(volume->orderedFrameURLs()[index], range, configurationOptions_.get());
            }
        } else if (auto reader = mxfReader_.get()) {
            decodeGroup_.enter();
            std::weak_ptr<avm::AVMAssetTrackReader> weak = shared_from_this();
            reader->decodeRawFramesAtIndexes({index}, configurationOptions_.get(),
                                             [weak, index, range](mediorb::services::ImagesByIndex images) {
                                                 auto base = weak.lock();
                                                 if (!base) return;  // the group went with the reader
                                                 auto& self = static_cast<ARRVideoAssetTrackReader&>(*base);
                                                 auto it = images.find(index);
                                                 if (it != images.end() && it->second)
                                                     self.videoFrameDecoded(
                                                         avm::AVMVideoMediaFrame::videoMediaFrameWithImage(it->second, range),
                                                         false);
                                                 self.decodeGroup_.leave();
                                             });
        }
    }
    readMutex_.signal();
}

void ARRVideoAssetTrackReader::videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame> frame, bool leaveGroup) {
    if (frame) {
        if (auto delegate = frameManagementDelegate()) delegate->enqueueFrame(frame);
    }
    if (leaveGroup) decodeGroup_.leave();
}

void ARRVideoAssetTrackReader::repositionReadHeadToFrameAtIndex(std::uint64_t index,
                                                                const std::function<void(bool)>& completionBlock) {
    avm::AVMAssetTrackReader::repositionReadHeadToFrameAtIndex(index, completionBlock);
}

void ARRVideoAssetTrackReader::readHeadRepositioned(std::uint64_t index) {
    nextIndexToDecode_.store(index);
    avm::AVMAssetTrackReader::readHeadRepositioned(index);
}

std::vector<std::shared_ptr<avm::AVMMediaFrame>> ARRVideoAssetTrackReader::nextDecodedAndTransformedFrames() {
    const std::uint64_t index = nextIndexToDecode_.fetch_add(1);
    const auto volume = rawVolume_.get();
    const auto queue = decodeQueue_.get();
    if (!volume || !queue || index >= volume->frameCount()) return {};
    const fs::path url = volume->orderedFrameURLs()[index];
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> frames;
    if (auto images = queue->decodedFrameRegistryForFrameURLs({url}, configurationOptions_.get())) {
        if (auto it = images->find(url); it != images->end() && it->second)
            frames.push_back(avm::AVMVideoMediaFrame::videoMediaFrameWithImage(it->second, frameTimeRange(index)));
    }
    return frames;
}

std::vector<std::shared_ptr<avm::AVMMediaFrame>>
ARRVideoAssetTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(std::uint64_t count) {
    const std::uint64_t target = nextIndexToDecode_.load() + count;
    const auto volume = rawVolume_.get();
    if (!volume || target >= volume->frameCount()) {
        nextIndexToDecode_.store(target + 1);
        return {};
    }
    nextIndexToDecode_.store(target);
    return nextDecodedAndTransformedFrames();
}

avm::AVMSize ARRVideoAssetTrackReader::decodedDimensions() {
    const avm::AVMOptions options = configurationOptions_.get();
    if (auto reader = mxfReader_.get()) {
        // Frame 0 decoded with the settings every read uses: the size frames arrive at,
        // whatever the proxy mode and factor.
        avm::AVMSize size{0, 0};
        reader->decodeRawFramesAtIndexes({0}, options, [&size](mediorb::services::ImagesByIndex images) {
            if (!images.empty() && images.begin()->second) {
                const avm::AVMSize s = images.begin()->second->dimensions();
                size = avm::AVMSize{std::trunc(s.width), std::trunc(s.height)};
            }
        });
        return size;
    }
    if (auto volume = rawVolume_.get()) {
        auto image = ARRDecodeQueue::imageForSequenceFileAtURL<ARRCpuDecodeQueue>(volume->orderedFrameURLs().front(), options);
        if (image) {
            const avm::AVMSize s = image->dimensions();
            return avm::AVMSize{std::trunc(s.width), std::trunc(s.height)};
        }
    }
    return avm::AVMSize{0, 0};
}

void ARRVideoAssetTrackReader::haltReadOperations() {
    shutDownAllReading_.store(true);
    readMutex_.wait();
    readMutex_.signal();
    decodeGroup_.wait();
    avm::AVMAssetTrackReader::haltReadOperations();
}

std::shared_ptr<ARRRawDecoder> ARRVideoAssetTrackReader::nextDecoder() {
    const auto decoders = videoDecoders_.get();
    if (decoders.empty()) return nullptr;
    const std::uint64_t index = decoderToUseIndex_.load() % decoders.size();
    decoderToUseIndex_.store((index + 1) % decoders.size());
    return decoders[index];
}

void ARRVideoAssetTrackReader::decodedRGBFrame(std::shared_ptr<ARRDecodedRGBFrame> frame, std::uint64_t,
                                               const std::shared_ptr<ARRRawDecoder>&) {
    if (frame) gatekeeperQueue().async([] {});
}

void ARRVideoAssetTrackReader::decodedAVMImage(avm::AVMImageRef image, std::uint64_t index,
                                               const std::shared_ptr<ARRRawDecoder>&) {
    const auto track = assetTrack();
    if (!track) return;
    const avm::AVMTimeRange natural = track->naturalTimeRange();
    if (cachedTbsPerFrame_.load() == kARRUnset) {
        const avm::AVMRatio ratio = avm::AVMTimeBasesPerFrame(0, natural.timeBase, track->naturalFrameRate());
        cachedTbsPerFrame_.store(ratio.denominator != 0 ? ratio.numerator / ratio.denominator : 1);
    }
    const std::uint64_t units = cachedTbsPerFrame_.load();
    auto frame = avm::AVMVideoMediaFrame::videoMediaFrameWithImage(std::move(image),
                                                                   avm::AVMTimeRangeMake(units * index, units, natural.timeBase));
    if (auto delegate = frameManagementDelegate()) delegate->enqueueFrame(frame, 0, nullptr);
}

std::shared_ptr<mediorb::services::ARRDecodeQueue> ARRVideoAssetTrackReader::decodeQueue() const {
    auto queue = decodeQueue_.get();
    return queue ? std::make_shared<ServiceQueue>(queue) : nullptr;
}

}  // namespace rawbench
