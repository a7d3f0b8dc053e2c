#pragma once
// Playing a CineForm file: a composition with one video track, track pipelines whose
// track reader pulls one decoded frame at a time from a CineForm reader, on the read
// queue, each time the frame-management delegate asks. Frames are timed in the stream's
// own time base, numbered by their presentation time over their duration.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "cineform/CINMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"

namespace sidebench {

class CINAssetTrackReader : public outside::QuillonFFmpegToolbox::FFMAssetTrackReader {};

class CINVideoAssetTrackReader : public CINAssetTrackReader {
public:
    // Makes the CineForm reader over the file and attaches its outputs; the handler runs
    // once, also when the file cannot be read (the reader then delivers nothing).
    void configureReaderWithVolumeAtURL(const std::filesystem::path& url, const avm::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    // On the read queue: decodes the next frame and enqueues it with the delegate.
    void readNextDataSegment() override;
    avm::AVMSize decodedDimensions() override;
    // On the read queue: seeks the output; the block gets true. Nothing without an output.
    void repositionReadHeadToFrameAtIndex(std::uint64_t index, const std::function<void(bool)>& completionBlock) override;
    // Seeks to the fraction of the file's duration.
    void repositionReadHeadToTimeLocationAsPercentageOfDuration(double fraction, const std::function<void(bool)>& completionBlock);
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFrames() override { return {}; }
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
        std::uint64_t) override {
        return {};
    }
    void bypassNumberOfFrames(std::uint64_t) override {}
    // Waits for a read in progress, then stops reading for good.
    void haltReadOperations() override;

    std::shared_ptr<CINMediaURLReader> mediaURLReader() const;
    std::shared_ptr<CINVideoMediaReaderOutput> videoOutput() const;
    std::uint64_t nextVideoFrameToDecode() const { return 0; }

private:
    mutable std::mutex stateMutex_;
    std::shared_ptr<CINMediaURLReader> mediaURLReader_;
    std::shared_ptr<CINVideoMediaReaderOutput> videoOutput_;
    std::mutex readMutex_;
    std::atomic<bool> shutDownAllReading_{false};
};

class CINAssetTrackIOPipeline : public outside::QuillonFFmpegToolbox::FFMAssetTrackIOPipeline {
public:
    std::shared_ptr<avm::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
        const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) override;
    void closePipeline() override;
};

class CINAssetFileIOPipeline : public outside::QuillonFFmpegToolbox::FFMAssetFileIOPipeline {
public:
    // A composition over the first video stream (its time base and duration), with one
    // video track at the stream's rate; null without a URL, a file or a video stream.
    static std::shared_ptr<avm::AVMMutableComposition> assetForCineformFileAtURL(const std::filesystem::path& url);
    static std::shared_ptr<avm::AVMAssetTrack> addVideoTrackToComposition(avm::AVMMutableComposition& composition,
                                                                          avm::AVMFramesPerSeconds naturalFrameRate);
    static std::shared_ptr<CINAssetFileIOPipeline> pipelineForAsset(std::shared_ptr<avm::AVMAsset> asset) {
        return AVMAssetFileIOPipeline::pipelineForAsset<CINAssetFileIOPipeline>(std::move(asset));
    }
    static std::shared_ptr<CINAssetTrackIOPipeline> trackIOPipelineStub() { return std::make_shared<CINAssetTrackIOPipeline>(); }
    // CineForm track readers are left to their frame-management delegates.
    void fillAllPipelinesToCapacity() override;

protected:
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override { return trackIOPipelineStub(); }
};

}  // namespace sidebench
