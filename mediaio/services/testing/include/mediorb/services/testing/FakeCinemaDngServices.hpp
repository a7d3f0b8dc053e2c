/*
 * Replays CinemaDNG volumes, assets, frame images and sizes that a test has set, recording the
 * service and queue requests. A test can follow the path from folder to volume to asset to
 * pipeline, where a missing volume or asset gives null at the next step. Frame decoding is
 * separate: the services hand out a queue, which answers by frame URL.
 */
#pragma once
// Doubles of the CinemaDNG services, a CinemaDNG volume and a DNG decode queue.

#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

// A base frame volume with the CinemaDNG volume's own size; make it with
// avm::AVMFrameVolume::volumeForURL<FakeADBCinemaDNGVolume>(folder, frames, audio, xml).
class FakeADBCinemaDNGVolume final : public avm::AVMFrameVolume, public ADBCinemaDNGVolume {
public:
    AVMSize dimensions;
    AVMSize nativeDimensions() const override { return dimensions; }
};

class FakeADBDecodeQueue final : public ADBDecodeQueue {
public:
    AnswerByURL<ImageRef> images;
    // Separate from `images`: a frame can have a size but no image, or an image while its size is
    // still nullopt.
    AnswerByURL<std::optional<AVMSize>> frameSizes;
    RecordedCalls calls;

    ImageRef imageForDNGFrameAtURL(const URL& frameFile) override {
        return recordAndAnswer(calls, "imageForDNGFrameAtURL", frameFile, images);
    }
    std::optional<AVMSize> frameSizeForDNGFrameAtURL(const URL& frameFile) override {
        return recordAndAnswer(calls, "frameSizeForDNGFrameAtURL", frameFile, frameSizes);
    }
};

class FakeCinemaDngServices final : public CinemaDngServices {
public:
    AnswerByURL<FrameVolumeRef> volumes;
    std::uint64_t lastFrameLimit = 0;
    // Null until set. Each decodeQueue() call then hands out this same object, so its record
    // collects the calls of all its users.
    std::shared_ptr<ADBDecodeQueue> nextDecodeQueue;
    AnswerByURL<bool> readableFrames{false};
    AssetRef volumeAsset;
    AnswerByURL<AssetRef> fileAssets;
    FilePipelineRef pipeline;  // answered for any asset
    AnswerByURL<MediaReaderRef> readers;
    AVMOptions lastOptions;
    RecordedCalls calls;

    FrameVolumeRef volumeForURL(const URL& folder, std::uint64_t limitFrameURLToCount) override {
        calls.record("volumeForURL", folder.string());
        // The limit is only remembered, not applied: with a limit of 1, a volume set up with 10
        // frames still comes back with all 10.
        lastFrameLimit = limitFrameURLToCount;
        return volumes(folder);
    }
    std::shared_ptr<ADBDecodeQueue> decodeQueue() override {
        calls.record("decodeQueue");
        return nextDecodeQueue;
    }
    bool frameURLCanBeRead(const URL& url) override {
        return recordAndAnswer(calls, "frameURLCanBeRead", url, readableFrames);
    }
    // No asset for no volume or a volume without frames, as the pipeline answers.
    AssetRef assetForMediaVolume(const FrameVolumeRef& volume) override {
        // A null volume is recorded with an empty argument, which keeps volumeURL() from being
        // called on null.
        calls.record("assetForMediaVolume", volume ? volume->volumeURL().string() : std::string());
        // The null test comes first, so orderedFrameURLs() is reached only for a real volume. The
        // && binds tighter than the ?:, so both conditions must hold before volumeAsset is
        // answered.
        return volume && !volume->orderedFrameURLs().empty() ? volumeAsset : nullptr;
    }
    AssetRef assetForMediaFileAtURL(const URL& url) override {
        return recordAndAnswer(calls, "assetForMediaFileAtURL", url, fileAssets);
    }
    FilePipelineRef pipelineForAsset(const AssetRef& asset) override {
        calls.record("pipelineForAsset");
        // Any non-null asset gets the same pipeline, whether or not this double supplied it.
        return asset ? pipeline : nullptr;
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                       const AVMOptions& options) override {
        return recordAndAnswer(calls, "mediaFileReaderWithMediaVolumeAtURL", url, options,
                               lastOptions, readers);
    }
};

}  // namespace mediorb::services::testing
