/*
 * Answers pipeline requests without building anything: the direct calls give null and the
 * asynchronous one reports an empty result through its handler.
 */
#include "mediorb/services/AssetIOPipelineClass.hpp"

#include "mediorb/services/ServiceRegistry.hpp"

namespace mediorb::services {
namespace {

class UnavailablePipelineClass final : public AssetIOPipelineClass {
public:
    FilePipelineRef pipelineForAsset(const AssetRef&) override { return nullptr; }
    TrackPipelineRef trackPipelineForAssetTrack(const AssetTrackRef&, const URL&,
                                                const AVMOptions&) override {
        return nullptr;
    }
    void asynchronuslyBuildTrackPipelinesForAssetTracks(
        const std::vector<AssetTrackRef>&, const URL&, const AVMOptions&,
        TrackPipelinesHandler completionHandler) override {
        // Runs on the caller's thread before the method returns, so a caller must not hold a lock
        // that its handler also takes. An empty handler is skipped.
        if (completionHandler) completionHandler({});
    }
};

}  // namespace

std::shared_ptr<AssetIOPipelineClass> AssetIOPipelineClass::unavailable() {
    return sharedUnavailable<UnavailablePipelineClass>();
}

}  // namespace mediorb::services
