#pragma once
// What the per-format generation-2 converters share: the pipeline input they build in
// their initialisers, the track pipelines made by that input's pipeline, and the two ways
// a raw source tells its frame duration. The first-generation converter lists and times
// image sequences with the same helpers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "mediorb/services/ServiceTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace mediorb::raw_asset_converters {

// Gives the converter a pipeline input over the asset and the vendor pipeline made for it.
// False (and no input side) without an asset or a pipeline.
bool attachPipelineInput(const std::shared_ptr<AVCMediaAssetConverter2>& converter, const services::AssetRef& asset,
                         const services::FilePipelineRef& pipeline);

// A track pipeline of the input side's vendor pipeline for the track, configured with the
// source URL and the options; none without a track or a pipeline input.
AVCMediaAssetConverter2::AVMAssetTrackIOPipelineRef trackPipelineOfInputSide(const AVCMediaAssetConverter2& converter,
                                                                            const AVCMediaAssetConverter2::AVMAssetTrackRef& track,
                                                                            const AVCMediaAssetConverter2::AVMOptions& options);

// One frame at a rate in frames per second: 1001 ticks of a thousandth of the rounded rate
// when the rate is not whole, else 1000 of them (23.976 gives 1001/24000, 25 gives
// 1000/25000). Invalid for a rate that rounds to nothing or does not fit a timescale.
AVCMediaAssetConverter2::CMTime frameDurationForFramesPerSecond(double framesPerSecond);

// One frame at a frame-rate code of the base layer (24 gives 1000/24000); invalid for a
// code that is no rate.
AVCMediaAssetConverter2::CMTime frameDurationForFrameRateCode(outside::QuillonAVMediaFoundation::AVMVideoFrameRate code);

// The ordered frames of the image sequence at the URL as the detected utility lists them
// when it is a kind of raw image-sequence utility (each kind knows its own frame files:
// DPX, DNG, ARX), else as the plain raw image-sequence utility does.
std::vector<std::filesystem::path> orderedImageSequenceFrameURLs(const std::filesystem::path& url,
                                                                 const HDFUtilityPtr& volumeUtility);

// The decoded pixel format of the converter's video options; 0 without options.
std::uint32_t decodedPixelFormatOf(const AVCMediaAssetConverter2& converter);

}  // namespace mediorb::raw_asset_converters
