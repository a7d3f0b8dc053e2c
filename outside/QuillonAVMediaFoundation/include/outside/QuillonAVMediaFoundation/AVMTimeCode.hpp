#pragma once
// SMPTE timecode as packed BCD, as text and as frame numbers.
//
// A BCD timecode holds hours, minutes, seconds and frames as two decimal digits each in
// the low 32 bits, hours highest: 01:02:03:04 is 0x01020304. The upper 32 bits are 0.
// Text is "HH:MM:SS:FF", with ";" before the frames for drop-frame rates. Frame numbers
// count from 00:00:00:00 and wrap at 24 hours; drop-frame numbering skips the first two
// (four at 59.94) labels of every minute that is not a multiple of ten.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"

namespace outside::QuillonAVMediaFoundation {

using AVMBCDTimecode = std::uint64_t;

inline constexpr AVMBCDTimecode kInvalidBCDTimecode = UINT64_MAX;
// 00:00:00:00, the start a conversion writes when nobody asked for another.
inline constexpr AVMBCDTimecode kDefaultStartBCDTimecode = 0;
// The characters of every timecode text, in glyph order.
inline constexpr std::string_view kAVMTimecodeCharacters = "0123456789:;";
// "Not found" of frameNumberForTimecodeUsingFrameQuanta.
inline constexpr std::int64_t kAVMTimecodeFrameNumberNotFound = INT64_MAX;

// The SMPTE time record of timecode tracks.
struct CVSMPTETime {
    std::int16_t subframes = 0;
    std::int16_t subframeDivisor = 0;
    std::uint32_t counter = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;  // kCVSMPTETimeValid, kCVSMPTETimeRunning
    std::int16_t hours = 0;
    std::int16_t minutes = 0;
    std::int16_t seconds = 0;
    std::int16_t frames = 0;
    friend bool operator==(const CVSMPTETime&, const CVSMPTETime&) = default;
};

inline constexpr std::uint32_t kCVSMPTETimeValid = 1u << 0;
inline constexpr std::uint32_t kCVSMPTETimeRunning = 1u << 1;

// Flags of a timecode track description.
inline constexpr std::uint32_t kAVMTimeCodeFlagDropFrame = 1u << 0;
inline constexpr std::uint32_t kAVMTimeCodeFlag24HourMax = 1u << 1;
inline constexpr std::uint32_t kAVMTimeCodeFlagNegTimesOK = 1u << 2;

// Frame number to SMPTE time with frameQuanta frames a second (30 for 29.97). A negative
// number, a quanta of 0, or a negative number without kAVMTimeCodeFlagNegTimesOK gives a
// record without kCVSMPTETimeValid. With kAVMTimeCodeFlag24HourMax hours wrap at 24.
CVSMPTETime timecodeForFrameNumberUsingFrameQuanta(std::int64_t frameNumber, std::uint32_t frameQuanta,
                                                   std::uint32_t timecodeFlags);
// The reverse; kAVMTimecodeFrameNumberNotFound when the record is not valid, the quanta
// is 0 or a field is out of range (frames >= quanta, minutes or seconds >= 60).
std::int64_t frameNumberForTimecodeUsingFrameQuanta(const CVSMPTETime& time, std::uint32_t frameQuanta,
                                                    std::uint32_t timecodeFlags);

struct AVMTimecodeComponents {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned frames = 0;
    friend bool operator==(const AVMTimecodeComponents&, const AVMTimecodeComponents&) = default;
};

class AVMTimeCode {
public:
    // BCD from parts. Each part must fit two digits and hours < 24, minutes and seconds
    // < 60; otherwise kInvalidBCDTimecode.
    static AVMBCDTimecode bcdTimecodeFromHours(unsigned hours, unsigned minutes, unsigned seconds,
                                               unsigned frames);
    // True when every nibble is a decimal digit and the parts are in range.
    static bool isValidBCDTimecode(AVMBCDTimecode bcd);
    static std::optional<AVMTimecodeComponents> componentsOfBCDTimecode(AVMBCDTimecode bcd);

    // Text to BCD. Without a rate any two-digit frames field is taken; with a known rate
    // frames must be below its whole rate, and a drop-frame label that does not exist
    // (00:01:00;00 at 29.97 DF) moves to the next one that does.
    static AVMBCDTimecode bcdTimecodeFromTextualTimecode(std::string_view text);
    static AVMBCDTimecode bcdTimecodeFromTextualTimecode(std::string_view text, AVMVideoFrameRate frameRate);

    // BCD to text, nullopt for an invalid BCD. With a drop-frame rate the last separator
    // is ";". Without frames: "HH:MM:SS".
    static std::optional<std::string> textualTimecodeFromBCDTimecode(AVMBCDTimecode bcd);
    static std::optional<std::string> textualTimecodeFromBCDTimecode(AVMBCDTimecode bcd,
                                                                     AVMVideoFrameRate frameRate);
    static std::optional<std::string> textualTimecodeFromBCDTimecode(AVMBCDTimecode bcd,
                                                                     AVMVideoFrameRate frameRate,
                                                                     bool includeFrames);

    // Frame numbers from 00:00:00:00 at the rate (drop-frame numbering for DF rates).
    // nullopt when the BCD is invalid, the rate unknown or the frames field too large.
    static std::optional<std::uint64_t> timecodeFrameNumberForBCDTimecode(AVMBCDTimecode bcd,
                                                                         AVMVideoFrameRate frameRate);
    // The BCD of a frame number (wrapping at 24 hours); kInvalidBCDTimecode for an unknown
    // rate. halfStepFrameValue is added to the frame number first (players pass 0 or the
    // half-step remainder).
    static AVMBCDTimecode bcdTimecodeFromVideoFrameNumber(std::uint64_t frameNumber, AVMVideoFrameRate frameRate);
    static AVMBCDTimecode bcdTimecodeFromVideoFrameNumber(std::uint64_t frameNumber, AVMVideoFrameRate frameRate,
                                                          std::uint64_t halfStepFrameValue);
    // bcd advanced (or, for negative counts, moved back) by a number of frames at the
    // rate, wrapping within 24 hours; kInvalidBCDTimecode for an invalid BCD or rate.
    static AVMBCDTimecode bcdTimecodeByAddingNumberOfFrames(std::int64_t frames, AVMBCDTimecode bcd,
                                                            AVMVideoFrameRate frameRate);

    // Text forms.
    // "HH:MM:SS:FF" or "HH:MM:SS;FF" (also ";" throughout), two digits a field, hours < 24,
    // minutes and seconds < 60.
    static bool textualTimecodeHasProperForm(std::string_view text);
    // Frames-first text (the byte order of camera timecode packs: "FFSSMMHH", with or
    // without separators) to "HH:MM:SS:FF". nullopt unless there are exactly eight digits.
    static std::optional<std::string> reverseTimecodeString(std::string_view text);
    // Four numbers separated by ":", ";" or "."; false (and all four 0) otherwise.
    static bool breakTextualTimecodeIntoComponents(std::string_view text, unsigned& hours, unsigned& minutes,
                                                   unsigned& seconds, unsigned& frames);
    // SMPTE time of a text; isDropFrame tells whether it was written with ";".
    static std::optional<CVSMPTETime> smpteTimecodeStructureFromTextualTimecode(std::string_view text,
                                                                               bool& isDropFrame);

    // LTC frames fields carry the drop-frame flag in their tens digit (frames 45 written
    // by a 29.97 camera are frames 05): at a rate above 29 and at most 30, frames of 40 or
    // more lose 40. Other rates keep the value.
    static unsigned framesRemovingLTCFlag(unsigned frames, double numericRate);
};

// Start timecode and rate of a loaded clip, for players that show a running timecode.
class AVMTimeCodeManager {
public:
    static AVMTimeCodeManager managerWithTimecodeFrameNumber(std::uint64_t frameNumber, AVMVideoFrameRate frameRate);
    static AVMTimeCodeManager managerWithBCDStartTimecode(AVMBCDTimecode bcd, AVMVideoFrameRate frameRate);

    std::uint64_t startFrameNumber() const { return startFrameNumber_; }
    AVMVideoFrameRate videoFrameRate() const { return videoFrameRate_; }
    // The rate timecode is counted at; the video rate unless set (half-step playback).
    AVMVideoFrameRate presentationFrameRate() const { return presentationFrameRate_; }
    void setPresentationFrameRate(AVMVideoFrameRate rate) { presentationFrameRate_ = rate; }

    // Timecode of the frame at an offset from the start, at the presentation rate.
    AVMBCDTimecode bcdTimecodeForFrameOffset(std::uint64_t offset) const;
    std::optional<std::string> textualTimecodeForFrameOffset(std::uint64_t offset, bool includeFrames = true) const;

private:
    std::uint64_t startFrameNumber_ = 0;
    AVMVideoFrameRate videoFrameRate_ = 0;
    AVMVideoFrameRate presentationFrameRate_ = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
