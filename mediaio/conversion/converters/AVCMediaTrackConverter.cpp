#include "conversion/converters/AVCMediaTrackConverter.hpp"

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

AVCMediaTrackConverter::AVCMediaTrackConverter()
    : serializationQueue_(std::make_shared<outside::foundation::SerialQueue>("serial queue")) {}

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

outside::foundation::Error AVCMediaTrackConverter::trackConversionCancelledError() {
    static constexpr const char* kMessage = "Track conversion cancelled";
    return Error::make(kMessage, 0, kMessage);
}

}  // namespace mediorb
