#pragma once
// A double of an asset pipeline class: answers set by the test, calls recorded, the
// build handler called once on the caller's thread.

#include "mediorb/services/AssetIOPipelineClass.hpp"
#include "mediorb/services/testing/DoubleSupport.hpp"

namespace mediorb::services::testing {

class FakeAssetIOPipelineClass final : public AssetIOPipelineClass {
public:
    FilePipelineRef filePipeline;
    TrackPipelineRef trackPipeline;
    // What the build hands its handler.
    std::vector<TrackPipelineRef> builtTrackPipelines;
    AVMOptions lastOptions;
    RecordedCalls calls;

    FilePipelineRef pipelineForAsset(const AssetRef&) override {
        calls.record("pipelineForAsset");
        return filePipeline;
    }
    TrackPipelineRef trackPipelineForAssetTrack(const AssetTrackRef&, const URL& url,
                                                const AVMOptions& options) override {
        calls.record("trackPipelineForAssetTrack", url.string());
        lastOptions = options;
        return trackPipeline;
    }
    void asynchronuslyBuildTrackPipelinesForAssetTracks(
        const std::vector<AssetTrackRef>&, const URL& url, const AVMOptions& options,
        TrackPipelinesHandler completionHandler) override {
        calls.record("asynchronuslyBuildTrackPipelinesForAssetTracks", url.string());
        lastOptions = options;
        if (completionHandler) completionHandler(builtTrackPipelines);
    }
};

}  // namespace mediorb::services::testing
