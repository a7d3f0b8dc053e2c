/*
 * Implements the RED doubles: clip questions answered per URL, and a queue that delivers stored
 * frames. A decode request has two halves, with frames chosen on the caller's thread and handed
 * over on the serial queue, where the cancel flag is read. A track reader made here carries the
 * queue from `trackReaderDecodeQueue`, so a test can steer decoding behind it.
 */
#include "mediorb/services/testing/FakeRedServices.hpp"

namespace mediorb::services::testing {

void FakeREDDecodeQueue::asynchronuslyDecodeFramesAtIndexes(
    const std::vector<std::uint64_t>& indexes, FramesHandler completionHandler) {
    calls.record("asynchronuslyDecodeFramesAtIndexes", std::to_string(indexes.size()));
    // Answers are taken now; the queue only delivers them.
    ImagesByIndex available;
    // The result is keyed by index, so repeats collapse and unknown indexes drop out: 7, 0, 7 and
    // 30 with only 0 and 7 stored give two frames.
    for (auto index : indexes) {
        auto it = decodableFrames.find(index);
        if (it != decodableFrames.end()) available.insert(*it);
    }
    // The task reads the flags through `this`, so the double has to stay alive until the task is
    // done.
    queue_.async([this, available = std::move(available), handler = std::move(completionHandler)] {
        ImagesByIndex decoded;
        for (const auto& frame : available) {
            // Read before each frame, so a cancel that comes after the request but before the task
            // still counts. Leaving the loop and not the task keeps the handler call below, which
            // then gets the frames taken so far.
            if (cancel_) break;
            active_ = true;
            decoded.insert(frame);
            // Lowered before the handler runs, so activelyDecoding is already false there.
            active_ = false;
        }
        if (handler) handler(std::move(decoded));
    });
}

bool FakeRedServices::canLoadClipFileAtURL(const URL& url) {
    return recordAndAnswer(calls, "canLoadClipFileAtURL", url, loadableClips);
}

bool FakeRedServices::clipFileAtURLHasAudio(const URL& url) {
    return recordAndAnswer(calls, "clipFileAtURLHasAudio", url, clipsWithAudio);
}

std::optional<AVMOptions> FakeRedServices::clipMetadataForR3DFileAtURL(const URL& url) {
    return recordAndAnswer(calls, "clipMetadataForR3DFileAtURL", url, clipMetadata);
}

std::optional<URL> FakeRedServices::sidecarURLForR3DFileAtURL(const URL& url) {
    return recordAndAnswer(calls, "sidecarURLForR3DFileAtURL", url, sidecars);
}

AVMPixelFormatDefinition FakeRedServices::posterImagePixelFormatType() {
    calls.record("posterImagePixelFormatType");
    // The answer comes from the object that unavailable() gives, so there is no field for a test
    // to set.
    return RedServices::unavailable()->posterImagePixelFormatType();
}

std::shared_ptr<REDDecodeQueue> FakeRedServices::decodeQueueForRedFileAtURL(
    const URL& url, const AVMOptions& options, DecodeQueueClass queueClass) {
    calls.record("decodeQueueForRedFileAtURL", url.string());
    // Also written by mediaFileReaderWithMediaVolumeAtURL, so it holds the options of the later of
    // the two calls.
    lastOptions = options;
    lastDecodeQueueClass = queueClass;
    return decodeQueues(url);
}

double FakeRedServices::videoFrameRateForR3DFile(const URL& url) {
    return recordAndAnswer(calls, "videoFrameRateForR3DFile", url, frameRates);
}

bool FakeRedServices::extractAudioFromR3DFileAtURL(const URL& url, const URL& outputFile) {
    // Both paths go into one log entry, joined by an arrow. No audio file is written, and the
    // answer depends on the source URL alone.
    calls.record("extractAudioFromR3DFileAtURL", url.string() + " -> " + outputFile.string());
    return extractableAudio(url);
}

AssetRef FakeRedServices::assetForR3DFileAtURL(const URL& url) {
    return recordAndAnswer(calls, "assetForR3DFileAtURL", url, assets);
}

FilePipelineRef FakeRedServices::pipelineForAsset(const AssetRef& asset) {
    calls.record("pipelineForAsset");
    return asset ? pipeline : nullptr;
}

TrackReaderRef FakeRedServices::videoAssetTrackReaderWithAssetTrack(
    const AssetTrackRef& track, const FrameManagementDelegateRef& delegate) {
    calls.record("videoAssetTrackReaderWithAssetTrack");
    if (!trackReaderDecodeQueue) return nullptr;
    auto reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<FakeREDVideoAssetTrackReader>(
        track, delegate);
    // The factory takes only the track and the delegate, so the queue is attached here, before a
    // caller sees the reader.
    reader->queue = trackReaderDecodeQueue;
    return reader;
}

MediaReaderRef FakeRedServices::mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass,
                                                                    const URL& url,
                                                                    const AVMOptions& options) {
    calls.record("mediaFileReaderWithMediaVolumeAtURL", url.string());
    lastReaderClass = readerClass;
    lastOptions = options;
    return readers(url);
}

}  // namespace mediorb::services::testing
