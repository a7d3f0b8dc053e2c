#pragma once
// The pipeline of one asset track: its track reader, and the channels the reader's
// frames go into (the pipeline is the reader's frame-management delegate). A player
// dequeues frames it has shown, which may ask the reader for one more.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAssetFileIOPipeline;

class AVMAssetTrackIOPipeline : public AVMAssetTrackFrameManagementDelegate,
                                public std::enable_shared_from_this<AVMAssetTrackIOPipeline> {
public:
    AVMAssetTrackIOPipeline() = default;
    ~AVMAssetTrackIOPipeline() override = default;

    std::shared_ptr<AVMAssetTrack> assetTrack() const { return assetTrack_.get(); }
    void setAssetTrack(std::shared_ptr<AVMAssetTrack> track) { assetTrack_.set(std::move(track)); }
    std::shared_ptr<AVMAssetTrackReader> trackReader() const { return trackReader_.get(); }
    void setTrackReader(std::shared_ptr<AVMAssetTrackReader> reader) { trackReader_.set(std::move(reader)); }

    // A new reader of the family for the track; the base makes a base reader.
    virtual std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        AVMMediaType mediaType, const std::shared_ptr<AVMAssetTrack>& track,
        const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate);

    // Frames enqueued before playback may start (never more than the channel limit).
    virtual std::uint64_t mediaFramesNeededForSmoothPlayback() const;
    std::uint64_t channelMediaFrameLimit() const;
    void updateChannelMediaFrameLimit(std::uint64_t limit);

    // Frame management: frames go to the asset track's channels.
    void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override;
    void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t channelIndex,
                      const std::function<void(bool)>& completionBlock) override;

    // Removes a shown frame; with readNextFrame the reader is asked for one more. Gives
    // the frame back (nullptr when it was not in the channel).
    std::shared_ptr<AVMMediaFrame> asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame,
                                                             std::int64_t channelIndex, bool readNextFrame);
    // The same, answering whether the frame was removed and how many frames are left.
    bool simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t channelIndex,
                            std::size_t& enqueuedFramesAfterRemoval, bool readNextFrame);
    // Empties a channel (after a seek); the handler gets the count removed.
    void asynchronuslyDequeueAllFramesFromChannelAtIndex(std::int64_t channelIndex, bool readNextFrame,
                                                         const std::function<void(std::size_t)>& completionHandler);

    // Halts the track reader.
    virtual void closePipeline();

private:
    AVMLocked<std::shared_ptr<AVMAssetTrack>> assetTrack_;
    AVMLocked<std::shared_ptr<AVMAssetTrackReader>> trackReader_;
    AVMLocked<std::uint64_t> channelLimit_{8};
};

}  // namespace outside::QuillonAVMediaFoundation
