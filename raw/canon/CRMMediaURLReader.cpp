#include "canon/CRMMediaURLReader.hpp"

#include <limits>

#include "canon/CRMVideoMediaEssence.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;

std::shared_ptr<CRMMediaURLReader> CRMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const std::filesystem::path& url,
                                                                                          const avm::AVMOptions& options) {
    return AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<CRMMediaURLReader>(url, options);
}

bool CRMMediaURLReader::openMediaVolume() {
    if (!CRMDecodeQueue::canLoadCRMFileAtURL(mediaFileURL())) return false;
    // The movie's own sound track is read by the audio reader, when one can read it.
    setAudioURLReader(audioFileReaderForURL(mediaFileURL(), readerOptions()));
    cachedMetadata_ = CRMDecodeQueue::metadataForCRMFileAtURL(mediaFileURL());
    return true;
}

std::shared_ptr<CRMVideoMediaReaderOutput> CRMMediaURLReader::videoOutput() const {
    std::lock_guard lock(mutex_);
    return videoOutput_;
}

std::int64_t CRMMediaURLReader::bitDepthOfFirstTrackOfMediaType(avm::AVMMediaType mediaType) {
    return mediaType == avm::kAVMMediaTypeVideo ? 16 : avm::kAVMUnsetInteger;
}

void CRMMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const avm::AVMPixelFormatBlock& block) {
    if (!block) return;
    CRMDecodeQueue::enumerateNativePixelFormats([&](avm::FourCharCode format, bool& stop) { block(format, stop); });
}

avm::AVMReaderOutputFactory CRMMediaURLReader::readerOutputClassForMediaType(avm::AVMMediaType mediaType) const {
    if (mediaType != avm::kAVMMediaTypeVideo) return AVMSeperatedAudioVideoMediaURLReader::readerOutputClassForMediaType(mediaType);
    return [](avm::AVMMediaType type, const avm::AVMOptions& options) -> avm::AVMReaderOutputPointer {
        return CRMVideoMediaReaderOutput::mediaReaderOutputWithMediaType(type, options, nullptr);
    };
}

bool CRMMediaURLReader::addVideoOutput(const avm::AVMReaderOutputPointer& output) {
    auto own = std::dynamic_pointer_cast<CRMVideoMediaReaderOutput>(output);
    if (!own) return false;
    own->setReader(std::static_pointer_cast<avm::AVMMediaReader>(shared_from_this()));
    own->setNativeFPS(avm::AVMFrameRate::fpsForFloatingPointFrameRate(
        CRMDecodeQueue::recordedFrameRateForCRMFileAtURL(mediaFileURL())));
    AVMMediaURLReader::addOutput(output);
    return true;
}

avm::AVMMediaTimeRange CRMMediaURLReader::videoTimeRange(const avm::AVMOptions& options) {
    const double rate = options.doubleValue(cc::kAVMNumericFrameRateKey)
                            .value_or(CRMDecodeQueue::recordedFrameRateForCRMFileAtURL(mediaFileURL()));
    return clipTrackTimeRange(rate, CRMDecodeQueue::totalFramesInCRMFileAtURL(mediaFileURL()));
}

avm::AVMEssenceList CRMMediaURLReader::videoEssences(const avm::AVMOptions& options) {
    const avm::AVMSize native = CRMDecodeQueue::nativeDimensionsForCRMFileAtURL(mediaFileURL());
    const double rate = CRMDecodeQueue::recordedFrameRateForCRMFileAtURL(mediaFileURL());
    const std::int64_t scale = listedScaleFactor(options, native, 4);
    auto output = options.objectValue<avm::AVMMediaEssence>(cc::kAVMOutputEssenceKey);
    const auto* video = dynamic_cast<const avm::AVMVideoMediaEssence*>(output.get());
    const std::int64_t depth = video ? video->pixelBitDepth() : 8;
    auto essence = CRMVideoMediaEssence::mediaEssence();
    const auto format = static_cast<std::int64_t>(CRMDecodeQueue::nativePixelFormatAtBitDepth(static_cast<std::uint64_t>(depth)));
    fillListedEssence(*essence, *essence, format, native, scale, rate);
    return {essence};
}

std::vector<avm::AVMReaderOutputPointer> CRMMediaURLReader::unattachedVideoOutputs(const avm::AVMOptions& options) {
    // The input essence's scale and depth do not reach the queue: frames come at the
    // native size with the depth kAVMDesiredOutputBitDepthKey selects.
    return CRMVideoMediaReaderOutput::unattachedVideoReaderOutputWithOptions(options,
                                                  CRMDecodeQueue::decodeQueueForCRMFileAtURL(mediaFileURL(), options));
}

std::vector<avm::AVMReaderOutputPointer> CRMMediaURLReader::readerOutputsForAVMediaType(avm::AVMMediaType,
                                                                                       const avm::AVMOptions& options) {
    std::lock_guard lock(mutex_);
    if (!videoOutput_) {
        videoOutput_ = std::make_shared<CRMVideoMediaReaderOutput>();
        videoOutput_->setDecodeQueue(CRMDecodeQueue::decodeQueueForCRMFileAtURL(mediaFileURL(), options));
    }
    return {videoOutput_};
}

void CRMVideoMediaReaderOutput::updateCRMReaderScaleFactor(std::optional<double> scale) {
    if (!scale || !decodeQueue()) return;
    const double x = *scale;
    const std::uint64_t factor = x < 1 ? (x >= 0.5 ? 2 : 4) : static_cast<std::uint64_t>(x);
    decodeQueue()->updateDecoderScaleFactor(factor);
}

bool CRMVideoMediaReaderOutput::decodeFrame(std::uint64_t index, avm::AVMPixelBufferRef& pixels) {
    const auto queue = decodeQueue();
    return queue && queue->decodeFrameAtIndex(index, pixels);
}

}  // namespace rawbench
