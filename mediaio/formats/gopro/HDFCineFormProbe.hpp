#pragma once
// The CineForm questions format detection asks of a file, answered through FFmpeg's
// cfhd decoder when no CineForm plug-in has registered its provider: is one of the
// file's streams CineForm video, and what does decoding its first samples tell (the
// native size; whether the file has audio).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class HDFCineFormProbe {
public:
    HDFCineFormProbe() = delete;

    // "avi", "mov", "mxf", "mp4".
    static std::vector<std::string> validCineFormExtensions();
    // FFmpeg opens the file and one of its streams is CineForm video.
    static bool isCineformFileAtURL(const std::filesystem::path& url);
    // kAVMNativeVideoDimensionsValue (the size of the first decoded frame) when a frame
    // decodes, kAVMAudioFormatKey when the file has audio, and the decoded pixel format;
    // nullopt when the file does not open or holds no CineForm stream.
    static std::optional<outside::QuillonAVMediaFoundation::AVMOptions> cineformDecoderDictionaryForFileAtURL(
        const std::filesystem::path& url);
};

}  // namespace mediorb
