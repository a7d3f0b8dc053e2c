#pragma once
// Doubles of the RED services and of a RED decode queue.

#include <atomic>

#include "mediorb/services/RedServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb::services::testing {

// Decodes on its own serial queue: the handler gets the asked-for frames found in
// `decodableFrames` (one entry per index), none while cancelDecoding is set.
class FakeREDDecodeQueue final : public REDDecodeQueue {
public:
    std::uint64_t frames = 0;
    AVMSize dimensions;
    ImagesByIndex decodableFrames;
    RecordedCalls calls;

    std::uint64_t totalClipFrames() const override { return frames; }
    AVMSize decodedVideoDimensions() const override { return dimensions; }
    void asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>& indexes,
                                            FramesHandler completionHandler) override;
    bool cancelDecoding() const override { return cancel_; }
    void setCancelDecoding(bool cancel) override { cancel_ = cancel; }
    bool activelyDecoding() const override { return active_; }
    const outside::foundation::SerialQueue& queue() const { return queue_; }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> active_{false};
    outside::foundation::SerialQueue queue_{"fake RED frame decode queue"};
};

// A base-layer track reader with the RED reader's decode queue.
class FakeREDVideoAssetTrackReader final : public avm::AVMAssetTrackReader,
                                           public REDVideoAssetTrackReader {
public:
    std::shared_ptr<REDDecodeQueue> queue;
    std::shared_ptr<REDDecodeQueue> decodeQueue() const override { return queue; }
};

class FakeRedServices final : public RedServices {
public:
    AnswerByURL<bool> loadableClips{false};
    AnswerByURL<bool> clipsWithAudio{false};
    AnswerByURL<std::optional<AVMOptions>> clipMetadata;
    AnswerByURL<std::optional<URL>> sidecars;
    AnswerByURL<std::shared_ptr<REDDecodeQueue>> decodeQueues;
    std::optional<DecodeQueueClass> lastDecodeQueueClass;
    AnswerByURL<double> frameRates{0.0};
    AnswerByURL<bool> extractableAudio{false};
    AnswerByURL<AssetRef> assets;
    FilePipelineRef pipeline;  // answered for any asset
    // When set, videoAssetTrackReaderWithAssetTrack makes a FakeREDVideoAssetTrackReader
    // over the track with this queue; otherwise it answers null.
    std::shared_ptr<REDDecodeQueue> trackReaderDecodeQueue;
    AnswerByURL<MediaReaderRef> readers;
    std::optional<ReaderClass> lastReaderClass;
    AVMOptions lastOptions;
    RecordedCalls calls;

    bool canLoadClipFileAtURL(const URL& url) override;
    bool clipFileAtURLHasAudio(const URL& url) override;
    std::optional<AVMOptions> clipMetadataForR3DFileAtURL(const URL& url) override;
    std::optional<URL> sidecarURLForR3DFileAtURL(const URL& url) override;
    AVMPixelFormatDefinition posterImagePixelFormatType() override;
    std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(
        const URL& url, const AVMOptions& options, DecodeQueueClass queueClass) override;
    double videoFrameRateForR3DFile(const URL& url) override;
    bool extractAudioFromR3DFileAtURL(const URL& url, const URL& outputFile) override;
    AssetRef assetForR3DFileAtURL(const URL& url) override;
    FilePipelineRef pipelineForAsset(const AssetRef& asset) override;
    TrackReaderRef videoAssetTrackReaderWithAssetTrack(
        const AssetTrackRef& track, const FrameManagementDelegateRef& delegate) override;
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass, const URL& url,
                                                       const AVMOptions& options) override;
};

}  // namespace mediorb::services::testing
