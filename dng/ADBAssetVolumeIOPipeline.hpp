#pragma once
// Playback of a CinemaDNG clip: the clip as a composition with one video track, the
// track pipelines, and the video track reader that decodes with several CinemaDNG
// decode queues at once and hands frames to the player in display order.
//
// Each read takes the next frame index and the next decoder in turn, puts an empty
// placeholder frame into the delegate's queue at once (so frames are queued in index
// order whatever order their decodes finish in) and starts the decode; its completion
// sets the placeholder's picture. Successive reads keep up to n frames decoding on n
// serial decode queues; frame i goes to decoder i mod n from the start of reading.
//
// A frame that fails to decode keeps no picture; its error is logged and kept in
// decodeFailures(), and reading goes on with the next frame. The synchronous pulls give
// such a frame too (a frame without a picture), never an empty answer, which means the
// clip's end. A reader without decoders
// (kADBMaximumProcessors of 0) refuses to start reads, so halting never waits for a
// decode that was never started.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dng/ADBCinemaDNGVolume.hpp"
#include "dng/ADBDecodeQueue.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/DispatchGroup.hpp"

namespace negvault {

// Configuration options of the track reader.
inline constexpr const char* kADBCinemaDNGVolumeObjectKey = "dngVolumeKey";
inline constexpr const char* kADBMaximumProcessors = "maxProcessors";
// Decoders a reader makes at most, whatever it is asked for.
inline constexpr std::uint64_t kADBLargestDecoderCount = 64;

class ADBAssetVolumeTrackIOPipeline;

class ADBAssetVolumeIOPipeline : public avm::AVMAssetFileIOPipeline {
public:
    // nullptr for no volume or no frames.
    static std::shared_ptr<avm::AVMMutableComposition> assetForMediaVolume(
        const std::shared_ptr<avm::AVMFrameVolume>& volume);
    static std::shared_ptr<avm::AVMMutableComposition> assetForMediaFileAtURL(const std::filesystem::path& url);
    // One video track over the composition's range (preferred id 0), the rate set as its
    // natural and its playback rate.
    static std::shared_ptr<avm::AVMAssetTrack> addVideoTrackToComposition(
        const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate);
    // The track rate of a clip whose presentation frame-rate code is given (25 without one).
    static avm::AVMFramesPerSeconds trackFrameRateForPresentationFrameRate(avm::AVMVideoFrameRate frameRate);
    // The pipeline over an asset; the URL form makes one without an asset.
    static std::shared_ptr<ADBAssetVolumeIOPipeline> pipelineForAsset(std::shared_ptr<avm::AVMAsset> asset);
    static std::shared_ptr<ADBAssetVolumeIOPipeline> ioPipelineForRawVolumeAtURL(const std::filesystem::path& url);
    static std::shared_ptr<ADBAssetVolumeTrackIOPipeline> trackIOPipelineStub();
    static std::shared_ptr<ADBAssetVolumeTrackIOPipeline> defaultTrackPipelineInstance();

protected:
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override;
};

// The track reader of tracks other than video; it adds nothing.
class ADBAssetTrackReader : public avm::AVMAssetTrackReader {};

class ADBVideoAssetTrackReader : public ADBAssetTrackReader, public mediorb::services::ADBVideoAssetTrackReader {
public:
    ADBVideoAssetTrackReader();
    ~ADBVideoAssetTrackReader() override;

    static std::shared_ptr<ADBVideoAssetTrackReader> initWithAssetTrack(
        std::shared_ptr<avm::AVMAssetTrack> track,
        const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate);

    void configureReaderWithVolumeAtURL(const std::filesystem::path& url, const avm::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    void readNextDataSegment() override;
    // The next decoder in round-robin order; nullptr when there is none.
    std::shared_ptr<ADBDecodeQueue> nextDecoder();
    // Decoded on the caller's thread by the next decoder, without decoder settings.
    avm::AVMImageRef imageForDNGFileAtURL(const std::filesystem::path& url) override;
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFrames() override;
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
        std::uint64_t count) override;
    // The size frames come out at, from the decoders' widths and the first frame's size.
    avm::AVMSize decodedDimensions() override;
    // Waits until every decode that was started has completed.
    void haltReadOperations() override;

    std::uint64_t nextIndexToDecode() const { return nextIndexToDecode_.load(); }
    void setNextIndexToDecode(std::uint64_t index) { nextIndexToDecode_.store(index); }
    std::vector<std::shared_ptr<ADBDecodeQueue>> videoDecoders() const;
    std::uint64_t decoderToUseIndex() const { return decoderToUseIndex_.load(); }
    bool shutDownAllReading() const { return shutDownAllReading_.load(); }
    std::shared_ptr<ADBCinemaDNGVolume> rawVolume() const;
    // The decoder settings the decoders were made with (empty: their defaults).
    avm::AVMOptions decoderSettings() const;
    // Frames whose decode failed, by index.
    std::map<std::uint64_t, foundation::Error> decodeFailures() const;

protected:
    void readHeadRepositioned(std::uint64_t index) override;

private:
    void readFrame();
    void recordFailure(std::uint64_t index, const foundation::Error& error);
    std::shared_ptr<avm::AVMVideoMediaFrame> decodeFrameSynchronously(std::uint64_t index,
                                                                      const std::optional<avm::AVMOptions>& settings);

    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> nextIndexToDecode_{0};
    std::vector<std::shared_ptr<ADBDecodeQueue>> videoDecoders_;
    std::atomic<std::uint64_t> decoderToUseIndex_{0};
    std::atomic<bool> shutDownAllReading_{false};
    std::unique_ptr<foundation::DispatchSemaphore> readMutex_;
    std::shared_ptr<foundation::DispatchGroup> decodeGroup_;
    std::shared_ptr<ADBCinemaDNGVolume> rawVolume_;
    avm::AVMOptions decoderSettings_;
    std::map<std::uint64_t, foundation::Error> failures_;
};

class ADBAssetVolumeTrackIOPipeline : public avm::AVMAssetTrackIOPipeline {
public:
    static std::shared_ptr<avm::AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(
        avm::AVMMediaType mediaType);
    std::shared_ptr<avm::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
        const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) override;
    std::uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }
};

}  // namespace negvault
