#pragma once
// Start timecodes of AVCHD streams. Cameras write them into the H.264 stream as the
// timecode entry (tag 0x13) of a camera metadata message ("MDPM"): an SEI "user data
// unregistered" payload with the UUID 17EE8C60-F84D-11D9-8CD6-0800200C9A66. The four
// entry bytes are packed BCD, frames first (FF SS MM HH). As in every SMPTE timecode
// pack, bit 0x40 of the frames byte is the drop-frame flag, not part of the frame
// digits: 0x42 is frame 02 with drop frame on, 0x45 frame 05.
//
// Each maker lays the message out a little differently; the readings here work on the
// bytes read from the start of a file, and never read past them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {

struct HDFMDPMTimecode {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned frames = 0;     // the frame digits, the drop-frame flag masked off
    bool dropFrame = false;  // the flag of the frames byte
    std::string entryText;   // the entry bytes as hex text, as the media base layer writes them

    outside::QuillonAVMediaFoundation::AVMBCDTimecode bcdTimecode() const;
    // "HH:MM:SS:FF" of the fields.
    std::string textualTimecode() const;
};

class HDFMDPMTimecodeReader {
public:
    HDFMDPMTimecodeReader() = delete;

    // How much of a file each reading looks at.
    static constexpr std::size_t kGenericReadLength = 50'000;
    static constexpr std::size_t kPanasonicReadLength = 1'000'000;
    static constexpr std::size_t kCanonSonyReadLength = 6'000'000;

    // The byte patterns the readings search for.
    static const std::vector<std::uint8_t>& firstMTSTimecodeBytePattern();   // 00 00 00 01 06 05
    static const std::vector<std::uint8_t>& secondMTSTimecodeBytePattern();  // the UUID and "MDPM"
    static const std::vector<std::uint8_t>& canonMTSTimecodeHeader();        // 29 bytes, 11 entries
    static const std::vector<std::uint8_t>& canonFMDPMHeader();              // "fMDPM"
    static const std::vector<std::uint8_t>& panasonicMTSTimecodeHeader();    // 28 bytes, 10 entries
    static const std::vector<std::uint8_t>& panasonicTwoFrameOverageTimecodePreHeader();  // 01 C4 80 00
    static const std::vector<std::uint8_t>& sonyMTSTimecodeHeader();         // 29 bytes, 2 entries

    // The four entry bytes at offset as a timecode; nullopt when fewer than four bytes are
    // left there or they are not BCD digits.
    static std::optional<HDFMDPMTimecode> timecodeAtOffset(const std::vector<std::uint8_t>& data, std::size_t offset);

    // Any maker: the first SEI with the MDPM UUID (payload size, entry count and first tag
    // left open); the entry follows the first tag.
    static std::optional<HDFMDPMTimecode> genericReading(const std::vector<std::uint8_t>& data);
    // Canon's header, else the bytes after "fMDPM", its entry count and tag.
    static std::optional<HDFMDPMTimecode> canonReading(const std::vector<std::uint8_t>& data);
    static std::optional<HDFMDPMTimecode> sonyReading(const std::vector<std::uint8_t>& data);
    // Panasonic's header (three-byte start code), with its two-frame correction when the
    // pre-header stands before it and the entry text is long enough.
    static std::optional<HDFMDPMTimecode> panasonicReading(const std::vector<std::uint8_t>& data);
};

}  // namespace mediorb
