/*
 * Holds the state that track converters share and works out the encoder settings their video
 * options ask for. The options, writer input, writer and track delegate are guarded by one mutex,
 * and the getters hand out shared pointers, so an object stays alive while its caller uses it even
 * if a setter replaces it meanwhile. The base conversion only reports back: first to the
 * completion handler, then to the track delegate.
 */
#include "conversion/converters/AVCMediaTrackConverter.hpp"

#include <algorithm>

#include "outside/AVFoundation/VTCompressionSession.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

AVCMediaTrackConverter::AVCMediaTrackConverter()
    : serializationQueue_(std::make_shared<outside::foundation::SerialQueue>("serial queue")) {}

// Takes no lock, and the getter returns a reference to this member, so the queue must be replaced
// before other threads use the converter and before the conversion starts.
void AVCMediaTrackConverter::setSerializationQueue(std::shared_ptr<outside::foundation::SerialQueue> queue) {
    serializationQueue_ = std::move(queue);
}

AVCMediaConversionOptionsPtr AVCMediaTrackConverter::conversionOptions() const {
    std::lock_guard lock(mutex_);
    return conversionOptions_;
}

void AVCMediaTrackConverter::setConversionOptions(AVCMediaConversionOptionsPtr options) {
    std::lock_guard lock(mutex_);
    conversionOptions_ = std::move(options);
}

std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> AVCMediaTrackConverter::assetWriterInput() const {
    std::lock_guard lock(mutex_);
    return assetWriterInput_;
}

void AVCMediaTrackConverter::setAssetWriterInput(std::shared_ptr<outside::AVFoundation::AVAssetWriterInput> input) {
    std::lock_guard lock(mutex_);
    assetWriterInput_ = std::move(input);
}

// Null once the writer's owner has let it go, so callers must check the result.
std::shared_ptr<outside::AVFoundation::AVAssetWriter> AVCMediaTrackConverter::writer() const {
    std::lock_guard lock(mutex_);
    return writer_.lock();
}

void AVCMediaTrackConverter::setWriter(const std::shared_ptr<outside::AVFoundation::AVAssetWriter>& writer) {
    std::lock_guard lock(mutex_);
    writer_ = writer;
}

std::shared_ptr<AVCMediaTrackConverterDelegate> AVCMediaTrackConverter::trackDelegate() const {
    std::lock_guard lock(mutex_);
    return trackDelegate_.lock();
}

void AVCMediaTrackConverter::setTrackDelegate(const std::shared_ptr<AVCMediaTrackConverterDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    trackDelegate_ = delegate;
}

void AVCMediaTrackConverter::convertMediaTrackWithCompletionHandler(CompletionHandler handler) {
    // Nothing to convert is not a success: the caller hears of it through an (empty) error.
    if (handler) handler(Error{});
    if (auto follower = trackDelegate()) follower->conversionTasksHaveEnded();
}

bool AVCMediaTrackConverter::outputPixelFormatNeedsExplicitResizing(std::uint32_t pixelFormat) {
    return pixelFormat == avm::kAVMPixelFormatY416 || pixelFormat == avm::kAVMPixelFormatB64a;
}

std::optional<std::vector<std::shared_ptr<AVCMediaTrackConverter>>> AVCMediaTrackConverter::trackConvertersForMediaVolumeAtURL(
    const std::filesystem::path&) {
    return std::nullopt;
}

// The one text serves as both the error's domain and its message, with code 0.
outside::foundation::Error AVCMediaTrackConverter::trackConversionCancelledError() {
    static constexpr const char* kMessage = "Track conversion cancelled";
    return Error::make(kMessage, 0, kMessage);
}

avm::AVMOptions AVCMediaTrackConverter::compressionSessionProperties(const AVCVideoConversionOptions* video, std::uint32_t codecType,
                                                                    bool gpuAcceleration) {
    namespace avf = outside::AVFoundation;
    avm::AVMOptions properties;
    // Set before the options are looked at, so that a call without video options still passes on
    // the GPU choice.
    properties.set(avf::kVTVideoEncoderSettings_EnableHardwareAcceleratedVideoEncoder, gpuAcceleration);
    if (!video) return properties;
    const avm::AVMFramesPerSeconds rate = video->outputFPS();
    if (avm::AVMFramesPerSecondsIsValid(rate) && rate.realSeconds > 0)
        properties.set(avf::kVTCompressionPropertyKey_ExpectedFrameRate, avm::AVMFramesPerSecondsNumericRate(rate));
    // The bit rates are unsigned but stored as signed numbers: a value above INT64_MAX is cut to
    // INT64_MAX, since converting it directly would turn it negative.
    auto bits = [](std::uint64_t value) { return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)); };
    // Each of the next three settings needs its switch on and a usable value; otherwise its key is
    // left out rather than set to zero.
    if (video->useCustomOutputBitRate() && video->outputBitRate() > 0)
        properties.set(avf::kVTCompressionPropertyKey_AverageBitRate, bits(video->outputBitRate()));
    if (video->useRestrictedBitRate() && video->restrictedBitRate() > 0)
        properties.set(avf::kVTCompressionPropertyKey_DataRateLimits, bits(video->restrictedBitRate()));
    if (video->useKeyFrameInterval() && video->keyFrameInterval() >= 1)
        properties.set(avf::kVTCompressionPropertyKey_MaxKeyFrameInterval, video->keyFrameInterval());
    // ProRes and JPEG have no profiles of this kind: their kind is the codec itself.
    const bool profiled = codecType == avm::makeFourCharCode('a', 'v', 'c', '1') || codecType == avm::makeFourCharCode('h', 'v', 'c', '1');
    // Three things must hold before a profile is set: the switch is on, the codec is avc1 or hvc1,
    // and the stored value is a string. A profile left over from another codec is thus passed over
    // for ProRes.
    if (const auto profile = video->useExplicitVideoProfile() ? video->videoProfile() : std::nullopt; profiled && profile)
        if (const std::string* name = profile->stringValue()) properties.set(avf::kVTCompressionPropertyKey_ProfileLevel, *name);
    return properties;
}

}  // namespace mediorb
