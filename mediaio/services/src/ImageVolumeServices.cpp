/*
 * Answers null for image volumes, their assets and their pipelines, whatever frame lists or
 * optional arguments are given. A caller going from volume to asset to pipeline gets null at each
 * step, so checking the first result is enough. unavailable() hands the class out through
 * sharedUnavailable.
 */
#include "mediorb/services/ImageVolumeServices.hpp"

namespace mediorb::services {
namespace {

class UnavailableImageVolumeServices final : public ImageVolumeServices {
public:
    std::shared_ptr<AVPImageVolume> imageVolumeAtURL(const URL&, const URLList&,
                                                     const std::optional<URLList>&,
                                                     const std::optional<URL>&,
                                                     const std::optional<std::string>&) override {
        return nullptr;
    }
    AssetRef assetForImageVolume(const std::shared_ptr<AVPImageVolume>&) override {
        return nullptr;
    }
    FilePipelineRef pipelineForAsset(const AssetRef&) override { return nullptr; }
};

}  // namespace

std::shared_ptr<ImageVolumeServices> ImageVolumeServices::unavailable() {
    return sharedUnavailable<UnavailableImageVolumeServices>();
}

}  // namespace mediorb::services
