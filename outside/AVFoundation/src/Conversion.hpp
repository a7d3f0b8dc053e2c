#pragma once
// Decoded frames into what the layer hands out: pictures in a pixel format of the media
// base layer, PCM bytes in a linear PCM layout.

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace outside::AVFoundation::detail {

// swscale contexts reused while the size and formats stay the same.
class PictureConverter {
public:
    ~PictureConverter();
    // The frame as a picture of the FourCC; a reference to the frame itself when it already
    // has that layout. Null when the format has no FFmpeg layout or conversion fails.
    CVPixelBufferRef convert(const AVFrame* frame, FourCharCode fourCC);

private:
    SwsContext* context_ = nullptr;
};

// Whether pictures of the FourCC can be made here.
bool pictureFormatIsSupported(FourCharCode fourCC);

struct PCMLayout {
    int bits = 16;
    bool isFloat = false;
    bool bigEndian = false;
};

// The layout the settings ask for; nullopt when they ask for something other than
// interleaved linear PCM of 8, 16, 24 or 32-bit integers or 32 or 64-bit floats.
std::optional<PCMLayout> pcmLayoutFromSettings(const QuillonAVMediaFoundation::AVMOptions& settings);
AudioStreamBasicDescription streamDescriptionForPCM(const PCMLayout& layout, double sampleRate, std::uint32_t channels);

class PCMConverter {
public:
    ~PCMConverter();
    // Interleaved samples of the frame in the layout; false when conversion fails.
    bool convert(const AVFrame* frame, const PCMLayout& layout, std::vector<std::uint8_t>& bytes);

private:
    SwrContext* context_ = nullptr;
    int inputFormat_ = -1;
    int inputRate_ = 0;
    int inputChannels_ = 0;
};

}  // namespace outside::AVFoundation::detail
