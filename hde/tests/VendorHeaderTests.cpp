// The header parsers checking uncompressed vendor files (the direction no
// entry point uses yet): image type and size from the header, and the codes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ResultCodes.hpp"
#include "VendorHeaders.hpp"
#include "support/HdeTestEncoder.hpp"

namespace densepack {
namespace {

using namespace densepack::testing;
using Bytes = std::vector<std::uint8_t>;

Bytes ariFile(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t selector = 0,
              std::size_t sizeChange = 0) {
    AriOptions options;
    options.layoutSelector = selector;
    // The payload is 12 bits per sample, so 16 x 4 gives 64 * 3 / 2 = 96 bytes. A nonzero
    // sizeChange makes it longer than the image the header describes.
    Bytes file = wrapAri(Bytes(std::size_t{width} * height * 3 / 2 + sizeChange, 0x11), width, height, options);
    // wrapAri writes format 6 at offset 28, so the wanted format has to be stored after it
    // returns.
    writeLE32(file.data() + 28, format);
    return file;
}

Bytes dpx(DpxKind kind, std::uint8_t bits, std::uint16_t packing, std::uint32_t width, std::uint32_t height,
          std::size_t dataSize) {
    const std::string tags[3] = {"CANON_RAW", "Varicam35", "ActionCAM"};
    // The tag is picked by the numeric value of kind, so this array must stay in the order of the
    // enumerators. Only CDX files are big-endian.
    return dpxFile(Bytes(dataSize, 0x22),
                   {kind == DpxKind::CDX, width, height, 6, bits, packing, tags[static_cast<int>(kind)]});
}

TEST(VendorHeaders, UncompressedFilesGiveTheirTypeAndSize) {
    using Parser = int (*)(const std::uint8_t*, std::uint64_t, bool, VendorHeaderInfo&);
    // One header to parse and the outcome expected from it. For a nonzero code, type and width are
    // fillers that are not compared.
    struct Case {
        const char* name;
        Parser parser;
        Bytes file;
        int code;
        std::int32_t type;
        std::uint32_t width;
    };
    // The sizes follow the packing. 12 bits at 16 x 4 take 96 bytes. At 10 bits three samples
    // share a 4-byte word, so a row of 16 needs 6 words, and four rows need 96 bytes. For VRW the
    // expected width is 18, the next multiple of three, so 64 bytes for 16 x 3 fall short of the
    // 72 that three rows of 6 words take.
    const std::vector<Case> cases = {
        {"ARI format 1", parseARIHeader, ariFile(1, 16, 4), 0, 0, 16},
        {"ARI format 66", parseARIHeader, ariFile(66, 16, 4), 0, 1, 16},
        {"ARI layout selector 1", parseARIHeader, ariFile(1, 16, 4, 1), kResultUnsupported, -1, 0},
        {"ARI HDE format", parseARIHeader, ariFile(6, 16, 4), kResultUnsupported, -1, 0},
        {"ARI size unlike the image", parseARIHeader, ariFile(1, 16, 4, 0, 2), kResultInconsistentHeader, -1, 0},
        {"CDX 12 bits", parseCDXHeader, dpx(DpxKind::CDX, 12, 0xC000, 16, 4, 96), 0, 2, 16},
        {"CDX 10 bits", parseCDXHeader, dpx(DpxKind::CDX, 10, 1, 15, 4, 80), kResultInconsistentHeader, -1, 0},
        {"RMF 12 bits", parseRMFHeader, dpx(DpxKind::RMF, 12, 0, 16, 4, 96), 0, 1, 16},
        {"RMF 12 bits, packing 1", parseRMFHeader, dpx(DpxKind::RMF, 12, 1, 16, 4, 96), kResultInconsistentHeader, -1, 0},
        {"RMF 10 bits", parseRMFHeader, dpx(DpxKind::RMF, 10, 1, 16, 4, 6 * 4 * 4), 0, 3, 16},
        {"RMF 10 bits, short", parseRMFHeader, dpx(DpxKind::RMF, 10, 1, 16, 4, 90), kResultInconsistentHeader, -1, 0},
        {"RMF 10 bits, 3860 wide, short", parseRMFHeader, dpx(DpxKind::RMF, 10, 1, 3860, 1, 90), kResultUnsupported, -1, 0},
        {"VRW 10 bits, width rounded up", parseVRWHeader, dpx(DpxKind::VRW, 10, 1, 16, 4, 18 * 4 * 4 / 3), 0, 3, 18},
        {"VRW 10 bits, size of the raw width", parseVRWHeader, dpx(DpxKind::VRW, 10, 1, 16, 3, 64), kResultInconsistentHeader, -1, 0},
        {"VRW 12 bits", parseVRWHeader, dpx(DpxKind::VRW, 12, 0, 16, 4, 96), 0, 1, 16},
    };
    for (const Case& c : cases) {
        // A new info for each case keeps one parser's results from satisfying the checks of the
        // next.
        VendorHeaderInfo info;
        EXPECT_EQ(c.parser(c.file.data(), c.file.size(), true, info), c.code) << c.name;
        if (c.code != 0) continue;
        EXPECT_EQ(info.imageType, c.type) << c.name;
        EXPECT_EQ(info.width, c.width) << c.name;
        // The height is a constant here, so a new case that succeeds must also use 4 rows.
        EXPECT_EQ(info.height, 4u) << c.name;
        // The three parts must cover the file exactly, with no byte left over or counted twice.
        EXPECT_EQ(info.headerSize + info.payloadSize + info.trailerSize, c.file.size()) << c.name;
    }
}

}  // namespace
}  // namespace densepack
