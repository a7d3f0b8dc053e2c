#pragma once
// Steps on track pipelines that every configuration of the composition player shares.
// Internal to the composition player's sources.

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTypes.hpp"

namespace mediorb::compositionsupport {

using PipelineRef = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMAssetTrackIOPipeline>;
using Pipelines = std::vector<PipelineRef>;

// Asks the reader for a full read-ahead: readers read one frame per request, and a frame
// player starts only once its pipeline holds the frames it needs.
inline void fillReadAhead(const PipelineRef& pipeline) {
    const auto reader = pipeline ? pipeline->trackReader() : nullptr;
    if (!reader) return;
    for (std::uint64_t i = 0; i < pipeline->channelMediaFrameLimit(); ++i) reader->readNextDataSegment();
}

// The first pipeline whose asset track is video, or nullptr.
inline PipelineRef firstVideoPipeline(const Pipelines& pipelines) {
    for (const auto& pipeline : pipelines) {
        const auto track = pipeline ? pipeline->assetTrack() : nullptr;
        if (track && track->mediaType() == outside::QuillonAVMediaFoundation::kAVMMediaTypeVideo) return pipeline;
    }
    return nullptr;
}

inline void closeAll(const Pipelines& pipelines) {
    for (const auto& pipeline : pipelines)
        if (pipeline) pipeline->closePipeline();
}

}  // namespace mediorb::compositionsupport
