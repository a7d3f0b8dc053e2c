#include "codex/HDEMediaURLReader.hpp"

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace rawbench {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;

ARRFileKinds HDEVolume::fileKinds() const {
    return ARRFileKinds{validImageFilesExtensions(), audioFileKinds(), metadataFileKinds()};
}

std::optional<ARRFrameRegistry> HDEVolume::hdeFileRegistryForVolumeAtURL(const fs::path& folder,
                                                                        std::uint64_t totalRawFilesRequested) {
    return frameRegistryForVolumeAtURL(folder, totalRawFilesRequested,
                                       ARRFileKinds{validImageFilesExtensions(), audioFileKinds(), metadataFileKinds()});
}

std::shared_ptr<HDEVolume> HDEVolume::volumeForURL(const fs::path& folder) { return volumeForURL(folder, kARRUnset); }

std::shared_ptr<HDEVolume> HDEVolume::volumeForURL(const fs::path& folder, std::uint64_t limitFrameURLToCount) {
    return volumeFromRegistry<HDEVolume>(hdeFileRegistryForVolumeAtURL(folder, limitFrameURLToCount));
}

avm::AVMSize HDEVolume::nativeDimensions() {
    if (avm::AVMFrameDimensionsAreValid(cachedFrameSize()) || orderedFrameURLs().empty()) return cachedFrameSize();
    if (auto image = HDEDecodeQueue::imageForRawARXFileAtURL(orderedFrameURLs().front(), avm::AVMOptions{}))
        setCachedFrameSize(image->dimensions());
    return cachedFrameSize();
}

std::shared_ptr<HDEMediaURLReader> HDEMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const fs::path& url,
                                                                                          const avm::AVMOptions& options) {
    auto reader = AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<HDEMediaURLReader>(url, options);
    if (reader) {
        if (auto depth = options.integerValue(cc::kAVMDesiredOutputBitDepthKey)) reader->setCachedBitDepth(*depth);
    }
    return reader;
}

std::shared_ptr<HDEMediaURLReader> HDEMediaURLReader::mediaFileReaderWithFrameVolume(
    std::shared_ptr<avm::AVMFrameVolume> volume, const avm::AVMOptions& options) {
    return AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume<HDEMediaURLReader>(std::move(volume), options);
}

std::shared_ptr<avm::AVMFrameVolume> HDEMediaURLReader::volumeForMediaURL(const fs::path& url) {
    return HDEVolume::volumeForURL(url);
}

bool HDEMediaURLReader::acceptsFrameVolume(const avm::AVMFrameVolume& volume) const {
    return dynamic_cast<const HDEVolume*>(&volume) != nullptr && volume.frameCount() > 0;
}

avm::AVMOptions HDEMediaURLReader::firstFrameMetadata() const {
    if (!frameVolume() || frameVolume()->frameCount() == 0) return {};
    return HDEDecodeQueue::fileHeaderMetadataForARXFileAtURL(frameVolume()->orderedFrameURLs().front());
}

avm::AVMImageRef HDEMediaURLReader::trialImage(const fs::path& url, const avm::AVMOptions& settings) {
    return HDEDecodeQueue::imageForRawARXFileAtURL(url, settings);
}

avm::AVMSize HDEMediaURLReader::initialChosenSize(const avm::AVMOptions& metadata) const {
    if (auto size = metadata.sizeValue(cc::kHDFMediaMetadataDimensions)) return *size;
    return ARRFrameSequenceReader::initialChosenSize(metadata);
}

std::shared_ptr<ARRFrameSequenceReaderOutput> HDEMediaURLReader::makeVideoOutput(const avm::AVMOptions& options) {
    return avm::AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<HDEVideoMediaReaderOutput>(
        avm::kAVMMediaTypeVideo, options);
}

bool HDEMediaURLReader::isOwnOutput(const avm::AVMFoundationMediaReaderOutput& output) const {
    return dynamic_cast<const HDEVideoMediaReaderOutput*>(&output) != nullptr;
}

bool HDEVideoMediaReaderOutput::configureOutput() {
    if (mediaType() != avm::kAVMMediaTypeVideo && mediaType() != avm::kAVMMediaTypeUnknown) return false;
    const avm::AVMOptions* proxy = options().dictionaryValue(kARRProxyOptionsKey);
    const auto sample = options().stringValue(kARRSampleURLKey);
    if (!proxy || !sample) return true;
    auto arri = chooseArriQueue(options());
    auto bytes = HDEDecodeQueue::decompressedFrameDataForARXfileAtURL(*sample);
    if (arri && bytes) {
        (void)arri->configureSettingsBasedOnRawFrameData(*bytes, *proxy, options());
        decodeQueue_ = HDEDecodeQueue::queueWithArriDecodeQueue(std::move(arri));
    }
    return true;
}

avm::AVMImageRef HDEVideoMediaReaderOutput::decodeFrameAtURL(const fs::path& url) {
    if (!decodeQueue_) return HDEDecodeQueue::posterImageForRawARXFileAtURL(url);
    return decodeQueue_->imageForRawARXFileAtURL(url);
}

}  // namespace rawbench
