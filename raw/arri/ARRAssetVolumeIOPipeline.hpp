#pragma once
// Playback of ARRI clips: the asset of an ARRIRAW volume or an ARRI MXF clip (a
// composition with one video track), its track pipelines, and the track reader that
// schedules frame decodes and hands the decoded frames to the pipeline.
//
// The track reader reads on the base reader's serial read queue. `readMutex` makes
// scheduling and halting exclusive; `decodeGroup` holds one entry per decode in flight,
// so halting returns only once every scheduled frame has reached the pipeline.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "arri/ARRDecodeQueue.hpp"
#include "arri/ARRRawDecoder.hpp"
#include "arri/ARRVolume.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMutableComposition.hpp"
#include "outside/foundation/DispatchGroup.hpp"

namespace rawbench {

// The MXF clip reader as playback uses it (frame count, header metadata, frame decodes).
using ARRMxfClipReaderRef = std::shared_ptr<mediorb::services::ARRMxfMediaURLReader>;

// How playback finds and opens ARRI MXF clips; the MXF reader installs itself here.
struct ARRMxfPlaybackHooks {
    std::function<bool(const std::filesystem::path&)> isAnArriMXFMediaFile;
    std::function<ARRMxfClipReaderRef(const std::filesystem::path&, const avm::AVMOptions&)> readerForURL;
};
void setARRMxfPlaybackHooks(ARRMxfPlaybackHooks hooks);

class ARRAssetVolumeIOPipeline : public avm::AVMAssetFileIOPipeline {
public:
    // nullptr for no volume or one without frames.
    static std::shared_ptr<avm::AVMMutableComposition> assetForMediaVolume(const std::shared_ptr<avm::AVMFrameVolume>& volume);
    // nullptr without a reader or without "tcTimebase".
    static std::shared_ptr<avm::AVMMutableComposition> assetForArriMXFFileAtURL(const std::filesystem::path& url);
    static std::shared_ptr<avm::AVMMutableComposition> assetForMediaFileAtURL(const std::filesystem::path& url);
    static std::shared_ptr<avm::AVMAssetTrack> addVideoTrackToComposition(
        const std::shared_ptr<avm::AVMMutableComposition>& composition, avm::AVMFramesPerSeconds naturalFrameRate);
    static std::shared_ptr<ARRAssetVolumeIOPipeline> ioPipelineForRawVolumeAtURL(const std::filesystem::path& url);

    void fillAllPipelinesToCapacity() override;

protected:
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> makeTrackIOPipeline() override;
};

class ARRAssetVolumeTrackIOPipeline : public avm::AVMAssetTrackIOPipeline {
public:
    static std::shared_ptr<avm::AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(avm::AVMMediaType mediaType);

    std::shared_ptr<avm::AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
        avm::AVMMediaType mediaType, const std::shared_ptr<avm::AVMAssetTrack>& track,
        const std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>& delegate) override;
    // 0: playback may start with the first frame.
    std::uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }
    void closePipeline() override;

    std::uint64_t cachedMediaFramesNeededForSmoothPlayback() const { return cachedFrames_.load(); }

private:
    std::atomic<std::uint64_t> cachedFrames_{kARRUnset};
};

// The reader of the non-video tracks.
class ARRAssetTrackReader : public avm::AVMAssetTrackReader {};

class ARRVideoAssetTrackReader : public ARRAssetTrackReader,
                                 public ARRRawDecoderDelegate,
                                 public mediorb::services::ARRVideoAssetTrackReader {
public:
    ARRVideoAssetTrackReader();
    ~ARRVideoAssetTrackReader() override;

    // Configures once from the options' "rawVolume", else from the volume of the URL,
    // else from the ARRI MXF file at the URL; the handler is called after any path.
    void configureReaderWithVolumeAtURL(const std::filesystem::path& url, const avm::AVMOptions& options,
                                        const std::function<void()>& completionHandler) override;
    void readNextDataSegment() override;
    void repositionReadHeadToFrameAtIndex(std::uint64_t index, const std::function<void(bool)>& completionBlock) override;
    // No effect: frame-rate reduction happens before the synchronous pulls.
    void advanceReadHeadByNumberOfFrames(std::int64_t, const std::function<void(bool)>&) override {}
    void bypassNumberOfFrames(std::uint64_t) override {}
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFrames() override;
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
        std::uint64_t count) override;
    // The size frames decode at with the configuration options (frame 0 decoded once).
    avm::AVMSize decodedDimensions() override;
    // Stops scheduling and waits until every decode in flight has been delivered.
    void haltReadOperations() override;

    std::shared_ptr<ARRRawDecoder> nextDecoder();
    void videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame> frame, bool leaveGroup);

    // ARRRawDecoderDelegate
    void decodedRGBFrame(std::shared_ptr<ARRDecodedRGBFrame> frame, std::uint64_t index,
                         const std::shared_ptr<ARRRawDecoder>& decoder) override;
    void decodedAVMImage(avm::AVMImageRef image, std::uint64_t index, const std::shared_ptr<ARRRawDecoder>& decoder) override;
    void coreVideoCompliantImage(avm::AVMImageRef, std::uint64_t, const std::shared_ptr<ARRRawDecoder>&) override {}
    std::uint32_t argbPixelFormat() const override { return argbPixelFormat_.get(); }
    std::string videoCodec() const override { return videoCodec_.get(); }
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const override { return pixelConverter_.get(); }

    // mediorb::services::ARRVideoAssetTrackReader
    std::shared_ptr<mediorb::services::ARRDecodeQueue> decodeQueue() const override;

    // Properties.
    std::uint64_t nextIndexToDecode() const { return nextIndexToDecode_.load(); }
    std::vector<std::shared_ptr<ARRRawDecoder>> videoDecoders() const { return videoDecoders_.get(); }
    void setVideoDecoders(std::vector<std::shared_ptr<ARRRawDecoder>> decoders) { videoDecoders_.set(std::move(decoders)); }
    bool decodersConfigured() const { return decodersConfigured_.load(); }
    void setArgbPixelFormat(std::uint32_t format) { argbPixelFormat_.set(format); }
    void setVideoCodec(std::string codec) { videoCodec_.set(std::move(codec)); }
    void setPixelConverter(std::shared_ptr<avm::AVMPixelConverter> converter) { pixelConverter_.set(std::move(converter)); }
    std::shared_ptr<ARRVolume> rawVolume() const { return rawVolume_.get(); }
    std::shared_ptr<ARRDecodeQueue> arriDecodeQueue() const { return decodeQueue_.get(); }
    ARRMxfClipReaderRef mxfReader() const { return mxfReader_.get(); }
    avm::AVMOptions configurationOptions() const { return configurationOptions_.get(); }
    bool shutDownAllReading() const { return shutDownAllReading_.load(); }

protected:
    void readHeadRepositioned(std::uint64_t index) override;

private:
    avm::AVMTimeRange frameTimeRange(std::uint64_t index) const;
    void scheduleRead();

    std::atomic<std::uint64_t> nextIndexToDecode_{0};
    avm::AVMLocked<std::vector<std::shared_ptr<ARRRawDecoder>>> videoDecoders_;
    std::atomic<bool> decodersConfigured_{false};
    std::atomic<std::uint64_t> decoderToUseIndex_{0};
    avm::AVMLocked<std::string> videoCodec_;
    avm::AVMLocked<std::uint32_t> argbPixelFormat_{0};
    avm::AVMLocked<std::shared_ptr<avm::AVMPixelConverter>> pixelConverter_;
    std::atomic<std::uint64_t> cachedTbsPerFrame_{kARRUnset};
    avm::AVMLocked<std::shared_ptr<ARRVolume>> rawVolume_;
    avm::AVMLocked<std::shared_ptr<ARRDecodeQueue>> decodeQueue_;
    avm::AVMLocked<ARRMxfClipReaderRef> mxfReader_;
    avm::AVMLocked<avm::AVMOptions> configurationOptions_;
    foundation::DispatchSemaphore readMutex_{1};
    foundation::DispatchGroup decodeGroup_;
    std::atomic<bool> shutDownAllReading_{false};
    // The decode queue's delegate: it holds this reader weakly, so the queue (owned by
    // the reader) does not keep the reader alive.
    std::shared_ptr<ARRDecodeQueueDelegate> queueDelegate_;
};

}  // namespace rawbench
