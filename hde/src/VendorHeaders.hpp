#pragma once
// The vendor frame headers around an HDE stream: ARRI frames (ARI) and the
// DPX frames of three camera kinds (RMF and VRW little-endian, CDX
// big-endian). Parsing checks an HDE-coded input and finds its parts;
// patching turns a copy of the header into that of the uncompressed file.

#include <cstdint>

namespace densepack {

enum class VendorKind : std::uint32_t { Unknown = 0, ARI = 1, RMF = 2, VRW = 3, CDX = 4 };

struct VendorHeaderInfo {
    const std::uint8_t* header = nullptr;
    std::uint64_t headerSize = 0;
    const std::uint8_t* payload = nullptr;
    std::uint64_t payloadSize = 0;
    const std::uint8_t* trailer = nullptr;
    std::uint64_t trailerSize = 0;
    std::int32_t imageType = -1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::uint64_t kAriHeaderSize = 4096;
inline constexpr std::uint64_t kHxarBlockSize = 24;
inline constexpr std::uint64_t kDpxFixedHeaderSize = 2048;

// Each returns 0 and fills `info`, or a result code. With `uncompressed`
// the input is checked as an uncompressed file instead of an HDE-coded one,
// and the image type, width and height come from its header.
int parseARIHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info);
int parseRMFHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info);
int parseVRWHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info);
int parseCDXHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info);

// Patches `header`, a copy of info.header of info.headerSize bytes, for an
// uncompressed image of `imageSize` bytes. 0 or a result code.
int patchHeader(VendorKind kind, const VendorHeaderInfo& info, std::uint64_t imageSize, std::uint8_t* header);

// Whether the ARI payload starts with the HXAR block in front of the stream.
bool hasHxarBlock(const VendorHeaderInfo& info);

}  // namespace densepack
