/*
 * Turns a CinemaDNG clip into a composition with one video track and supplies the reader that
 * decodes the track's frames. configureReaderWithVolumeAtURL comes first: it finds the volume,
 * derives the width bounds and builds the decoders that later calls share. Queued reads then claim
 * a frame index, enqueue a placeholder and fill it when the decode completes, while the
 * synchronous pulls claim from the same index and block until their frame is decoded. mutex_
 * guards the volume, decoders, settings and failures; readMutex_ and decodeGroup_ let a halt wait
 * for queued reads that have started.
 */
#include "dng/ADBAssetVolumeIOPipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "dng/reference/AdobeDNGFrame.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace negvault {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
namespace log = outside::foundation::log;

namespace {

// A halt waits this long for decodes in flight; a decode never takes nearly as long.
constexpr auto kHaltWait = std::chrono::minutes(2);

// The range starts at the frame's index and is one tick long. Its time base comes from
// kAVMFpsGlobal, not from the clip's track rate.
avm::AVMTimeRange frameTimeRange(std::uint64_t index) {
    return avm::AVMTimeRangeMake(index, 1, avm::AVMTimeBaseForFramesPerSeconds(avm::kAVMFpsGlobal));
}

// Looks the option up as the concrete type first, then as the base volume type with a downcast. A
// volume of another kind ends as null, and the caller then falls back to the URL.
std::shared_ptr<ADBCinemaDNGVolume> volumeFromOptions(const avm::AVMOptions& options) {
    if (auto volume = options.objectValue<ADBCinemaDNGVolume>(kADBCinemaDNGVolumeObjectKey)) return volume;
    return std::dynamic_pointer_cast<ADBCinemaDNGVolume>(
        options.objectValue<avm::AVMFrameVolume>(kADBCinemaDNGVolumeObjectKey));
}

}  // namespace

// --- Asset pipeline ---

avm::AVMFramesPerSeconds ADBAssetVolumeIOPipeline::trackFrameRateForPresentationFrameRate(
    avm::AVMVideoFrameRate frameRate) {
    // The clip's true rate (frames / nominalSeconds), 25 without a known one.
    float rate = 25.0f;
    if (frameRate != 0) {
        const avm::AVMFramesPerSeconds fps = avm::AVMFramesPerSecondsMakeWithFrameRate(frameRate);
        if (avm::AVMFramesPerSecondsIsValid(fps)) rate = static_cast<float>(avm::AVMFramesPerSecondsNumericRate(fps));
    }
    // A whole rate gets a frame duration of 1000, any other 1001 over the rounded rate: 25 gives
    // 25000/1000, while 23.976 rounds to 24 and gives 24000/1001. The comparison is exact, so a
    // rate even slightly off a whole number counts as fractional.
    const auto whole = static_cast<std::uint64_t>(std::lround(rate));
    const std::uint64_t timescale = 1000 * whole;
    const std::uint64_t frameDuration = static_cast<float>(whole) == rate ? 1000 : 1001;
    return avm::AVMFramesPerSecondsMakeWithRealAndNominal(timescale, 1000, frameDuration);
}

std::shared_ptr<avm::AVMMutableComposition> ADBAssetVolumeIOPipeline::assetForMediaVolume(
    const std::shared_ptr<avm::AVMFrameVolume>& volume) {
    if (!volume || volume->frameCount() == 0) return nullptr;
    const avm::AVMFramesPerSeconds rate = trackFrameRateForPresentationFrameRate(volume->presentationFrameRate());
    if (rate.frames == 0) return nullptr;
    // The time base is the rate turned over, seconds over frames, so that one tick lasts one frame
    // and the frame count can serve as the length.
    auto composition = avm::AVMMutableComposition::mutableCompositionWithTimeBase(
        avm::AVMTimeBaseMake(rate.nominalSeconds, rate.frames), static_cast<std::uint64_t>(volume->frameCount()));
    if (composition) {
        composition->setMediaURL(volume->volumeURL());
        addVideoTrackToComposition(composition, rate);
    }
    return composition;
}

std::shared_ptr<avm::AVMMutableComposition> ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(const fs::path& url) {
    return assetForMediaVolume(ADBCinemaDNGVolume::volumeForURL(url));
}

std::shared_ptr<avm::AVMAssetTrack> ADBAssetVolumeIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate) {
    if (!composition) return nullptr;
    auto track = composition->addMutableTrackOfMediaType(avm::kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
    if (track) {
        track->setAsset(composition);
        track->setNaturalFrameRate(naturalFrameRate);
        track->setPlaybackFrameRate(naturalFrameRate);
    }
    return track;
}

std::shared_ptr<ADBAssetVolumeIOPipeline> ADBAssetVolumeIOPipeline::pipelineForAsset(std::shared_ptr<avm::AVMAsset> asset) {
    return AVMAssetFileIOPipeline::pipelineForAsset<ADBAssetVolumeIOPipeline>(std::move(asset));
}

std::shared_ptr<ADBAssetVolumeIOPipeline> ADBAssetVolumeIOPipeline::ioPipelineForRawVolumeAtURL(const fs::path&) {
    // The URL is not used; a video reader gets its volume later, when it is configured.
    return std::make_shared<ADBAssetVolumeIOPipeline>();
}

std::shared_ptr<ADBAssetVolumeTrackIOPipeline> ADBAssetVolumeIOPipeline::trackIOPipelineStub() {
    return std::make_shared<ADBAssetVolumeTrackIOPipeline>();
}

std::shared_ptr<ADBAssetVolumeTrackIOPipeline> ADBAssetVolumeIOPipeline::defaultTrackPipelineInstance() {
    return std::make_shared<ADBAssetVolumeTrackIOPipeline>();
}

std::shared_ptr<avm::AVMAssetTrackIOPipeline> ADBAssetVolumeIOPipeline::makeTrackIOPipeline() {
    return std::make_shared<ADBAssetVolumeTrackIOPipeline>();
}

// --- Track pipeline ---

std::shared_ptr<avm::AVMAssetTrackReader> ADBAssetVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(
    avm::AVMMediaType mediaType) {
    if (mediaType == avm::kAVMMediaTypeVideo) return std::make_shared<ADBVideoAssetTrackReader>();
    return std::make_shared<ADBAssetTrackReader>();
}

std::shared_ptr<avm::AVMAssetTrackReader> ADBAssetVolumeTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
    const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    if (mediaType == avm::kAVMMediaTypeVideo) return ADBVideoAssetTrackReader::initWithAssetTrack(track, delegate);
    return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, delegate);
}

// --- Video track reader ---

ADBVideoAssetTrackReader::ADBVideoAssetTrackReader()
    : readMutex_(std::make_unique<foundation::DispatchSemaphore>(1)),
      decodeGroup_(std::make_shared<foundation::DispatchGroup>()) {}

// Nothing is waited for here. Completions of queued reads hold a weak reference to the reader and
// their own share of the group, so one that runs later can still leave the group.
ADBVideoAssetTrackReader::~ADBVideoAssetTrackReader() = default;

std::shared_ptr<ADBVideoAssetTrackReader> ADBVideoAssetTrackReader::initWithAssetTrack(
    std::shared_ptr<avm::AVMAssetTrack> track, const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) {
    return trackReaderWithAssetTrack<ADBVideoAssetTrackReader>(std::move(track), delegate);
}

// A volume in the options wins over the URL. With neither, the previous volume and decoders stay
// in place, and the base class is still called so that the handler is not lost.
void ADBVideoAssetTrackReader::configureReaderWithVolumeAtURL(const fs::path& url, const avm::AVMOptions& options,
                                                              const std::function<void()>& completionHandler) {
    std::shared_ptr<ADBCinemaDNGVolume> volume = volumeFromOptions(options);
    if (!volume && !url.empty()) volume = ADBCinemaDNGVolume::volumeForURL(url);
    if (volume) {
        // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. The
        // floor covers only the default: an explicit 0 passes through and makes a reader without
        // decoders.
        std::uint64_t count = options.unsignedValue(kADBMaximumProcessors, std::max(1u, std::thread::hardware_concurrency()));
        count = std::min(count, kADBLargestDecoderCount);
        const double scale = options.doubleValue(cc::kAVMScaleFactorKey, 1.0);

        // Either spelling of the key is accepted. Failing both, the first frame is measured with a
        // temporary decode queue; the frame count check keeps front() off an empty list.
        std::optional<avm::AVMSize> base = options.sizeValue("Dimensions");
        if (!base) base = options.sizeValue("dimensions");
        if (!base && volume->frameCount() > 0) base = ADBDecodeQueue().frameSizeForDNGFrameAtURL(volume->orderedFrameURLs().front());

        avm::AVMOptions settings;
        // Without a base size the settings stay empty and the decoders keep their own defaults,
        // even if a desired output size was given.
        if (base) {
            if (auto desired = options.sizeValue(cc::kAVMDesiredOutputDimensionsValue)) {
                // The desired width sets the bounds alone, without the scale factor: 1920 gives at
                // most 3840, preferably 1920 and at least 960.
                const double u = desired->width;
                settings.set(kADBMaximumWidth, static_cast<std::int64_t>(2 * u));
                settings.set(kADBPreferredWidth, u);
                settings.set(kADBMinimumWidth, u / 2);
            } else {
                // Here the scale lowers the preferred and minimum widths but not the maximum: a
                // width of 4096 at scale 0.5 gives at most 4096, preferably 2048 and at least
                // 1024.
                const double w = base->width;
                settings.set(kADBMaximumWidth, static_cast<std::int64_t>(w));
                settings.set(kADBPreferredWidth, scale * w);
                settings.set(kADBMinimumWidth, scale * w / 2);
            }
        }
        const auto transformer = options.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey);
        std::vector<std::shared_ptr<ADBDecodeQueue>> decoders;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto decoder = ADBDecodeQueue::decodeQueueWithDecoderSettings(settings);
            if (transformer) decoder->setColorTransformer(transformer);
            decoders.push_back(std::move(decoder));
        }
        // The decoders are built before the lock is taken, so other threads wait only for the
        // three moves.
        std::lock_guard lock(mutex_);
        rawVolume_ = std::move(volume);
        decoderSettings_ = std::move(settings);
        videoDecoders_ = std::move(decoders);
    }
    // The base keeps the options (they are every decode's settings) and calls the handler.
    AVMAssetTrackReader::configureReaderWithVolumeAtURL(url, options, completionHandler);
}

// Returns a copy of the list, so a caller can go on using its decoders while a new configuration
// replaces the member.
std::vector<std::shared_ptr<ADBDecodeQueue>> ADBVideoAssetTrackReader::videoDecoders() const {
    std::lock_guard lock(mutex_);
    return videoDecoders_;
}

std::shared_ptr<ADBCinemaDNGVolume> ADBVideoAssetTrackReader::rawVolume() const {
    std::lock_guard lock(mutex_);
    return rawVolume_;
}

avm::AVMOptions ADBVideoAssetTrackReader::decoderSettings() const {
    std::lock_guard lock(mutex_);
    return decoderSettings_;
}

std::map<std::uint64_t, foundation::Error> ADBVideoAssetTrackReader::decodeFailures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

// Runs on whichever thread finishes the decode. A second failure of the same frame replaces the
// first, and a later success does not remove the entry.
void ADBVideoAssetTrackReader::recordFailure(std::uint64_t index, const foundation::Error& error) {
    log::warning("CinemaDNG frame {} not decoded: {}", index, error.message());
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(index, error);
}

std::shared_ptr<ADBDecodeQueue> ADBVideoAssetTrackReader::nextDecoder() {
    std::lock_guard lock(mutex_);
    if (videoDecoders_.empty()) return nullptr;
    // The lock makes the load and the store one step, so two callers cannot get the same turn.
    // With three decoders the index runs 0, 1, 2, 0. The range check matters after a configuration
    // with fewer decoders: a stored 5 with four decoders starts again at 0.
    std::uint64_t index = decoderToUseIndex_.load();
    if (index >= videoDecoders_.size()) index = 0;
    decoderToUseIndex_.store(index + 1 == videoDecoders_.size() ? 0 : index + 1);
    return videoDecoders_[index];
}

void ADBVideoAssetTrackReader::readNextDataSegment() {
    // The queued block holds the reader weakly, so a read still waiting in the queue neither keeps
    // the reader alive nor runs after it is gone.
    std::weak_ptr<avm::AVMAssetTrackReader> weak = weak_from_this();
    readQueue().async([weak] {
        if (auto self = std::static_pointer_cast<ADBVideoAssetTrackReader>(weak.lock())) self->readFrame();
    });
}

void ADBVideoAssetTrackReader::readFrame() {
    // Leaving before the index is claimed means that a read arriving during a repositioning uses
    // up no frame.
    if (repositioningReadHead() || shutDownAllReading_) return;
    const auto volume = rawVolume();
    if (!volume || videoDecoders().empty()) return;  // unconfigured, or no decoder to leave the group
    // The atomic increment gives concurrent reads different frames. It also moves on past the end
    // of the clip, where the next line ends the read.
    const std::uint64_t index = nextIndexToDecode_.fetch_add(1);
    if (index >= volume->frameCount() || shutDownAllReading_) return;

    // Held from the shutdown check until the decode is dispatched, not until it finishes, so
    // several decodes can run at once.
    readMutex_->wait();
    // Checked once more under the mutex: a halt that has passed it waits only for the
    // decodes already entered in the group, so no read may enter one after that.
    if (shutDownAllReading_) {
        // This early return must signal too, or haltReadOperations and other waiting reads would
        // block for good.
        readMutex_->signal();
        return;
    }
    const auto decoder = nextDecoder();
    const auto delegate = frameManagementDelegate();
    if (decoder) {
        auto placeholder = avm::AVMVideoMediaFrame::videoMediaFrameWithImage(nullptr, frameTimeRange(index));
        // The delegate is called with readMutex_ held, so it must not halt the reader from inside
        // this call: the halt waits for the same semaphore.
        if (delegate) delegate->enqueueFrame(placeholder);
        // Entered before the decode starts, as its completion may run at once and must not leave a
        // group it has not joined.
        decodeGroup_->enter();
        const fs::path url = volume->orderedFrameURLs()[index];
        std::weak_ptr<avm::AVMAssetTrackReader> weak = weak_from_this();
        // The completion shares the placeholder with the delegate's queue and keeps the group
        // alive itself. It leaves the group last, so that when a halt sees the group empty, the
        // pictures are set and the failures recorded.
        decoder->asynchronuslyDecodeFrameURLs(
            {url}, configurationOptions(),
            [weak, placeholder, url, index, group = decodeGroup_](ADBDecodedFrameRegistry registry) {
                if (auto image = registry.imageForURL(url)) {
                    placeholder->setCoreVideoCapableImage(std::move(image));
                } else if (auto self = std::static_pointer_cast<ADBVideoAssetTrackReader>(weak.lock())) {
                    const auto failure = registry.failures.find(url);
                    self->recordFailure(index, failure != registry.failures.end()
                                                   ? failure->second
                                                   : foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError,
                                                                             "The frame was not decoded", url.string()));
                }
                group->leave();
            });
    }
    readMutex_->signal();
}

// Takes a turn in the same rotation as the queued reads, so a call during reading shifts which
// decoder the next frame gets. The decode is not entered in the group, and a failure is not
// recorded.
avm::AVMImageRef ADBVideoAssetTrackReader::imageForDNGFileAtURL(const fs::path& url) {
    const auto decoder = nextDecoder();
    if (!decoder) return nullptr;
    return decoder->decodedFrameRegistryForFrameURLs({url}, std::nullopt).imageForURL(url);
}

// Gives nullptr only for an unconfigured reader or an index past the end. It blocks until the
// decode is done, so it must not be called from the first decoder's own queue, which would then
// wait for itself.
std::shared_ptr<avm::AVMVideoMediaFrame> ADBVideoAssetTrackReader::decodeFrameSynchronously(
    std::uint64_t index, const std::optional<avm::AVMOptions>& settings) {
    const auto volume = rawVolume();
    const auto decoders = videoDecoders();
    if (!volume || decoders.empty() || index >= volume->frameCount()) return nullptr;
    const fs::path url = volume->orderedFrameURLs()[index];
    // On the first decoder's own queue, after the decodes it has in hand.
    std::promise<ADBDecodedFrameRegistry> answer;
    auto decoded = answer.get_future();
    // The callback refers to a promise on this stack, so the function has to wait for the answer
    // in get() before it can return.
    decoders.front()->asynchronuslyDecodeFrameURLs(
        {url}, settings, [&answer](ADBDecodedFrameRegistry registry) { answer.set_value(std::move(registry)); });
    const ADBDecodedFrameRegistry registry = decoded.get();
    auto image = registry.imageForURL(url);
    if (!image) {
        const auto failure = registry.failures.find(url);
        recordFailure(index, failure != registry.failures.end()
                                 ? failure->second
                                 : foundation::Error::make(kAdobeDNGErrorDomain, kAdobeDNGDecodeError, "The frame was not decoded",
                                                           url.string()));
    }
    // A frame that fails to decode is still its place in the clip: a frame without a
    // picture, as the queued reads give it, so that the caller tells it from the clip's end.
    return avm::AVMVideoMediaFrame::videoMediaFrameWithImage(std::move(image), frameTimeRange(index));
}

std::vector<std::shared_ptr<avm::AVMMediaFrame>> ADBVideoAssetTrackReader::nextDecodedAndTransformedFrames() {
    const auto volume = rawVolume();
    // The index moves on even when nothing can be returned, so pulls made before configuration or
    // after the end still count.
    const std::uint64_t index = nextIndexToDecode_.fetch_add(1);
    if (!volume || index >= volume->frameCount()) return {};
    if (auto frame = decodeFrameSynchronously(index, configurationOptions())) return {frame};
    return {};
}

std::vector<std::shared_ptr<avm::AVMMediaFrame>>
ADBVideoAssetTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(std::uint64_t count) {
    const auto volume = rawVolume();
    const std::uint64_t frames = volume ? volume->frameCount() : 0;
    const std::uint64_t old = nextIndexToDecode_.load();
    // The sum is capped so that a huge count cannot wrap round to an early frame.
    const std::uint64_t target = count > kADBNoFrameLimit - old ? kADBNoFrameLimit : old + count;
    // With 100 frames and 10 as the next index, passing 5 decodes frame 15 and leaves 16. From 98
    // the target 103 is past the end, so the index becomes 101 and the answer is empty. The
    // maximum with the old index keeps the position from moving back.
    nextIndexToDecode_.store(target < frames ? target + 1 : std::max(old, frames) + 1);
    if (target >= frames) return {};
    if (auto frame = decodeFrameSynchronously(target, std::nullopt)) return {frame};
    return {};
}

avm::AVMSize ADBVideoAssetTrackReader::decodedDimensions() {
    const auto volume = rawVolume();
    const auto decoders = videoDecoders();
    if (!volume || decoders.empty()) return avm::AVMSize{0, 0};
    const avm::AVMSize native = volume->nativeDimensions();
    if (!avm::AVMFrameDimensionsAreValid(native)) return avm::AVMSize{0, 0};
    // The first decoder can stand for the others because configuration makes them all with the
    // same settings.
    const auto& decoder = decoders.front();
    const std::uint32_t width = AdobeDNGFrame::decodedWidthForBounds(
        static_cast<std::uint32_t>(native.width), decoder->preferredWidth(), decoder->maximumWidth(),
        decoder->minimumWidth());
    // The height follows the native aspect ratio, rounded and never below 1: 4096 by 2160 decoded
    // at width 2048 gives 1080.
    return avm::AVMSize{double(width), std::max(1.0, std::round(native.height * width / native.width))};
}

void ADBVideoAssetTrackReader::readHeadRepositioned(std::uint64_t index) {
    // Reading can go back here, while reads and pulls only advance the index. The decoder rotation
    // is not reset, so frame i need not go to decoder i mod n afterwards.
    nextIndexToDecode_.store(index);
    AVMAssetTrackReader::readHeadRepositioned(index);
}

void ADBVideoAssetTrackReader::haltReadOperations() {
    // The order matters: the flag stops new reads, passing through the semaphore lets a
    // dispatching read enter the group, and only then is the group waited for. The flag is not
    // cleared again, so queued reads do not resume on this reader.
    shutDownAllReading_.store(true);
    // A read dispatching at this moment finishes dispatching first.
    readMutex_->wait();
    // Released at once so that reads blocked on the semaphore can get through, see the flag and
    // leave.
    readMutex_->signal();
    // The wait is bounded: after kHaltWait the error is logged and the base class halts anyway.
    if (!decodeGroup_->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kHaltWait)))
        log::error("CinemaDNG track reader halted with decodes still running");
    AVMAssetTrackReader::haltReadOperations();
}

}  // namespace negvault
