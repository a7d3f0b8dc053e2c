#pragma once
// Playback of a RED clip: a one-track composition whose track reader decodes frames
// through the clip's one decode queue and hands them to the frame manager.
//
// Composition timing: with r the clip's rate and R = round(r), the frame rate is
// (R × 1000, 1000, D) and the time base (D, R × 1000), D = 1001 when R differs from r,
// else 1000 (23.976 → 24000 / 1001).

#include <atomic>
#include <memory>

#include "mediorb/services/RedServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "red/REDDecodeQueue.hpp"

namespace rawbench {

class REDAssetIOPipeline : public avm::AVMAssetFileIOPipeline {
public:
    // nullptr for no URL or a file that is not a loadable clip (rate 0).
    static std::shared_ptr<avm::AVMMutableComposition> assetForR3DFileAtURL(const std::filesystem::path& url);
    static std::shared_ptr<avm::AVMAssetTrack> addVideoTrackToComposition(
        const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate);
    static std::shared_ptr<avm::AVMAssetTrackIOPipeline> trackIOPipelineStub();
    static std::shared_ptr<avm::AVMAssetTrackIOPipeline> defaultTrackPipelineInstance();
    // RED track readers fill themselves as frames are shown; other readers read once.
    void fillAllPipelinesToCapacity() override;

protected:
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override;
};

class REDAssetTrackIOPipeline : public avm::AVMAssetTrackIOPipeline {
public:
    void closePipeline() override;
    std::shared_ptr<avm::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
        const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) override;
};

// Marks RED track readers.
class REDAssetTrackReader : public avm::AVMAssetTrackReader {};

class REDVideoAssetTrackReader : public REDAssetTrackReader, public mediorb::services::REDVideoAssetTrackReader {
public:
    REDVideoAssetTrackReader();

    void configureReaderWithVolumeAtURL(const std::filesystem::path& url, const avm::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    // Final: no decode starts afterwards; returns once every decode in flight has delivered.
    void haltReadOperations() override;
    void bypassNumberOfFrames(std::uint64_t) override {}
    void advanceReadHeadByNumberOfFrames(std::int64_t, const std::function<void(bool)>&) override {}
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFrames() override;
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
        std::uint64_t count) override;
    void readNextDataSegment() override;
    avm::AVMSize decodedDimensions() override;

    std::shared_ptr<mediorb::services::REDDecodeQueue> decodeQueue() const override { return redDecodeQueue(); }
    std::shared_ptr<REDDecodeQueue> redDecodeQueue() const;
    bool shutDownAllReading() const { return shutDownAllReading_.load(); }
    std::uint64_t nextVideoFrameToDecode() const { return nextVideoFrameToDecode_.load(); }
    void setNextVideoFrameToDecode(std::uint64_t index) { nextVideoFrameToDecode_.store(index); }

protected:
    void readHeadRepositioned(std::uint64_t index) override;

private:
    std::shared_ptr<avm::AVMMediaFrame> frameForImage(const avm::AVMImageRef& image, std::uint64_t index) const;

    std::atomic<bool> shutDownAllReading_{false};
    std::atomic<std::uint64_t> nextVideoFrameToDecode_{0};
    mutable std::mutex mutex_;
    std::shared_ptr<REDDecodeQueue> decodeQueue_;
    std::shared_ptr<outside::foundation::DispatchSemaphore> readMutex_ =
        std::make_shared<outside::foundation::DispatchSemaphore>(1);
    std::shared_ptr<outside::foundation::DispatchGroup> decodeGroup_ = std::make_shared<outside::foundation::DispatchGroup>();
};

}  // namespace rawbench
