/*
 * Connects the CinemaDNG service interface to this program's volume, decode queue, asset pipeline
 * and reader classes. The provider keeps no state of its own: apart from the readability check,
 * each request goes straight to a static method of one of those classes. Registration at start
 * puts it in place.
 */
#include "dng/NegvaultServices.hpp"

#include <filesystem>
#include <system_error>

#include "dng/ADBAssetVolumeIOPipeline.hpp"
#include "dng/ADBCinemaDNGVolume.hpp"
#include "dng/ADBMediaURLReader.hpp"
#include "mediorb/services/CinemaDngServices.hpp"

namespace negvault {

namespace services = mediorb::services;

namespace {

class CinemaDngProvider final : public services::CinemaDngServices {
public:
    services::FrameVolumeRef volumeForURL(const services::URL& folder, std::uint64_t limitFrameURLToCount) override {
        return ADBCinemaDNGVolume::volumeForURL(folder, limitFrameURLToCount);
    }
    std::shared_ptr<services::ADBDecodeQueue> decodeQueue() override { return ADBDecodeQueue::decodeQueue(); }
    // A clip folder can be read when its first frame can: the format utilities ask about
    // the folder they are to claim.
    bool frameURLCanBeRead(const services::URL& url) override {
        // With an error code is_directory does not throw: a path that is missing or cannot be
        // examined counts as no folder and goes to the decode queue's check.
        std::error_code ec;
        if (std::filesystem::is_directory(url, ec)) {
            // One frame URL is enough for a yes or no, so the limit is 1; no volume or an empty
            // list means no.
            const auto volume = ADBCinemaDNGVolume::volumeForURL(url, 1);
            return volume && !volume->orderedFrameURLs().empty();
        }
        return ADBDecodeQueue::frameURLCanBeRead(url);
    }
    services::AssetRef assetForMediaVolume(const services::FrameVolumeRef& volume) override {
        return ADBAssetVolumeIOPipeline::assetForMediaVolume(volume);
    }
    services::AssetRef assetForMediaFileAtURL(const services::URL& url) override {
        return ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(url);
    }
    services::FilePipelineRef pipelineForAsset(const services::AssetRef& asset) override {
        return ADBAssetVolumeIOPipeline::pipelineForAsset(asset);
    }
    services::MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const services::URL& url,
                                                                 const services::AVMOptions& options) override {
        return ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options);
    }
};

}  // namespace

void registerNegvaultServices() {
    // The essence classes come first, so their archive names are known before the provider can be
    // reached. A repeated call skips this step but registers a new provider.
    ADBVideoMediaEssence::registerEssenceClasses();
    services::CinemaDngServices::registerProvider(std::make_shared<CinemaDngProvider>());
}

}  // namespace negvault
