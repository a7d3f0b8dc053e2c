/*
 * Checks ARI and DPX frame headers, splits the input into header, payload and trailer, and
 * rewrites a header copy so that it describes the uncompressed image. A parser gathers its results
 * in locals and assigns the output struct only after the last check, so a failed parse leaves that
 * struct as it was. The struct points into the input buffer, which has to outlive it. The three
 * DPX kinds share one parser that takes byte order and packing rules from the kind. Patching needs
 * the struct of a successful parse and a header copy that still holds the input's values.
 */
#include "VendorHeaders.hpp"

#include <cstring>
#include <string_view>

#include "ByteOrder.hpp"
#include "ImageReaderWriter.hpp"
#include "ResultCodes.hpp"

namespace densepack {

namespace {

// ARRI frame header fields (little-endian 32-bit).
constexpr std::size_t kAriByteOrder = 4;
constexpr std::size_t kAriHeaderSizeField = 8;
constexpr std::size_t kAriVersion = 12;
constexpr std::size_t kAriWidth = 20;
constexpr std::size_t kAriHeight = 24;
constexpr std::size_t kAriDataFormat = 28;
constexpr std::size_t kAriImageOffset = 68;
constexpr std::size_t kAriImageSize = 72;
// Patching fills these two words from bytes 16 and 20 of the HXAR block, big-endian there and
// little-endian here.
constexpr std::size_t kAriHxarValue1 = 308;
constexpr std::size_t kAriHxarValue2 = 312;
constexpr std::size_t kAriLayoutSelector = 356;
constexpr std::uint32_t kAriFormatHde = 6;
// The values 1 and 66 also name the layout in the format word of the HXAR block.
constexpr std::uint32_t kAriFormatArriPacked = 1;
constexpr std::uint32_t kAriFormatGenericPacked = 66;

// The blocks that may trail an ARRI image: where their presence, offset and
// size lie, and which presence value announces them.
struct TrailingBlock {
    // Header offset of the presence word. The block's file offset is the next word, at presence +
    // 4, and its size the one after, at presence + 8.
    std::size_t presence;
    bool (*present)(std::uint32_t);
};

bool presentUnlessUnset(std::uint32_t v) {
    return v != 0 && v != 0xFFFFFFFFu;
}
bool presentWhenMarked(std::uint32_t v) {
    return v == 0x10000000u;
}
bool presentWhenOne(std::uint32_t v) {
    return v == 1;
}

// The first entry has its presence at 236, its offset at 240 and its size at 244. The last size
// word, at 2096, still lies inside the 4096-byte header, so one length check covers the table.
constexpr TrailingBlock kTrailingBlocks[] = {
    {236, presentUnlessUnset}, {320, presentWhenMarked}, {2076, presentWhenOne}, {2088, presentWhenOne}};

// DPX fields.
constexpr std::size_t kDpxImageOffset = 4;
constexpr std::size_t kDpxVersion = 8;
constexpr std::size_t kDpxFileSize = 16;
constexpr std::size_t kDpxGenericSize = 24;
constexpr std::size_t kDpxIndustrySize = 28;
constexpr std::size_t kDpxUserSize = 32;
constexpr std::size_t kDpxElementCount = 770;
constexpr std::size_t kDpxBitSize = 803;
constexpr std::size_t kDpxPacking = 804;
constexpr std::size_t kDpxElementOffset = 808;
constexpr std::uint32_t kDpxPackingHde = 18;

// Reads header words in the byte order of the camera kind. It does no bounds check: the caller
// must already know that the 2048 fixed bytes are there.
struct DpxReader {
    const std::uint8_t* base;
    bool bigEndian;
    std::uint32_t u32(std::size_t offset) const {
        return bigEndian ? loadBE32(base + offset) : loadLE32(base + offset);
    }
    std::uint16_t u16(std::size_t offset) const {
        return bigEndian ? loadBE16(base + offset) : loadLE16(base + offset);
    }
};

void storeDpx32(std::uint8_t* p, std::uint32_t v, bool bigEndian) {
    if (bigEndian) {
        storeBE32(p, v);
    } else {
        storeLE32(p, v);
    }
}

void storeDpx16(std::uint8_t* p, std::uint16_t v, bool bigEndian) {
    if (bigEndian) {
        storeBE16(p, v);
    } else {
        storeLE16(p, v);
    }
}

constexpr std::size_t kDpxWidth = 772;
constexpr std::size_t kDpxHeight = 776;

// Serves the ARI layouts as well as the generic ones, since both 12-bit packings take the same
// number of bytes. A size beyond 64 bits comes back as 0.
std::uint64_t packed12Size(std::uint64_t width, std::uint64_t height) {
    return ImageReaderWriter::imageSize(static_cast<std::int32_t>(codex_hde_image_type::Generic12bitPackedBayerLE),
                                        width, height);
}

// The image type of an uncompressed DPX image whose data is `dataSize`
// bytes, or a result code (negated); `width` may be rounded up.
int uncompressedDpxType(VendorKind kind, std::uint8_t bitSize, std::uint16_t packing, std::uint64_t dataSize,
                        std::uint32_t& width, std::uint32_t height) {
    // Computed before the width can be rounded, so the 12-bit test uses the width as the header
    // gives it.
    const bool twelve = bitSize == 12 && dataSize == packed12Size(width, height);
    if (kind == VendorKind::CDX) {
        // The two top bits of the packing word are ignored here because patchHeader carries them
        // over from the coded file.
        return twelve && (packing & 0x3FFFu) == 0 ? static_cast<int>(codex_hde_image_type::Generic12bitPackedBayerBE)
                                                  : -kResultInconsistentHeader;
    }
    // Packing 0 goes with 12 bits and packing 1 with 10 bits, the same pairs that patchHeader
    // writes.
    if (twelve && packing == 0) return static_cast<int>(codex_hde_image_type::Generic12bitPackedBayerLE);
    if (bitSize != 10 || packing != 1) return -kResultInconsistentHeader;
    const auto tenBit = static_cast<std::int32_t>(codex_hde_image_type::Generic10bitPackedBayerLE);
    if (kind == VendorKind::VRW) {
        // These cameras pad each row to whole words: the width is kept rounded up to them.
        const std::uint64_t rounded = (std::uint64_t{width} + 2) / 3 * 3;
        if (rounded > UINT32_MAX) return -kResultInconsistentHeader;
        // The parameter is a reference, so the rounded width ends up in the caller's info: 4096
        // becomes 4098, while 3840 is already a multiple of three and stays.
        width = static_cast<std::uint32_t>(rounded);
        return dataSize == ImageReaderWriter::imageSize(tenBit, width, height) ? tenBit : -kResultInconsistentHeader;
    }
    if (dataSize == ImageReaderWriter::imageSize(tenBit, width, height)) return tenBit;
    // A 10-bit image of width 3860 whose size does not match is reported as unsupported; other
    // widths count as a contradiction in the header.
    return width == 3860 ? -kResultUnsupported : -kResultInconsistentHeader;
}

// Common parser of the DPX kinds. The checks run from the fixed fields to the user data, and the
// first one that fails decides the result code.
int parseDPXHeader(const std::uint8_t* input, std::uint64_t length, VendorKind kind, std::string_view tag,
                   bool uncompressed, VendorHeaderInfo& info) {
    const bool cdx = kind == VendorKind::CDX;
    // The header is at least the fixed part; every field read lies inside it.
    if (length < kDpxFixedHeaderSize) return kResultTooShort;
    const DpxReader dpx{input, cdx};
    // Held in 64 bits so that adding 2048 to a user size near 2^32 cannot wrap.
    const std::uint64_t userSize = dpx.u32(kDpxUserSize);
    const std::uint64_t headerLength = kDpxFixedHeaderSize + userSize;
    if (dpx.u32(kDpxImageOffset) != headerLength) return kResultInconsistentHeader;
    // Guarantees that the user data searched below and the payload start lie within the input.
    if (headerLength > length) return kResultInconsistentHeader;
    const char* version = reinterpret_cast<const char*>(input + kDpxVersion);
    // The version field is 8 bytes and need not be terminated. strnlen makes sure of a zero inside
    // it before strcmp runs.
    if (strnlen(version, 8) == 8 || std::strcmp(version, "V2.0") != 0) return kResultUnsupported;
    // The recorded file size must match exactly, so an input with extra bytes at its end gets this
    // code too.
    if (dpx.u32(kDpxFileSize) != length) return kResultTooShort;
    // The two sizes add up to the 2048 bytes of the fixed header.
    if (dpx.u32(kDpxGenericSize) != 1664 || dpx.u32(kDpxIndustrySize) != 384) return kResultInconsistentHeader;
    if (dpx.u16(kDpxElementCount) != 1) return kResultUnsupported;
    const std::uint8_t bitSize = input[kDpxBitSize];
    const std::uint16_t packing = dpx.u16(kDpxPacking);
    std::int32_t imageType = -1;
    if (uncompressed) {
        // The image is classified once the header is known to be whole.
    } else if (cdx) {
        // Only the low 14 bits have to be 18; the two high bits may hold anything.
        if ((packing & 0x3FFFu) != kDpxPackingHde || bitSize != 12) return kResultNotHdeCoded;
        imageType = static_cast<std::int32_t>(codex_hde_image_type::Generic12bitPackedBayerBE);
    } else {
        if (packing != kDpxPackingHde) return kResultNotHdeCoded;
        if (bitSize == 12) {
            imageType = static_cast<std::int32_t>(codex_hde_image_type::Generic12bitPackedBayerLE);
        } else if (bitSize == 10) {
            imageType = static_cast<std::int32_t>(codex_hde_image_type::Generic10bitPackedBayerLE);
        } else {
            // The packing already said HDE, so another depth is a bad value and not a file of a
            // different coding.
            return kResultInvalidValue;
        }
    }
    if (dpx.u32(kDpxElementOffset) != headerLength) return kResultInconsistentHeader;
    if (userSize < tag.size()) return kResultInconsistentHeader;
    // The view carries its own length, so the tag may stand anywhere in the user data and needs no
    // terminator.
    const std::string_view user(reinterpret_cast<const char*>(input + kDpxFixedHeaderSize), userSize);
    if (user.find(tag) == std::string_view::npos) return kResultInconsistentHeader;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // For a coded input width and height stay 0 and are not taken from this header.
    if (uncompressed) {
        width = dpx.u32(kDpxWidth);
        height = dpx.u32(kDpxHeight);
        imageType = uncompressedDpxType(kind, bitSize, packing, length - headerLength, width, height);
        // Layout types are zero or positive and result codes come back negated, for example -204,
        // so the sign tells them apart.
        if (imageType < 0) return -imageType;
    }

    // Starting from a fresh struct leaves the trailer null and empty: in DPX everything behind the
    // header is payload.
    info = VendorHeaderInfo{};
    info.header = input;
    info.headerSize = headerLength;
    info.payload = input + headerLength;
    info.payloadSize = length - headerLength;
    info.imageType = imageType;
    info.width = width;
    info.height = height;
    return kResultSuccess;
}

}  // namespace

int parseARIHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info) {
    // This one check covers the fixed header offsets read below.
    if (length < kAriHeaderSize) return kResultTooShort;
    static constexpr std::uint8_t kByteOrderMark[4] = {0x12, 0x34, 0x56, 0x78};
    if (std::memcmp(input + kAriByteOrder, kByteOrderMark, 4) != 0) return kResultUnsupported;
    if (loadLE32(input + kAriHeaderSizeField) != kAriHeaderSize) return kResultInconsistentHeader;
    if (loadLE32(input + kAriVersion) != 3) return kResultUnsupported;
    // An uncompressed file has its format checked further down, where it selects the layout.
    if (!uncompressed && loadLE32(input + kAriDataFormat) != kAriFormatHde) return kResultNotHdeCoded;
    // Both values are widened to 64 bits so that their sum cannot wrap past the length check.
    const std::uint64_t imageOffset = loadLE32(input + kAriImageOffset);
    const std::uint64_t imageSize = loadLE32(input + kAriImageSize);
    // The image may not start inside the header: the output header is patched in place.
    if (imageOffset < kAriHeaderSize || imageOffset + imageSize > length) return kResultInconsistentHeader;

    const std::uint64_t imageEnd = imageOffset + imageSize;
    std::uint64_t announced = 0;
    for (const TrailingBlock& block : kTrailingBlocks) {
        const std::uint32_t presence = loadLE32(input + block.presence);
        if (imageEnd == length) {
            // Nothing follows the image, so no block may be announced.
            const bool unset = block.presence == 320 ? !presentWhenMarked(presence)
                                                     : (presence == 0 || presence == 0xFFFFFFFFu);
            if (!unset) return kResultInconsistentHeader;
        } else if (block.present(presence)) {
            // Adds up the sizes of the announced blocks; their sum is compared with what follows
            // the image.
            announced += loadLE32(input + block.presence + 8);
        }
    }
    // The bytes behind the image must be accounted for exactly: an image ending at 10000 in a file
    // of 10300 needs block sizes that total 300.
    if (imageEnd != length && length - imageEnd != announced) return kResultInconsistentHeader;

    const std::uint8_t* payload = input + imageOffset;
    std::int32_t imageType = -1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (uncompressed) {
        const std::uint32_t format = loadLE32(input + kAriDataFormat);
        if (loadLE32(input + kAriLayoutSelector) == 1) return kResultUnsupported;
        if (format == kAriFormatGenericPacked) {
            imageType = static_cast<std::int32_t>(codex_hde_image_type::Generic12bitPackedBayerLE);
        } else if (format == kAriFormatArriPacked) {
            imageType = static_cast<std::int32_t>(codex_hde_image_type::Arri12bitPackedBayerLE);
        } else {
            return kResultUnsupported;
        }
        width = loadLE32(input + kAriWidth);
        height = loadLE32(input + kAriHeight);
        if (imageSize != packed12Size(width, height)) return kResultInconsistentHeader;
    } else if (imageSize >= 4 && std::memcmp(payload, "HXAR", 4) == 0) {
        // The whole 24-byte block is required because patchHeader later reads its words at 16 and
        // 20.
        if (imageSize < kHxarBlockSize) return kResultInvalidValue;
        if (loadBE32(payload + 4) != 16 || loadBE32(payload + 8) != 0) return kResultInvalidValue;
        const std::uint32_t format = loadBE32(payload + 12);
        if (format == kAriFormatGenericPacked) {
            imageType = static_cast<std::int32_t>(codex_hde_image_type::Generic12bitPackedBayerLE);
        } else if (format == kAriFormatArriPacked) {
            imageType = static_cast<std::int32_t>(codex_hde_image_type::Arri12bitPackedBayerLE);
        } else {
            return kResultInvalidValue;
        }
    } else if (imageSize >= 4 && std::memcmp(payload, "HDE0", 4) == 0) {
        // A stream without the HXAR block leaves the layout to the header: selectors 4 and 5 mean
        // the generic packing, other values the ARI one.
        const std::uint32_t selector = loadLE32(input + kAriLayoutSelector);
        imageType = static_cast<std::int32_t>(selector == 4 || selector == 5
                                                  ? codex_hde_image_type::Generic12bitPackedBayerLE
                                                  : codex_hde_image_type::Arri12bitPackedBayerLE);
    } else {
        return kResultInvalidValue;
    }

    info = VendorHeaderInfo{};
    info.header = input;
    // The header part runs up to the image, so it can be longer than 4096 bytes and includes
    // whatever lies between.
    info.headerSize = imageOffset;
    info.payload = payload;
    info.payloadSize = imageSize;
    // With no trailing blocks this points just past the input and goes with a size of 0.
    info.trailer = input + imageEnd;
    info.trailerSize = length - imageEnd;
    info.imageType = imageType;
    info.width = width;
    info.height = height;
    return kResultSuccess;
}

int parseRMFHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info) {
    return parseDPXHeader(input, length, VendorKind::RMF, "CANON_RAW", uncompressed, info);
}

int parseVRWHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info) {
    return parseDPXHeader(input, length, VendorKind::VRW, "Varicam35", uncompressed, info);
}

int parseCDXHeader(const std::uint8_t* input, std::uint64_t length, bool uncompressed, VendorHeaderInfo& info) {
    return parseDPXHeader(input, length, VendorKind::CDX, "ActionCAM", uncompressed, info);
}

// The size is tested first so that memcmp does not read beyond a short payload.
bool hasHxarBlock(const VendorHeaderInfo& info) {
    return info.payloadSize >= kHxarBlockSize && std::memcmp(info.payload, "HXAR", 4) == 0;
}

// Changes the copy in place and is meant to run once per copy: on ARI a second call would move the
// trailing block offsets again.
int patchHeader(VendorKind kind, const VendorHeaderInfo& info, std::uint64_t imageSize, std::uint8_t* header) {
    if (kind == VendorKind::ARI) {
        std::uint32_t format = 0;
        if (info.imageType == static_cast<std::int32_t>(codex_hde_image_type::Arri12bitPackedBayerLE)) {
            format = kAriFormatArriPacked;
        } else if (info.imageType == static_cast<std::int32_t>(codex_hde_image_type::Generic12bitPackedBayerLE)) {
            format = kAriFormatGenericPacked;
        } else {
            return kResultInconsistentHeader;
        }
        // The parser does not look at the first four bytes, so they are set here whatever the
        // input had.
        std::memcpy(header, "ARRI", 4);
        storeLE32(header + kAriDataFormat, format);
        storeLE32(header + kAriImageSize, static_cast<std::uint32_t>(imageSize));
        if (hasHxarBlock(info)) {
            storeLE32(header + kAriHxarValue1, loadBE32(info.payload + 16));
            storeLE32(header + kAriHxarValue2, loadBE32(info.payload + 20));
        }
        // The trailing blocks move by the change of the image size (modulo 2^32, as the fields are).
        const auto difference = static_cast<std::uint32_t>(imageSize - info.payloadSize);
        for (const TrailingBlock& block : kTrailingBlocks) {
            if (block.present(loadLE32(header + block.presence))) {
                // If the image grows from 6000000 to 9000000 bytes, a block at 6004096 moves to
                // 9004096. A smaller image works as well, since the wrapped difference then
                // subtracts.
                storeLE32(header + block.presence + 4, loadLE32(header + block.presence + 4) + difference);
            }
        }
        return kResultSuccess;
    }
    if (kind == VendorKind::RMF || kind == VendorKind::VRW || kind == VendorKind::CDX) {
        const bool cdx = kind == VendorKind::CDX;
        const std::uint8_t bitSize = header[kDpxBitSize];
        std::uint16_t packing = 0;
        if (cdx) {
            if (bitSize != 12) return kResultInconsistentHeader;
            // Keeps the two top bits and clears the low 14, which replaces the HDE value 18 by 0.
            packing = DpxReader{header, true}.u16(kDpxPacking) & 0xC000u;
        } else if (bitSize == 10 || bitSize == 12) {
            packing = bitSize == 10 ? 1 : 0;
        } else {
            return kResultInconsistentHeader;
        }
        // The new total is header plus image only, as the DPX kinds have no trailer.
        storeDpx32(header + kDpxFileSize, static_cast<std::uint32_t>(info.headerSize + imageSize), cdx);
        storeDpx16(header + kDpxPacking, packing, cdx);
        return kResultSuccess;
    }
    return kResultUnsupported;
}

}  // namespace densepack
