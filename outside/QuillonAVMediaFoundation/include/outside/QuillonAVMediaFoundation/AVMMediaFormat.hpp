#pragma once
// Questions about frame sizes and media files that every reader family asks.

#include <filesystem>

#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMMediaFormat {
public:
    // Both sides finite and positive.
    static bool frameDimensionsAreValid(AVMSize dimensions) { return AVMFrameDimensionsAreValid(dimensions); }
    // The file opens as media, has a video stream, and a decoder for that stream exists
    // here. Missing, truncated and garbage files answer false.
    static bool videoSamplesCanBeReadFromMediaFileAtURL(const std::filesystem::path& file);
};

}  // namespace outside::QuillonAVMediaFoundation
