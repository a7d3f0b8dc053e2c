#pragma once
// The in-process audio file converter the generation-2 AVFoundation input uses to make its
// "universal" audio file: the first audio stream of a media file, decoded and written as a
// WAVE file of little-endian integer samples of one bit depth (8-bit samples unsigned, as
// WAVE has them), at the source's sample rate and with all of its channels.
//
// The new file is written under a private name beside the output and renamed over it only
// when it is whole, so the output is either the new file or what was there before; a
// source that cannot be opened, has no audio, is cut short or does not decode leaves
// nothing new behind and answers an error.

#include <cstdint>
#include <filesystem>

#include "outside/foundation/Error.hpp"

namespace mediorb {

class AVCAudioFileConverter {
public:
    // The bit depths a WAVE file of integer samples is written with.
    static bool bitDepthIsSupported(std::uint64_t bitsPerSample);

    static outside::foundation::Status convertAudioOfMediaFileToIntegerWAVE(const std::filesystem::path& source,
                                                                            const std::filesystem::path& output,
                                                                            std::uint64_t bitsPerSample);
};

}  // namespace mediorb
