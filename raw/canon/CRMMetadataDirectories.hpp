#pragma once
// The TIFF directories a Canon camera keeps in its movie's metadata box, as its CR3 stills
// keep them: CMT1 holds the main directory (make, model), CMT2 the EXIF directory (ISO,
// lens). Each CMTn box is a whole little-endian or big-endian TIFF stream of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rawbench {

struct CRMDirectoryItems {
    std::optional<std::string> make;       // CMT1, tag 0x010F
    std::optional<std::string> model;      // CMT1, tag 0x0110
    std::optional<std::string> lensModel;  // CMT2, tag 0xA434
    std::optional<std::uint64_t> iso;      // CMT2, tag 0x8827 (else 0x8833 where it says 65535)
};

// The items of the CMT1 and CMT2 boxes of a Canon metadata box (the whole uuid box, its
// header and extended type included). Absent items stay empty; a damaged box or directory
// gives what was read before the damage, never a read outside the box.
CRMDirectoryItems directoryItemsOfCanonMetadataBox(const std::uint8_t* box, std::size_t size);

}  // namespace rawbench
