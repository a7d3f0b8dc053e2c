/*
 * Connects the abstract RED service interface to the RED classes of this folder. Each override
 * passes its arguments straight to a static function, so the provider keeps no state and one
 * shared instance can answer every caller. Two calls first pick a class: the decode queue by queue
 * class and the media reader by reader class. registerRedServices sets up the essence classes and
 * then hands the provider to the interface, through which later calls arrive.
 */
#include "red/REDServicesProvider.hpp"

#include "mediorb/services/RedServices.hpp"
#include "red/REDAcceleratedDecodeQueues.hpp"
#include "red/REDAssetIOPipeline.hpp"
#include "red/REDMediaURLReader.hpp"
#include "red/REDVideoMediaEssence.hpp"

namespace rawbench {

namespace services = mediorb::services;

namespace {

class RedProvider : public services::RedServices {
public:
    bool canLoadClipFileAtURL(const services::URL& url) override { return REDDecodeQueue::canLoadClipFileAtURL(url); }
    bool clipFileAtURLHasAudio(const services::URL& url) override { return REDDecodeQueue::clipFileAtURLHasAudio(url); }
    std::optional<services::AVMOptions> clipMetadataForR3DFileAtURL(const services::URL& url) override {
        return REDDecodeQueue::clipMetadataForR3DFileAtURL(url);
    }
    std::optional<services::URL> sidecarURLForR3DFileAtURL(const services::URL& url) override {
        return REDDecodeQueue::sidecarURLForR3DFileAtURL(url);
    }
    services::AVMPixelFormatDefinition posterImagePixelFormatType() override {
        return REDDecodeQueue::posterImagePixelFormatType();
    }
    std::shared_ptr<services::REDDecodeQueue> decodeQueueForRedFileAtURL(const services::URL& url,
                                                                         const services::AVMOptions& options,
                                                                         DecodeQueueClass queueClass) override {
        // Only the OpenCL class is singled out; any other queueClass value falls through to the
        // plain REDDecodeQueue, so a newly added class needs its own branch here or it silently
        // gets that queue.
        if (queueClass == DecodeQueueClass::REDOpenCLDecodeQueue)
            return REDOpenCLDecodeQueue::decodeQueueForRedFileAtURL(url, options);
        return REDDecodeQueue::decodeQueueForRedFileAtURL(url, options);
    }
    double videoFrameRateForR3DFile(const services::URL& url) override {
        return REDDecodeQueue::videoFrameRateForR3DFile(url);
    }
    bool extractAudioFromR3DFileAtURL(const services::URL& url, const services::URL& outputFile) override {
        return REDDecodeQueue::extractAudioFromR3DFileAtURL(url, outputFile);
    }
    services::AssetRef assetForR3DFileAtURL(const services::URL& url) override {
        return REDAssetIOPipeline::assetForR3DFileAtURL(url);
    }
    services::FilePipelineRef pipelineForAsset(const services::AssetRef& asset) override {
        // The template argument fixes which pipeline class serves the asset; the lookup itself
        // belongs to the base class.
        return avm::AVMAssetFileIOPipeline::pipelineForAsset<REDAssetIOPipeline>(asset);
    }
    services::TrackReaderRef videoAssetTrackReaderWithAssetTrack(
        const services::AssetTrackRef& track, const services::FrameManagementDelegateRef& delegate) override {
        return avm::AVMAssetTrackReader::trackReaderWithAssetTrack<REDVideoAssetTrackReader>(track, delegate);
    }
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass readerClass, const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        // Same pattern as the decode queues: every reader class except the Rocket one ends at
        // REDMediaURLReader.
        if (readerClass == ReaderClass::REDRocketMediaURLReader)
            return REDRocketMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
        return REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    }
};

}  // namespace

void registerRedServices() {
    // One provider for the program: registering again puts the same one back (after a
    // test's stand-in, say) and never makes a second.
    static const auto provider = std::make_shared<RedProvider>();
    // Essence classes go first, so that archives naming them can be decoded by the time a caller
    // reaches the provider. Repeating the call is harmless because the registration runs under a
    // once_flag.
    REDVideoMediaEssence::registerEssenceClasses();
    services::RedServices::registerProvider(provider);
}

}  // namespace rawbench
