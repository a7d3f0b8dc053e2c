#pragma once
// What the pump and engine tests share: the platform essences their outputs are written in.

#include <memory>

#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"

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

}  // namespace framewell::tests
