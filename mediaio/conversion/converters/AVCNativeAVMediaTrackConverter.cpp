/*
 * Copies one track from an asset reader's output to an asset writer's input, changing pictures on
 * the way when the options ask for it. The factory joins reader, output, input and writer;
 * convertMediaTrackWithCompletionHandler then gathers the facts of the run and registers
 * mediaDataIsWanted, which the input calls on the serial queue whenever it can take more. That
 * method pulls samples, drops those outside the time range or above the output rate, edits
 * pictures and appends them. Its ways out of a running track lead through endTrack, which reports
 * the result once. Options, adaptor and compression session must be in place before the conversion
 * starts.
 */
#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <limits>

#include "conversion/converters/AVCFrameRateReducer.hpp"
#include "outside/AVFoundation/CVBufferAttachments.hpp"
#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImageResizeDetails.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace log = outside::foundation::log;

namespace {
// Stands for "not known" in two places: the total frame count of a run, and a desired width or
// height that the options leave open.
constexpr std::uint64_t kNoTotal = 9223372036854775807ULL;
// A lookup file is read and parsed on a background queue; a handler that never comes
// must not hold the track for ever.
constexpr auto kColorTransformerWait = std::chrono::minutes(5);

// Gives 0 for an invalid time or a zero timescale, which avoids a division by zero; callers
// therefore read 0 as "unknown" for durations. A time of 100 at timescale 2500 gives 0.04.
double secondsOf(const avm::AVMTime& time) {
    return time.isValid() && time.timescale != 0 ? static_cast<double>(time.value) / time.timescale : 0.0;
}

// The message doubles as the error's domain; the reason carries the detail of the single case.
outside::foundation::Error trackError(const char* message, const std::string& reason = {}) {
    return outside::foundation::Error::make(message, 0, message, reason);
}
}  // namespace

// The state of one conversion run, owned by the media-data block.
struct AVCNativeAVMediaTrackConverter::Run {
    // Moved out when the track ends, so it cannot be called a second time.
    CompletionHandler handler;
    bool video = false;       // the asset has video
    bool videoTrack = false;  // this converter's track is video
    // Counts the samples dealt with, including those dropped for the frame rate or passed over
    // before the range, so that progress still reaches its end when few frames are written.
    std::uint64_t framesConverted = 0;
    // Counts the samples that nextSample returned, so frames dropped by the reducer are missing
    // here.
    std::uint64_t framesRead = 0;
    std::uint64_t framesAppended = 0;
    float expectedFrames = 0.0f;
    // Set on the pixel adaptor's path alone. On a track without an adaptor it stays invalid, and
    // the track delegate then gets the end message that has no time range.
    avm::AVMTime lastAppendedTime = avm::kAVMTimeInvalid;
    avm::AVMTime frameDuration = avm::kAVMTimeInvalid;
    bool rangeValid = false;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double assetSeconds = 0.0;
    std::uint64_t totalFrames = kNoTotal;
    // Where the source's samples should end (the track's own range), and where the samples
    // taken from the output so far end.
    double trackEndSeconds = 0.0;
    // How far the samples may fall short of the track's end before the file counts as cut off;
    // raised for slow video tracks when the run is set up.
    double toleranceSeconds = 0.05;
    double samplesEndSeconds = 0.0;
    bool reportProgress = false;
    std::shared_ptr<AVCFrameRateReducer> reducer;
    // Images made for a sample live until the sample has been written.
    std::deque<avm::AVMImageRef> keptImages;
};

// ---- Making ----------------------------------------------------------------------------

std::shared_ptr<AVCNativeAVMediaTrackConverter> AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
    const avf::AVAssetTrackRef& track, const avf::AVAssetReaderRef& reader, const std::optional<AVMOptions>& readerOutputSettings,
    const std::shared_ptr<avf::AVAssetWriter>& writer, const std::optional<AVMOptions>& writerOutputSettings,
    const std::shared_ptr<AVCMediaConverterDelegate>& delegate, const AVCMediaConversionOptionsPtr& mediaConversionOptions) {
    avf::AVAssetReaderTrackOutputRef output;
    if (track) output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, readerOutputSettings);
    // An output that the reader will not take is dropped, since nothing could be read from it. The
    // converter is still returned, and its conversion then ends with an error.
    if (output) {
        if (reader && reader->canAddOutput(output)) reader->addOutput(output);
        else output = nullptr;
    }
    std::shared_ptr<avf::AVAssetWriterInput> input;
    // A timecode track passes through: its own description tells the input how it counts.
    if (track && track->mediaType() == avf::AVMediaTypeTimecode && !writerOutputSettings && !track->formatDescriptions().empty())
        input = avf::AVAssetWriterInput::assetWriterInputWithMediaType(track->mediaType(), std::nullopt,
                                                                       track->formatDescriptions().front());
    else if (track)
        input = avf::AVAssetWriterInput::assetWriterInputWithMediaType(track->mediaType(), writerOutputSettings);
    // The same rule as for the output: an input that the writer did not accept must not be fed.
    if (input) {
        if (writer && writer->canAddInput(input)) writer->addInput(input);
        else input = nullptr;
    }
    auto converter = trackConverterWithAssetReaderOutput(output, input);
    converter->setDelegate(delegate);
    converter->setConversionOptions(mediaConversionOptions);
    // The track needs no check of its own here, because an input exists only if there was a track.
    // Having an adaptor decides later that samples are written as pictures rather than passed on
    // whole.
    if (input && track->mediaType() == avf::AVMediaTypeVideo)
        converter->setVideoTrackPixelAdaptor(
            avf::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(input));
    converter->setReader(reader);
    converter->setAssetReaderOutput(output);
    return converter;
}

std::shared_ptr<AVCNativeAVMediaTrackConverter> AVCNativeAVMediaTrackConverter::trackConverterWithAssetReaderOutput(
    const avf::AVAssetReaderTrackOutputRef& output, const std::shared_ptr<avf::AVAssetWriterInput>& input) {
    auto converter = std::make_shared<AVCNativeAVMediaTrackConverter>();
    converter->setAssetWriterInput(input);
    converter->setAssetReaderOutput(output);
    return converter;
}

// ---- Properties ------------------------------------------------------------------------

std::shared_ptr<avf::AVAssetWriterInputPixelBufferAdaptor> AVCNativeAVMediaTrackConverter::videoTrackPixelAdaptor() const {
    std::lock_guard lock(mutex_);
    return videoTrackPixelAdaptor_;
}
// The setters may run while the serial queue is converting, so they and the getters share the
// lock; a getter's copy stays valid after a later change.
void AVCNativeAVMediaTrackConverter::setVideoTrackPixelAdaptor(std::shared_ptr<avf::AVAssetWriterInputPixelBufferAdaptor> adaptor) {
    std::lock_guard lock(mutex_);
    videoTrackPixelAdaptor_ = std::move(adaptor);
}
std::shared_ptr<avm::AVMColorTransformer> AVCNativeAVMediaTrackConverter::colorTransformer() const {
    std::lock_guard lock(mutex_);
    return colorTransformer_;
}
void AVCNativeAVMediaTrackConverter::setColorTransformer(std::shared_ptr<avm::AVMColorTransformer> transformer) {
    std::lock_guard lock(mutex_);
    colorTransformer_ = std::move(transformer);
}
std::shared_ptr<AVCImageResampler> AVCNativeAVMediaTrackConverter::imageResampler() const {
    std::lock_guard lock(mutex_);
    return imageResampler_;
}
void AVCNativeAVMediaTrackConverter::setImageResampler(std::shared_ptr<AVCImageResampler> resampler) {
    std::lock_guard lock(mutex_);
    imageResampler_ = std::move(resampler);
}
AVCNativeAVMediaTrackConverter::AttachYUVColorPrimariesBlock AVCNativeAVMediaTrackConverter::attachYUVColorPrimariesBlock() const {
    std::lock_guard lock(mutex_);
    return attachYUVColorPrimariesBlock_;
}
void AVCNativeAVMediaTrackConverter::setAttachYUVColorPrimariesBlock(AttachYUVColorPrimariesBlock block) {
    std::lock_guard lock(mutex_);
    attachYUVColorPrimariesBlock_ = std::move(block);
}
avf::AVAssetReaderTrackOutputRef AVCNativeAVMediaTrackConverter::assetReaderOutput() const {
    std::lock_guard lock(mutex_);
    return assetReaderOutput_;
}
void AVCNativeAVMediaTrackConverter::setAssetReaderOutput(avf::AVAssetReaderTrackOutputRef output) {
    std::lock_guard lock(mutex_);
    assetReaderOutput_ = std::move(output);
}
// The reader is held weakly, so this is null once its owner has released it.
avf::AVAssetReaderRef AVCNativeAVMediaTrackConverter::reader() const {
    std::lock_guard lock(mutex_);
    return reader_.lock();
}
void AVCNativeAVMediaTrackConverter::setReader(const avf::AVAssetReaderRef& reader) {
    std::lock_guard lock(mutex_);
    reader_ = reader;
}

// Without an output the answer is metadata, which keeps such a converter from being treated as a
// video track.
avf::AVMediaType AVCNativeAVMediaTrackConverter::mediaType() const {
    const auto output = assetReaderOutput();
    return output ? output->mediaType() : avf::AVMediaTypeMetadata;
}

// Answers for the whole asset, not for this track: the audio converter of a movie with pictures
// also says true. Code that needs to know about this track compares mediaType instead.
bool AVCNativeAVMediaTrackConverter::hasVideo() const {
    const auto source = reader();
    return source && source->asset() && !source->asset()->tracksWithMediaType(avf::AVMediaTypeVideo).empty();
}

// ---- Compression session ---------------------------------------------------------------

void AVCNativeAVMediaTrackConverter::establishCompressionCallbackWithConversionOptions(const AVCMediaConversionOptionsPtr& options) {
    const auto video = options ? options->videoConversionOptions() : nullptr;
    if (!video) return;
    double width = static_cast<double>(video->desiredWidth());
    double height = static_cast<double>(video->desiredHeight());
    // A side that is left open is filled from the source, the other is kept: a desired width of
    // 1280 with an open height on a 1920 by 1080 source gives 1280 by 1080, as the aspect ratio
    // plays no part.
    if (video->desiredWidth() == kNoTotal || video->desiredHeight() == kNoTotal) {
        const auto other = options->otherConversionOptions();
        std::optional<avm::AVMSize> native;
        // The decoded size is preferred; the native size is the fallback when the first is not
        // recorded.
        if (other) native = other->sizeValue(outside::Crossconst::kAVMDecodedVideoFrameDimensionsValue);
        if (other && !native) native = other->sizeValue(outside::Crossconst::kAVMNativeVideoDimensionsValue);
        if (!native) {
            log::error("{}", "No frame size for the compression session");
            return;
        }
        if (video->desiredWidth() == kNoTotal) width = native->width;
        if (video->desiredHeight() == kNoTotal) height = native->height;
    }
    const AVMOptions encoderSettings = compressionSessionProperties(video.get(), video->videoCodecCode(), video->gpuAcceleration());
    auto session = avf::VTCompressionSession::create(static_cast<int>(width), static_cast<int>(height), video->videoCodecCode(),
                                                     encoderSettings, &Native_Compression_CallBack, this);
    if (!session.ok()) {
        log::error("{}", session.error().message());
        return;
    }
    // This member keeps the session alive, while the base class gets a bare pointer to it.
    // Replacing the owner without also updating the base would leave that pointer dangling.
    ownedCompressionSession_ = std::move(*session);
    setCompressionSession(ownedCompressionSession_.get());
}

// ---- Conversion ------------------------------------------------------------------------

void AVCNativeAVMediaTrackConverter::convertMediaTrackWithCompletionHandler(CompletionHandler handler) {
    // Shared because the run must outlive this call: the block registered with the input keeps
    // using it on the serial queue.
    auto run = std::make_shared<Run>();
    run->handler = std::move(handler);
    run->video = hasVideo();
    run->videoTrack = mediaType() == avf::AVMediaTypeVideo;

    const auto options = conversionOptions();
    const auto range = options ? options->conversionTimeRange() : avm::kAVMMediaTimeRangeInvalid;
    // Without a valid range neither end is tested and the track is copied whole. A range starting
    // at 10 s and lasting 5 s gives 10 and 15 here.
    if (range.isValid()) {
        run->rangeValid = true;
        run->startSeconds = secondsOf(range.start);
        run->endSeconds = run->startSeconds + secondsOf(range.duration);
    }

    const auto source = reader();
    const auto asset = source ? source->asset() : nullptr;
    if (asset) run->assetSeconds = secondsOf(asset->duration());
    if (run->video && asset) {
        // Taking the first track is allowed because hasVideo has just found that the list is not
        // empty.
        const float fps = asset->tracksWithMediaType(avf::AVMediaTypeVideo).front()->nominalFrameRate();
        run->expectedFrames = fps * static_cast<float>(run->assetSeconds);
        // The factor of 100 keeps two decimals of the rate in an integer timescale: 25 fps gives
        // 100/2500, which is 0.04 s. This duration also stands in for video samples that carry
        // none.
        run->frameDuration = avm::AVMTimeMake(100, static_cast<std::int32_t>(100.0f * fps));
        const auto video = options ? options->videoConversionOptions() : nullptr;
        if (video && (videoTrackPixelAdaptor() || compressionSession())) {
            // These writes land in the options shared with the asset converter: the
            // output rate it reads afterwards is the one frames are written at.
            video->setInputFPS(avm::AVMFrameRate::fpsForFloatingPointFrameRate(fps));
            video->setOutputFPS(video->normalizedOutputFramesPerSeconds());
            // A reducer is made only when frames must be dropped: a ratio of 1/2 needs one, 1/1
            // does not. If the factory returns another kind of converter, the cast gives null and
            // no frame is dropped.
            const auto ratio = video->frameRetentionRatio();
            if (ratio.numerator < ratio.denominator)
                run->reducer = std::dynamic_pointer_cast<AVCFrameRateReducer>(
                    AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(video));
        }
        // Frames count toward progress only on the video track; the other tracks of a
        // movie with video are measured by time instead (below).
        if (run->videoTrack) {
            const auto duration = asset->duration();
            // At 25 fps a duration of 6000/600 gives 250 frames. A zero timescale or rate gives a
            // total of 0, which the progress code reads as complete.
            const float frames =
                duration.timescale != 0 ? fps * static_cast<float>(duration.value) / static_cast<float>(duration.timescale) : 0.0f;
            run->totalFrames = frames > 0.0f ? static_cast<std::uint64_t>(frames) : 0;
        }
    }
    if (const auto output = assetReaderOutput(); output && output->track()) {
        const auto trackRange = output->track()->timeRange();
        if (trackRange.isValid()) run->trackEndSeconds = secondsOf(trackRange.start) + secondsOf(trackRange.duration);
        // A picture may be given a little short of its slot; a missing one is not.
        const float rate = output->track()->nominalFrameRate();
        // Half a frame is allowed, but no less than 0.05 s: at 25 fps half a frame is 0.02 s and
        // 0.05 stays, at 5 fps it becomes 0.1 s.
        if (run->videoTrack && rate > 0.0f) run->toleranceSeconds = std::max(run->toleranceSeconds, 0.5 / rate);
    }
    // Progress needs a listener and something to measure against. The second test also guards the
    // later division by the asset's duration, which is used when there is no frame total.
    run->reportProgress = delegate() != nullptr && (run->totalFrames != kNoTotal || run->assetSeconds > 0.0);

    const auto input = assetWriterInput();
    if (!input || !assetReaderOutput()) {
        // Without both ends there is no track to copy; the caller hears of it.
        serializationQueue()->async([self = std::static_pointer_cast<AVCNativeAVMediaTrackConverter>(shared_from_this()), run] {
            self->endTrack(*run, trackError("Track converter creation error", "no reader output or no writer input"));
        });
        return;
    }
    auto self = std::static_pointer_cast<AVCNativeAVMediaTrackConverter>(shared_from_this());
    // The block holds the converter and the run, so both live as long as the input keeps the
    // block, even if the caller drops its own reference.
    input->requestMediaDataWhenReadyOnQueue(*serializationQueue(), [self, run] { self->mediaDataIsWanted(run); });
}

// The single place where samples leave the output, so that dropped ones also move
// samplesEndSeconds forward. Without that, a track whose last frames are dropped would look cut
// short.
avf::CMSampleBufferRef AVCNativeAVMediaTrackConverter::takeSample(Run& run) {
    const auto output = assetReaderOutput();
    auto sample = output ? output->copyNextSampleBuffer() : nullptr;
    if (sample) {
        const auto& timing = sample->timing();
        const double end = secondsOf(timing.presentationTimeStamp) + secondsOf(timing.duration);
        // The maximum is kept because compressed samples may arrive in decoding order, where a
        // later sample can have an earlier presentation time.
        if (end > run.samplesEndSeconds) run.samplesEndSeconds = end;
    }
    return sample;
}

// Stops early when the output has no more samples; the next takeSample then finds the end and the
// caller handles it.
void AVCNativeAVMediaTrackConverter::skipFrames(Run& run, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeSample(run)) break;
        // A dropped frame is done as far as progress goes.
        ++run.framesConverted;
    }
}

// The order matters to the reducer: first the frames it already wants dropped, then the frame to
// keep, which it is told of, then the drops that follow from that frame. At the end of the output
// nothing is reported as returned.
avf::CMSampleBufferRef AVCNativeAVMediaTrackConverter::nextSample(Run& run) {
    if (!run.reducer) return takeSample(run);
    skipFrames(run, run.reducer->framesToByPass());
    auto sample = takeSample(run);
    if (sample) run.reducer->frameWillBeReturned();
    run.reducer->updateTheFramesAccountedForWithFramesToBypassCompletionBlock([this, &run](std::uint64_t toSkip) {
        if (toSkip > 0) skipFrames(run, toSkip);
    });
    return sample;
}

void AVCNativeAVMediaTrackConverter::mediaDataIsWanted(const std::shared_ptr<Run>& runRef) {
    Run& run = *runRef;
    const auto input = assetWriterInput();
    // The input may call again after the track has ended, or when it is not ready; such a call
    // must do nothing. Returning while not ready is fine, as the input calls again.
    if (finished() || !input || !input->isReadyForMoreMediaData()) return;
    const auto adaptor = videoTrackPixelAdaptor();
    for (;;) {
        // Tested before a sample is taken, so a cancelled run stops between samples and none is
        // left half processed.
        if (canceled()) return endTrack(run, trackConversionCancelledError());
        auto sample = nextSample(run);
        if (!sample) {
            // The output gives nothing both at its end and when reading failed; only the
            // first is a whole track.
            const auto source = reader();
            if (source && source->status() == avf::AVAssetReaderStatus::Failed)
                return endTrack(run, trackError("Track reading failed", source->error() ? source->error()->message() : ""));
            // A file cut short reads like one that ended: its samples stop before the
            // track's own range says they should.
            if (run.samplesEndSeconds + run.toleranceSeconds < run.trackEndSeconds)
                return endTrack(run, trackError("Track reading ended early",
                                                fmt::format("the samples end at {:.3f} s of {:.3f} s", run.samplesEndSeconds,
                                                            run.trackEndSeconds)));
            return endTrack(run, std::nullopt);
        }
        if (run.video) ++run.framesRead;

        const auto presentationTime = sample->presentationTimeStamp();
        // A sample that starts at or after the range's end lies outside it: the track ends
        // without it.
        if (run.rangeValid && secondsOf(presentationTime) >= run.endSeconds) return endTrack(run, std::nullopt);
        // A sample that ends at or before the range's start lies before it: passed over, as
        // done for progress. (A sample that only begins before the start shows at it and is kept.)
        if (run.rangeValid) {
            // Uses the sample's own duration if it is positive, else the nominal frame duration on
            // a video track, else 0, which makes the test below look at the start alone.
            const auto& duration = sample->timing().duration;
            const double length = duration.isValid() && duration.value > 0 ? secondsOf(duration)
                                  : run.videoTrack && run.frameDuration.isValid() ? secondsOf(run.frameDuration)
                                                                                  : 0.0;
            const double begins = secondsOf(presentationTime);
            // With a range starting at 10 s, a sample at 9.96 s lasting 0.04 s ends at 10 s and is
            // passed over, while one at 9.98 s reaches into the range and is kept. The 1e-9
            // absorbs rounding in the sum.
            if (length > 0 ? begins + length <= run.startSeconds + 1e-9 : begins < run.startSeconds - 1e-9) {
                ++run.framesConverted;
                continue;
            }
        }

        bool appended = false;
        const char* refusal = "The writer input refused a sample";
        // Without an adaptor the sample goes on unchanged, so resizing, colours and overlays have
        // no effect on such a track.
        if (!adaptor) {
            appended = input->appendSampleBuffer(sample);
        } else if (const auto imageBuffer = sample->imageBuffer(); !imageBuffer) {
            refusal = "A video sample had no picture";
        } else {
            // Done with the first picture because its pixel format and size are not known earlier.
            // The flag belongs to the converter, so later calls of the block do not configure
            // again.
            std::call_once(nativeConfigToken_, [&] { configureWithFirstFrame(imageBuffer); });
            const std::uint32_t format = pixelBufferPixelFormat();
            // Starts as the reader's own buffer, which is appended as it is when no step below
            // replaces it.
            avm::AVMPixelBufferRef toWrite = imageBuffer;
            const auto attach = attachYUVColorPrimariesBlock();
            if (const auto resampler = imageResampler()) {
                if (auto resized = resampler->resampledImageFromPixelBuffer(imageBuffer)) {
                    if (attach) attach(*resized);
                    toWrite = resized->pixelBuffer();
                    // The image must outlive the append below, since toWrite refers to its buffer;
                    // it is released at the end of the pass.
                    run.keptImages.push_back(std::move(resized));
                }
            } else if (readerOutputNeedsScrubbed()) {
                // A copy of the picture's pixels, so nothing of the decoder's buffer reaches the writer.
                auto image = avm::AVMImage::imageWithPixelBuffer(imageBuffer->copy());
                if (image) {
                    if (attach) attach(*image);
                    toWrite = image->pixelBuffer();
                    run.keptImages.push_back(std::move(image));
                }
            } else if (colorTransformer() || overlaysWanted()) {
                // The reader's picture may be the decoder's own reference frame: colours and
                // overlays go into a copy, never into the frame later pictures are decoded from.
                toWrite = imageBuffer->copy();
            }
            if (toWrite) {
                if (const auto transformer = colorTransformer()) {
                    // A failed colour change is logged and the picture is still written, so it
                    // does not end the track.
                    if (auto status = transformer->transformColorsInPixelBuffer(*toWrite, format); !status.ok())
                        log::warning("{}", status.error().message());
                }
                // Overlays come after the colour transform, so the correction meant for the
                // picture does not alter them.
                if (overlaysWanted()) {
                    if (const auto overlays = conversionOptions()->videoConversionOptions()->overlayOptions())
                        overlays->blendAllOverlaysIntoPixelBuffer(*toWrite, format);
                }
                // The picture keeps the sample's presentation time, so dropping frames leaves gaps
                // between times but does not speed up the movie.
                appended = adaptor->appendPixelBuffer(toWrite, presentationTime);
            }
            if (appended && run.video) {
                run.lastAppendedTime = presentationTime;
                ++run.framesAppended;
            }
        }

        if (appended) {
            ++run.framesConverted;
            // Publishes the run's count, which includes dropped and passed-over samples, not just
            // the written ones.
            setTotalFramesConverted(run.framesConverted);
            if (const auto follower = trackDelegate()) follower->frameWasWrittenToTheOutputStream();
            if (run.reportProgress) {
                float fraction = 0.0f;
                // On the video track progress goes by frames: 125 of 250 gives 0.5. Other tracks
                // go by time: a sample ending at 3 s of a 12 s asset gives 0.25.
                if (run.totalFrames != kNoTotal) {
                    fraction = run.totalFrames > 0 ? static_cast<float>(run.framesConverted) / static_cast<float>(run.totalFrames) : 1.0f;
                } else {
                    const double end = secondsOf(presentationTime) + secondsOf(sample->timing().duration);
                    fraction = static_cast<float>(end / run.assetSeconds);
                }
                reportPercentComplete(fraction);
            }
        }
        // A pass adds at most one image, so removing one here empties the queue again. It must
        // come after the append.
        if (!run.keptImages.empty()) run.keptImages.pop_front();
        // A refused sample ends the track with an error, because going on would leave a gap that
        // nobody hears of.
        if (!appended) return endTrack(run, trackError(refusal));
        if (!input->isReadyForMoreMediaData()) {
            // A writer that no longer writes never asks again: the track ends here, cut off.
            if (const auto target = writer(); target && target->status() != avf::AVAssetWriterStatus::Writing)
                return endTrack(run, canceled() ? trackConversionCancelledError() : trackError("The writer stopped writing before the track ended"));
            return;
        }
    }
}

// Asks for actual images, so that a picture is not copied when there is nothing to draw on it.
bool AVCNativeAVMediaTrackConverter::overlaysWanted() const {
    const auto options = conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;
    return video && video->hasActualImagesToOverlay();
}

// Sets up what depends on the picture: format, resampler, overlays, colour tags and lookup table,
// in that order. The overlays need to know whether a resampler exists. It runs on the serial
// queue, and the first picture waits until it is done.
void AVCNativeAVMediaTrackConverter::configureWithFirstFrame(const avf::CVPixelBufferRef& imageBuffer) {
    // A format set beforehand wins; 0 means that none was set.
    if (pixelBufferPixelFormat() == 0) setPixelBufferPixelFormat(imageBuffer->pixelFormatType());
    const std::uint32_t format = pixelBufferPixelFormat();
    const auto options = conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;

    std::shared_ptr<AVCImageResampler> resampler;
    // A resampler is made only for the formats that need it and only if the options hold resize
    // details. Otherwise null is stored, and pictures are not resampled here.
    if (outputNeedsExplicitResizingForPixelFormat(format) && options) {
        if (const auto other = options->otherConversionOptions()) {
            if (auto details = other->objectValue<avm::AVMImageResizeDetails>("resizeDetails"))
                resampler = AVCImageResampler::imageResamplerForSamplePixelBuffer(imageBuffer, std::move(details));
        }
    }
    setImageResampler(resampler);

    if (video && video->overlaysAreNeeded()) {
        const auto overlays = video->overlayOptions();
        // Overlay options can be shared through the conversion options, so ones that are already
        // configured are left alone.
        if (overlays && !overlays->configuredBasedOnSampleInput()) {
            const avm::AVMSize desired{static_cast<double>(video->desiredWidth()), static_cast<double>(video->desiredHeight())};
            // The receiving size is that of the picture the overlays are drawn on. For 1920 by
            // 1080 scaled to 1280 by 720 it is 1280 by 720 with a resampler, which has already
            // resized the picture, and 1920 by 1080 without one.
            const avm::AVMSize receiving =
                resampler ? desired : avm::AVMSize{static_cast<double>(imageBuffer->width()), static_cast<double>(imageBuffer->height())};
            overlays->configureOverlayOptionsBasedOnSamplePixelBuffer(imageBuffer, receiving, desired);
        }
    }

    // These tags are put on images made by resampling or scrubbing, because a new buffer may lack
    // the colour description of its source.
    if (format == avm::kAVMPixelFormat2vuy || format == avm::kAVMPixelFormatY416) {
        setAttachYUVColorPrimariesBlock([](avm::AVMImage& image) {
            const auto& buffer = image.pixelBuffer();
            if (!buffer) return;
            constexpr auto propagate = avf::CVAttachmentMode::ShouldPropagate;
            avf::CVBufferSetAttachment(buffer, avf::kCVImageBufferYCbCrMatrixKey, avf::kCVImageBufferYCbCrMatrix_ITU_R_709_2, propagate);
            avf::CVBufferSetAttachment(buffer, avf::kCVImageBufferColorPrimariesKey, avf::kCVImageBufferColorPrimaries_ITU_R_709_2,
                                       propagate);
            avf::CVBufferSetAttachment(buffer, avf::kCVImageBufferTransferFunctionKey,
                                       avf::kCVImageBufferTransferFunction_ITU_R_709_2, propagate);
        });
    }

    // The flag is set before the attempt, so a lookup file that failed or came too late is not
    // tried again.
    if (video && video->colorCorrectionFileURL() && !attemptedToConfigureColorTransformer()) {
        setAttemptedToConfigureColorTransformer(true);
        // Shared for two reasons: a std::promise cannot be copied, and the handler may still come
        // after the wait below has run out, when it needs a live promise to fill.
        auto promise = std::make_shared<std::promise<std::shared_ptr<avm::AVMColorTransformer>>>();
        auto built = promise->get_future();
        avm::AVMColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
            *video->colorCorrectionFileURL(),
            [promise](std::shared_ptr<avm::AVMColorTransformer> transformer, outside::foundation::Error error) {
                if (!transformer) log::warning("{}", error.message());
                promise->set_value(std::move(transformer));
            });
        // Blocks the serial queue so that the first picture already gets its colours. After a
        // timeout, or with a null transformer, the track goes on without a transform.
        if (built.wait_for(kColorTransformerWait) == std::future_status::ready) setColorTransformer(built.get());
        else log::error("{}", "The colour lookup table was not read in time; no colour transform is applied");
    }
}

// Ends the run with the given error, or with none for a whole track. The order is input, kept
// images, track delegate, handler, so the input is already marked finished when the caller hears
// of the end.
void AVCNativeAVMediaTrackConverter::endTrack(Run& run, std::optional<Error> error) {
    // Claimed before anything else, so that a second caller gets false and leaves after the log
    // lines.
    const bool endedHere = claimTrackEnd();
    if (run.video && run.videoTrack) {
        log::info("{}", fmt::format("Input duration :{:f}", run.assetSeconds));
        log::info("{}", fmt::format("Last appended timestamp: {} \\ {}", run.lastAppendedTime.value, run.lastAppendedTime.timescale));
        log::info("{}", fmt::format("Last appended time in seconds: {:f}", secondsOf(run.lastAppendedTime)));
        log::info("{}", fmt::format("Number of frames that should be read:{:f}", run.expectedFrames));
        log::info("{}", fmt::format("Frames read:{}\tFrames appended:{}", run.framesRead, run.framesAppended));
    }
    if (!endedHere) return;
    if (const auto input = assetWriterInput()) input->markAsFinished();
    run.keptImages.clear();
    if (const auto follower = trackDelegate()) {
        // The range covers the last picture: its time and one nominal frame. Both must be valid,
        // otherwise the plain end message is sent.
        if (run.lastAppendedTime.isValid() && run.frameDuration.isValid())
            follower->conversionTasksHaveEndedWithFinalWriteTimeRange(avm::AVMMediaTimeRangeMake(run.lastAppendedTime, run.frameDuration));
        else
            follower->conversionTasksHaveEnded();
    }
    // Moved out first, so that whatever the handler captured is released when this call returns,
    // even if the input's block still holds the run.
    if (auto handler = std::move(run.handler)) handler(error);
}

}  // namespace mediorb

extern "C" void Native_Compression_CallBack(void*, void*, std::int32_t, std::uint32_t, const outside::AVFoundation::CMSampleBuffer*) {}
