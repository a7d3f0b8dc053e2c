/*
 * Gives the frames of a video track their output times and hands them on to be written. Setting up
 * the writer input creates a pixel buffer adaptor and, when the converter compresses for itself, a
 * compression session sized and coded from the options. The two append methods walk a batch, take
 * a time per picture from nextPresentationTime and pass it to writePicture, which encodes through
 * the session if there is one and otherwise appends through the adaptor. The state shared along
 * the way is the session, the adaptor, the initial image time and the output frame duration. The
 * session has to be in place before frames arrive, and it is flushed at the end.
 */
#include "conversion/converters/AVCNonNativeVideoTrackConverter.hpp"

#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace log = outside::foundation::log;

namespace {

constexpr std::uint64_t kNotSet = AVCNonNativeMediaTrackConverter::kNotSet;

// The native size of the options' other options, else of the track.
avm::AVMSize nativeSize(const avm::AVMOptions* options, const AVCNonNativeMediaTrackConverter::AVMAssetTrackIOPipelineRef& pipeline) {
    // Decoded dimensions win over native ones because they come first in the list.
    if (options) {
        for (const char* key : {outside::Crossconst::kAVMDecodedVideoFrameDimensionsValue,
                                outside::Crossconst::kAVMNativeVideoDimensionsValue}) {
            // An entry with a side below 1 counts as absent: {0, 1080} under the first key moves
            // on to the second key, then to the track.
            if (const avm::AVMOptionValue* value = options->find(key))
                if (auto size = value->sizeValue(); size && size->width >= 1 && size->height >= 1) return *size;
        }
    }
    auto track = pipeline ? pipeline->assetTrack() : nullptr;
    return track ? track->naturalDimensions() : avm::AVMSize{0, 0};
}

// Turns a size into whole pixels, with 0 for "unusable": 1920.7 becomes 1920, while 0.5, 20000 and
// NaN become 0. Testing the range before the cast matters, since casting a double that does not
// fit the integer type is undefined. makeCompressionSession refuses a 0 output side.
std::uint64_t side(double value) { return value >= 1 && value <= 16384 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

AVCNonNativeVideoTrackConverter::AVCNonNativeVideoTrackConverter() { setCompressionSession(nullptr); }

AVCNonNativeVideoTrackConverter::~AVCNonNativeVideoTrackConverter() = default;

std::shared_ptr<avf::AVAssetWriterInputPixelBufferAdaptor> AVCNonNativeVideoTrackConverter::pixelAdaptor() const {
    // The lock covers the copy of the pointer, so a caller keeps its own reference to the adaptor
    // even if setPixelAdaptor swaps it a moment later.
    std::lock_guard lock(adaptorMutex_);
    return pixelAdaptor_;
}

void AVCNonNativeVideoTrackConverter::setPixelAdaptor(std::shared_ptr<avf::AVAssetWriterInputPixelBufferAdaptor> adaptor) {
    std::lock_guard lock(adaptorMutex_);
    pixelAdaptor_ = std::move(adaptor);
}

void AVCNonNativeVideoTrackConverter::didCreateWriterInput(bool compressesItself, const AVCMediaConversionOptionsPtr& options,
                                                           const avm::AVMOptions* configurationOptions,
                                                           const avm::AVMOptions* writerOptions) {
    // Made in both cases: without a session, writePicture falls back on this adaptor.
    setPixelAdaptor(avf::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
        assetWriterInput()));
    // The writer compresses, so no session is made, and the absence of one is what sends pictures
    // to the adaptor.
    if (!compressesItself) return;
    if (options) {
        establishCompressionCallbackWithConversionOptions(options);
        return;
    }
    // The older flow's ProRes: sized from the configuration and the writer options.
    const avm::AVMSize native = nativeSize(configurationOptions, trackIOPipeline());
    // A missing width or height reads as 0, which the call below replaces with the native side.
    // The two are handled separately, so a given width of 1280 with no height keeps the native
    // height.
    const std::uint64_t width = writerOptions ? static_cast<std::uint64_t>(writerOptions->integerValue(avf::AVVideoWidthKey, 0)) : 0;
    const std::uint64_t height = writerOptions ? static_cast<std::uint64_t>(writerOptions->integerValue(avf::AVVideoHeightKey, 0)) : 0;
    const std::string* codec = writerOptions && writerOptions->find(avf::AVVideoCodecKey)
                                   ? writerOptions->find(avf::AVVideoCodecKey)->stringValue()
                                   : nullptr;
    // The writer options name the ProRes kind itself ("apch", "ap4x").
    const std::uint32_t code = codec && codec->size() == 4 && codec->rfind("ap", 0) == 0
                                   ? avm::makeFourCharCode((*codec)[0], (*codec)[1], (*codec)[2], (*codec)[3])
                                   : avm::makeFourCharCode('a', 'p', 'c', 'n');
    makeCompressionSession(side(native.width), side(native.height), width > 0 ? width : side(native.width),
                           height > 0 ? height : side(native.height), code, false);
}

void AVCNonNativeVideoTrackConverter::establishCompressionCallbackWithConversionOptions(const AVCMediaConversionOptionsPtr& options) {
    auto video = options ? options->videoConversionOptions() : nullptr;
    if (!video) return;
    auto other = options->otherConversionOptions();
    const avm::AVMSize native = nativeSize(other.get(), trackIOPipeline());
    const std::uint64_t nativeWidth = side(native.width);
    const std::uint64_t nativeHeight = side(native.height);
    // Zero and kNotSet both mean "keep the native side", and they are tested on the full 64 bits
    // before the value is cut to 32. With a native width of 1920, a desired 0 gives 1920 and a
    // desired 1280 gives 1280.
    auto pick = [](std::uint64_t desired, std::uint64_t native) {
        return desired == 0 || desired == kNotSet ? native : static_cast<std::uint64_t>(static_cast<std::uint32_t>(desired));
    };
    makeCompressionSession(nativeWidth, nativeHeight, pick(video->desiredWidth(), nativeWidth),
                           pick(video->desiredHeight(), nativeHeight), video->videoCodecCode(), video->gpuAcceleration());
}

bool AVCNonNativeVideoTrackConverter::makeCompressionSession(std::uint64_t nativeWidth, std::uint64_t nativeHeight,
                                                             std::uint64_t outputWidth, std::uint64_t outputHeight,
                                                             std::uint32_t codecType, bool gpuAcceleration) {
    // The geometry is recorded before the size check, so it is set even when no session comes out
    // of this call.
    setOutputGeometry(nativeWidth, nativeHeight, outputWidth, outputHeight);
    if (outputWidth == 0 || outputHeight == 0 || outputWidth > 16384 || outputHeight > 16384) return false;
    const auto options = conversionOptions();
    const auto video = options ? options->videoConversionOptions() : nullptr;
    const avm::AVMOptions encoderSettings = compressionSessionProperties(video.get(), codecType, gpuAcceleration);
    // The callback receives this converter as a bare base-class pointer. The cast must stay in
    // step with the type the callback turns its context back into, and the pointer does not keep
    // the converter alive.
    auto made = avf::VTCompressionSession::create(static_cast<int>(outputWidth), static_cast<int>(outputHeight), codecType,
                                                  encoderSettings, &The_Compression_CallBack_AVCMediaTrackConverter,
                                                  static_cast<AVCNonNativeMediaTrackConverter*>(this));
    if (!made.ok() || !*made) return false;
    auto session = std::move(*made);
    // A pass-through input must know what it will be given before writing starts.
    auto input = assetWriterInput();
    if (input && input->isPassThrough()) {
        auto description = std::make_shared<avf::CMFormatDescription>();
        description->mediaType = avf::kCMMediaType_Video;
        description->mediaSubType = codecType;
        // The hint takes its size from the session that was made, not from the requested numbers,
        // so it describes what the session holds.
        description->width = session->width();
        description->height = session->height();
        // Returning here drops the new session before it is adopted, so a session whose format the
        // input refused is not used for encoding.
        if (!input->setSourceFormatHint(description, outputFrameDuration())) return false;
    }
    adoptCompressionSession(std::move(session));
    return true;
}

// Needed for the session path, where encoded samples come back through a callback; pictures given
// to the adaptor were appended directly. A failure is logged and does not stop the ending.
void AVCNonNativeVideoTrackConverter::completeCompressionAtEnd() {
    auto* session = compressionSession();
    if (!session) return;
    // Everything handed in is completed, whatever its time: no frame is left behind.
    if (!session->completeFrames()) log::error("Completion error");
}

avf::CMTime AVCNonNativeVideoTrackConverter::nextPresentationTime(const CMTime& previous) {
    const CMTime step = outputFrameDuration();
    // The initial image time doubles as the "has a frame been timed yet" flag, so a call has a
    // side effect and must be made once per picture. With a step of 1001/30000 the times run 0,
    // 1001/30000, 2002/30000. The first call ignores `previous`, and a step without a usable
    // timescale gives zero on a timescale of 1.
    if (!initialImageTime().isValid()) {
        const CMTime first = avm::AVMTimeMake(0, step.isNumeric() && step.timescale > 0 ? step.timescale : 1);
        setInitialImageTime(first);
        return first;
    }
    return avm::AVMTimeAdd(previous, step);
}

bool AVCNonNativeVideoTrackConverter::writePicture(const AVMMediaFrameRef& frame, const avm::AVMPixelBufferRef& pixelBuffer,
                                                   const CMTime& presentationTime) {
    // The session path does not raise the converted count here; the adaptor path below does so
    // after a successful append.
    if (auto* session = compressionSession()) {
        // Registered first: the sample that comes back always finds its frame.
        registerFrameBeingCompressed(frame);
        if (session->encodeFrame(pixelBuffer, presentationTime, outputFrameDuration(), frame.get())) return true;
        // A refused frame yields no sample to match, so its registration is taken back. This
        // removes the last one registered, which is the right one as long as pictures are written
        // one at a time.
        unregisterLastFrameBeingCompressed();
        log::error("Encode error");
        return false;
    }
    auto adaptor = pixelAdaptor();
    if (adaptor && adaptor->appendPixelBuffer(pixelBuffer, presentationTime)) {
        setTotalFramesConverted(totalFramesConverted() + 1);
        return true;
    }
    log::error("pixel adaptor append fail");
    return false;
}

avf::CMTime AVCNonNativeVideoTrackConverter::appendFullyProcessedMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange) {
    CMTime result = avm::kAVMTimeInvalid;
    // Read once, then carried in the local variable through the batch. After a last time of 25/25
    // with a step of 1/25, three pictures get 26/25, 27/25 and 28/25, and 28/25 is returned. A
    // batch without pictures returns the invalid time.
    CMTime previous = lastWrittenTime();
    for (const auto& frame : frames) {
        auto* video = dynamic_cast<avm::AVMVideoMediaFrame*>(frame.get());
        auto image = video ? video->coreVideoCapableImage() : nullptr;
        // A frame that is not video or has no image uses up no time, unlike one whose image lacks
        // a pixel buffer.
        if (!image) continue;
        // Each frame of a batch gets its own time.
        const CMTime time = nextPresentationTime(previous);
        // A refused frame still yields its time, so the track goes on.
        if (image->pixelBuffer()) writePicture(frame, image->pixelBuffer(), time);
        previous = time;
        result = time;
    }
    return result;
}

avf::CMTime AVCNonNativeVideoTrackConverter::appendMediaFramesToTheWriterInput(const FrameBatch& frames, CMTimeRange validTimeRange) {
    CMTime result = avm::kAVMTimeInvalid;
    CMTime previous = lastWrittenTime();
    auto options = conversionOptions();
    auto video = options ? options->videoConversionOptions() : nullptr;
    for (const auto& frame : frames) {
        auto* picture = dynamic_cast<avm::AVMVideoMediaFrame*>(frame.get());
        auto image = picture ? picture->coreVideoCapableImage() : nullptr;
        if (!image) continue;
        const CMTime time = nextPresentationTime(previous);
        // Time moves on before the checks below, so frames skipped for a missing buffer or an
        // early time leave a gap and do not pull later frames forward.
        previous = time;
        result = time;
        const auto& buffer = image->pixelBuffer();
        if (!buffer) {
            log::error("NUll buffer");
            continue;
        }
        // Without a session the picture goes to the adaptor as it is, with no range check, colour
        // table or overlays.
        if (!compressionSession()) {
            writePicture(frame, buffer, time);
            continue;
        }
        if (validTimeRange.isValid()) {
            if (!startTimeEstablished_) startInTime_ = avm::AVMTimeGetSeconds(validTimeRange.start);
            if (avm::AVMTimeGetSeconds(time) < startInTime_) continue;
        }
        if (video) {
            // The exchange makes loading the table a single attempt: a file that fails to load is
            // not read again for each frame, and frames go on without it. The URL is tested first,
            // so its absence does not use up the attempt.
            if (video->colorCorrectionFileURL() && !attemptedToConfigureColorTransformer_.exchange(true)) {
                auto built = avm::AVMColorTransformer::colorTransformerFromColorLUTFileAtURL(*video->colorCorrectionFileURL());
                if (built.ok()) oneStepColorTransformer_ = *built;
            }
            auto overlays = video->overlayOptions();
            // Overlays are laid out from the first buffer that gets here, and the configured flag
            // keeps later frames from repeating it.
            if (video->overlaysAreNeeded() && overlays && !overlays->configuredBasedOnSampleInput())
                overlays->configureOverlayOptionsBasedOnSamplePixelBuffer(
                    buffer, avm::AVMSize{static_cast<double>(video->desiredWidth()), static_cast<double>(video->desiredHeight())});
            // Colours change in the frame's own buffer, before the overlays are blended, so the
            // table does not alter the overlay images. A failed transform is ignored and the frame
            // is still written.
            if (oneStepColorTransformer_) (void)oneStepColorTransformer_->transformColorsInPixelBuffer(*buffer, buffer->pixelFormatType());
            if (video->hasActualImagesToOverlay() && overlays) overlays->blendAllOverlaysIntoImage(*image);
        }
        writePicture(frame, buffer, time);
    }
    return result;
}

}  // namespace mediorb
