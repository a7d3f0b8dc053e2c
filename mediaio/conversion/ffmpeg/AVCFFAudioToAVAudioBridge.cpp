/*
 * Base behaviour without any output: frames are refused with false, and closing does nothing.
 */
#include "conversion/ffmpeg/AVCFFAudioToAVAudioBridge.hpp"

namespace mediorb {

bool AVCFFAudioToAVAudioBridge::convertAndWriteDecodedFrameDataToOutput(const AVFrame*) { return false; }

void AVCFFAudioToAVAudioBridge::closeOutputToNewWrites() {}

}  // namespace mediorb
