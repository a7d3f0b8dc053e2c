#pragma once
// The values that cross the service interfaces of the media road: file URLs, option and
// metadata dictionaries, sizes and rates of the media base layer, and the base layer's
// objects (images, readers, assets, essences, buffers) that pass through by reference.
//
// Images, frame volumes, readers, assets, pipelines, essences, buffers and transformers
// come whole from the base layer, writers from the FFmpeg toolbox. A service never copies
// such an object: it hands out the provider's shared object or null.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMAsset.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetFileIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrack.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackIOPipeline.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAssetTrackReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaTransformer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb::services {

namespace avm = outside::QuillonAVMediaFoundation;

// File URLs are paths; a file URL's relative path is the path itself.
using URL = std::filesystem::path;
using URLList = std::vector<URL>;

using AVMOptions = avm::AVMOptions;
using AVMSize = avm::AVMSize;
using AVMFramesPerSeconds = avm::AVMFramesPerSeconds;
using AVMVideoFrameRate = avm::AVMVideoFrameRate;
using AVMPixelFormatDefinition = avm::AVMPixelFormatDefinition;

using ImageRef = avm::AVMImageRef;
using FrameVolumeRef = std::shared_ptr<avm::AVMFrameVolume>;
using MediaReaderRef = std::shared_ptr<avm::AVMMediaURLReader>;
using AssetRef = std::shared_ptr<avm::AVMAsset>;
using AssetTrackRef = std::shared_ptr<avm::AVMAssetTrack>;
using TrackReaderRef = std::shared_ptr<avm::AVMAssetTrackReader>;
using FrameManagementDelegateRef = std::shared_ptr<avm::AVMAssetTrackFrameManagementDelegate>;
using FilePipelineRef = std::shared_ptr<avm::AVMAssetFileIOPipeline>;
using MediaEssenceRef = std::shared_ptr<avm::AVMMediaEssence>;
using MediaBufferRef = std::shared_ptr<avm::AVMMediaBuffer>;
using MediaTransformerRef = std::shared_ptr<avm::AVMMediaTransformer>;
using MediaWriterRef = std::shared_ptr<outside::QuillonFFmpegToolbox::FFMMediaURLWriter>;

// Decoded frames by frame index, and by frame file.
using ImagesByIndex = std::map<std::uint64_t, ImageRef>;
using ImagesByURL = std::map<URL, ImageRef>;

// "Not known" for counts, indexes and rates: the largest signed 64-bit value.
inline constexpr std::uint64_t kUnknownCount = 9223372036854775807ULL;

using Error = outside::foundation::Error;

}  // namespace mediorb::services
