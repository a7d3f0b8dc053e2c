#pragma once
// Frame-rate codes: one unsigned 64-bit number per well-defined video rate.
//
//   bits 0-11   the whole nominal rate (24 for 23.976 and 24, 30 for 29.97 and 30)
//   bit  0x1000 NTSC: the true rate is nominal x 1000 / 1001
//   bit  0x2000 drop-frame timecode
//   bit  0x4000 explicit non-drop-frame timecode
//   bit  0x40000 marks a code (so 0 stays "unknown")
//
// 24 fps is 262168 (0x40018), 30 fps 262174 (0x4001E), 29.97 non-drop 282654 (0x4501E),
// 29.97 drop 0x4301E. The values travel in archived metadata and must never change.
//
// Frames-per-seconds records handed out here use the thousands form: frames = nominal
// rate x 1000, realSeconds = 1000, nominalSeconds = 1001 for NTSC rates and 1000 otherwise;
// so one frame lasts nominalSeconds / frames seconds and the true rate is
// frames / nominalSeconds. Records in other forms (25/1/1, 30000/1001/1001) are read the
// same way.

#include <cstdint>
#include <string>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace outside::QuillonAVMediaFoundation {

inline constexpr AVMVideoFrameRate kAVMFrameRateUnknown = 0;
inline constexpr AVMVideoFrameRate kAVMFrameRateValueMask = 0x0FFF;
inline constexpr AVMVideoFrameRate kAVMFrameRateNTSCIndicator = 0x1000;
inline constexpr AVMVideoFrameRate kAVMFrameRateDropFrameIndicator = 0x2000;
inline constexpr AVMVideoFrameRate kAVMFrameRateNonDropFrameIndicator = 0x4000;
inline constexpr AVMVideoFrameRate kAVMFrameRateCodeMarker = 0x40000;

// Makes a code from a whole nominal rate (1..4095) and indicator bits.
inline constexpr AVMVideoFrameRate AVMFrameRateCodeMake(std::uint64_t nominalRate,
                                                        AVMVideoFrameRate indicators = 0) {
    if (nominalRate == 0 || nominalRate > kAVMFrameRateValueMask) return kAVMFrameRateUnknown;
    return kAVMFrameRateCodeMarker | nominalRate |
           (indicators & (kAVMFrameRateNTSCIndicator | kAVMFrameRateDropFrameIndicator |
                          kAVMFrameRateNonDropFrameIndicator));
}

inline constexpr AVMVideoFrameRate kAVMFrameRate23_976 =
    AVMFrameRateCodeMake(24, kAVMFrameRateNTSCIndicator | kAVMFrameRateNonDropFrameIndicator);
inline constexpr AVMVideoFrameRate kAVMFrameRate24 = AVMFrameRateCodeMake(24);
inline constexpr AVMVideoFrameRate kAVMFrameRate25 = AVMFrameRateCodeMake(25);
inline constexpr AVMVideoFrameRate kAVMFrameRate29_97 =
    AVMFrameRateCodeMake(30, kAVMFrameRateNTSCIndicator | kAVMFrameRateNonDropFrameIndicator);
inline constexpr AVMVideoFrameRate kAVMFrameRate29_97DF =
    AVMFrameRateCodeMake(30, kAVMFrameRateNTSCIndicator | kAVMFrameRateDropFrameIndicator);
inline constexpr AVMVideoFrameRate kAVMFrameRate30 = AVMFrameRateCodeMake(30);
inline constexpr AVMVideoFrameRate kAVMFrameRate50 = AVMFrameRateCodeMake(50);
inline constexpr AVMVideoFrameRate kAVMFrameRate59_94 =
    AVMFrameRateCodeMake(60, kAVMFrameRateNTSCIndicator | kAVMFrameRateNonDropFrameIndicator);
inline constexpr AVMVideoFrameRate kAVMFrameRate59_94DF =
    AVMFrameRateCodeMake(60, kAVMFrameRateNTSCIndicator | kAVMFrameRateDropFrameIndicator);
inline constexpr AVMVideoFrameRate kAVMFrameRate60 = AVMFrameRateCodeMake(60);

// The rate a clip gets when nothing says otherwise: 29.97 non-drop (282654).
inline constexpr AVMVideoFrameRate kAVMDefaultVideoFrameRate = kAVMFrameRate29_97;
static_assert(kAVMDefaultVideoFrameRate == 282654);
// The code of kAVMFpsGlobal (1200 ticks a second).
inline constexpr AVMVideoFrameRate kAVMFrameRateGlobal = AVMFrameRateCodeMake(1200);

// The timescale on which one frame of every common rate lasts a whole number of units.
inline constexpr AVMTimeScale kAVMUniversalTimescale = 600000;

class AVMFrameRate {
public:
    // Code questions. A code without the marker bit, or with rate 0, is not a rate.
    static bool isValidFrameRate(AVMVideoFrameRate frameRate);
    static std::uint64_t nominalFrameRate(AVMVideoFrameRate frameRate);  // whole rate, 0 when none
    static bool isNTSC(AVMVideoFrameRate frameRate);
    static bool isDropframe(AVMVideoFrameRate frameRate);
    // Setting the drop-frame bit clears the non-drop one and the other way round, so a
    // code never claims both.
    static AVMVideoFrameRate turnOnBitIndicator(AVMVideoFrameRate indicator, AVMVideoFrameRate frameRate);
    static AVMVideoFrameRate turnOffBitIndicator(AVMVideoFrameRate indicator, AVMVideoFrameRate frameRate);
    // Rates above 30 are timed at half their rate by default (50 -> 25, 59.94 DF -> 29.97 DF).
    static bool isPlaybackHalfStepByDefault(AVMVideoFrameRate frameRate);
    static AVMVideoFrameRate halfStepVideoFrameRateForFrame(AVMVideoFrameRate frameRate);

    // Code to numbers.
    static double numericFrameRateForVideoFrameRate(AVMVideoFrameRate frameRate);  // 0 when none
    static AVMFramesPerSeconds framesPerSecondsForFrameRate(AVMVideoFrameRate frameRate);
    static AVMFramesPerSeconds fpsForVideoFrameRate(AVMVideoFrameRate frameRate);
    // The record of the whole nominal rate (29.97 gives 30000/1000/1000).
    static AVMFramesPerSeconds nonNTSCFramesPerSecondsForFrameRate(AVMVideoFrameRate frameRate);
    // "23.976", "29.97 DF", "25"; "unknown" for 0 or a non-code.
    static std::string textualDescriptionOfFrameRate(AVMVideoFrameRate frameRate);

    // Numbers to code. A rate within 0.05% of a whole rate or of an NTSC rate (n x 1000 /
    // 1001) is that rate, whichever is closer; any other rate becomes the nearest whole
    // rate. Drop frame is kept only for NTSC multiples of 30 (29.97, 59.94, 119.88); NTSC
    // codes without drop frame carry the non-drop indicator.
    static AVMVideoFrameRate progressiveVideoFrameRateFromFramesPerSeconds(const AVMFramesPerSeconds& fps);
    static AVMVideoFrameRate videoFrameRateFromFramesPerSeconds(const AVMFramesPerSeconds& fps, bool dropFrame);
    static AVMVideoFrameRate videoFrameRateFromFloatingPointRate(double rate);
    static AVMVideoFrameRate videoFrameRateFromFloatingPointRate(double rate, bool dropFrame);
    // frames / perSeconds snapped to the nearest rate of the well-defined table (23.976 to
    // 120); 0 when the nearest one is further than deviationTolerance thousandths of a
    // frame a second, or the input is not a rate.
    static AVMVideoFrameRate closestWellDefinedFrameRateForFrames(std::uint64_t frames, std::uint64_t perSeconds,
                                                                  std::int64_t deviationTolerance);

    // Numbers to records and back.
    static AVMFramesPerSeconds fpsForFloatingPointFrameRate(double rate);
    static double numericFrameRateForFPS(const AVMFramesPerSeconds& fps);  // frames / nominalSeconds
    // The record in thousands form with its true rate kept (30000/1001/1001 becomes
    // 30000/1000/1001, 25/1/1 becomes 25000/1000/1000); an invalid record stays as it is.
    static AVMFramesPerSeconds scaleFramesPerSecondsToThousandsOfSecondsPerFrame(const AVMFramesPerSeconds& fps);
    // One frame's duration on kAVMUniversalTimescale; invalid for an invalid record.
    static AVMTime universallyScaledTimeBaseForFramesPerSeconds(const AVMFramesPerSeconds& fps);
};

}  // namespace outside::QuillonAVMediaFoundation
