#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"

#include <thread>

namespace outside::QuillonAVMediaFoundation {

AVMAssetFileIOPipeline::~AVMAssetFileIOPipeline() = default;

std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> AVMAssetFileIOPipeline::trackIOPipelines() const {
    std::lock_guard guard(mutex_);
    return trackPipelines_;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVMAssetFileIOPipeline::makeTrackIOPipeline() {
    return std::make_shared<AVMAssetTrackIOPipeline>();
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVMAssetFileIOPipeline::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const std::filesystem::path& url, const AVMOptions& options) {
    if (!track) return nullptr;
    std::shared_ptr<AVMAssetTrackIOPipeline> pipeline = makeTrackIOPipeline();
    if (!pipeline) return nullptr;
    pipeline->setAssetTrack(track);
    std::shared_ptr<AVMAssetTrackReader> reader =
        pipeline->unconfiguredTrackReaderForMediaType(track->mediaType(), track, pipeline);
    if (!reader) return nullptr;
    pipeline->setTrackReader(reader);
    reader->configureReaderWithVolumeAtURL(url, options, nullptr);
    std::lock_guard guard(mutex_);
    trackPipelines_.push_back(pipeline);
    return pipeline;
}

void AVMAssetFileIOPipeline::asynchronuslyBuildTrackPipelinesForAssetTracks(
    std::vector<std::shared_ptr<AVMAssetTrack>> tracks, const std::filesystem::path& url, const AVMOptions& options,
    std::function<void(std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>>)> completionHandler) {
    std::thread([self = shared_from_this(), tracks = std::move(tracks), url, options,
                 completionHandler = std::move(completionHandler)] {
        std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> made;
        for (const auto& track : tracks)
            if (auto pipeline = self->trackPipelineForAssetTrack(track, url, options)) made.push_back(pipeline);
        if (completionHandler) completionHandler(std::move(made));
    }).detach();
}

void AVMAssetFileIOPipeline::fillAllPipelinesToCapacity() {
    for (const auto& pipeline : trackIOPipelines())
        if (const auto reader = pipeline->trackReader()) reader->readNextDataSegment();
}

void AVMAssetFileIOPipeline::closeAllPipelines() {
    for (const auto& pipeline : trackIOPipelines()) pipeline->closePipeline();
}

}  // namespace outside::QuillonAVMediaFoundation
