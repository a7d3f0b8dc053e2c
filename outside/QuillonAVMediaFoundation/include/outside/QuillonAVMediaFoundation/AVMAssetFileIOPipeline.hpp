#pragma once
// The pipelines of an asset: one track pipeline per track, each with a configured track
// reader. Families subclass it to build their assets and track pipelines.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMAssetFileIOPipeline : public std::enable_shared_from_this<AVMAssetFileIOPipeline> {
public:
    AVMAssetFileIOPipeline() = default;
    virtual ~AVMAssetFileIOPipeline();

    // A pipeline of class P over the asset; nullptr without an asset.
    template <class P = AVMAssetFileIOPipeline>
    static std::shared_ptr<P> pipelineForAsset(std::shared_ptr<AVMAsset> asset) {
        if (!asset) return nullptr;
        auto pipeline = std::make_shared<P>();
        static_cast<AVMAssetFileIOPipeline&>(*pipeline).asset_ = std::move(asset);
        return pipeline;
    }

    std::shared_ptr<AVMAsset> asset() const { return asset_; }
    std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> trackIOPipelines() const;

    // A track pipeline for one track, its reader configured with the file and options,
    // and kept in trackIOPipelines; nullptr without a track or a reader.
    virtual std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(
        const std::shared_ptr<AVMAssetTrack>& track, const std::filesystem::path& url, const AVMOptions& options);
    // The same for several tracks on a thread of its own; the handler runs once with the
    // pipelines made, in track order.
    void asynchronuslyBuildTrackPipelinesForAssetTracks(
        std::vector<std::shared_ptr<AVMAssetTrack>> tracks, const std::filesystem::path& url, const AVMOptions& options,
        std::function<void(std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>>)> completionHandler);

    // Asks every track reader for its first frames (the base: one read each).
    virtual void fillAllPipelinesToCapacity();
    // Closes every track pipeline.
    void closeAllPipelines();

protected:
    // The family's track pipeline class.
    virtual std::shared_ptr<AVMAssetTrackIOPipeline> makeTrackIOPipeline();

private:
    std::shared_ptr<AVMAsset> asset_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> trackPipelines_;
};

}  // namespace outside::QuillonAVMediaFoundation
