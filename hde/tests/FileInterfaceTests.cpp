// The five exported functions, through the shared library: vendor headers
// in and out, every result code, slicing, and the library's exports.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "densepack/codex_hde.h"
#include "support/HdeTestEncoder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace densepack {
namespace {

using namespace densepack::testing;

// Result of one pass through the library. The codes start at -1, which is not among the codes
// these tests expect, so a call that never ran can't pass for one that returned 0.
struct Decoded {
    int createCode = -1;
    // Kept apart from createCode because the two are not tied: a damaged stream can give code 105
    // and still hand back a context, depending on the options.
    bool hasContext = false;
    std::uint64_t size = 0;
    int executeCode = -1;
    std::vector<std::uint8_t> output;
};

// Runs the whole call sequence: create a context, ask for the output size, allocate that much,
// execute each slice in ascending order, destroy. Without a context it returns early, leaving size
// 0, an empty output and executeCode -1. A non-zero createCode alone does not stop it, so partly
// recovered frames get executed too.
Decoded decodeFile(const std::vector<std::uint8_t>& file, std::int32_t options = 0, std::uint32_t slices = 1) {
    Decoded result;
    codex_hde_file_decode_ctx* context = nullptr;
    result.createCode = codex_hde_file_decode_ctx_new_from_encoded_file(&context, file.data(), file.size(), options);
    result.hasContext = context != nullptr;
    if (context == nullptr) return result;
    result.size = codex_hde_file_decode_sizeof_output_vendor_file(context);
    // The 0xAA fill makes bytes that no slice writes stand out when the output is compared with an
    // expected image or header.
    result.output.assign(result.size, 0xAA);
    result.executeCode = 0;
    for (std::uint32_t slice = 0; slice < slices; ++slice) {
        const int code = codex_hde_file_decode_execute_vendor_file(context, result.output.data(), result.output.size(),
                                                                   slice, slices);
        // Keeps the first failure. Later slices still run, but a later 0 cannot hide an earlier
        // error code.
        if (result.executeCode == 0) result.executeCode = code;
    }
    codex_hde_file_decode_destroy(context);
    return result;
}

// The planes stay beside the stream encoded from them, so a test can build its expected image from
// the source samples instead of from decoder output.
struct Frame {
    Planes planes;
    std::vector<std::uint8_t> stream;
};

// Width and height are those of one plane; the wrapped picture is twice as large each way, so
// makeFrame(20, 6, 12) goes with a 40 x 12 file. The callers must keep the two in step. The fixed
// default seed gives repeated calls the same arguments.
Frame makeFrame(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint64_t seed = 3) {
    Frame frame{makePlanes(width, height, depth, seed), {}};
    frame.stream = encodeStream(frame.planes, 1, GroupKind::Mixed).bytes;
    return frame;
}

// Copies count bytes starting at from, without a bounds check. The caller must make sure that from
// + count lies within the vector, which is why several tests assert the output size before
// slicing.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + from + count);
}

// A null context is harmless to destroy and has output size 0, while execute answers 201. Creation
// also answers 201 when there is nowhere to store the new context.
TEST(FileInterface, VersionAndNullArguments) {
    EXPECT_EQ(codex_hde_get_version(), 0x00020103u);
    codex_hde_file_decode_destroy(nullptr);
    EXPECT_EQ(codex_hde_file_decode_sizeof_output_vendor_file(nullptr), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(codex_hde_file_decode_execute_vendor_file(nullptr, &byte, 1, 0, 1), 201);
    EXPECT_EQ(codex_hde_file_decode_ctx_new_from_encoded_file(nullptr, &byte, 1, 0), 201);
}

// Each case wraps the same stream in a different header and names the image type it must yield.
// Selectors 0 and 1 give type 0, selectors 4 and 5 give type 1; in an HXAR payload, format 66
// gives type 1 and format 1 gives type 0.
TEST(FileInterface, AriFramesDecodeWithTheirHeaderPatched) {
    struct Case {
        const char* name;
        AriOptions options;
        std::int32_t type;
    };
    AriOptions hxar66;
    hxar66.hxar = true;
    hxar66.hxarFormat = 66;
    hxar66.hxarValue1 = 0x01020304;
    hxar66.hxarValue2 = 0xA0B0C0D0;
    // Copied from hxar66, so both HXAR cases carry the same two values and differ in the format
    // alone.
    AriOptions hxar1 = hxar66;
    hxar1.hxarFormat = 1;
    AriOptions cdxa;
    cdxa.magic = "CDXA";
    AriOptions selector4;
    selector4.layoutSelector = 4;
    selector4.value308 = 77;
    selector4.value312 = 78;
    AriOptions selector5;
    selector5.layoutSelector = 5;
    AriOptions selector1;
    selector1.layoutSelector = 1;
    const std::vector<Case> cases = {{"bare, selector 0", {}, 0},  {"CDXA magic", cdxa, 0},
                                     {"selector 1", selector1, 0}, {"selector 4", selector4, 1},
                                     {"selector 5", selector5, 1}, {"HXAR 66", hxar66, 1},
                                     {"HXAR 1", hxar1, 0}};
    const Frame frame = makeFrame(20, 6, 12);
    for (const Case& c : cases) {
        const auto file = wrapAri(frame.stream, 40, 12, c.options);
        const Decoded decoded = decodeFile(file);
        ASSERT_EQ(decoded.createCode, 0) << c.name;
        EXPECT_EQ(decoded.executeCode, 0) << c.name;
        const auto image = writerImage(frame.planes, c.type);
        ASSERT_EQ(decoded.size, 4096 + image.size()) << c.name;
        // The output magic is the same for each case, including the one whose input starts with
        // CDXA.
        EXPECT_EQ(std::string(decoded.output.begin(), decoded.output.begin() + 4), "ARRI") << c.name;
        // The format field at offset 28 follows the image type: 1 for type 0 and 66 for type 1.
        EXPECT_EQ(readLE32(decoded.output.data() + 28), c.type == 0 ? 1u : 66u) << c.name;
        EXPECT_EQ(readLE32(decoded.output.data() + 72), image.size()) << c.name;
        EXPECT_EQ(readLE32(decoded.output.data() + 68), 4096u) << c.name;
        // The fields at 308 and 312 come from the HXAR block when there is one; otherwise the
        // header's own values pass through, such as 77 and 78 for selector 4.
        EXPECT_EQ(readLE32(decoded.output.data() + 308), c.options.hxar ? c.options.hxarValue1 : c.options.value308)
            << c.name;
        EXPECT_EQ(readLE32(decoded.output.data() + 312), c.options.hxar ? c.options.hxarValue2 : c.options.value312)
            << c.name;
        // Everything else of the header is copied as it was.
        std::vector<std::uint8_t> header = slice(decoded.output, 0, 4096);
        std::vector<std::uint8_t> original = slice(file, 0, 4096);
        // These five four-byte fields may differ between input and output, so they are zeroed in
        // both copies before the comparison. The image offset at 68 is not masked: it has to stay
        // as it was.
        for (std::size_t offset : {0, 28, 72, 308, 312}) {
            std::memset(header.data() + offset, 0, 4);
            std::memset(original.data() + offset, 0, 4);
        }
        EXPECT_EQ(header, original) << c.name;
        EXPECT_EQ(slice(decoded.output, 4096, image.size()), image) << c.name;
    }
}

// The trailer moves when the compressed payload is replaced by the larger or smaller image, so the
// header's block offsets, counted from the start of the file, must move by the same distance.
TEST(FileInterface, AriTrailingBlocksFollowTheImage) {
    const Frame frame = makeFrame(16, 4, 12);
    AriOptions options;
    options.trailer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::uint32_t payload = static_cast<std::uint32_t>(frame.stream.size());
    const std::uint32_t start = 4096 + payload;
    // Each entry holds the position of the presence field, its value, the block's offset and its
    // size. The sizes 4 + 2 + 6 + 4 add up to the 16 trailer bytes. The block at 320 is announced
    // by 0x10000000, not by a small number like the others.
    options.blocks = {{236, 2, start, 4}, {320, 0x10000000u, start + 4, 2}, {2076, 1, start + 6, 6},
                      {2088, 1, start + 12, 4}};
    const auto file = wrapAri(frame.stream, 32, 8, options);
    const Decoded decoded = decodeFile(file);
    ASSERT_EQ(decoded.createCode, 0);
    EXPECT_EQ(decoded.executeCode, 0);
    // 32 x 8 samples of 12 bits take 384 bytes, so the trailer has to begin at 4096 + 384 = 4480
    // in the output.
    const std::uint64_t image = 32 * 8 * 12 / 8;
    ASSERT_EQ(decoded.size, 4096 + image + 16);
    EXPECT_EQ(slice(decoded.output, 4096 + image, 16), options.trailer);
    // Unsigned arithmetic wraps, so the sum below is right even if the payload is larger than the
    // image. The first block goes from 4096 + payload to 4480 either way.
    const std::uint32_t difference = static_cast<std::uint32_t>(image - payload);
    for (const auto& block : options.blocks) {
        EXPECT_EQ(readLE32(decoded.output.data() + block.presenceOffset + 4), block.offset + difference)
            << block.presenceOffset;
        EXPECT_EQ(readLE32(decoded.output.data() + block.presenceOffset + 8), block.size);
    }
    // A block that is not announced keeps its offset.
    AriOptions absent = options;
    // Value 5 does not announce the block at 320, so its 2 bytes no longer count and the trailer
    // shrinks to 4 + 6 + 4 = 14. The offset read back below, at 324, is that block's own.
    absent.blocks[1].presence = 5;
    absent.trailer.resize(14);
    const Decoded unannounced = decodeFile(wrapAri(frame.stream, 32, 8, absent));
    ASSERT_EQ(unannounced.createCode, 0);
    EXPECT_EQ(readLE32(unannounced.output.data() + 324), options.blocks[1].offset);
}

TEST(FileInterface, DpxFramesOfTheThreeCameraKinds) {
    struct Case {
        const char* name;
        DpxKind kind;
        std::uint8_t bits;
        std::uint32_t depth;
        std::int32_t type;
        std::uint16_t packingOut;
        std::string user;
    };
    // Output type and packing depend on kind and bit size: RMF and VRW give type 1 with packing 0
    // at 12 bits, and type 3 with packing 1 at 10 bits, while CDX gives type 2. One VRW case puts
    // the tag in the middle of longer user text, so the tag need not come first.
    const std::vector<Case> cases = {
        {"RMF 12", DpxKind::RMF, 12, 12, 1, 0, ""},
        {"RMF 10", DpxKind::RMF, 10, 10, 3, 1, ""},
        {"VRW 12", DpxKind::VRW, 12, 12, 1, 0, ""},
        {"VRW 10, tag inside other data", DpxKind::VRW, 10, 10, 3, 1, "camera Varicam35 v2"},
        {"CDX", DpxKind::CDX, 12, 12, 2, 0, ""},
    };
    // Plane width 5: a 10-bit row of 10 samples is padded to four whole words.
    const Frame frame = makeFrame(5, 3, 12);
    const Frame frame10 = makeFrame(5, 3, 10);
    for (const Case& c : cases) {
        const Frame& f = c.depth == 10 ? frame10 : frame;
        const auto file = wrapDpx(f.stream, c.kind, c.bits, 10, 6, c.user);
        // The stream is the last thing in the file, so whatever precedes it is the header, user
        // data included.
        const std::size_t headerLength = file.size() - f.stream.size();
        // Three slices for six rows, so these cases also cover images assembled from several
        // calls.
        const Decoded decoded = decodeFile(file, 0, 3);
        ASSERT_EQ(decoded.createCode, 0) << c.name;
        EXPECT_EQ(decoded.executeCode, 0) << c.name;
        const auto image = writerImage(f.planes, c.type);
        // Four words of 4 bytes for each of 6 rows is 96 bytes. The check guards the expected
        // image itself, since a wrong row padding there would otherwise be compared as if it were
        // right.
        if (c.type == 3) {
            EXPECT_EQ(image.size(), 4u * 4 * 6);
        }
        ASSERT_EQ(decoded.size, headerLength + image.size()) << c.name;
        EXPECT_EQ(slice(decoded.output, headerLength, image.size()), image) << c.name;
        // CDX headers are big-endian and the other two kinds little-endian, so the file size at 16
        // and the packing at 804 are read in the matching byte order.
        const bool big = c.kind == DpxKind::CDX;
        const std::uint8_t* out = decoded.output.data();
        EXPECT_EQ(big ? readBE32(out + 16) : readLE32(out + 16), decoded.size) << c.name;
        EXPECT_EQ(big ? (out[804] << 8 | out[805]) : (out[805] << 8 | out[804]), c.packingOut) << c.name;
        EXPECT_EQ(slice(decoded.output, 0, 16), slice(file, 0, 16)) << c.name;
        // Bytes 20 to 803 lie between the two patched fields, the file size at 16 to 19 and the
        // packing at 804 and 805, and must be copied unchanged.
        EXPECT_EQ(slice(decoded.output, 20, 784), slice(file, 20, 784)) << c.name;
    }
    // CDX ignores the top two bits of the packing field on input and keeps only them on output.
    auto cdx = wrapDpx(frame.stream, DpxKind::CDX, 12, 10, 6);
    // Byte 804 is the high byte of the big-endian field, so 0xC0 sets exactly its top two bits and
    // the output field reads 0xC000.
    cdx[804] = 0xC0;
    const Decoded marked = decodeFile(cdx);
    ASSERT_EQ(marked.createCode, 0);
    EXPECT_EQ(marked.output[804], 0xC0);
    EXPECT_EQ(marked.output[805], 0x00);
}

TEST(FileInterface, SlicesWriteTheSameBytesAsOneCall) {
    const Frame frame = makeFrame(33, 7, 12, 8);
    AriOptions options;
    options.trailer = {9, 8, 7};
    options.blocks = {{236, 1, 0, 3}};
    const auto file = wrapAri(frame.stream, 66, 14, options);
    const Decoded one = decodeFile(file, 0, 1);
    ASSERT_EQ(one.createCode, 0);
    // The picture has 14 rows: 3 and 4 do not divide them evenly, 14 gives one slice per row, and
    // 20 is more slices than rows, which must still return 0. The comparison takes in header and
    // trailer as well as the image.
    for (std::uint32_t count : {2u, 3u, 4u, 14u, 20u}) {
        const Decoded many = decodeFile(file, 0, count);
        EXPECT_EQ(many.executeCode, 0) << count;
        EXPECT_EQ(many.output, one.output) << count;
    }
}

TEST(FileInterface, DamagedFramesAndTheOptions) {
    const Frame frame = makeFrame(16, 4, 12);
    std::vector<std::uint8_t> stream = frame.stream;
    stream.resize(stream.size() - 40);  // loses the last row
    const auto file = wrapAri(stream, 32, 8, {});
    // These options have a low byte of zero, whatever the higher bits are, and a damaged stream
    // then yields no context.
    for (std::int32_t options : {0, 0x100, 0x7FFFFF00}) {
        const Decoded decoded = decodeFile(file, options);
        EXPECT_EQ(decoded.createCode, 105) << options;
        EXPECT_FALSE(decoded.hasContext) << options;
    }
    // Here the low byte is not zero. The code is still 105, but a context comes back and the
    // output keeps its full size, so a caller who wants partial frames must look at the context
    // and not just at the code.
    for (std::int32_t options : {1, 0x80, 0x1FF}) {
        const Decoded decoded = decodeFile(file, options);
        EXPECT_EQ(decoded.createCode, 105) << options;
        ASSERT_TRUE(decoded.hasContext) << options;
        EXPECT_EQ(decoded.size, 4096u + 32 * 8 * 12 / 8);
        // The rows that were found are exact.
        Planes planes = frame.planes;
        // Sample 3 * 16 = 48 starts the last row of a plane 16 wide and 4 high. It is blanked in a
        // copy of the planes, leaving the frame intact for the next option.
        std::fill(planes.samples[3].begin() + 3 * 16, planes.samples[3].end(), 0);
        const auto expected = writerImage(planes, 0);
        // A row of 32 samples at 12 bits is 48 bytes. Seven of the eight rows are compared; the
        // last one is left out because the cut stream affects it.
        EXPECT_EQ(slice(decoded.output, 4096, 7 * 48), slice(expected, 0, 7 * 48));
    }
}

TEST(FileInterface, OutputBufferOneByteShortFailsEverySlice) {
    const Frame frame = makeFrame(8, 4, 12);
    const auto file = wrapAri(frame.stream, 16, 8, {});
    codex_hde_file_decode_ctx* context = nullptr;
    ASSERT_EQ(codex_hde_file_decode_ctx_new_from_encoded_file(&context, file.data(), file.size(), 0), 0);
    const std::uint64_t size = codex_hde_file_decode_sizeof_output_vendor_file(context);
    std::vector<std::uint8_t> output(size, 0x5C);
    for (std::uint32_t s = 0; s < 4; ++s) {
        // The size check covers the whole output, not the part a slice would write, so even slice
        // 0 is refused. The buffer must keep its 0x5C fill, meaning that nothing is written before
        // the check.
        EXPECT_EQ(codex_hde_file_decode_execute_vendor_file(context, output.data(), size - 1, s, 4), 202) << s;
    }
    EXPECT_EQ(output, std::vector<std::uint8_t>(size, 0x5C));
    EXPECT_EQ(codex_hde_file_decode_execute_vendor_file(context, nullptr, size, 0, 1), 202);
    // A slice count of 0 is an error, but an index equal to the count is not: slice 4 of 4 returns
    // 0. The context remains usable after the refused calls above.
    EXPECT_EQ(codex_hde_file_decode_execute_vendor_file(context, output.data(), size, 0, 0), 203);
    EXPECT_EQ(codex_hde_file_decode_execute_vendor_file(context, output.data(), size, 4, 4), 0);
    codex_hde_file_decode_destroy(context);
}

// One row per result code and rule: a change to a good file and the code it must give.
TEST(FileInterface, ResultCodeTable) {
    const Frame frame = makeFrame(8, 2, 12);
    const auto ari = wrapAri(frame.stream, 16, 4, {});
    AriOptions hxarOptions;
    hxarOptions.hxar = true;
    const auto hxar = wrapAri(frame.stream, 16, 4, hxarOptions);
    const auto rmf = wrapDpx(frame.stream, DpxKind::RMF, 12, 16, 4);
    const auto cdx = wrapDpx(frame.stream, DpxKind::CDX, 12, 16, 4);
    using Bytes = std::vector<std::uint8_t>;
    // The base is held by pointer and copied for each row, so one row's change can't leak into the
    // next. std::function lets lambdas with different captures share the table.
    struct Case {
        const char* name;
        const Bytes* base;
        std::function<void(Bytes&)> change;
        int code;
    };
    // The returned lambda captures by value because it runs after put has returned, when
    // references to offset and v would dangle.
    auto put = [](std::size_t offset, std::uint32_t v) { return [=](Bytes& b) { writeLE32(b.data() + offset, v); }; };
    auto putBE = [](std::size_t offset, std::uint32_t v) { return [=](Bytes& b) { writeBE32(b.data() + offset, v); }; };
    const std::size_t payload = 4096;
    // Position of the stream inside the RMF file, behind the headers and user data; the
    // damaged-stream row counts its byte from here.
    const std::size_t rmfStream = rmf.size() - frame.stream.size();
    // Rows break one rule and keep related fields consistent where another rule could answer
    // first. The shortened HXAR block, for example, also writes its 20 remaining bytes into the
    // size field at 72; otherwise the image would reach beyond the input, which is code 204 and
    // not 104.
    const std::vector<Case> cases = {
        {"ARI intact", &ari, [](Bytes&) {}, 0},
        {"RMF intact", &rmf, [](Bytes&) {}, 0},
        {"CDX intact", &cdx, [](Bytes&) {}, 0},
        {"ARI format not HDE", &ari, put(28, 1), 101},
        {"RMF packing not HDE", &rmf, [](Bytes& b) { b[804] = 0; }, 101},
        {"CDX bit size 10", &cdx, [](Bytes& b) { b[803] = 10; }, 101},
        {"stream version 2", &ari, [&](Bytes& b) { b[payload + 4] = 2; }, 102},
        {"HXAR length field", &hxar, putBE(payload + 4, 15), 104},
        {"HXAR reserved field", &hxar, putBE(payload + 8, 1), 104},
        {"HXAR format", &hxar, putBE(payload + 12, 2), 104},
        {"HXAR block cut short", &hxar, [&](Bytes& b) { b.resize(payload + 20); put(72, 20)(b); }, 104},
        {"ARI payload neither HDE0 nor HXAR", &ari, [&](Bytes& b) { b[payload] = 'X'; }, 104},
        {"RMF and VRW bit size 8", &rmf, [](Bytes& b) { b[803] = 8; }, 104},
        {"stream version 0", &ari, [&](Bytes& b) { b[payload + 4] = 0; }, 106},
        {"stream without planes", &ari, [&](Bytes& b) { b[payload + 10] = 0; }, 201},
        {"DPX file size", &cdx, [](Bytes& b) { b[19] ^= 1; }, 201},
        {"input of three bytes", &ari, [](Bytes& b) { b.resize(3); }, 201},
        {"ARI shorter than its header", &ari, [](Bytes& b) { b.resize(4000); }, 201},
        {"unknown magic", &ari, [](Bytes& b) { b[0] = 'B'; }, 203},
        {"ARI byte-order mark", &ari, [](Bytes& b) { b[4] = 0x78; }, 203},
        {"ARI version", &ari, put(12, 2), 203},
        {"DPX version string", &cdx, [](Bytes& b) { b[10] = '1'; }, 203},
        {"DPX element count", &cdx, [](Bytes& b) { b[771] = 2; }, 203},
        {"DPX stream magic", &cdx, [&](Bytes& b) { b[b.size() - frame.stream.size()] = 'X'; }, 203},
        {"stream plane count 3", &ari, [&](Bytes& b) { b[payload + 10] = 3; }, 203},
        {"ARI header size", &ari, put(8, 2048), 204},
        {"ARI image inside the header", &ari, put(68, 2000), 204},
        {"ARI image offset zero", &ari, put(68, 0), 204},
        {"ARI image beyond the input", &ari, [](Bytes& b) { writeLE32(b.data() + 72, readLE32(b.data() + 72) + 1); }, 204},
        {"ARI announced block without trailer", &ari, put(2076, 1), 204},
        {"ARI block 2 marked without trailer", &ari, put(320, 0x10000000u), 204},
        {"ARI unset block value 2 without trailer", &ari, put(2088, 2), 204},
        {"ARI trailer without blocks", &ari, [](Bytes& b) { b.push_back(0); }, 204},
        {"ARI trailer longer than its blocks", &ari, [](Bytes& b) {
             // Announces the block at 236 with a size of 2, then appends 3 bytes, leaving one byte
             // that no block accounts for.
             writeLE32(b.data() + 236, 1);
             writeLE32(b.data() + 244, 2);
             b.insert(b.end(), {1, 2, 3});
         }, 204},
        {"DPX generic header size", &rmf, [](Bytes& b) { writeLE32(b.data() + 24, 1600); }, 204},
        {"DPX industry header size", &cdx, putBE(28, 400), 204},
        {"DPX image offset", &cdx, putBE(4, 4096), 204},
        {"DPX element offset", &rmf, [](Bytes& b) { writeLE32(b.data() + 808, 2000); }, 204},
        {"DPX user data under 9 bytes", &cdx, [&](Bytes& b) {
             // Built anew instead of edited, because a different user data length also shifts the
             // stream and the header fields that depend on it. "Action" has 6 bytes.
             Bytes shorter = wrapDpx(frame.stream, DpxKind::CDX, 12, 16, 4, "Action");
             b = shorter;
         }, 204},
        {"DPX without its tag (VRW answers)", &rmf, [](Bytes& b) { b[2048] = 'X'; }, 204},
        {"DPX user size beyond the input", &rmf, [&](Bytes& b) {
             // The image offset is raised along with the user size, to 2048 + 0x7FFFFFFF =
             // 0x800007FF, so the two fields agree and the row tests the size against the input
             // length. The unsigned 2048u keeps the sum from overflowing a signed int.
             writeLE32(b.data() + 32, 0x7FFFFFFF);
             writeLE32(b.data() + 4, 0x7FFFFFFF + 2048u);
         }, 204},
        {"damaged stream", &rmf, [&](Bytes& b) { b[rmfStream + 53] ^= 0x40; }, 105},
    };
    for (const Case& c : cases) {
        Bytes file = *c.base;
        c.change(file);
        const Decoded decoded = decodeFile(file);
        EXPECT_EQ(decoded.createCode, c.code) << c.name;
        // Holds because decodeFile passes options 0 here; with a non-zero low byte, the damaged
        // stream would return a context along with its 105.
        EXPECT_EQ(decoded.hasContext, c.code == 0) << c.name;
        // On a failed creation executeCode is still -1, so it is checked for the intact files
        // alone.
        if (c.code == 0) {
            EXPECT_EQ(decoded.executeCode, 0) << c.name;
        }
    }
}

TEST(FileInterface, RmfAndVrwTagsDecideTheKind) {
    const Frame frame = makeFrame(8, 2, 12);
    // With both tags the file is an RMF frame; the output is the same either way.
    EXPECT_EQ(decodeFile(wrapDpx(frame.stream, DpxKind::RMF, 12, 16, 4, "CANON_RAW Varicam35")).createCode, 0);
    // The header is built as RMF but the user text carries the VRW tag alone, and the file still
    // decodes: the tag decides, and either one is enough.
    EXPECT_EQ(decodeFile(wrapDpx(frame.stream, DpxKind::RMF, 12, 16, 4, "Varicam35")).createCode, 0);
    // One character short of the full tag, so neither kind claims the file and the result is 204.
    EXPECT_EQ(decodeFile(wrapDpx(frame.stream, DpxKind::RMF, 12, 16, 4, "Varicam3")).createCode, 204);
    EXPECT_EQ(decodeFile(wrapDpx(frame.stream, DpxKind::RMF, 12, 16, 4, "CANON_RAW")).createCode, 0);
}

// ---- the shared library itself

TEST(SharedLibrary, ExportsExactlyTheFiveFunctions) {
    // The -D option lists the dynamic symbols, those that programs linking to the library can see,
    // and --defined-only drops the ones it imports from elsewhere.
    const auto nm = testsupport::runTool({"nm", "-D", "--defined-only", DENSEPACK_LIBRARY_FILE});
    ASSERT_TRUE(nm.succeeded()) << nm.describe();
    const std::string& listing = nm.standardOutput;
    std::set<std::string> exported;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        // nm puts the symbol name last on the line, after address and type, so the text behind the
        // last space is the name. Lines without a space are skipped.
        const std::size_t space = line.rfind(' ');
        if (space != std::string::npos) exported.insert(line.substr(space + 1));
        start = end + 1;
    }
    const std::set<std::string> expected = {
        "codex_hde_file_decode_ctx_new_from_encoded_file", "codex_hde_file_decode_sizeof_output_vendor_file",
        "codex_hde_file_decode_execute_vendor_file", "codex_hde_file_decode_destroy", "codex_hde_get_version"};
    // Comparing whole sets catches both a missing function and an extra symbol that leaks out. A
    // deliberate change to the exports has to be made in the expected set too.
    EXPECT_EQ(exported, expected) << listing;
    const auto objdump = testsupport::runTool({"objdump", "-p", DENSEPACK_LIBRARY_FILE});
    ASSERT_TRUE(objdump.succeeded()) << objdump.describe();
    // The run of spaces is objdump's column padding and is part of the searched text, so it must
    // match the tool's layout exactly. The soname is what the dynamic loader looks for at run
    // time, so changing it affects programs already linked.
    EXPECT_NE(objdump.standardOutput.find("SONAME               libdensepack.so.2"), std::string::npos);
}

}  // namespace
}  // namespace densepack
