/*
 * Implements the ARRI doubles: the services, a frame decode queue and an MXF reader. The services
 * log each call and answer by URL or from a fixed field. The two decoders deliver differently: the
 * queue picks its frames on the caller's thread and hands them over on its serial queue, while the
 * reader calls its handler before it returns.
 */
#include "mediorb/services/testing/FakeArriRawServices.hpp"

namespace mediorb::services::testing {

bool FakeARRDecodeQueue::configureSettingsBasedOnRawFile(const URL& rawFile, const AVMOptions&) {
    calls.record("configureSettingsBasedOnRawFile", rawFile.string());
    return acceptsSettings;
}

void FakeARRDecodeQueue::asynchronuslyDecodeFrameURLs(const URLList& frameURLs, const AVMOptions&,
                                                      FramesHandler completionHandler) {
    // Only the first URL is logged. The check for an empty list has to come first, because front()
    // needs an element.
    calls.record("asynchronuslyDecodeFrameURLs",
                 frameURLs.empty() ? std::string() : frameURLs.front().string());
    // The answers are taken now, so the test may change them while the queue works.
    std::optional<ImagesByURL> result;
    // No map at all means the request was refused, while an empty map means it was accepted but no
    // frame was found. For two URLs of which one is in `decodableFrames`, the map has one entry.
    if (acceptsSettings && !frameURLs.empty()) {
        result.emplace();
        for (const auto& url : frameURLs) {
            auto it = decodableFrames.find(url);
            if (it != decodableFrames.end()) result->insert(*it);
        }
    }
    queue_.async([result = std::move(result), handler = std::move(completionHandler)] {
        if (handler) handler(result);
    });
}

void FakeARRMxfMediaURLReader::decodeRawFramesAtIndexes(const std::set<std::uint64_t>& indexes,
                                                        const AVMOptions&,
                                                        FramesHandler completionHandler) {
    calls.record("decodeRawFramesAtIndexes", std::to_string(indexes.size()));
    // No indexes means no callback, unlike the decode queue above, which calls its handler even
    // for an empty request. A caller that waits for the handler must ask for at least one frame.
    if (indexes.empty() || !completionHandler) return;
    ImagesByIndex decoded;
    for (auto index : indexes) {
        // The set is walked in ascending order, so once one index is past the end the rest are
        // too. With `frames` at 2 and indexes 0, 1 and 5, the loop ends at 5 even if a frame 5 is
        // stored.
        if (index >= frames) break;
        auto it = decodableFrames.find(index);
        if (it != decodableFrames.end()) decoded.insert(*it);
    }
    completionHandler(std::move(decoded));
}

AVMOptions FakeArriRawServices::metadataForRawVolumeWithSampleFileURL(const URL& sampleFile) {
    return recordAndAnswer(calls, "metadataForRawVolumeWithSampleFileURL", sampleFile,
                           headerMetadata);
}

std::uint64_t FakeArriRawServices::projectFPSForRawVolumeWithSampleFileURL(const URL& sampleFile) {
    return recordAndAnswer(calls, "projectFPSForRawVolumeWithSampleFileURL", sampleFile,
                           projectFPS);
}

AVMOptions FakeArriRawServices::defaultProxySettings() {
    calls.record("defaultProxySettings");
    return proxySettings;
}

std::shared_ptr<ARRDecodeQueue> FakeArriRawServices::decodeQueue() {
    calls.record("decodeQueue");
    return nextDecodeQueue;
}

ImageRef FakeArriRawServices::imageForSequenceFileAtURL(const URL& frameFile, const AVMOptions&) {
    return recordAndAnswer(calls, "imageForSequenceFileAtURL", frameFile, sequenceImages);
}

FrameVolumeRef FakeArriRawServices::volumeForURL(const URL& url) {
    return recordAndAnswer(calls, "volumeForURL", url, volumes);
}

AssetRef FakeArriRawServices::assetForMediaVolume(const FrameVolumeRef& volume) {
    calls.record("assetForMediaVolume", volume ? volume->volumeURL().string() : std::string());
    return volume ? volumeAsset : nullptr;
}

AssetRef FakeArriRawServices::assetForMediaFileAtURL(const URL& url) {
    return recordAndAnswer(calls, "assetForMediaFileAtURL", url, fileAssets);
}

FilePipelineRef FakeArriRawServices::pipelineForAsset(const AssetRef& asset) {
    calls.record("pipelineForAsset");
    return asset ? pipeline : nullptr;
}

bool FakeArriRawServices::isAnArriMXFMediaFile(const URL& url) {
    return recordAndAnswer(calls, "isAnArriMXFMediaFile", url, arriMxfFiles);
}

MediaReaderRef FakeArriRawServices::mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass,
                                                                        const URL& url,
                                                                        const AVMOptions& options) {
    calls.record("mediaFileReaderWithMediaVolumeAtURL", url.string());
    // Class and options are kept whether or not a reader is found, so a test can also check a
    // request that was answered with null.
    lastReaderClass = readerClass;
    lastReaderOptions = options;
    return readers(url);
}

}  // namespace mediorb::services::testing
