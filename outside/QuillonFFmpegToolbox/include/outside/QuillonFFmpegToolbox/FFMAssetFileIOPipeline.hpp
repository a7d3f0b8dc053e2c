#pragma once
// Assets read through FFmpeg for playback and conversion: an asset with one track per
// video and audio stream, track pipelines whose readers decode on their own serial read
// queue and hand frames (pictures as images, sound as interleaved 32-bit float) to the
// pipeline, in presentation order, timed in the stream's own time base.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaTransformer.hpp"

struct SwrContext;

namespace outside::QuillonFFmpegToolbox {

// A track: the stream it reads.
class FFMAssetTrack : public QuillonAVMediaFoundation::AVMAssetTrack {
public:
    FFMAssetTrack(QuillonAVMediaFoundation::AVMMediaType mediaType, int streamIndex,
                  QuillonAVMediaFoundation::AVMTimeRange naturalTimeRange)
        : AVMAssetTrack(mediaType, streamIndex, naturalTimeRange), streamIndex_(streamIndex) {}
    int streamIndex() const { return streamIndex_; }

private:
    int streamIndex_;
};

class FFMAsset : public QuillonAVMediaFoundation::AVMAsset {
public:
    explicit FFMAsset(QuillonAVMediaFoundation::AVMTimeRange range) : AVMAsset(range) {}
    void appendTrack(const std::shared_ptr<FFMAssetTrack>& track) { addTrack(track); }
};

class FFMAssetTrackReader : public QuillonAVMediaFoundation::AVMAssetTrackReader {
public:
    ~FFMAssetTrackReader() override;

    // Opens the file for the track and its decoder. With kAVMDesiredOutputAVMPixelFormatKey
    // (a pixel-format definition) pictures are converted to it, and `mediaTransformer` is set,
    // only when that conversion exists. The handler runs once, when the reader is ready or
    // could not be made so (then `trackFormatContext` is null).
    void configureReaderWithVolumeAtURL(const std::filesystem::path& url, const QuillonAVMediaFoundation::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    // The FFmpeg format context of the track's file, or null.
    AVFormatContext* trackFormatContext() const;
    AVStream* readerStream() const;

    // On the read queue: decodes the next frame and enqueues it with the delegate.
    void readNextDataSegment() override;
    // On the read queue: decodes the next frames (none at the end) and hands them over.
    void asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(
        const std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrack>& track,
        std::function<void(std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame>>)> completionHandler);
    std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame>> nextDecodedAndTransformedFrames() override;
    std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame>>
    nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(std::uint64_t count) override;
    void bypassNumberOfFrames(std::uint64_t count) override;
    // The router's reason when the file could not be read to its end.
    std::optional<outside::foundation::Error> readFailure() const override;
    // A conversion wants the whole source: a file cut short then fails the reader (a player
    // plays what such a file holds). Takes effect whether asked before or after configuring.
    void setFailsFilesCutShort(bool fails);
    QuillonAVMediaFoundation::AVMSize decodedDimensions() override;
    void haltReadOperations() override;

protected:
    void readHeadRepositioned(std::uint64_t index) override;

private:
    std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame>> decodeNextLocked();
    std::shared_ptr<QuillonAVMediaFoundation::AVMMediaFrame> frameFromDecoded(const AVFrame* frame);

    mutable std::mutex mutex_;
    FFMFormatContextRef context_;
    std::unique_ptr<FFMPacketRouter> router_;
    FFMCodecContextPtr decoder_;
    int streamIndex_ = -1;
    std::unique_ptr<FFMVideoMediaTransformer> converter_;
    QuillonAVMediaFoundation::FourCharCode pictureFourCC_ = 0;
    ::SwrContext* resampler_ = nullptr;
    bool drained_ = false;
    bool failsFilesCutShort_ = false;
    std::optional<outside::foundation::Error> failure_;  // a router error that ended the pulls
    std::int64_t skipBefore_ = AV_NOPTS_VALUE;  // after a reposition: frames before this stamp are dropped
};

class FFMAssetTrackIOPipeline : public QuillonAVMediaFoundation::AVMAssetTrackIOPipeline {
public:
    std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        QuillonAVMediaFoundation::AVMMediaType mediaType, const std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrack>& track,
        const std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackFrameManagementDelegate>& delegate) override;
    // The track reader as the FFmpeg reader it is.
    std::shared_ptr<FFMAssetTrackReader> ffmpegTrackReader() const;
};

class FFMAssetFileIOPipeline : public QuillonAVMediaFoundation::AVMAssetFileIOPipeline {
public:
    // An asset of every video and audio stream of the file; null when FFmpeg cannot open it
    // or it has neither. Its range is the first video (else audio) stream's, in its time base.
    static std::shared_ptr<FFMAsset> assetForMediaFileAtURL(const std::filesystem::path& url);
    // The same with the video streams only; null without video.
    static std::shared_ptr<FFMAsset> pictureAssetForMediaFileAtURL(const std::filesystem::path& url);
    static std::shared_ptr<FFMAssetFileIOPipeline> pipelineForAsset(std::shared_ptr<QuillonAVMediaFoundation::AVMAsset> asset) {
        return AVMAssetFileIOPipeline::pipelineForAsset<FFMAssetFileIOPipeline>(std::move(asset));
    }
    // Track pipelines for the tracks, in order, skipping those whose reader does not open.
    std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackIOPipeline>> trackPipelinesForAssetTracks(
        const std::vector<std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrack>>& tracks, const std::filesystem::path& url,
        const QuillonAVMediaFoundation::AVMOptions& options);

protected:
    std::shared_ptr<QuillonAVMediaFoundation::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override;
};

}  // namespace outside::QuillonFFmpegToolbox
