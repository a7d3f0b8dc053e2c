#pragma once
// The reader of one asset track for playback and conversion. It reads on a serial read
// queue of its own and hands decoded frames to its frame-management delegate (the track
// pipeline). Families override configure, readNextDataSegment, the synchronous pulls,
// decodedDimensions and haltReadOperations (calling the base last).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::foundation {
class SerialQueue;
}

namespace outside::QuillonAVMediaFoundation {

class AVMAssetTrack;
class AVMMediaFrame;
class AVMMediaTransformer;

class AVMAssetTrackFrameManagementDelegate {
public:
    virtual ~AVMAssetTrackFrameManagementDelegate() = default;
    // Into channel 0.
    virtual void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) = 0;
    virtual void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, std::int64_t channelIndex,
                              const std::function<void(bool)>& completionBlock) = 0;
};

class AVMAssetTrackReader : public std::enable_shared_from_this<AVMAssetTrackReader> {
public:
    AVMAssetTrackReader();
    virtual ~AVMAssetTrackReader();
    AVMAssetTrackReader(const AVMAssetTrackReader&) = delete;
    AVMAssetTrackReader& operator=(const AVMAssetTrackReader&) = delete;

    template <class R = AVMAssetTrackReader>
    static std::shared_ptr<R> trackReaderWithAssetTrack(std::shared_ptr<AVMAssetTrack> track,
                                                        const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) {
        auto reader = std::make_shared<R>();
        reader->setAssetTrack(std::move(track));
        reader->setFrameManagementDelegate(delegate);
        return reader;
    }

    std::shared_ptr<AVMAssetTrack> assetTrack() const { return assetTrack_.get(); }
    void setAssetTrack(std::shared_ptr<AVMAssetTrack> track) { assetTrack_.set(std::move(track)); }
    std::shared_ptr<AVMAssetTrackFrameManagementDelegate> frameManagementDelegate() const {
        return delegate_.get().lock();
    }
    void setFrameManagementDelegate(const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) {
        delegate_.set(delegate);
    }
    std::shared_ptr<AVMMediaTransformer> mediaTransformer() const { return mediaTransformer_.get(); }
    void setMediaTransformer(std::shared_ptr<AVMMediaTransformer> transformer) {
        mediaTransformer_.set(std::move(transformer));
    }

    // Serial "track read queue" for reads, and a "track gatekeeper queue" for short
    // bookkeeping. Closures a family queues should hold the reader weakly.
    foundation::SerialQueue& readQueue() const { return *readQueue_; }
    foundation::SerialQueue& gatekeeperQueue() const { return *gatekeeperQueue_; }

    // The base stores the options and calls the handler (when given) at once.
    virtual void configureReaderWithVolumeAtURL(const std::filesystem::path& url, const AVMOptions& options,
                                                const std::function<void()>& completionHandler);
    const AVMOptions& configurationOptions() const { return configurationOptions_; }
    // Schedules the read of one more frame; the base has nothing to read.
    virtual void readNextDataSegment() {}
    // Sets repositioningReadHead, then on the read queue moves the read head
    // (readHeadRepositioned), clears the flag and calls the block with true.
    virtual void repositionReadHeadToFrameAtIndex(std::uint64_t index, const std::function<void(bool)>& completionBlock);
    virtual void advanceReadHeadByNumberOfFrames(std::int64_t, const std::function<void(bool)>&) {}
    bool repositioningReadHead() const { return repositioning_.load(); }
    // The index the last reposition set (0 at first).
    std::uint64_t readHeadIndex() const { return readHeadIndex_.load(); }

    // Synchronous pulls for conversion: the frames of the next index, empty at the end.
    virtual std::vector<std::shared_ptr<AVMMediaFrame>> nextDecodedAndTransformedFrames() { return {}; }
    virtual std::vector<std::shared_ptr<AVMMediaFrame>> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
        std::uint64_t) {
        return {};
    }
    virtual void bypassNumberOfFrames(std::uint64_t) {}
    // Why the pulls came back empty before the end of the source (a read error, a file cut
    // short): none at a real end. A caller that takes the empty pull for the end checks it.
    virtual std::optional<foundation::Error> readFailure() const { return std::nullopt; }
    // The size frames come out at; (0, 0) when it cannot be known.
    virtual AVMSize decodedDimensions() { return AVMSize{0, 0}; }

    // Stops reading: marks the reader halted, then waits until the read queue and the
    // gatekeeper queue have run what was queued (reads should check
    // readOperationsHalted and do nothing once it is set). Families stop their decoders
    // first, then call this.
    virtual void haltReadOperations();
    bool readOperationsHalted() const { return halted_.load(); }

protected:
    // Called on the read queue by repositionReadHeadToFrameAtIndex.
    virtual void readHeadRepositioned(std::uint64_t index) { readHeadIndex_.store(index); }

private:
    std::unique_ptr<foundation::SerialQueue> readQueue_;
    std::unique_ptr<foundation::SerialQueue> gatekeeperQueue_;
    AVMLocked<std::shared_ptr<AVMAssetTrack>> assetTrack_;
    AVMLocked<std::weak_ptr<AVMAssetTrackFrameManagementDelegate>> delegate_;
    AVMLocked<std::shared_ptr<AVMMediaTransformer>> mediaTransformer_;
    AVMOptions configurationOptions_;
    std::atomic<bool> repositioning_{false};
    std::atomic<bool> halted_{false};
    std::atomic<std::uint64_t> readHeadIndex_{0};
};

}  // namespace outside::QuillonAVMediaFoundation
