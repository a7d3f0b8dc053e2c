#pragma once
// Internal: one writer for every container kind. A kind only says which muxer, which
// encoders and which options; the writer opens them, interleaves the streams by time and
// removes a half-written file when any step fails.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Encoding.hpp"

namespace mediorb::testmedia::detail {

struct VideoPlan {
    std::vector<std::string> encoders;  // candidates, first available wins
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    Options encoderOptions;
    VideoOptions options;
};

struct AudioPlan {
    std::string encoder;
    AudioOptions options;
};

struct MuxPlan {
    std::string formatName;
    std::optional<VideoPlan> video;
    std::vector<AudioPlan> audio;
    std::vector<DataStreamOptions> data;
    unsigned dataCodecTag = 0;  // for containers that name every stream by a tag
    Tags containerTags;
    std::string startTimecode;
    bool dropFrame = false;
    Options muxerOptions;
};

// The PCM encoder of a bit depth (WAV and QuickTime take little-endian PCM).
Result<std::string> pcmEncoderForDepth(int bitDepth);

Result<WrittenMedia> writeMedia(const std::filesystem::path& path, const MuxPlan& plan);

}  // namespace mediorb::testmedia::detail
