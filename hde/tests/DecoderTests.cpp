// The HDE stream decoder: header checks, the round trip against the test
// encoder over every layout, row order, width, group kind and slicing,
// streams typed by hand, and damaged streams.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Ecc64.hpp"
#include "HdeDecoder.hpp"
#include "ImageReaderWriter.hpp"
#include "support/HdeTestEncoder.hpp"

namespace densepack {
namespace {

using testing::encodeStream;
using testing::EncodedStream;
using testing::GroupKind;
using testing::makePlanes;
using testing::Planes;
using testing::writerImage;

// Lets a unique_ptr release the C handle, also when an assertion leaves a test early.
struct ContextDeleter {
    void operator()(codex_hde_decode_context* context) const { codex_hde_decode_destroy(context); }
};
using Context = std::unique_ptr<codex_hde_decode_context, ContextDeleter>;

// The context is returned whatever the code is, because a damaged stream gives code 105 together
// with a usable context.
Context create(const std::vector<std::uint8_t>& stream, std::int32_t type, int& code) {
    codex_hde_decode_context* context = nullptr;
    code = codex_hde_decode_create(&context, stream.data(), static_cast<std::int64_t>(stream.size()), type);
    return Context(context);
}

// Decodes every slice of `sliceCount` into one image that starts as `fill`;
// `code` is the first non-zero slice result.
std::vector<std::uint8_t> decodeAll(const codex_hde_decode_context* context, std::uint32_t sliceCount, int& code,
                                    std::uint8_t fill = 0xAA, DecodePath path = DecodePath::Fastest) {
    std::int32_t type = -1;
    std::uint32_t width = 0, height = 0;
    EXPECT_EQ(codex_hde_decode_get_image_size_and_type(context, &type, &width, &height), 0);
    // The 0xAA fill exposes bytes that the decoder leaves alone: a lost row is expected to read as
    // zeros, which it only does if the decoder writes them.
    std::vector<std::uint8_t> image(codex_hde_decode_get_size_of_output_buffer(type, width, height), fill);
    code = 0;
    for (std::uint32_t slice = 0; slice < sliceCount; ++slice) {
        // The default path goes through the public C function; the other paths call the internal
        // slice decoder, which takes the path as an argument.
        const int result = path == DecodePath::Fastest
                               ? codex_hde_decode_do(context, image.data(), image.size(), slice, sliceCount)
                               : decodeSlice(context, image.data(), image.size(), slice, sliceCount, path);
        // Later slices still run after a failure, so the image holds every row that could be
        // decoded.
        if (code == 0) code = result;
    }
    return image;
}

std::uint32_t depthOfType(std::int32_t type) {
    // Indexed by the layout's numeric value, so only types 0 to 5 may be passed.
    static constexpr std::uint32_t kDepths[6] = {12, 12, 12, 10, 8, 15};
    return kDepths[type];
}

// Seven rows in three slices give bands of 3, 2 and 2: the row left over goes to the first slice.
TEST(HdeDecoder, SliceBandsFollowTheSplitRule) {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sevenInThree = {{0, 3}, {3, 2}, {5, 2}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const RowBand band = sliceBand(7, i, 3);
        EXPECT_EQ(std::make_pair(band.first, band.count), sevenInThree[i]) << i;
    }
    // An index past the last slice, and a slice count of zero, give an empty band instead of an
    // error.
    EXPECT_EQ(sliceBand(7, 3, 3).count, 0u);
    EXPECT_EQ(sliceBand(7, 0, 0).count, 0u);
    // With fewer rows than slices the first ones get a row each and the others nothing: of two
    // rows in four slices, slice 1 has row 1 and slice 3 is empty.
    EXPECT_EQ(sliceBand(2, 3, 4).count, 0u);
    EXPECT_EQ(sliceBand(2, 1, 4).first, 1u);
}

// Indicator a * (a + 1) / 2 + b + 1 stands for the widths (a, b) with b not above a. So (2, 1) is
// 3 + 1 + 1 = 5, and the last pair, (17, 17), is 153 + 17 + 1 = 171.
TEST(HdeDecoder, WidthTablesFollowTheTriangleRule) {
    const SampleSizes* sizes = sampleSizeLookUpTable();
    // Indicator 0 announces a raw group and has no pair of widths, hence the all-ones entry.
    EXPECT_EQ(sizes[0].a, 0xFFFFFFFFu);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> first = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {3, 0}};
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(std::make_pair(sizes[i + 1].a, sizes[i + 1].b), first[i]);
    EXPECT_EQ(std::make_pair(sizes[171].a, sizes[171].b), std::make_pair(17u, 17u));
    const std::uint32_t* max = maxSampleSizeIndicatorForBitwidth();
    for (std::uint32_t depth = 1; depth <= 16; ++depth) {
        // The difference of two samples needs one bit more than the samples, so the largest
        // indicator for a depth is that of (depth + 1, depth + 1). For depth 8 this is (9, 9), 45
        // + 9 + 1 = 55.
        EXPECT_EQ(sizes[max[depth]].a, depth + 1);
        EXPECT_EQ(sizes[max[depth]].b, depth + 1);
    }
    EXPECT_EQ(max[8], 55u);
    EXPECT_EQ(max[10], 78u);
    EXPECT_EQ(max[12], 105u);
    EXPECT_EQ(max[15], 153u);
}

// Covers 6 types, 2 row orders, 4 widths and 4 group kinds, 192 streams in all, and decodes each
// one nine times with 3 slice counts and 3 code paths.
TEST(HdeDecoder, RoundTripOverLayoutsOrdersWidthsGroupKindsAndSlices) {
    const GroupKind kinds[] = {GroupKind::Raw, GroupKind::TableDelta, GroupKind::EscapeDelta, GroupKind::Mixed};
    std::uint64_t seed = 1;
    for (std::int32_t type = 0; type <= 5; ++type) {
        for (std::uint32_t rowOrder : {0u, 1u}) {
            // Groups hold 16 samples: width 1 is a single partial group, 16 one full group, and 17
            // and 34 end in a group with surplus values.
            for (std::uint32_t width : {1u, 16u, 17u, 34u}) {
                for (GroupKind kind : kinds) {
                    // Full-range noise in the small cases puts every width of the table to work.
                    const Planes planes = makePlanes(width, 3, depthOfType(type), seed++,
                                                     width == 34 ? depthOfType(type) : 5);
                    const EncodedStream stream = encodeStream(planes, rowOrder, kind);
                    // The expected image is built from the planes and not from the stream, so a
                    // wrong sample shows as a difference here.
                    const auto expected = writerImage(planes, type);
                    // The start value -1 is no result code, so a call that fails to set it is
                    // noticed.
                    int code = -1;
                    const Context context = create(stream.bytes, type, code);
                    ASSERT_EQ(code, 0);
                    for (std::uint32_t slices : {1u, 3u, 4u}) {
                        // Every code path the processor has.
                        for (DecodePath path : {DecodePath::Fastest, DecodePath::Shuffled, DecodePath::Portable}) {
                            int decoded = -1;
                            const auto image = decodeAll(context.get(), slices, decoded, 0xAA, path);
                            EXPECT_EQ(decoded, 0);
                            ASSERT_EQ(image, expected)
                                << "type " << type << " order " << rowOrder << " width " << width << " kind "
                                << static_cast<int>(kind) << " slices " << slices << " path " << static_cast<int>(path);
                        }
                    }
                }
            }
        }
    }
}

TEST(HdeDecoder, EightBitIndicatorsAtTheirLimit) {
    // Jumps of the full 8-bit range need 9-bit residuals: indicator 55, widths (9, 9).
    std::vector<std::uint16_t> samples(16);
    // Even positions hold 255 and odd ones 0, so the differences alternate between +255 and -255.
    // Eight signed bits end at 127, nine reach 255.
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = (k & 1u) ? 0 : 255;
    const auto row = testing::encodeRow(samples.data(), 16, 8, GroupKind::TableDelta);
    // The encoded row starts directly with its first group, without a block header, so byte 0 is
    // the indicator. It equals the largest one allowed at depth 8 and must still be accepted.
    ASSERT_EQ(row[0], 55);
    Planes planes = makePlanes(16, 1, 8, 3, 0);
    // Only plane 0 gets the jumps; the other three keep what makePlanes produced.
    planes.samples[0] = samples;
    const EncodedStream stream = encodeStream(planes, 0, GroupKind::TableDelta);
    int code = -1;
    const Context context = create(stream.bytes, 4, code);
    ASSERT_EQ(code, 0);
    int decoded = -1;
    EXPECT_EQ(decodeAll(context.get(), 1, decoded), writerImage(planes, 4));
    EXPECT_EQ(decoded, 0);
}

// Order 0 stores the rows plane after plane, order 1 takes one row of each plane in turn. The
// slice counts differ as well, so the image must depend on neither.
TEST(HdeDecoder, RowOrdersGiveTheSameImage) {
    const Planes planes = makePlanes(40, 5, 12, 77);
    int code0 = -1, code1 = -1, decoded0 = -1, decoded1 = -1;
    const auto planeOrder = encodeStream(planes, 0, GroupKind::Mixed).bytes;
    const auto rowOrder = encodeStream(planes, 1, GroupKind::Mixed).bytes;
    const Context byPlane = create(planeOrder, 0, code0);
    const Context byRow = create(rowOrder, 0, code1);
    ASSERT_EQ(code0, 0);
    ASSERT_EQ(code1, 0);
    EXPECT_EQ(decodeAll(byPlane.get(), 1, decoded0), decodeAll(byRow.get(), 2, decoded1));
    EXPECT_EQ(decoded0 + decoded1, 0);
}

// ---- streams typed by hand, independent of the test encoder

std::vector<std::uint8_t> handHeader(std::uint8_t rowOrder, std::uint32_t width, std::uint8_t depth) {
    // Thirteen bytes: the magic, version 1 at byte 4, the plane count at byte 10, the row order at
    // byte 11 and a byte that has to be 1.
    std::vector<std::uint8_t> bytes = {'H', 'D', 'E', '0', 1, 0, 0, 0, 0, 0, 4, rowOrder, 1};
    for (char id : {'R', 'G', 'g', 'B'}) {
        // Ten bytes per plane: identifier, big-endian width, big-endian height of 1, and depth.
        // Only the low width byte is filled, so widths up to 255 can be given. Four of these bring
        // the header to 53 bytes.
        const std::uint8_t descriptor[10] = {static_cast<std::uint8_t>(id), 0, 0, 0, static_cast<std::uint8_t>(width),
                                             0, 0, 0, 1, depth};
        bytes.insert(bytes.end(), descriptor, descriptor + 10);
    }
    return bytes;
}

// A block is the bytes 0x52 0x4F, a 16-bit sequence number, a 24-bit length and a check byte,
// followed by the row. Residuals are stored in zigzag form: 0xA is +5 and 3 is -2. A mask bit of 1
// picks the a width for a sample and 0 the b width, with the a values stored first.
TEST(HdeDecoder, HandTypedStreamWithEveryGroupForm) {
    std::vector<std::uint8_t> stream = handHeader(0, 2, 8);
    const std::vector<std::uint8_t> blocks = {
        // plane 0: a raw group, samples 0x10 and 0x20
        0x52, 0x4F, 0x00, 0x00, 0x00, 0x00, 0x11, 0x82,
        0x00, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // plane 1: widths (4, 0) from the table with a mask; residuals +5, -2
        0x52, 0x4F, 0x00, 0x01, 0x00, 0x00, 0x07, 0xAA,
        0x0B, 0xFF, 0x00, 0xA3, 0x00, 0x00, 0x00,
        // plane 2: escape to widths (2, 3), mask 0xBF80: +1 from the a side, +3 from the b side
        0x52, 0x4F, 0x00, 0x02, 0x00, 0x00, 0x0A, 0xC1,
        0xFF, 0x02, 0x03, 0xBF, 0x80, 0x80, 0x00, 0xC0, 0x00, 0x00,
        // plane 3: widths (2, 2) without a mask: +1, -1
        0x52, 0x4F, 0x00, 0x03, 0x00, 0x00, 0x05, 0xE4,
        0x06, 0x90, 0x00, 0x00, 0x00};
    stream.insert(stream.end(), blocks.begin(), blocks.end());
    int code = -1;
    const Context context = create(stream, 4, code);
    ASSERT_EQ(code, 0);
    int decoded = -1;
    // Planes 0 and 1 alternate in the first image row, planes 2 and 3 in the second. Plane 1
    // starts from zero, so +5 and -2 give 5 and 3; plane 2 gives 1 and 4, plane 3 gives 1 and 0.
    EXPECT_EQ(decodeAll(context.get(), 1, decoded),
              (std::vector<std::uint8_t>{0x10, 0x05, 0x20, 0x03, 0x01, 0x01, 0x04, 0x00}));
    EXPECT_EQ(decoded, 0);
}

// The delta group has to continue from the last sample of the raw group before it: 0x10F + 3 =
// 0x112. Of its 16 values only the first belongs to the row.
TEST(HdeDecoder, HandTypedRawThenDeltaOverSeventeenSamples) {
    std::vector<std::uint8_t> stream = handHeader(1, 17, 12);
    const std::vector<std::uint8_t> blocks = {
        0x52, 0x4F, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x92,
        // raw: 0x100 to 0x10F in two halves of twelve-bit values
        0x00, 0x10, 0x01, 0x01, 0x10, 0x21, 0x03, 0x10, 0x41, 0x05, 0x10, 0x61, 0x07,
        0x10, 0x81, 0x09, 0x10, 0xA1, 0x0B, 0x10, 0xC1, 0x0D, 0x10, 0xE1, 0x0F,
        // delta, widths (3, 0): +3 from the last raw sample; fifteen surplus values
        0x07, 0xFF, 0x00, 0xC0, 0x00, 0x00,
        // three planes of two zero groups each
        0x52, 0x4F, 0x00, 0x01, 0x00, 0x00, 0x02, 0xAF, 0x01, 0x01,
        0x52, 0x4F, 0x00, 0x02, 0x00, 0x00, 0x02, 0xD2, 0x01, 0x01,
        0x52, 0x4F, 0x00, 0x03, 0x00, 0x00, 0x02, 0xEC, 0x01, 0x01};
    // The first block's length 0x1F is 31: 1 + 24 bytes for the raw group and 1 + 2 + 3 for the
    // delta group, whose eight a values take 3 bits each and whose b values take none.
    stream.insert(stream.end(), blocks.begin(), blocks.end());
    int code = -1;
    // Twelve-bit samples go into the 15-bit layout here, and the checks below expect their values
    // unscaled.
    const Context context = create(stream, 5, code);
    ASSERT_EQ(code, 0);
    int decoded = -1;
    const auto image = decodeAll(context.get(), 1, decoded);
    EXPECT_EQ(decoded, 0);
    // 34 samples of two bytes in each of two image rows, 136 bytes.
    ASSERT_EQ(image.size(), 34u * 2 * 2);
    for (unsigned k = 0; k < 17; ++k) {
        const unsigned expected = k < 16 ? 0x100 + k : 0x112;
        // Every four bytes hold one sample of plane 0 and one of plane 1, low byte first.
        EXPECT_EQ(image[4 * k] | image[4 * k + 1] << 8, expected) << k;
        EXPECT_EQ(image[4 * k + 2] | image[4 * k + 3] << 8, 0) << k;
    }
    // The second image row begins at byte 68 and comes from planes 2 and 3, which contain only
    // zero groups.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 68, image.end()), std::vector<std::uint8_t>(68, 0));
}

// ---- header checks, in their order

TEST(HdeDecoder, HeaderChecksAndTheirCodes) {
    const std::vector<std::uint8_t> good = encodeStream(makePlanes(4, 2, 12, 5), 0, GroupKind::TableDelta).bytes;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        int code;
    };
    auto planeByte = [](unsigned plane, unsigned offset, std::uint8_t value) {
        // The values are captured by copy because the returned function runs after planeByte has
        // ended. Offset 0 is the identifier, 1 to 4 the width, 5 to 8 the height and 9 the depth.
        return [=](std::vector<std::uint8_t>& s) { s[13 + 10 * plane + offset] = value; };
    };
    const std::vector<Case> cases = {
        {"intact", [](auto&) {}, 0},
        {"under four bytes", [](auto& s) { s.resize(3); }, 201},
        {"magic", [](auto& s) { s[3] = '1'; }, 203},
        {"under 13 bytes", [](auto& s) { s.resize(12); }, 201},
        {"version 0", [](auto& s) { s[4] = 0; }, 106},
        {"version 2", [](auto& s) { s[4] = 2; }, 102},
        {"byte 9", [](auto& s) { s[9] = 1; }, 104},
        {"no planes", [](auto& s) { s[10] = 0; }, 201},
        {"three planes", [](auto& s) { s[10] = 3; }, 203},
        {"row order 2", [](auto& s) { s[11] = 2; }, 104},
        {"byte 12 zero", [](auto& s) { s[12] = 0; }, 203},
        {"byte 12 two", [](auto& s) { s[12] = 2; }, 104},
        {"under 53 bytes", [](auto& s) { s.resize(52); }, 201},
        {"identifier", planeByte(1, 0, 'X'), 104},
        {"width 0", [](auto& s) { std::memset(s.data() + 14, 0, 4); }, 104},
        {"width 2^31", planeByte(0, 1, 0x80), 104},
        {"depth 0", planeByte(2, 9, 0), 104},
        {"width unlike plane 0", planeByte(3, 4, 5), 203},
        {"depth 64", [](auto& s) { for (unsigned p = 0; p < 4; ++p) s[13 + 10 * p + 9] = 64; }, 104},
        {"depth 16", [](auto& s) { for (unsigned p = 0; p < 4; ++p) s[13 + 10 * p + 9] = 16; }, 203},
        {"bits beyond 64", [](auto& s) {
             // Changes the four planes alike so that they still agree. Each dimension becomes
             // 0x7F7F7F7F, below 2^31, but width times height times 255 is far beyond 64 bits.
             for (unsigned p = 0; p < 4; ++p) {
                 std::memset(s.data() + 13 + 10 * p + 1, 0x7F, 8);
                 s[13 + 10 * p + 9] = 255;
             }
         }, 104},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so changes do not add up.
        std::vector<std::uint8_t> stream = good;
        c.change(stream);
        int code = -1;
        const Context context = create(stream, 1, code);
        EXPECT_EQ(code, c.code) << c.name;
        // A context may exist only for an intact or a damaged stream; a rejected header must leave
        // the pointer null.
        EXPECT_EQ(context != nullptr, c.code == 0 || c.code == 105) << c.name;
    }
    int code = -1;
    // The stream is good here, so the code can only come from the unknown image type.
    EXPECT_EQ(create(good, -1, code), nullptr);
    EXPECT_EQ(code, 203);
}

TEST(HdeDecoder, DecodeChecksItsArguments) {
    const Planes planes = makePlanes(8, 2, 12, 9);
    int code = -1;
    const auto stream = encodeStream(planes, 0, GroupKind::TableDelta).bytes;
    const Context context = create(stream, 0, code);
    ASSERT_EQ(code, 0);
    // Four planes of 8 by 2 samples form an image of 16 by 4.
    std::vector<std::uint8_t> image(ImageReaderWriter::imageSize(0, 16, 4));
    EXPECT_EQ(codex_hde_decode_do(context.get(), image.data(), image.size() - 1, 0, 1), 202);
    EXPECT_EQ(codex_hde_decode_do(context.get(), image.data(), image.size(), 0, 0), 203);
    // A slice index past the count is an empty band and succeeds, while a slice count of zero is
    // refused.
    EXPECT_EQ(codex_hde_decode_do(context.get(), image.data(), image.size(), 5, 4), 0);
    EXPECT_EQ(codex_hde_decode_do(nullptr, image.data(), image.size(), 0, 1), 104);
    std::uint32_t w = 0;
    EXPECT_EQ(codex_hde_decode_get_image_size_and_type(context.get(), nullptr, &w, nullptr), 201);
    // Four 10-bit samples need two 32-bit words of three samples each, so a row takes 8 bytes and
    // two rows take 16.
    EXPECT_EQ(codex_hde_decode_get_size_of_output_buffer(3, 4, 2), 16u);
    EXPECT_EQ(codex_hde_decode_get_size_of_output_buffer(6, 4, 2), 0u);
}

// ---- damaged streams

void rewriteHeader(std::vector<std::uint8_t>& stream, std::size_t offset, std::uint16_t sequence, std::uint32_t length) {
    // The helper builds a complete header word, so the changed sequence or length still passes the
    // header check and the test reaches the later stages. The word is stored with its high byte
    // first.
    const std::uint64_t word = testing::rowHeaderWord(sequence, length);
    for (int i = 0; i < 8; ++i) stream[offset + i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
}

std::uint32_t blockLength(const std::vector<std::uint8_t>& stream, std::size_t offset) {
    // The length is the 24-bit big-endian number in bytes 4 to 6 of the block header.
    return static_cast<std::uint32_t>(stream[offset + 4]) << 16 | stream[offset + 5] << 8 | stream[offset + 6];
}

struct Damage {
    const char* name;
    std::uint32_t depth;
    // Changes the stream and also the planes, which afterwards describe the image the decoder
    // should still produce.
    std::function<void(std::vector<std::uint8_t>&, const EncodedStream&, Planes&)> apply;
    // Lost blocks are noticed when the context is created, bad groups only when their row is
    // decoded, so the two codes are kept apart.
    int createCode;
    int decodeCode;
    std::set<std::uint32_t> unchecked;  // slots whose rows are garbage by design
};

TEST(HdeDecoder, DamagedStreamsGiveDamageAndExactlyTheExpectedRows) {
    const std::uint32_t width = 17;
    const std::uint32_t height = 4;
    // Moves the planes' rows to where block order puts slot `to`, from `from`.
    auto slotRow = [&](std::uint32_t rowOrder, std::uint32_t slot) {
        // Slot 6 is plane 1, row 2 when the planes follow each other, but plane 2, row 1 when the
        // rows are interleaved.
        return rowOrder == 0 ? std::make_pair(slot / height, slot % height) : std::make_pair(slot % 4, slot / 4);
    };
    for (std::uint32_t rowOrder : {0u, 1u}) {
        auto zeroSlot = [&](Planes& p, std::uint32_t slot) {
            const auto [plane, row] = slotRow(rowOrder, slot);
            // A row without a usable block is expected as zeros.
            std::fill_n(p.samples[plane].begin() + row * width, width, 0);
        };
        const std::vector<Damage> damages = {
            {"dropped block", 12, [&](auto& s, const EncodedStream& e, Planes& p) {
                 // The later blocks keep their sequence numbers, so only slot 5 is left without a
                 // row.
                 s.erase(s.begin() + e.blockOffsets[5], s.begin() + e.blockOffsets[6]);
                 zeroSlot(p, 5);
             }, 105, 0, {}},
            {"sequence one higher", 12, [&](auto& s, const EncodedStream& e, Planes& p) {
                 // From block 9 on every number is one higher: slot 9 is empty and
                 // each later block lands one slot further; the last one has no slot.
                 for (std::size_t b = 9; b < e.blockOffsets.size(); ++b) {
                     rewriteHeader(s, e.blockOffsets[b], static_cast<std::uint16_t>(b + 1), blockLength(s, e.blockOffsets[b]));
                 }
                 const Planes original = p;
                 // Slot 15 receives the row of slot 14, and so on down to slot 10, which receives
                 // that of slot 9. The last block now carries number 16, beyond slots 0 to 15, and
                 // is dropped.
                 for (std::uint32_t slot = 15; slot > 9; --slot) {
                     const auto [toPlane, toRow] = slotRow(rowOrder, slot);
                     const auto [fromPlane, fromRow] = slotRow(rowOrder, slot - 1);
                     std::copy_n(original.samples[fromPlane].begin() + fromRow * width, width,
                                 p.samples[toPlane].begin() + toRow * width);
                 }
                 zeroSlot(p, 9);
             }, 105, 0, {}},
            {"flipped header bit", 12, [&](auto& s, const EncodedStream& e, Planes& p) {
                 // Changes the length without renewing the check byte. Only this row may be lost:
                 // the decoder has to find the next block although this length cannot be used.
                 s[e.blockOffsets[3] + 4] ^= 0x10;
                 zeroSlot(p, 3);
             }, 105, 0, {}},
            {"flipped check bit", 12, [&](auto& s, const EncodedStream& e, Planes& p) {
                 // Sequence and length are intact here, yet a header that disagrees with its check
                 // byte still costs the row.
                 s[e.blockOffsets[0] + 7] ^= 0x01;
                 zeroSlot(p, 0);
             }, 105, 0, {}},
            {"cut inside the last row", 12, [&](auto& s, const EncodedStream&, Planes&) { s.erase(s.end() - 3, s.end()); },
             105, 105, {15}},
            {"cut inside a block header", 12, [&](auto& s, const EncodedStream& e, Planes& p) {
                 // Leaves 5 of the 8 header bytes of block 13, so the rows of slots 13, 14 and 15
                 // are gone.
                 s.resize(e.blockOffsets[13] + 5);
                 for (std::uint32_t slot = 13; slot < 16; ++slot) zeroSlot(p, slot);
             }, 105, 0, {}},
            {"indicator 56 at eight bits", 8, [&](auto& s, const EncodedStream& e, Planes&) {
                 // Byte 8 is the first one after the block header, the indicator of the row's
                 // first group. 55 is the limit at eight bits, and creation does not look into the
                 // groups, so the error appears only in decoding.
                 s[e.blockOffsets[6] + 8] = 56;
             }, 0, 105, {6}},
            {"row one byte longer than its groups", 12, [&](auto& s, const EncodedStream& e, Planes&) {
                 // The samples of this row still come out right and are compared; only the byte
                 // left over after the last group is reported.
                 rewriteHeader(s, e.blockOffsets[7], 7, blockLength(s, e.blockOffsets[7]) + 1);
                 // The old offset of block 8 is where row 7 ends, so the extra byte becomes the
                 // tail of that row.
                 s.insert(s.begin() + e.blockOffsets[8], 0x00);
             }, 0, 105, {}},
        };
        for (const Damage& damage : damages) {
            const std::int32_t type = damage.depth == 8 ? 4 : 1;
            Planes planes = makePlanes(width, height, damage.depth, 21, damage.depth);
            // Encoding comes before the damage is applied, because that step turns the planes into
            // the expected result.
            const EncodedStream encoded = encodeStream(planes, rowOrder, GroupKind::TableDelta);
            std::vector<std::uint8_t> stream = encoded.bytes;
            damage.apply(stream, encoded, planes);
            const auto expected = writerImage(planes, type);
            int code = -1;
            const Context context = create(stream, type, code);
            ASSERT_EQ(code, damage.createCode) << damage.name << " order " << rowOrder;
            // Damage must not prevent creation, or the remaining rows could not be recovered.
            ASSERT_NE(context, nullptr);
            for (std::uint32_t slices : {1u, 3u}) {
                int decoded = -1;
                const auto image = decodeAll(context.get(), slices, decoded);
                EXPECT_EQ(decoded, damage.decodeCode) << damage.name << " order " << rowOrder;
                std::set<std::uint32_t> skippedImageRows;
                for (std::uint32_t slot : damage.unchecked) {
                    const auto [plane, row] = slotRow(rowOrder, slot);
                    // Planes 0 and 1 share an even image row and planes 2 and 3 the odd one after
                    // it, so a garbage slot rules out one whole image row: plane 2, row 1 is image
                    // row 3.
                    skippedImageRows.insert(row * 2 + (plane >= 2 ? 1 : 0));
                }
                const std::size_t rowBytes = expected.size() / (2 * height);
                for (std::uint32_t y = 0; y < 2 * height; ++y) {
                    if (skippedImageRows.count(y) != 0) continue;
                    EXPECT_TRUE(std::equal(image.begin() + y * rowBytes, image.begin() + (y + 1) * rowBytes,
                                           expected.begin() + y * rowBytes))
                        << damage.name << " order " << rowOrder << " image row " << y;
                }
            }
        }
    }
}

TEST(HdeDecoder, LostRowsAndGarbageStayInsideTheStream) {
    // A stream whose only block claims the whole 24-bit length, far past the end.
    std::vector<std::uint8_t> stream = handHeader(0, 2, 8);
    // The header itself is valid and claims 16777215 bytes, while a single byte follows it.
    const std::uint64_t word = testing::rowHeaderWord(0, 0xFFFFFF);
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(word >> (56 - 8 * i)));
    // That byte announces a raw group whose sixteen samples are not there.
    stream.push_back(0);
    int code = -1;
    const Context context = create(stream, 4, code);
    ASSERT_EQ(code, 105);
    int decoded = -1;
    const auto image = decodeAll(context.get(), 1, decoded);
    EXPECT_EQ(decoded, 105);
    // None of the four planes has a complete row, so the whole image, 4 by 2 bytes, must be zero
    // and show nothing of the 0xAA fill.
    EXPECT_EQ(image, std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace densepack
