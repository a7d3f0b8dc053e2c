/*
 * Answers RED requests as if no clip could be read, with one exception: the poster pixel format is
 * a real value. Queries give false, nullopt or a zero rate, and requests for queues, assets,
 * pipelines and readers give null. No URL is opened and no state is kept. unavailable() supplies
 * the class through sharedUnavailable.
 */
#include "mediorb/services/RedServices.hpp"

namespace mediorb::services {
namespace {

// The pixel format the RED readers make posters in; fixed, so answered without them.
constexpr AVMPixelFormatDefinition kRedPosterPixelFormat = 32;

class UnavailableRedServices final : public RedServices {
public:
    bool canLoadClipFileAtURL(const URL&) override { return false; }
    bool clipFileAtURLHasAudio(const URL&) override { return false; }
    std::optional<AVMOptions> clipMetadataForR3DFileAtURL(const URL&) override {
        return std::nullopt;
    }
    std::optional<URL> sidecarURLForR3DFileAtURL(const URL&) override { return std::nullopt; }
    AVMPixelFormatDefinition posterImagePixelFormatType() override { return kRedPosterPixelFormat; }
    std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const URL&, const AVMOptions&,
                                                               DecodeQueueClass) override {
        return nullptr;
    }
    // Zero stands for no rate. A caller that derives a frame duration as 1 / rate has to check for
    // it first, since the floating-point division would give infinity.
    double videoFrameRateForR3DFile(const URL&) override { return 0.0; }
    // Returns before touching the destination URL, so no partial audio file is left behind.
    bool extractAudioFromR3DFileAtURL(const URL&, const URL&) override { return false; }
    AssetRef assetForR3DFileAtURL(const URL&) override { return nullptr; }
    FilePipelineRef pipelineForAsset(const AssetRef&) override { return nullptr; }
    TrackReaderRef videoAssetTrackReaderWithAssetTrack(const AssetTrackRef&,
                                                       const FrameManagementDelegateRef&) override {
        return nullptr;
    }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(ReaderClass, const URL&,
                                                       const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<RedServices> RedServices::unavailable() {
    return sharedUnavailable<UnavailableRedServices>();
}

}  // namespace mediorb::services
