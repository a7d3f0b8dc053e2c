#pragma once
// What the pump and engine tests share: the platform essences their outputs are written in,
// and what ffprobe reads of an output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "testsupport/FFprobe.hpp"

namespace framewell::tests {

// H.264 at 96x64, 25 frames a second: the generated takes' size.
inline std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFoundationVideoMediaEssence> platformVideoEssence() {
    namespace avm = outside::QuillonAVMediaFoundation;
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setDimensions({96, 64});
    essence->setVideoCodec("avc1");
    essence->setFrameRate(avm::AVMFramesPerSecondsMake(25, 1));
    return essence;
}

// 16-bit stereo linear PCM at 48 kHz.
inline std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence> platformAudioEssence() {
    namespace avm = outside::QuillonAVMediaFoundation;
    avm::AVMAudioStreamBasicDescription pcm;
    pcm.sampleRate = 48000;
    pcm.formatID = avm::kAVMAudioFormatLinearPCM;
    pcm.formatFlags = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked;
    pcm.channelsPerFrame = 2;
    pcm.bitsPerChannel = 16;
    pcm.bytesPerFrame = pcm.bytesPerPacket = 4;
    pcm.framesPerPacket = 1;
    return avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(pcm);
}

// An output as ffprobe reads it: the counted frames and codec of its video stream, the
// duration of its sound and how many sound streams it has.
struct Probed {
    bool read = false;
    std::int64_t videoFrames = -1;
    std::string videoCodec;
    double audioSeconds = 0;
    int audioStreams = 0;
};

inline Probed probe(const std::filesystem::path& path) {
    Probed result;
    const auto json = testsupport::ffprobeJson(path);
    if (!json) return result;
    result.read = true;
    for (const auto& stream : (*json)["streams"]) {
        const auto type = stream.value("codec_type", "");
        if (type == "video") {
            result.videoFrames = std::stoll(stream.value("nb_read_frames", std::string("-1")));
            result.videoCodec = stream.value("codec_name", "");
        }
        if (type == "audio") {
            result.audioSeconds = std::stod(stream.value("duration", std::string("0")));
            ++result.audioStreams;
        }
    }
    return result;
}

}  // namespace framewell::tests
