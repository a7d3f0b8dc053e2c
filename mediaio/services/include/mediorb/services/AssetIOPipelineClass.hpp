#pragma once
// The operations every vendor asset pipeline answers as the base layer's asset file
// pipeline does: the pipeline of an asset, the pipeline of one track, and building the
// track pipelines of several tracks. Each family that reads through an asset hands out
// one of these for its pipeline class (ARRI raw volumes, R3D clips, CinemaDNG volumes,
// CineForm files, image volumes).

#include <functional>
#include <memory>
#include <vector>

#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

class AssetIOPipelineClass {
public:
    using TrackPipelinesHandler = std::function<void(std::vector<TrackPipelineRef> pipelines)>;

    virtual ~AssetIOPipelineClass() = default;

    // The file pipeline of an asset of this family, or null.
    virtual FilePipelineRef pipelineForAsset(const AssetRef& asset) = 0;
    // The pipeline of one track found in the file at `url`, configured by `options`
    // (the family's own keys and kAVMScaleFactorKey, kAVMFormatTypeKey...), or null.
    virtual TrackPipelineRef trackPipelineForAssetTrack(const AssetTrackRef& track, const URL& url,
                                                        const AVMOptions& options) = 0;
    // One pipeline per track that can be built; the handler runs exactly once.
    virtual void asynchronuslyBuildTrackPipelinesForAssetTracks(
        const std::vector<AssetTrackRef>& tracks, const URL& url, const AVMOptions& options,
        TrackPipelinesHandler completionHandler) = 0;

    // Answers null and an empty list (at once, on the caller's thread).
    static std::shared_ptr<AssetIOPipelineClass> unavailable();
};

}  // namespace mediorb::services
