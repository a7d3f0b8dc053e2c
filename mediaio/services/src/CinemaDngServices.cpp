/*
 * Answers CinemaDNG requests with null objects and an unreadable verdict for any frame URL. Since
 * volumes and assets come back null, a chain from URL to volume to asset to pipeline yields null
 * at each step. unavailable() hands the class out through sharedUnavailable.
 */
#include "mediorb/services/CinemaDngServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableCinemaDngServices final : public CinemaDngServices {
public:
    FrameVolumeRef volumeForURL(const URL&, std::uint64_t) override { return nullptr; }
    std::shared_ptr<ADBDecodeQueue> decodeQueue() override { return nullptr; }
    bool frameURLCanBeRead(const URL&) override { return false; }
    AssetRef assetForMediaVolume(const FrameVolumeRef&) override { return nullptr; }
    AssetRef assetForMediaFileAtURL(const URL&) override { return nullptr; }
    // Null even when the asset passed in is a real one made elsewhere.
    FilePipelineRef pipelineForAsset(const AssetRef&) override { return nullptr; }
    MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL&, const AVMOptions&) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<CinemaDngServices> CinemaDngServices::unavailable() {
    return sharedUnavailable<UnavailableCinemaDngServices>();
}

}  // namespace mediorb::services
