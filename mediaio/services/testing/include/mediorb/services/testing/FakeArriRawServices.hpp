#pragma once
// Doubles of the ARRI raw services, their decode queue, volume and MXF reader.

#include <memory>

#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace mediorb::services::testing {

// Decodes on a serial queue of its own, as the CPU decode queue does: the handler gets
// the frames of `decodableFrames` that were asked for, or nullopt when `acceptsSettings`
// is false.
class FakeARRDecodeQueue final : public ARRDecodeQueue {
public:
    bool acceptsSettings = true;
    ImagesByURL decodableFrames;
    RecordedCalls calls;

    bool configureSettingsBasedOnRawFile(const URL& rawFile, const AVMOptions& settings) override;
    void asynchronuslyDecodeFrameURLs(const URLList& frameURLs, const AVMOptions& settings,
                                      FramesHandler completionHandler) override;
    // The queue the handlers run on.
    const outside::foundation::SerialQueue& queue() const { return queue_; }

private:
    outside::foundation::SerialQueue queue_{"fake ARRI decode queue"};
};

// A base-layer reader with the ARRI MXF reader's own operations, as the factory answers
// one. Keeps the reader's rules: indexes at or past frameCount and frames missing from
// `decodableFrames` are left out; the handler runs once, on the calling thread, and not
// at all for an empty set.
class FakeARRMxfMediaURLReader final : public avm::AVMMediaURLReader, public ARRMxfMediaURLReader {
public:
    AVMOptions header;
    std::uint64_t frames = 0;
    ImagesByIndex decodableFrames;
    RecordedCalls calls;

    AVMOptions headerMetadata() const override { return header; }
    std::uint64_t frameCount() const override { return frames; }
    void decodeRawFramesAtIndexes(const std::set<std::uint64_t>& indexes,
                                  const AVMOptions& settings,
                                  FramesHandler completionHandler) override;
};

class FakeArriRawServices final : public ArriRawServices {
public:
    AnswerByURL<AVMOptions> headerMetadata;
    AnswerByURL<std::uint64_t> projectFPS{kUnknownCount};
    AVMOptions proxySettings = ArriRawServices::unavailable()->defaultProxySettings();
    // Handed out by decodeQueue(); null by default.
    std::shared_ptr<ARRDecodeQueue> nextDecodeQueue;
    AnswerByURL<ImageRef> sequenceImages;
    AnswerByURL<FrameVolumeRef> volumes;
    AssetRef volumeAsset;
    AnswerByURL<AssetRef> fileAssets;
    FilePipelineRef pipeline;  // answered for any asset
    AnswerByURL<bool> arriMxfFiles{false};
    AnswerByURL<MediaReaderRef> readers;
    // The reader class and options of the last reader asked for.
    std::optional<ReaderClass> lastReaderClass;
    AVMOptions lastReaderOptions;
    RecordedCalls calls;

    AVMOptions metadataForRawVolumeWithSampleFileURL(const URL& sampleFile) override;
    std::uint64_t projectFPSForRawVolumeWithSampleFileURL(const URL& sampleFile) override;
    AVMOptions defaultProxySettings() override;
    std::shared_ptr<ARRDecodeQueue> decodeQueue() override;
    ImageRef imageForSequenceFileAtURL(const URL& frameFile, const AVMOptions& settings) override;
    FrameVolumeRef volumeForURL(const URL& url) override;
    AssetRef assetForMediaVolume(const FrameVolumeRef& volume) override;
    AssetRef assetForMediaFileAtURL(const URL& url) override;
    FilePipelineRef pipelineForAsset(const AssetRef& asset) override;
    bool isAnArriMXFMediaFile(const URL& url) override;
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass, const URL& url,
                                                       const AVMOptions& options) override;
};

}  // namespace mediorb::services::testing
