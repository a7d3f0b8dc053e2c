#pragma once
// Format descriptions and sample buffers: what a track's samples are, and one sample (or
// one decoded frame) with its timing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMSampleBuffer.hpp"

struct AVFrame;
struct AVPacket;

namespace outside::AVFoundation {

class CMFormatDescription;
using CMFormatDescriptionRef = std::shared_ptr<const CMFormatDescription>;

// The timecode part of a 'tmcd' or 'tc64' description.
struct CMTimeCodeDescription {
    std::uint32_t flags = 0;        // kCMTimeCodeFlag_...
    std::int32_t timeScale = 0;     // ticks a second
    std::int32_t frameDuration = 0; // ticks a frame
    std::uint32_t frameQuanta = 0;  // frames a second, as counted on the timecode
};

class CMFormatDescription {
public:
    FourCharCode mediaType = 0;     // kCMMediaType_...
    FourCharCode mediaSubType = 0;  // codec FourCC ('apch', 'avc1', 'mp2v'), audio format id, 'tmcd'
    // The sample description entry exactly as the file stores it; only QuickTime-family
    // files have one.
    std::optional<std::vector<std::uint8_t>> verbatimSampleDescription;
    // The name of the format (the compressor name of a video sample entry, else ours).
    std::optional<std::string> formatName;

    // Video.
    std::int32_t width = 0;
    std::int32_t height = 0;
    double pixelAspectRatio = 1.0;  // horizontal / vertical spacing
    // Bits of each component of the decoded pictures (the "BitsPerComponent" extension):
    // 10 for ProRes 422, 12 for ProRes 4444. 0 when unknown.
    std::int32_t bitsPerComponent = 0;

    // Audio.
    std::optional<AudioStreamBasicDescription> streamDescription;
    std::optional<AudioChannelLayoutTag> channelLayoutTag;

    // Timecode.
    std::optional<CMTimeCodeDescription> timeCode;

    // The frame size with the pixel aspect ratio applied (the clean aperture is the whole
    // frame here: FFmpeg has no clean aperture).
    CGSize presentationDimensions() const;
};

class CMSampleBuffer;
using CMSampleBufferRef = std::shared_ptr<const CMSampleBuffer>;

// One sample as stored (native output), one decoded picture, or decoded audio (PCM bytes
// in the layout the output asked for): the media base layer's sample buffer with the
// format description of its track and, for decoded media, a reference to FFmpeg's frame.
class CMSampleBuffer : public QuillonAVMediaFoundation::AVMSampleBuffer {
public:
    ~CMSampleBuffer();
    CMSampleBuffer(const CMSampleBuffer&) = delete;
    CMSampleBuffer& operator=(const CMSampleBuffer&) = delete;

    // A sample as stored: its bytes (the sample buffer keeps its bytes itself).
    static CMSampleBufferRef sampleBufferWithPacket(const AVPacket* packet, CMFormatDescriptionRef description,
                                                    CMSampleTimingInfo timing);
    // A decoded picture.
    static CMSampleBufferRef sampleBufferWithImageBuffer(CVPixelBufferRef image, CMFormatDescriptionRef description,
                                                         CMSampleTimingInfo timing);
    // Decoded audio: the bytes, the frame count and (kept by reference) the decoded frame.
    static CMSampleBufferRef sampleBufferWithAudio(std::vector<std::uint8_t> bytes, std::int64_t frameCount,
                                                   const AVFrame* decoded, CMFormatDescriptionRef description,
                                                   CMSampleTimingInfo timing);

    const CMFormatDescriptionRef& formatDescription() const { return description_; }
    const CMSampleTimingInfo& timing() const { return timingInfo(); }
    // The bytes of the sample (stored sample or PCM); empty for a picture.
    std::span<const std::uint8_t> dataBuffer() const { return dataBytes(); }
    // The decoded frame behind an audio buffer (a reference, not a copy), or null.
    const AVFrame* decodedFrame() const { return frame_; }
    // Samples in the buffer: 1 for a stored sample or a picture, the frame count for audio.
    std::int64_t numSamples() const { return numberOfSamples(); }

    CMSampleBuffer(CVPixelBufferRef image, std::shared_ptr<const std::vector<std::uint8_t>> data,
                   const CMSampleTimingInfo& timing, std::int64_t sampleCount, CMFormatDescriptionRef description);

private:
    CMFormatDescriptionRef description_;
    AVFrame* frame_ = nullptr;
};

}  // namespace outside::AVFoundation
