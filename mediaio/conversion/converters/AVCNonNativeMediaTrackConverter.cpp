/*
 * Converts one track by moving batches through serial queues: read, process, add to the ready
 * list, write. Starting the conversion asks for the first frames, hooks writeStage to the input's
 * requests and launches a watcher thread. The write stage pulls from the ready list, and each pull
 * may ask for more reads, which keeps reading ahead of the writer. An empty batch travels the same
 * path as the end marker. The append itself is left to overrides, which report the written time or
 * an invalid one. endTrack drains the stages and calls the completion handler.
 */
#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "conversion/converters/AVCFrameRateConverter.hpp"
#include "conversion/converters/AVCImageResampler.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResampler.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMImageTransformer.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace log = outside::foundation::log;
using outside::foundation::Error;

namespace {

// Serves as error domain for a failed start and as both domain and message when an append gives no
// valid time.
constexpr const char* kAppendFailure = "append failure";
constexpr const char* kWriterStopped = "The writer stopped writing before the track ended";

// Writer output-setting keys of the pixel aspect ratio; each holds its own name.
constexpr const char* AVVideoPixelAspectRatioKey = "AVVideoPixelAspectRatioKey";
constexpr const char* AVVideoPixelAspectRatioHorizontalSpacingKey = "AVVideoPixelAspectRatioHorizontalSpacingKey";
constexpr const char* AVVideoPixelAspectRatioVerticalSpacingKey = "AVVideoPixelAspectRatioVerticalSpacingKey";

// A size an encoder can take.
bool isFrameSide(std::uint64_t side) { return side >= 1 && side <= 16384; }

double seconds(const avf::CMTime& time) { return avm::AVMTimeGetSeconds(time); }

}  // namespace

// An invalid time stands for "not set yet". lastWrittenTime_ starts at a valid zero instead, which
// is why endTrack also looks at writtenBatches_ before it reports a final range. Each stage has
// its own serial queue, so batches stay in order within a stage while the stages run side by side.
AVCNonNativeMediaTrackConverter::AVCNonNativeMediaTrackConverter()
    : lastWrittenTime_(avm::kAVMTimeZero),
      initialImageTime_(avm::kAVMTimeInvalid),
      outputFrameDuration_(avm::kAVMTimeInvalid),
      frameStep_(avm::kAVMTimeInvalid),
      eliminationQueue_(std::make_unique<outside::foundation::SerialQueue>("elimination queue")),
      frameAdditionQueue_(std::make_unique<outside::foundation::SerialQueue>("frame addition queue")),
      frameReadQueue_(std::make_unique<outside::foundation::SerialQueue>("frame read queue")),
      frameProcessQueue_(std::make_unique<outside::foundation::SerialQueue>("frame process queue")) {}

AVCNonNativeMediaTrackConverter::~AVCNonNativeMediaTrackConverter() {
    // The watcher goes first because its thread works on this object through a plain pointer.
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watchWake_.notify_all();
        // A thread cannot join itself, so when the last reference is dropped on the watcher thread
        // it is detached instead.
        if (watcher_.get_id() == std::this_thread::get_id()) watcher_.detach();
        else watcher_.join();
    }
    // No sample may arrive once the members start to go.
    readingHalted_.store(true);
    // The session must be invalidated while the object is still whole, since its output callback
    // reaches the converter through a raw pointer.
    if (ownedSession_) ownedSession_->invalidate();
    setCompressionSession(nullptr);
    {
        std::lock_guard lock(readyMutex_);
        // Releases a reader of the ready list that might still be waiting for frames.
        frameQueueingComplete_ = true;
    }
    readyChanged_.notify_all();
}

// Works only while a shared_ptr owns the converter; otherwise shared_from_this throws. The queue
// blocks hold the result, which keeps the converter alive until they have run.
std::shared_ptr<AVCNonNativeMediaTrackConverter> AVCNonNativeMediaTrackConverter::self() {
    return std::static_pointer_cast<AVCNonNativeMediaTrackConverter>(shared_from_this());
}

// ---- Factories -----------------------------------------------------------------------------

bool AVCNonNativeMediaTrackConverter::configureWithPipeline(const AVMAssetTrackIOPipelineRef& pipeline,
                                                            const std::shared_ptr<avf::AVAssetWriter>& writer,
                                                            const AVCMediaConversionOptionsPtr& options,
                                                            const avm::AVMOptions* configurationOptions,
                                                            const avm::AVMOptions* writerOptions, CMTime frameDuration,
                                                            const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
    // Chooses the output settings, creates the writer input and stores what the conversion needs.
    // The converter's own members are set only after the writer has accepted the input, so a false
    // return leaves them as they were.
    const auto mediaType = writerInputMediaType();
    if (!writer || !pipeline || !mediaType) return false;
    std::optional<avm::AVMOptions> settings;
    bool compressesItself = false;
    if (configurationOptions) {
        // The older flow: the writer options as given, but ProRes is compressed here.
        const avm::AVMOptionValue* codec = writerOptions ? writerOptions->find(avf::AVVideoCodecKey) : nullptr;
        const std::string* name = codec ? codec->stringValue() : nullptr;
        // For these two codecs the writer options are not used as they stand:
        // passThroughOutputSettings decides, and when it gives none, the input gets no settings
        // and takes samples that are already compressed.
        const bool prores = name && (*name == avf::AVVideoCodecAppleProRes4444 || *name == avf::AVVideoCodecAppleProRes422);
        if (prores) {
            settings = passThroughOutputSettings(pipeline, options);
            compressesItself = !settings.has_value();
        } else if (writerOptions) {
            settings = *writerOptions;
        } else {
            settings = passThroughOutputSettings(pipeline, options);
        }
    } else if (writer->outputFileType() == avf::AVFileTypeMPEG4 && *mediaType == avf::AVMediaTypeVideo) {
        auto video = options ? options->videoConversionOptions() : nullptr;
        avm::AVMOptions mpeg4;
        // A codec or size missing from the options is still entered, as an empty name or kNotSet,
        // so the three keys are present in any case.
        mpeg4.set(avf::AVVideoCodecKey, video && video->videoCodec() ? *video->videoCodec() : std::string());
        mpeg4.set(avf::AVVideoWidthKey, video ? video->desiredWidth() : kNotSet);
        mpeg4.set(avf::AVVideoHeightKey, video ? video->desiredHeight() : kNotSet);
        settings = std::move(mpeg4);
    } else {
        settings = passThroughOutputSettings(pipeline, options);
        // No settings means a pass-through input: the writer will not encode, so the converter has
        // to deliver compressed samples. didCreateWriterInput gets this as its first argument.
        compressesItself = !settings.has_value();
    }
    auto input = avf::AVAssetWriterInput::assetWriterInputWithMediaType(*mediaType, settings);
    if (!input || !writer->canAddInput(input)) return false;
    writer->addInput(input);
    setWriter(writer);
    setTrackIOPipeline(pipeline);
    setOutputFrameDuration(frameDuration);
    setAssetWriterInput(input);
    setDelegate(delegate);
    if (options) setConversionOptions(options);
    // Called last, so that an override finds the writer, pipeline, input and options already in
    // place.
    didCreateWriterInput(compressesItself, options, configurationOptions, writerOptions);
    return true;
}

// The base class has nothing to add; the hook is for converters that prepare more once the input
// exists.
void AVCNonNativeMediaTrackConverter::didCreateWriterInput(bool, const AVCMediaConversionOptionsPtr&, const avm::AVMOptions*,
                                                           const avm::AVMOptions*) {}

// ---- Compression session -------------------------------------------------------------------

void AVCNonNativeMediaTrackConverter::setOutputGeometry(std::uint64_t nativeWidth, std::uint64_t nativeHeight,
                                                        std::uint64_t outputWidth, std::uint64_t outputHeight) {
    // Keeps both sizes and the native-to-output ratios, exact and cut to whole numbers: 1920 to
    // 1280 gives 1.5 and 1. An output side of 0 gives a ratio of 1.0 instead of a division by
    // zero.
    nativeWidth_ = nativeWidth;
    nativeHeight_ = nativeHeight;
    outputWidth_ = outputWidth;
    outputHeight_ = outputHeight;
    const double widthRatio = outputWidth ? static_cast<double>(nativeWidth) / static_cast<double>(outputWidth) : 1.0;
    const double heightRatio = outputHeight ? static_cast<double>(nativeHeight) / static_cast<double>(outputHeight) : 1.0;
    actualWidthRatio_ = widthRatio;
    actualHeightRatio_ = heightRatio;
    truncatedWidthRatio_ = static_cast<std::uint64_t>(widthRatio);
    truncatedHeightRatio_ = static_cast<std::uint64_t>(heightRatio);
}

// The converter owns the adopted session, while compressionSession() hands out a plain pointer to
// it. The former session is invalidated before it is released, and both members change under the
// same lock.
void AVCNonNativeMediaTrackConverter::adoptCompressionSession(std::shared_ptr<avf::VTCompressionSession> session) {
    std::lock_guard lock(mutex_);
    if (ownedSession_) ownedSession_->invalidate();
    ownedSession_ = std::move(session);
    setCompressionSession(ownedSession_.get());
}

void AVCNonNativeMediaTrackConverter::establishCompressionCallbackWithConversionOptions(const AVCMediaConversionOptionsPtr&) {
    // Only video converters compress (their override does the work).
}

// ---- Start ---------------------------------------------------------------------------------

void AVCNonNativeMediaTrackConverter::convertMediaTrackWithCompletionHandler(CompletionHandler handler) {
    asynchronusFrameReadingConvertMediaTrackWithCompletionHandler(std::move(handler));
}

// Starts the conversion. The state that the stages read (media type, progress total, rate
// converter, time range) is set before any block is queued, because the blocks run on other
// threads. The input, a track reader and an asset track must exist; without them the track ends at
// once with an error.
void AVCNonNativeMediaTrackConverter::asynchronusFrameReadingConvertMediaTrackWithCompletionHandler(CompletionHandler handler) {
    auto input = assetWriterInput();
    auto pipeline = trackIOPipeline();
    auto reader = pipeline ? pipeline->trackReader() : nullptr;
    auto track = pipeline ? pipeline->assetTrack() : nullptr;
    if (started_ || !input || !reader || !track) {
        // Nothing that could be converted: the caller hears of it, once.
        if (!started_ && claimTrackEnd()) {
            if (auto follower = trackDelegate()) follower->conversionTasksHaveEndedWithFinalWriteTimeRange(CMTimeRange{});
            if (handler) handler(Error::make(kAppendFailure, 0, "The track converter has no source or no writer input"));
        }
        return;
    }
    started_ = true;
    completionHandler_ = std::move(handler);
    // The media type is tested as a bit mask, so a track counts as video when the video bit is
    // among those set.
    isVideoTrack_ = (static_cast<std::uint32_t>(track->mediaType()) & static_cast<std::uint32_t>(avm::kAVMMediaTypeVideo)) != 0;
    auto options = conversionOptions();
    auto video = options ? options->videoConversionOptions() : nullptr;
    const CMTime step = outputFrameDuration();
    if (isVideoTrack_ && step.isNumeric() && step.value > 0) {
        const double range = avm::AVMTimeRangeSecondsRepresented(track->naturalTimeRange());
        // The expected number of output frames is the track's seconds divided by the step: 10 s at
        // 1/25 s give 10 * 25 / 1 = 250.
        const float count = static_cast<float>(range) * static_cast<float>(step.timescale) / static_cast<float>(step.value);
        // Converting a non-finite or too large float to an integer is undefined, hence the bounds.
        // Below one frame the total is kNotSet too, and writeStage then reports no running
        // progress.
        totalForProgress_ = std::isfinite(count) && count >= 1.0f && count < 1e15f ? static_cast<std::uint64_t>(count) : kNotSet;
    }
    if (isVideoTrack_ && video) {
        const auto ratio = video->frameRetentionRatio();
        std::lock_guard lock(mutex_);
        // The ratio is frames out over frames in: 2/1 asks for an extender, 1/2 for a reducer, and
        // 1/1 leaves both unset, so frames pass one for one.
        if (ratio.denominator < ratio.numerator) {
            frameRateExtender_ = std::dynamic_pointer_cast<AVCFrameRateExtender>(
                AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(video));
        } else if (ratio.numerator < ratio.denominator) {
            frameRateReducer_ = std::dynamic_pointer_cast<AVCFrameRateReducer>(
                AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(video));
        }
    }
    // The range is settled before the read stage, which reads it, starts.
    conversionRange_ = options ? options->conversionTimeRange() : CMTimeRange{};
    conversionRangeIsValid_ = conversionRange_.isValid();
    // Every kind of track gets its first frames (else nothing would ever be ready).
    asynchronuslyReadProcessAndEnqueueNumberOfFrames(maximumNumberOfReadyFrames(), nullptr);
    // The block holds a weak reference because the converter holds the input and the input holds
    // the block; a strong one would close a cycle that keeps all three alive.
    std::weak_ptr<AVCNonNativeMediaTrackConverter> weak = self();
    input->requestMediaDataWhenReadyOnQueue(*serializationQueue(), [weak] {
        if (auto converter = weak.lock()) converter->writeStage();
    });
    // Started last, with the writer input already asking for data. The raw this is valid for the
    // thread's life because the destructor stops and joins it.
    watcher_ = std::jthread([this](std::stop_token stop) { watchForAStop(stop); });
}

// Looks for a cancel or a writer that is no longer writing. Such a writer may not ask for data
// again, so writeStage would not run and could not end the track by itself. The check repeats
// every 50 ms and leaves the ending to the serialization queue.
void AVCNonNativeMediaTrackConverter::watchForAStop(std::stop_token stop) {
    std::unique_lock lock(watchMutex_);
    while (!stop.stop_requested() && !finished()) {
        // The predicate is constantly false, so the wait ends when the 50 ms are over or a stop is
        // requested; a bare notify does not end it.
        watchWake_.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        if (stop.stop_requested() || finished()) return;
        auto writer = this->writer();
        const bool writing = writer && writer->status() == avf::AVAssetWriterStatus::Writing;
        if (!canceled() && writing) continue;
        // The end runs on the serial queue, after any pass of the media-data block.
        // Never a new owner from here: the converter may be on its way out.
        auto locked = weak_from_this().lock();
        if (!locked) return;
        std::weak_ptr<AVCNonNativeMediaTrackConverter> weak = std::static_pointer_cast<AVCNonNativeMediaTrackConverter>(locked);
        locked.reset();
        serializationQueue()->async([weak] {
            auto converter = weak.lock();
            // Tested again because a write pass queued ahead of this block may have ended the
            // track in the meantime.
            if (!converter || converter->finished()) return;
            converter->endTrack(converter->canceled() ? trackConversionCancelledError() : Error::make(kWriterStopped, 0, kWriterStopped));
        });
        return;
    }
}

// ---- Read stage ----------------------------------------------------------------------------

void AVCNonNativeMediaTrackConverter::asynchronuslyReadProcessAndEnqueueNumberOfFrames(
    std::uint64_t count, std::function<void(std::uint64_t, std::uint64_t)> completionHandler) {
    // A request for nothing returns without calling the completion handler.
    if (count == 0) return;
    {
        std::lock_guard lock(readyMutex_);
        // Counted before the block is queued, so that a pull from the ready list running at the
        // same time sees these reads as on their way and does not ask for them again.
        readsOutstanding_ += count;
    }
    frameReadQueue_->async([converter = self(), count, completionHandler = std::move(completionHandler)] {
        converter->readFrames(count, completionHandler);
    });
}

// Tells how often the next source frame goes into the ready list; 1 without an extender or with a
// zero in its ratio.
std::uint64_t AVCNonNativeMediaTrackConverter::extenderCopiesForNextFrame() {
    auto extender = frameRateExtender();
    if (!extender) return 1;
    // N frames out for every D in: frame i of a cycle is handed on
    // floor((i + 1) N / D) - floor(i N / D) times, so 2/1 doubles every frame and 5/4 (24 to
    // 30 frames a second) repeats one frame in four.
    const auto ratio = extender->frameRetentionRatio();
    if (ratio.numerator == 0 || ratio.denominator == 0) return 1;
    // The position within the cycle decides, and the copies of a cycle add up to the numerator:
    // 5/4 gives 1, 1, 1, 2 for positions 0 to 3.
    const std::uint64_t i = sourceFramesSeen_ % ratio.denominator;
    sourceFramesSeen_ += 1;
    return ((i + 1) * ratio.numerator) / ratio.denominator - (i * ratio.numerator) / ratio.denominator;
}

// Reads up to count batches on the read queue and sends each through the process and addition
// queues. It stops early once an empty batch has marked the end of the source. The completion
// handler gets the number of batches read, including an empty one, and may run before those
// batches are processed.
void AVCNonNativeMediaTrackConverter::readFrames(std::uint64_t count,
                                                 const std::function<void(std::uint64_t, std::uint64_t)>& completionHandler) {
    auto pipeline = trackIOPipeline();
    auto reader = pipeline ? pipeline->trackReader() : nullptr;
    std::uint64_t read = 0;
    while (read < count) {
        if (frameReadingComplete_.load()) {
            // Nothing more comes: the requests still counted are settled at once.
            std::lock_guard lock(readyMutex_);
            // Batches already read are settled by addProcessedBatch, so only the rest is taken
            // off: with 8 asked and the third one empty, 5 are removed here. The min keeps the
            // unsigned count from wrapping below zero.
            readsOutstanding_ -= std::min(readsOutstanding_, count - read);
            break;
        }
        FrameBatch batch;
        std::uint64_t copies = 1;
        // A cancelled or halted converter reads nothing more; the empty batch ends the track.
        if (reader && !readingHalted_.load() && !canceled() && !reader->readOperationsHalted()) {
            if (auto reducer = frameRateReducer()) {
                // The reducer's skip comes before the read, so the dropped source frames are
                // passed over in the reader and do not enter the process stage.
                reader->bypassNumberOfFrames(reducer->framesToByPass());
                batch = reader->nextDecodedAndTransformedFrames();
                if (!batch.empty()) reducer->frameWillBeReturned();
                reducer->updateTheFramesAccountedForWithFramesToBypassCompletionBlock([&reader](std::uint64_t skip) {
                    if (skip > 0) reader->bypassNumberOfFrames(skip);
                });
            } else {
                batch = reader->nextDecodedAndTransformedFrames();
                // Reducer and extender exclude each other; in the reducer's path copies stays 1.
                copies = extenderCopiesForNextFrame();
            }
            // Frames that end before the conversion range are not converted.
            while (!batch.empty() && batchPrecedesRange(batch) && !canceled()) batch = reader->nextDecodedAndTransformedFrames();
        }
        const bool empty = batch.empty();
        // An empty batch counts as a read as well, because it is handed on like the others and
        // settles one outstanding read there.
        read += 1;
        // The process queue hands each batch on to the addition queue, so batches reach the
        // ready list in the order they were read.
        auto shared = std::make_shared<FrameBatch>(std::move(batch));
        frameProcessQueue_->async([converter = self(), shared, copies] {
            converter->processBatch(*shared);
            converter->frameAdditionQueue_->async(
                [converter, shared, copies] { converter->addProcessedBatch(std::move(*shared), copies); });
        });
        // Set after the empty batch is queued; the next turn of the loop then settles what is left
        // of this request, and later requests end at once.
        if (empty) frameReadingComplete_.store(true);
    }
    if (completionHandler) completionHandler(read, read);
}

// True when the batch's last frame ends at or before the start of the range. With a start of 2 s,
// a frame from 1.96 to 2.00 is passed over and one from 1.98 to 2.02 is kept. Without a valid
// range nothing precedes it.
bool AVCNonNativeMediaTrackConverter::batchPrecedesRange(const FrameBatch& frames) const {
    if (!conversionRangeIsValid_ || frames.empty() || !frames.front()) return false;
    // The small tolerance keeps a frame that ends exactly at the start from slipping in through
    // floating-point rounding.
    return frames.back()->naturalOutTime() <= seconds(conversionRange_.start) + 1e-9;
}

// The counterpart at the far end: a start of 2 s and a duration of 3 s give an end of 5 s, so a
// batch that begins at 5 s follows the range, while one that begins at 4.96 s is still written.
bool AVCNonNativeMediaTrackConverter::batchFollowsRange(const FrameBatch& frames) const {
    if (!conversionRangeIsValid_ || frames.empty() || !frames.front()) return false;
    const double end = seconds(conversionRange_.start) + seconds(conversionRange_.duration);
    return frames.front()->naturalInTime() >= end - 1e-9;
}

// ---- Process stage -------------------------------------------------------------------------

void AVCNonNativeMediaTrackConverter::asynchronuslyProcessReadFrames(FrameBatch frames, std::function<void()> completionHandler) {
    // Runs on the same serial queue as the batches from readFrames, so the two do not process
    // frames at the same time. The handler is called after this batch, on that queue.
    frameProcessQueue_->async([converter = self(), frames = std::move(frames), completionHandler = std::move(completionHandler)]() mutable {
        converter->processBatch(frames);
        if (completionHandler) completionHandler();
    });
}

// Prepares resizing, colour correction and overlays from a sample frame, whose pixel format and
// size they depend on. It runs inside processBatch, ahead of the per-frame work that uses the
// results.
void AVCNonNativeMediaTrackConverter::configureProcessing(const avm::AVMMediaFrame& firstFrame) {
    const auto* video = dynamic_cast<const avm::AVMVideoMediaFrame*>(&firstFrame);
    auto image = video ? video->coreVideoCapableImage() : nullptr;
    if (!image || !image->pixelBuffer()) return;
    const auto& pixelBuffer = image->pixelBuffer();
    pixelBufferPixelFormat_ = pixelBuffer->pixelFormatType();
    auto options = conversionOptions();
    auto videoOptions = options ? options->videoConversionOptions() : nullptr;
    if (!videoOptions) return;
    const avm::AVMSize source = image->dimensions();
    const std::uint64_t desiredWidth = videoOptions->desiredWidth();
    const std::uint64_t desiredHeight = videoOptions->desiredHeight();
    // Only the width decides; a desired size that is not set resizes nothing.
    if (isFrameSide(desiredWidth) && isFrameSide(desiredHeight) && source.width != static_cast<double>(desiredWidth)) {
        const avm::AVMSize output{static_cast<double>(desiredWidth), static_cast<double>(desiredHeight)};
        auto details = videoOptions->resizeType() == AVCVideoConversionOptions::kResizeTypeCrop
                           ? avm::AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(
                                 source, output, videoOptions->cropAnchor())
                           : avm::AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(source, output,
                                                                                            videoOptions->resizeType());
        if (details) {
            // The FFmpeg transformer is tried first, with the same pixel format in and out; the
            // pixel buffer resampler steps in when it cannot be made for this format.
            std::shared_ptr<avm::AVMImageResampling> transformer =
                outside::QuillonFFmpegToolbox::FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
                    pixelBufferPixelFormat_, pixelBufferPixelFormat_, details);
            if (!transformer)
                transformer = avm::AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(pixelBuffer, details);
            // The transformer is built before the lock is taken, so other users of mutex_ wait
            // only for the assignment.
            std::lock_guard lock(mutex_);
            imageTransformer_ = std::move(transformer);
        }
    }
    if (auto lut = videoOptions->colorCorrectionFileURL()) {
        // The table is read here, on the process queue, before the first frame goes on.
        auto built = avm::AVMColorTransformer::colorTransformerFromColorLUTFileAtURL(*lut);
        if (built.ok() && *built) {
            const std::uint32_t format = pixelBufferPixelFormat_;
            // The routine is chosen once for the track's pixel format and stored as a block, so
            // processBatch does not have to test the format for each frame.
            YUVPixelConversionBlock block;
            if (format == avm::kAVMPixelFormat2vuy || format == avm::makeFourCharCode('4', '2', '0', 'f') || format == avm::kAVMPixelFormat420v ||
                format == avm::kAVMPixelFormatV210 || format == avm::kAVMPixelFormatV216) {
                block = [](AVCNonNativeMediaTrackConverter& converter, avm::AVMPixelBuffer& buffer) {
                    if (auto transformer = converter.colorTransformer()) (void)transformer->transformColorsInYUV422PixelBuffer(buffer, 8);
                };
            } else if (format == avm::kAVMPixelFormatY416) {
                block = [](AVCNonNativeMediaTrackConverter& converter, avm::AVMPixelBuffer& buffer) {
                    if (auto transformer = converter.colorTransformer()) (void)transformer->transformColorsInYUV4444PixelBuffer(buffer);
                };
            } else {
                block = [](AVCNonNativeMediaTrackConverter& converter, avm::AVMPixelBuffer& buffer) {
                    if (auto transformer = converter.colorTransformer()) (void)transformer->transformColorsInPixelBuffer(buffer);
                };
            }
            // Transformer and block are stored under one lock, since the block looks the
            // transformer up again when it runs.
            std::lock_guard lock(mutex_);
            colorTransformer_ = *built;
            yuvPixelConversionBlock_ = std::move(block);
        } else {
            // A table that cannot be used does not stop the track; the frames go on without colour
            // correction.
            log::warning("The colour lookup table {} gives no transform: {}", lut->string(),
                         built.ok() ? std::string("empty") : built.error().message());
        }
    }
    auto overlays = videoOptions->overlayOptions();
    // Overlay options that are already fitted to a sample are left alone.
    if (videoOptions->overlaysAreNeeded() && overlays && !overlays->configuredBasedOnSampleInput())
        overlays->configureOverlayOptionsBasedOnSamplePixelBuffer(
            pixelBuffer, avm::AVMSize{static_cast<double>(desiredWidth), static_cast<double>(desiredHeight)});
}

// Changes the pictures of a batch in a fixed order: resize, colour, overlays. The overlays come
// last and are therefore neither scaled nor colour corrected. This happens before an extender's
// copies are made, so a repeated frame is processed once.
void AVCNonNativeMediaTrackConverter::processBatch(FrameBatch& frames) {
    // The empty end marker has no frames to work on and goes on to the addition stage as it is.
    if (frames.empty()) return;
    std::call_once(processingConfigToken_, [&] {
        if (frames.front()) configureProcessing(*frames.front());
    });
    auto options = conversionOptions();
    auto videoOptions = options ? options->videoConversionOptions() : nullptr;
    auto transformer = imageTransformer();
    YUVPixelConversionBlock colour;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, because the block calls colorTransformer(),
        // which takes mutex_ itself.
        colour = yuvPixelConversionBlock_;
    }
    const bool blend = videoOptions && videoOptions->hasActualImagesToOverlay();
    auto overlays = blend ? videoOptions->overlayOptions() : nullptr;
    for (const auto& frame : frames) {
        auto* video = dynamic_cast<avm::AVMVideoMediaFrame*>(frame.get());
        if (!video) continue;
        auto image = video->coreVideoCapableImage();
        if (!image || !image->pixelBuffer()) continue;
        if (transformer) {
            if (auto resized = transformer->resampledImageFromPixelBuffer(image->pixelBuffer())) {
                video->setCoreVideoCapableImage(resized);
                // The local image has to follow the frame's new one, or colour and overlays would
                // go into the picture from before the resize.
                image = std::move(resized);
            }
        }
        if (colour && image->pixelBuffer()) colour(*this, *image->pixelBuffer());
        if (overlays) overlays->blendAllOverlaysIntoImage(*image);
    }
}

// ---- Addition stage and ready list ---------------------------------------------------------

void AVCNonNativeMediaTrackConverter::addProcessedBatch(FrameBatch frames, std::uint64_t copies) {
    {
        // Settling the read and adding its frames happen under one lock, so a pull counts a batch
        // either as on its way or as ready, not as both or neither.
        std::lock_guard lock(readyMutex_);
        if (readsOutstanding_ > 0) readsOutstanding_ -= 1;
        if (frames.empty()) {
            frameQueueingComplete_ = true;
        } else {
            // The copies are further references to the same frame objects, not new pictures; the
            // elimination step relies on this when it looks at the reference count.
            for (std::uint64_t copy = 0; copy < copies; ++copy)
                framesReadyToBeCompressed_.insert(framesReadyToBeCompressed_.end(), frames.begin(), frames.end());
        }
    }
    // Wakes a waiting pull after new frames and after the end marker alike.
    readyChanged_.notify_all();
}

bool AVCNonNativeMediaTrackConverter::frameQueueingComplete() const {
    std::lock_guard lock(readyMutex_);
    return frameQueueingComplete_;
}

// Takes frames from the head of the ready list and waits until count of them have come or queueing
// is complete, so a shorter result means that the track has no more. It blocks the calling queue
// meanwhile, and afterwards tops up the reads.
AVCNonNativeMediaTrackConverter::FrameBatch AVCNonNativeMediaTrackConverter::retrieveNumberOfEnqueuedFrames(std::uint64_t count) {
    FrameBatch result;
    std::uint64_t request = 0;
    {
        std::unique_lock lock(readyMutex_);
        while (result.size() < count) {
            // Waits for the addition stage instead of asking again and again.
            readyChanged_.wait(lock, [&] { return !framesReadyToBeCompressed_.empty() || frameQueueingComplete_; });
            if (framesReadyToBeCompressed_.empty()) break;  // queueing is complete
            while (result.size() < count && !framesReadyToBeCompressed_.empty()) {
                result.push_back(std::move(framesReadyToBeCompressed_.front()));
                framesReadyToBeCompressed_.pop_front();
            }
        }
        // Keep the read stage the read-ahead depth in front of the writer: frames still in
        // the ready list (copies of an extender) and reads on their way count against it.
        const std::uint64_t depth = maximumNumberOfReadyFrames();
        const std::uint64_t ahead = framesReadyToBeCompressed_.size() + readsOutstanding_;
        // With a depth of 8, 3 frames ready and 2 reads under way, 3 more are requested. Once
        // queueing is complete there is nothing left to ask for.
        if (!frameQueueingComplete_ && ahead < depth) request = depth - ahead;
    }
    // Asked for after the lock is released, because the request takes readyMutex_ itself to raise
    // the outstanding count.
    if (request > 0 && !frameReadingComplete_.load()) asynchronuslyReadProcessAndEnqueueNumberOfFrames(request, nullptr);
    return result;
}

// ---- Elimination ---------------------------------------------------------------------------

void AVCNonNativeMediaTrackConverter::registerFrameBeingCompressed(const AVMMediaFrameRef& frame) {
    // framesBeingCompressed_ is reached only through eliminationQueue_, which takes the place of a
    // lock. The sync makes sure the frame is listed when this returns, before an output callback
    // can look for it.
    eliminationQueue_->sync([&] { framesBeingCompressed_.push_back(frame); });
}

// Takes back the latest registration, for a frame whose compression did not start after all; no
// callback would remove it. An empty list is left as it is.
void AVCNonNativeMediaTrackConverter::unregisterLastFrameBeingCompressed() {
    eliminationQueue_->sync([&] {
        if (!framesBeingCompressed_.empty()) framesBeingCompressed_.pop_back();
    });
}

// Drops the oldest registered frame and frees its picture if nobody else needs it. The work is
// queued, so the compression callback does not wait for it.
void AVCNonNativeMediaTrackConverter::eliminateHeadOfFramesBeingCompressedQueue() {
    eliminationQueue_->async([this] {
        if (framesBeingCompressed_.empty()) return;
        AVMMediaFrameRef frame = std::move(framesBeingCompressed_.front());
        framesBeingCompressed_.pop_front();
        // A frame that is still to be written again (it stands here twice, waits in the ready
        // list or is held back for its second field) keeps its image until its last encode.
        if (frame.use_count() > 1) return;
        if (auto* video = dynamic_cast<avm::AVMVideoMediaFrame*>(frame.get())) video->invalidateImage();
    });
}

// The queue is serial, so an empty block run with sync returns only after the eliminations queued
// before it are done.
void AVCNonNativeMediaTrackConverter::waitForEliminations() {
    eliminationQueue_->sync([] {});
}

std::size_t AVCNonNativeMediaTrackConverter::numberOfFramesBeingCompressed() const {
    std::size_t count = 0;
    // Read on the elimination queue, so the number includes the registrations and removals queued
    // before this call.
    eliminationQueue_->sync([&] { count = framesBeingCompressed_.size(); });
    return count;
}

// Receives each compressed picture from the session; the output reference is the converter, which
// is not owned here. Accepted samples raise the converted count.
extern "C" void The_Compression_CallBack_AVCMediaTrackConverter(void* outputCallbackRefCon, void*, std::int32_t, std::uint32_t,
                                                                 const avf::CMSampleBuffer* sampleBuffer) {
    auto* converter = static_cast<AVCNonNativeMediaTrackConverter*>(outputCallbackRefCon);
    if (!converter) return;
    auto input = converter->assetWriterInput();
    // The sample lives for the call; the reference does not own it.
    const avf::CMSampleBufferRef sample(avf::CMSampleBufferRef(), sampleBuffer);
    if (sampleBuffer && input && input->appendSampleBuffer(sample)) {
        converter->setTotalFramesConverted(converter->totalFramesConverted() + 1);
    } else {
        log::error("compressed pixel adaptor append fail");
    }
    // Runs after a failed append or a null sample too. One entry leaves the list for each
    // callback; otherwise the head would no longer belong to the picture that comes next.
    converter->eliminateHeadOfFramesBeingCompressedQueue();
}

// ---- Write stage ---------------------------------------------------------------------------

AVCNonNativeMediaTrackConverter::CMTime AVCNonNativeMediaTrackConverter::appendFullyProcessedMediaFramesToTheWriterInput(
    const FrameBatch&, CMTimeRange) {
    // writeStage takes an invalid time for a failed append, so a converter that writes its frames
    // must override this.
    return avm::kAVMTimeInvalid;
}

AVCNonNativeMediaTrackConverter::CMTime AVCNonNativeMediaTrackConverter::appendMediaFramesToTheWriterInput(const FrameBatch&,
                                                                                                         CMTimeRange) {
    // Like the method above, reports that nothing was written.
    return avm::kAVMTimeInvalid;
}

// Writes batches while the input is ready, on the serialization queue. Each turn takes the
// held-back batch or pulls a new one, checks for a cancel, the end of the source and the end of
// the range, appends, and records time and progress. Every way of ending the track goes through
// endTrack.
void AVCNonNativeMediaTrackConverter::writeStage() {
    auto input = assetWriterInput();
    while (input && input->isReadyForMoreMediaData() && !finished()) {
        if (canceled()) return endTrack(trackConversionCancelledError());
        // A copy is taken, so the held-back batch stays in place until it has been written the
        // second time.
        FrameBatch batch = heldBackBatch_ ? *heldBackBatch_ : retrieveNumberOfEnqueuedFrames(1);
        if (batch.empty()) {
            // Looked at again because a cancel during the pull also makes the reader stop with an
            // empty batch, and that must not pass for the normal end.
            if (canceled()) return endTrack(trackConversionCancelledError());
            // An empty pull is the end only when the reader read its source to the end.
            auto pipeline = trackIOPipeline();
            auto reader = pipeline ? pipeline->trackReader() : nullptr;
            if (auto failure = reader ? reader->readFailure() : std::nullopt) return endTrack(std::move(failure));
            return endTrack(missingPicturesError());
        }
        if (batchFollowsRange(batch)) {
            // Progress is set to full here, since the expected total was counted over the whole
            // track and not over the conversion range.
            reportPercentComplete(1.0f);
            return endTrack(missingPicturesError());
        }
        // A frame its reader could not decode has no picture: nothing is written for it, the
        // track goes on, and it ends failed, naming the first such frame.
        if (isVideoTrack_ && !heldBackBatch_) {
            setAsideFramesWithoutPicture(batch);
            // When no frame of the batch has a picture, there is nothing to append and the loop
            // pulls the next batch.
            if (batch.empty()) continue;
        }
        // The first video frame that reaches this point decides for the whole track whether frames
        // are written twice.
        if (isVideoTrack_ && !interlaceKnown_) {
            if (auto* video = dynamic_cast<avm::AVMVideoMediaFrame*>(batch.front().get())) {
                interlaced_ = video->interlacedFrame();
                interlaceKnown_ = true;
            }
        }
        const CMTime written = appendFullyProcessedMediaFramesToTheWriterInput(batch, conversionRange_);
        if (!written.isValid()) return endTrack(Error::make(kAppendFailure, 0, kAppendFailure));
        // The first written time other than zero is kept as the step: frames at 0 and 1/25 s give
        // 1/25 s. endTrack falls back on it when no output frame duration is set.
        if (!frameStep_.isValid() && written.value != 0) frameStep_ = written;
        if (auto follower = trackDelegate())
            for (std::size_t i = 0; i < batch.size(); ++i) follower->frameWasWrittenToTheOutputStream();
        // Frames A and B of an interlaced track are written as A, A, B, B: the first write stores
        // the batch and the second clears it, so the next turn pulls again.
        if (!heldBackBatch_ && interlaced_) heldBackBatch_ = std::move(batch);  // written again at the next time
        else heldBackBatch_.reset();
        setLastWrittenTime(written);
        writtenBatches_ += 1;
        // Without a known total there is no share to report; otherwise 125 of 250 batches give
        // 0.5.
        if (delegate() && totalForProgress_ != kNotSet)
            reportPercentComplete(static_cast<float>(static_cast<double>(writtenBatches_) / static_cast<double>(totalForProgress_)));
    }
    // The loop also ends when the track was finished elsewhere; then there is nothing left to
    // decide.
    if (finished()) return;
    // Not ready: a writer that no longer writes will never ask again, so the track ends here
    // (a held-back batch is kept for the next call of a writer that is only busy).
    auto writer = this->writer();
    if (!writer || writer->status() != avf::AVAssetWriterStatus::Writing)
        endTrack(canceled() ? trackConversionCancelledError() : Error::make(kWriterStopped, 0, kWriterStopped));
}

// Removes video frames without a pixel buffer from the batch and counts them. Frames that are not
// video are kept. The first loss is remembered with its time for the message in
// missingPicturesError.
void AVCNonNativeMediaTrackConverter::setAsideFramesWithoutPicture(FrameBatch& batch) {
    const auto lacksPicture = [](const std::shared_ptr<avm::AVMMediaFrame>& frame) {
        auto* video = dynamic_cast<avm::AVMVideoMediaFrame*>(frame.get());
        const auto image = video ? video->coreVideoCapableImage() : nullptr;
        return video && (!image || !image->pixelBuffer());
    };
    for (const auto& frame : batch) {
        if (!lacksPicture(frame)) continue;
        if (framesWithoutPicture_++ == 0) {
            firstSecondsWithoutPicture_ = frame->naturalInTime();
            const double length = frame->naturalOutTime() - frame->naturalInTime();
            // The frame number counts from 0 and assumes frames of equal length: 2.0 s at 0.04 s
            // each gives 50. A frame without a length gives -1, and the message then names the
            // time alone.
            firstFrameWithoutPicture_ = length > 0 ? std::llround(firstSecondsWithoutPicture_ / length) : -1;
        }
    }
    batch.erase(std::remove_if(batch.begin(), batch.end(), lacksPicture), batch.end());
}

// Gives the error for a track that ran to its end with frames left out, or none when every picture
// was there. Example text: "3 frame(s) could not be decoded, the first is frame 50 (at 2.000 s)".
std::optional<outside::foundation::Error> AVCNonNativeMediaTrackConverter::missingPicturesError() const {
    if (framesWithoutPicture_ == 0) return std::nullopt;
    const std::string where = firstFrameWithoutPicture_ >= 0
                                  ? fmt::format("frame {} (at {:.3f} s)", firstFrameWithoutPicture_, firstSecondsWithoutPicture_)
                                  : fmt::format("the frame at {:.3f} s", firstSecondsWithoutPicture_);
    return Error::make("AVCNonNativeMediaTrackConverter", 1, "Frames could not be decoded",
                       fmt::format("{} frame(s) could not be decoded, the first is {}", framesWithoutPicture_, where));
}

// The single way out for a started track: stop reading, drain the stages, complete the
// compression, finish the input, then tell the track delegate and the handler. It must not run on
// the read, process, addition or elimination queue, since a sync on its own queue would wait for
// itself.
void AVCNonNativeMediaTrackConverter::endTrack(std::optional<Error> error) {
    // A cancel, a stopped writer and the normal end may all arrive here; the claim lets one of
    // them go on, so the handler is not called twice.
    if (!claimTrackEnd()) return;
    watcher_.request_stop();
    watchWake_.notify_all();
    // Stop reading and let every stage run out, so nothing runs once the handler is called.
    readingHalted_.store(true);
    // The order follows the batches: a read block queues a process block, and that queues an
    // addition block. Drained the other way round, a queue could get new work after it had been
    // waited for.
    frameReadQueue_->sync([] {});
    frameProcessQueue_->sync([] {});
    frameAdditionQueue_->sync([] {});
    // Every frame handed to the compression session is appended before the input finishes.
    completeCompressionAtEnd();
    // The callbacks queue their eliminations, so these are waited for after the compression is
    // complete.
    waitForEliminations();
    CMTimeRange finalRange;
    const CMTime last = lastWrittenTime();
    if (last.isValid() && frameStep_.isValid() && writtenBatches_ > 0) {
        // The last frame written: it starts at the last presentation time.
        finalRange = CMTimeRange{last, outputFrameDuration().isNumeric() ? outputFrameDuration() : frameStep_};
    }
    if (auto input = assetWriterInput()) input->markAsFinished();
    if (auto follower = trackDelegate()) follower->conversionTasksHaveEndedWithFinalWriteTimeRange(finalRange);
    // Moved out before the call, so the converter no longer holds the handler, or whatever it
    // captured, while it runs.
    CompletionHandler handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    if (handler) handler(error);
}

// ---- Properties ----------------------------------------------------------------------------

bool AVCNonNativeMediaTrackConverter::hasVideo() const {
    // Asks the track afresh instead of using isVideoTrack_, so it also answers before the
    // conversion starts; false without a pipeline or track.
    auto pipeline = trackIOPipeline();
    auto track = pipeline ? pipeline->assetTrack() : nullptr;
    return track && (static_cast<std::uint32_t>(track->mediaType()) & static_cast<std::uint32_t>(avm::kAVMMediaTypeVideo)) != 0;
}

// Translates a pixel aspect ratio into writer settings. Square pixels need none, and the negated
// comparison also turns away a ratio that is not a number.
std::optional<avm::AVMOptions> AVCNonNativeMediaTrackConverter::convertedFormatDescription(
    const avf::CMFormatDescriptionRef& description) {
    if (!description || !(description->pixelAspectRatio > 0) || description->pixelAspectRatio == 1.0) return std::nullopt;
    // The ratio as whole spacings (e.g. 4:3 for 1.3333).
    const double ratio = description->pixelAspectRatio;
    std::int64_t vertical = 1;
    // Searches for the smallest vertical spacing that makes the horizontal one whole: for 4/3, 1
    // and 2 leave a remainder of a third and 3 gives 4, hence 4:3. A ratio with no match stops at
    // 10000, and the horizontal spacing is rounded to the nearest whole number.
    while (vertical < 10000 && std::abs(ratio * static_cast<double>(vertical) - std::round(ratio * static_cast<double>(vertical))) > 1e-6)
        ++vertical;
    avm::AVMOptions aspect;
    aspect.set(AVVideoPixelAspectRatioHorizontalSpacingKey, static_cast<std::int64_t>(std::llround(ratio * static_cast<double>(vertical))));
    aspect.set(AVVideoPixelAspectRatioVerticalSpacingKey, vertical);
    avm::AVMOptions result;
    result.set(AVVideoPixelAspectRatioKey, aspect);
    return result;
}

// The times are structures of several fields, so they are copied in and out under mutex_; a reader
// on another queue cannot see one half written.
avf::CMTime AVCNonNativeMediaTrackConverter::lastWrittenTime() const {
    std::lock_guard lock(mutex_);
    return lastWrittenTime_;
}
void AVCNonNativeMediaTrackConverter::setLastWrittenTime(CMTime time) {
    std::lock_guard lock(mutex_);
    lastWrittenTime_ = time;
}
avf::CMTime AVCNonNativeMediaTrackConverter::initialImageTime() const {
    std::lock_guard lock(mutex_);
    return initialImageTime_;
}
void AVCNonNativeMediaTrackConverter::setInitialImageTime(CMTime time) {
    std::lock_guard lock(mutex_);
    initialImageTime_ = time;
}
avf::CMTime AVCNonNativeMediaTrackConverter::outputFrameDuration() const {
    std::lock_guard lock(mutex_);
    return outputFrameDuration_;
}
void AVCNonNativeMediaTrackConverter::setOutputFrameDuration(CMTime duration) {
    std::lock_guard lock(mutex_);
    outputFrameDuration_ = duration;
}
// The copy returned keeps the pipeline alive for the caller, even if another one is set in the
// meantime; the getters below work the same way.
AVCNonNativeMediaTrackConverter::AVMAssetTrackIOPipelineRef AVCNonNativeMediaTrackConverter::trackIOPipeline() const {
    std::lock_guard lock(mutex_);
    return trackIOPipeline_;
}
void AVCNonNativeMediaTrackConverter::setTrackIOPipeline(AVMAssetTrackIOPipelineRef pipeline) {
    std::lock_guard lock(mutex_);
    trackIOPipeline_ = std::move(pipeline);
}
std::shared_ptr<avm::AVMColorTransformer> AVCNonNativeMediaTrackConverter::colorTransformer() const {
    std::lock_guard lock(mutex_);
    return colorTransformer_;
}
std::shared_ptr<AVCFrameRateExtender> AVCNonNativeMediaTrackConverter::frameRateExtender() const {
    std::lock_guard lock(mutex_);
    return frameRateExtender_;
}
std::shared_ptr<AVCFrameRateReducer> AVCNonNativeMediaTrackConverter::frameRateReducer() const {
    std::lock_guard lock(mutex_);
    return frameRateReducer_;
}
std::shared_ptr<avm::AVMImageResampling> AVCNonNativeMediaTrackConverter::imageTransformer() const {
    std::lock_guard lock(mutex_);
    return imageTransformer_;
}

}  // namespace mediorb
