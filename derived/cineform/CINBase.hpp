#pragma once
// What the CineForm family knows about files: which are CineForm files, which container
// extensions to try, how the decoder's pixel formats map to the media layer's, and the
// decoder dictionary that describes a file's CineForm stream.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

struct AVFormatContext;

namespace sidebench {

namespace avm = outside::QuillonAVMediaFoundation;

// The sample's native CineForm pixel format (an integer).
inline constexpr const char* kCINNativeCFHDPixelFormatTypeKey = "kCINNativeCFHDPixelFormatTypeKey";
// A dictionary from the decimal text of each CineForm code the sample decodes to, to its
// media-layer definition.
inline constexpr const char* kCINDecodablePixelMappingKey = "kCINDecodablePixelMappingKey";

struct CINInputCloser {
    void operator()(AVFormatContext* context) const;
};
using CINInputPtr = std::unique_ptr<AVFormatContext, CINInputCloser>;

class CINBase {
public:
    // The file opened through FFmpeg's file protocol only, its header read but no stream
    // information probed; null when it does not open.
    static CINInputPtr openInputWithoutProbing(const std::filesystem::path& url);
    // CineForm code to media-layer definition, 11 entries.
    static std::map<std::uint32_t, avm::AVMPixelFormatDefinition> cfhdPixelFormatToAVMPixelFormatMapping();
    // The file opens and one of its streams is CineForm video.
    static bool isCineformFileAtURL(const std::filesystem::path& url);
    // 0 when the code is not in the mapping.
    static avm::AVMPixelFormatDefinition avmPixelFormatEquivalentForCFHDPixelFormat(std::uint32_t code);
    // The CoreVideo code of the mapped definition, 0xFFFFFFFF when there is none.
    static std::uint32_t avFoundationPixelEquivalentForCFHDPixelFormat(std::uint32_t code);
    // From the first video sample (and whether there is audio): never fails, may be empty.
    static avm::AVMOptions cineformDecoderDictionaryForFileAtURL(const std::filesystem::path& url);
    // "avi", "mov", "mxf", "mp4".
    static std::vector<std::string> validCineFormExtensions();
};

}  // namespace sidebench
