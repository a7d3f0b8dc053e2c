#pragma once
// A video compression session: pictures in, compressed samples out through a callback, one
// call for each sample the encoder gives (in decode order), on the caller's thread. The
// encoders are FFmpeg's: 'avc1' through libx264, 'hvc1' through the HEVC encoder, the
// ProRes family through prores_ks, 'jpeg' through MJPEG.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::AVFoundation {

// Encoder encoderSettings key; hardware encoders are not used here, the value is accepted.
inline constexpr const char* kVTVideoEncoderSettings_EnableHardwareAcceleratedVideoEncoder =
    "EnableHardwareAcceleratedVideoEncoder";

// Session properties, given with the encoder settings at creation:
// - the frames a second the pictures come at (a number); without it the session takes the
//   rate from the first picture's duration, else 25;
// - the average and the most bits a second (numbers; the encoder's buffer holds half a
//   second at the most, so no second of the stream carries more than 1.5 times the most);
// - the profile by name ("H264_High_AutoLevel", "H264_Main_4_1", "HEVC_Main_AutoLevel",
//   "HEVC_Main10_AutoLevel"); a name the codec has no profile for is an error;
// - the most pictures from one key frame to the next (a key frame exactly every so many).
// The colour description comes from each picture's attachments (primaries, transfer, matrix).
inline constexpr const char* kVTCompressionPropertyKey_ExpectedFrameRate = "ExpectedFrameRate";
inline constexpr const char* kVTCompressionPropertyKey_AverageBitRate = "AverageBitRate";
inline constexpr const char* kVTCompressionPropertyKey_DataRateLimits = "DataRateLimits";
inline constexpr const char* kVTCompressionPropertyKey_ProfileLevel = "ProfileLevel";
inline constexpr const char* kVTCompressionPropertyKey_MaxKeyFrameInterval = "MaxKeyFrameInterval";

// The encoder's own name of a profile-level name for H.264 ("high", "main", "baseline") or
// HEVC ("main", "main10"); none for a name of another codec or none known.
std::optional<std::string> encoderProfileForProfileLevel(FourCharCode codecType, const std::string& profileLevel);

// status 0 with a sample, or an FFmpeg error with none.
using VTCompressionOutputCallback = void (*)(void* outputCallbackRefCon, void* sourceFrameRefCon, std::int32_t status,
                                             std::uint32_t infoFlags, const CMSampleBuffer* sampleBuffer);

class VTCompressionSession {
public:
    // An error for a size outside 1 ... 16384, a codec without an encoder here, or an
    // encoder that does not open.
    static foundation::Result<std::shared_ptr<VTCompressionSession>> create(int width, int height, FourCharCode codecType,
                                                                           const QuillonAVMediaFoundation::AVMOptions& encoderSettings,
                                                                           VTCompressionOutputCallback callback, void* refCon);
    ~VTCompressionSession();
    VTCompressionSession(const VTCompressionSession&) = delete;
    VTCompressionSession& operator=(const VTCompressionSession&) = delete;

    // The picture is converted to the encoder's pixel format and size when it differs.
    foundation::Status encodeFrame(const CVPixelBufferRef& imageBuffer, CMTime presentationTimeStamp, CMTime duration,
                                   void* sourceFrameRefCon);
    // Gives out every sample the encoder still holds.
    foundation::Status completeFrames();
    // Ends the session; later calls fail.
    void invalidate();

    int width() const { return width_; }
    int height() const { return height_; }
    FourCharCode codecType() const { return codecType_; }

private:
    struct State;
    VTCompressionSession() = default;
    foundation::Status drain(void* sourceFrameRefCon);
    int width_ = 0;
    int height_ = 0;
    FourCharCode codecType_ = 0;
    VTCompressionOutputCallback callback_ = nullptr;
    void* refCon_ = nullptr;
    std::unique_ptr<State> state_;
};

}  // namespace outside::AVFoundation
