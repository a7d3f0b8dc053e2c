#pragma once
// Media types of tracks, essences, readers and writers. They combine as bits where a
// caller asks for several at once (desiredMediaTypes).

#include <cstdint>

namespace outside::QuillonAVMediaFoundation {

using AVMMediaType = std::uint64_t;

inline constexpr AVMMediaType kAVMMediaTypeUnknown = 0;
inline constexpr AVMMediaType kAVMMediaTypeAudio = 1;
inline constexpr AVMMediaType kAVMMediaTypeVideo = 2;
inline constexpr AVMMediaType kAVMMediaTypeTimecode = 4;

// Progress of a reader, a writer or a writer input. The values travel as numbers.
enum class AVMMediaStatus : std::int64_t {
    unknown = 0,
    reading = 1,  // or writing
    completed = 2,
    failed = 3,
    cancelled = 4,
};

// "Not set" of the signed attributes (pixel formats, scale factors, format ids).
inline constexpr std::int64_t kAVMUnsetInteger = INT64_MAX;

}  // namespace outside::QuillonAVMediaFoundation
