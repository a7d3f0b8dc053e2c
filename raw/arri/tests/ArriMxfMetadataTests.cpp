// The ARRI layer of the MXF reader: MD5 against OpenSSL, the timecode and WAV tables,
// the look block, and clips written by the synthetic MXF writer.
#include "mxf/mxf.h"  // the MXF library this layer sits on

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "MediaTestSupport.hpp"
#include "arri/arri_mxf.h"
#include "arri/tests/AriFixtures.hpp"
#include "mxf/tests/MxfTestWriter.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::MxfClipRecipe;
using testing::MxfColourItem;
using testing::MxfMemorySource;

// The layer's messages are expected here; keep the test output readable.
const bool quiet = [] {
    // The handler throws every message away. Because this runs as the initialiser of a
    // namespace-scope constant, no test has to install it.
    mxf_log_init(MXF_LOG_ERROR, [](const char*, int) {});
    return true;
}();

// Computes the reference digest in one call. The check is an EXPECT because GoogleTest's fatal
// ASSERT macros work only in functions returning void; on failure a digest is still returned and
// the comparison in the caller fails too.
Bytes opensslMd5(const std::uint8_t* data, std::size_t size) {
    Bytes digest(16);
    unsigned length = 0;
    EXPECT_EQ(EVP_Digest(data, size, digest.data(), &length, EVP_md5(), nullptr), 1);
    return digest;
}

// The sizes sit around the MD5 block edges. Padding adds at least one marker byte and an
// eight-byte length, so 55 bytes fill a single 64-byte block exactly (55 + 1 + 8), while 56 spill
// into a second; 119 and 120 do the same one block later. The fixed seed makes a failure
// repeatable.
TEST(ArriMxfMd5, AgreesWithOpenSslForEveryFeedPattern) {
    std::mt19937 random(7);
    Bytes data(1000);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (std::size_t size : {0u, 3u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        for (std::size_t piece : {1u, 7u, 64u, 1000u}) {
            md5_context_t context;
            md5_reset(&context);
            // The last piece is cut to what is left: 65 bytes in pieces of 7 are nine full pieces
            // and one of 2. For size 0 the loop body never runs, so the digest of a context that
            // was only reset is checked as well.
            for (std::size_t at = 0; at < size; at += piece) md5_add(&context, data.data() + at, std::min(piece, size - at));
            Bytes digest(16);
            md5_get_hash_bytes(&context, digest.data());
            EXPECT_EQ(digest, opensslMd5(data.data(), size)) << size << " bytes in pieces of " << piece;
        }
    }
}

// The expected values hold two decimal digits per byte, hours in the highest byte and frames in
// the lowest. The rate is given in thousandths of a frame per second.
TEST(ArriMxfTimecode, FrameCountersToBcd) {
    struct Case {
        std::uint32_t projectFps;
        bool dropFrame;
        std::uint64_t counter;
        std::uint32_t bcd;
    };
    // Worked cases: 25 * 3661 + 7 is one hour, one minute, one second and 7 frames, hence
    // 0x01010107. With drop-frame at 29970, ten minutes hold 10 * 1800 - 9 * 2 = 17982 frames, so
    // that counter lands exactly on 00:10:00:00. 23976 counts 24 numbers a second, and a rate of 0
    // gives 0 for any counter tried here.
    const std::vector<Case> cases = {
        {25000, false, 90000, 0x01000000},   // 01:00:00:00
        {25000, false, 0, 0x00000000},
        {25000, false, 25 * 3661 + 7, 0x01010107},
        {29970, true, 1800, 0x00010002},     // 00:01:00:02: two numbers skipped at the minute
        {29970, true, 1799, 0x00005929},
        {29970, true, 17982, 0x00100000},    // the tenth minute skips none
        {29970, false, 1800, 0x00010000},
        {23976, false, 24 * 3600 * 25, 0x01000000},  // hours wrap at 24
        {59940, true, 3600, 0x00010004},     // four numbers skipped at 60
        {24000, true, 1440, 0x00010000},     // no drop-frame counting at 24
        {0, false, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mxf_arri_bcd_timecode(c.projectFps, c.dropFrame, c.counter), c.bcd)
            << c.projectFps << (c.dropFrame ? " DF " : " ") << c.counter;
}

// A 24-bit sample takes three bytes, so 48000 samples make 144000 bytes of data, and one second at
// 48000 Hz gives the same number as the byte rate. The header is built first and the sample count
// patched in afterwards.
TEST(ArriMxfWav, HeaderAndSampleCount) {
    mxf_file_t file{};
    file.audio_sample_rate = 48000;
    file.quantization_bits = 24;
    std::uint8_t* header = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(mxf_audio_build_wav_header(&header, &length, &file), MXF_OK);
    ASSERT_EQ(length, 44u);
    ASSERT_EQ(mxf_audio_update_wav_sample_count(header, length, 48000), MXF_OK);
    const auto le32 = [&](int at) {
        return std::uint32_t(header[at]) | std::uint32_t(header[at + 1]) << 8 | std::uint32_t(header[at + 2]) << 16 |
               std::uint32_t(header[at + 3]) << 24;
    };
    // In the standard 44-byte layout the sample rate is at 24, the byte rate at 28 and the data
    // size at 40. The RIFF size at 4 leaves out its own first 8 bytes, hence data plus 36.
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(le32(24), 48000u);
    EXPECT_EQ(le32(28), 144000u);
    EXPECT_EQ(le32(40), 144000u);         // three bytes a sample
    EXPECT_EQ(le32(4), 144000u + 36u);
    // The builder hands the buffer over to the caller, which releases it with free.
    std::free(header);
    EXPECT_EQ(mxf_audio_update_wav_sample_count(nullptr, 44, 1), MXF_E_ARGUMENT);
}

// ---- Records as the camera stores them (big-endian) ----------------------------------------

constexpr auto be16 = testing::appendBE16;
constexpr auto be32 = testing::appendBE32;

// A 3D LUT item: cube size n, a descriptor of `descriptor` bytes ending in `name`.
Bytes lutItem(std::uint32_t n, std::size_t descriptor, const std::string& name, std::uint32_t lutWord = 0xA1B2C3D4) {
    // The fields up to the cube size take 24 bytes, so the cube size is at 24, the descriptor
    // length at 26 and the descriptor itself at 28. Tests below depend on these offsets.
    Bytes b;
    be32(b, 1);
    be32(b, 2);
    be16(b, 3);
    be16(b, 4);
    be32(b, lutWord);
    be32(b, 5);
    be32(b, 6);
    be16(b, n);
    be16(b, static_cast<std::uint32_t>(descriptor));
    Bytes d(descriptor, 'x');
    // The name starts at byte 29 of the descriptor. The condition also keeps the unsigned
    // subtraction from wrapping when the descriptor is shorter than that; a longer name is cut to
    // the room left.
    if (descriptor > 29) std::memcpy(d.data() + 29, name.data(), std::min(name.size(), descriptor - 29));
    b.insert(b.end(), d.begin(), d.end());
    while (b.size() % 4) b.push_back(0);
    // Each value is three times its index, so a reader can tell a misplaced value from a right
    // one. The low 16 bits are kept: index 21846 would give 65538 and is stored as 2.
    for (std::uint64_t i = 0; i < std::uint64_t(n) * n * n * 3; ++i) be16(b, static_cast<std::uint32_t>(i * 3 & 0xFFFF));
    return b;
}

// The leading 86 equals the length of the whole item: 4 + 2 + 2 + 19 * 4 + 2. The 19 words count
// up from 1000 so that their order can be checked in the look block.
Bytes videoParamsItem() {
    Bytes b;
    be32(b, 86);
    be16(b, 2);
    be16(b, 0);
    for (std::uint32_t i = 0; i < 19; ++i) be32(b, 1000 + i);
    be16(b, 0);
    return b;
}

// The file name sits in a fixed 64-byte field padded with zeros, with its length stored ahead of
// it, so the user data length always follows at the same offset. User data is appended without
// padding.
Bytes lookInformationItem(const std::string& fileName, const Bytes& userData) {
    Bytes b;
    be32(b, 1);
    be16(b, 2);
    be16(b, 3);
    be16(b, static_cast<std::uint32_t>(fileName.size()));
    Bytes field(64, 0);
    std::memcpy(field.data(), fileName.data(), std::min<std::size_t>(64, fileName.size()));
    b.insert(b.end(), field.begin(), field.end());
    be16(b, static_cast<std::uint32_t>(userData.size()));
    b.insert(b.end(), userData.begin(), userData.end());
    return b;
}

Bytes arriHeader(std::uint32_t projectFps = 25000, bool dropFrame = false) {
    auto header = testing::basicHeader(64, 32);
    header.ProjectFps = projectFps;
    // Rounds the rate to whole frames: 23976 becomes 24, 29970 becomes 30 and 25000 stays 25.
    header.Master_TC.TimeBase = (projectFps + 500) / 1000;
    header.Master_TC.DropFrameFlag = dropFrame;
    return header.serialized();
}

MxfColourItem item(const testing::MxfLabel& label, std::uint16_t tag, Bytes value) {
    return MxfColourItem{label, tag, std::move(value)};
}

// The LUT labels differ only in byte 15, which selects the slot; the callers pair slot n with tag
// 0xFF10 + n.
testing::MxfLabel lutLabel(std::uint8_t index) {
    testing::MxfLabel l = testing::mxflabels::arriLut3d;
    l[15] = index;
    return l;
}

// Keeps the bytes and the open file together. The destructor body runs before the members are
// destroyed, so the file is closed while its source still exists.
struct OpenClip {
    MxfMemorySource source;
    mxf_file_t* file = nullptr;
    int status = 0;
    ~OpenClip() { mxf_close(file); }
};

// mxf_open receives the address of the source inside the clip, so the clip is allocated on the
// heap and its address stays the same when the pointer is returned. The bytes must be in place
// before the open. A failed open is not checked here: the tests look at file and status
// themselves.
std::unique_ptr<OpenClip> openClip(const MxfClipRecipe& recipe) {
    auto clip = std::make_unique<OpenClip>();
    clip->source.bytes = testing::writeMxfClip(recipe);
    clip->file = mxf_open(&MxfMemorySource::read, &clip->source, &clip->status);
    return clip;
}

// Puts the value together byte by byte, so it depends neither on the host's byte order nor on
// alignment.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// 4096 bytes is the full header. A shorter item is accepted and its missing tail reads back as
// 0xFF, 96 bytes of it for size 4000, while a single byte too many makes the open fail.
TEST(ArriMxfMetadata, HeaderItemSizes) {
    for (std::size_t size : {4096u, 4000u, 4097u}) {
        Bytes value = arriHeader();
        value.resize(size, 0xAB);
        MxfClipRecipe recipe;
        recipe.colourItems = {item(testing::mxflabels::arriHeaderItem, 0xFF01, value)};
        auto clip = openClip(recipe);
        if (size > 4096) {
            EXPECT_EQ(clip->file, nullptr);
            EXPECT_EQ(clip->status, MXF_E_MALFORMED);
            continue;
        }
        ASSERT_NE(clip->file, nullptr) << size;
        Bytes copy(4096);
        ASSERT_EQ(mxf_get_clip_metadata(clip->file, copy.data()), MXF_OK);
        EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + static_cast<long>(std::min<std::size_t>(size, 4096)), value.begin()));
        EXPECT_TRUE(std::all_of(copy.begin() + static_cast<long>(std::min<std::size_t>(size, 4096)), copy.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
    // A clip with colour items but no ARRI header item must not open.
    MxfClipRecipe none;
    none.colourItems = {item(testing::mxflabels::arriLutDesignData, 0xFF05, Bytes(8, 1))};
    auto clip = openClip(none);
    EXPECT_EQ(clip->file, nullptr);
    EXPECT_LT(clip->status, 0);
}

// LUTs in slots 1 and 3 can be fetched one by one but do not produce a look block, and their
// presence does not make the open fail.
TEST(ArriMxfMetadata, LutsOneAndThreeOnlyGiveNoLookBlock) {
    MxfClipRecipe recipe;
    recipe.colourItems = {item(testing::mxflabels::arriHeaderItem, 0xFF01, arriHeader()),
                        item(lutLabel(1), 0xFF11, lutItem(2, 40, "one")), item(lutLabel(3), 0xFF13, lutItem(3, 40, "three"))};
    auto clip = openClip(recipe);
    ASSERT_NE(clip->file, nullptr);
    EXPECT_EQ(clip->status, 0);
    const std::uint8_t* block = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(mxf_get_look_meta_buffer(clip->file, &block, &size), MXF_E_UNAVAILABLE);
    const std::uint8_t* lut = nullptr;
    // An empty slot from 0 to 3 is reported as unavailable, whereas index 4 is outside the range
    // and counts as a bad argument.
    EXPECT_EQ(mxf_get_clip_lut(clip->file, 0, &lut, nullptr, nullptr), MXF_E_UNAVAILABLE);
    EXPECT_EQ(mxf_get_clip_lut(clip->file, 2, &lut, nullptr, nullptr), MXF_E_UNAVAILABLE);
    EXPECT_EQ(mxf_get_clip_lut(clip->file, 4, &lut, nullptr, nullptr), MXF_E_ARGUMENT);
    std::uint64_t lutSize = 0;
    ASSERT_EQ(mxf_get_clip_lut(clip->file, 3, &lut, &lutSize, nullptr), MXF_OK);
    std::uint16_t n = 0;
    std::memcpy(&n, lut + 24, 2);
    EXPECT_EQ(n, 3);  // converted to host order
    ASSERT_EQ(mxf_get_clip_lut(clip->file, 1, &lut, &lutSize, nullptr), MXF_OK);
    EXPECT_EQ(mxf_arriraw_get_lut_data_offset(lut), 68u);  // 28 + 40
    const std::uint32_t* params = nullptr;
    EXPECT_EQ(mxf_get_clip_video_params(clip->file, &params), MXF_E_UNAVAILABLE);
}

TEST(ArriMxfMetadata, LookBlockLayoutAndDigest) {
    const Bytes user = {'u', 's', 'e', 'r', '!'};
    MxfClipRecipe recipe;
    // Both slot 0 and slot 2 are filled. The name and the cube size of 33 checked below show that
    // the block is built from slot 2.
    recipe.colourItems = {item(testing::mxflabels::arriHeaderItem, 0xFF01, arriHeader()),
                        item(lutLabel(0), 0xFF10, lutItem(2, 40, "zero")),
                        item(lutLabel(2), 0xFF12, lutItem(33, 29 + 9, "Rec709 LUT")),
                        item(testing::mxflabels::arriVideoParamsV2, 0xFF20, videoParamsItem()),
                        item(testing::mxflabels::arriLookInformation, 0xFF30, lookInformationItem("look.aml", user))};
    auto clip = openClip(recipe);
    ASSERT_NE(clip->file, nullptr);
    const std::uint8_t* block = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(mxf_get_look_meta_buffer(clip->file, &block, &size), MXF_OK);
    // 192 + user data, the LUT of LUT 2 (33^3 x 3 two-byte values rounded up by 2), 140.
    const std::uint64_t lutSection = 12 + 33 * 33 * 33 * 6 + 2;
    // In numbers: 192 + 5 + 215636 + 140 = 215973. The five bytes of user data are not padded, so
    // the LUT section starts at the odd offset 197.
    ASSERT_EQ(size, 192 + user.size() + lutSection + 140);
    EXPECT_EQ(std::memcmp(block, "ARILUT3D", 8), 0);
    EXPECT_EQ(le32(block + 8), 1u);
    EXPECT_EQ(le32(block + 16), size);
    // The digest at bytes 20 to 35 covers everything behind it, which leaves out the leading
    // fields, the total size among them, and the digest itself.
    EXPECT_EQ(Bytes(block + 20, block + 36), opensslMd5(block + 36, size - 36));
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 36), "look.aml");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 100), "Rec709 LU");  // the descriptor's 9 bytes after 29
    // Offset and size pairs, counted from the start of the block: LUT at 164, video parameters at
    // 172, user data at 180. Here they are 197 and 215636, 215833 and 140, 192 and 5.
    EXPECT_EQ(le32(block + 164), 192 + user.size());
    EXPECT_EQ(le32(block + 168), lutSection);
    EXPECT_EQ(le32(block + 172), 192 + user.size() + lutSection);
    EXPECT_EQ(le32(block + 176), 140u);
    EXPECT_EQ(le32(block + 180), 192u);
    EXPECT_EQ(le32(block + 184), user.size());
    EXPECT_EQ(Bytes(block + 192, block + 192 + user.size()), user);
    const std::uint8_t* section = block + 192 + user.size();
    // The section has a 12-byte head with the cube size first and the LUT's own word at 4; the
    // cube values follow in little-endian order.
    EXPECT_EQ(section[0] | section[1] << 8, 33);
    EXPECT_EQ(le32(section + 4), 0xA1B2C3D4u);
    EXPECT_EQ(section[12 + 2 * 5] | section[13 + 2 * 5] << 8, 15);  // cube value 5 is 5 x 3
    const std::uint8_t* params = block + 192 + user.size() + lutSection;
    EXPECT_STREQ(reinterpret_cast<const char*>(params), "com.arri.act.video_param");
    // The name field takes 64 bytes and the 19 words follow it, which gives the 140 bytes of this
    // section.
    EXPECT_EQ(le32(params + 64), 1000u);
    EXPECT_EQ(le32(params + 64 + 4 * 18), 1018u);

    // The template a caller builds a frame's block from.
    Bytes tmpl(192, 0x55);
    const std::uint8_t* lut = nullptr;
    // The 0x55 fill shows which bytes the call writes. The section sizes are filled in, but the
    // LUT offset stays at 0xFFFFFFFF and the total is 192, as no section is attached yet.
    ASSERT_EQ(mxf_get_clip_lut(clip->file, 2, &lut, nullptr, tmpl.data()), MXF_OK);
    EXPECT_EQ(le32(tmpl.data() + 16), 192u);
    EXPECT_EQ(le32(tmpl.data() + 168), lutSection);
    EXPECT_EQ(le32(tmpl.data() + 176), 140u);
    EXPECT_EQ(le32(tmpl.data() + 184), user.size());
    EXPECT_EQ(le32(tmpl.data() + 164), 0xFFFFFFFFu);
    EXPECT_EQ(tmpl[188], 0x55);  // left as it was
}

TEST(ArriMxfMetadata, LutNamesAndBlockLimit) {
    struct Case {
        std::size_t descriptor;
        std::string expected;
    };
    // The block's name field runs from 100 to 163, room for 63 characters and a terminator. A
    // descriptor of 92 bytes leaves exactly 63; one of 93 leaves 64, and the name then comes out
    // empty rather than cut.
    for (const auto& c : std::vector<Case>{{29, ""}, {30, "N"}, {92, std::string(63, 'N')}, {93, ""}}) {
        Bytes lut = lutItem(2, c.descriptor, std::string(100, 'N'));
        // The layer works on host-order records, as the state keeps them.
        MxfClipRecipe recipe;
        recipe.colourItems = {item(testing::mxflabels::arriHeaderItem, 0xFF01, arriHeader()), item(lutLabel(0), 0xFF10, lut)};
        auto clip = openClip(recipe);
        ASSERT_NE(clip->file, nullptr) << c.descriptor;
        const std::uint8_t* block = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(mxf_get_look_meta_buffer(clip->file, &block, &size), MXF_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 100)), c.expected) << c.descriptor;
        // Without parameters the section shrinks to its 64-byte name field, and the missing user
        // data is marked by an offset of 0xFFFFFFFF.
        EXPECT_EQ(le32(block + 176), 64u);  // no video parameters
        EXPECT_EQ(le32(block + 180), 0xFFFFFFFFu);
    }
    // A cube that makes the block larger than 1 MiB fails the open.
    MxfClipRecipe big;
    // 57 * 57 * 57 * 6 is 1111158 bytes of cube data, above the 1048576 of 1 MiB.
    big.colourItems = {item(testing::mxflabels::arriHeaderItem, 0xFF01, arriHeader()), item(lutLabel(2), 0xFF12, lutItem(57, 40, "big"))};
    auto clip = openClip(big);
    EXPECT_EQ(clip->file, nullptr);
    EXPECT_EQ(clip->status, MXF_E_TOO_SMALL);
}

TEST(ArriMxfMetadata, FrameMetadataOverlayAndTimecode) {
    MxfClipRecipe recipe;
    recipe.frames = 3;
    recipe.startTimecode = 90000;
    recipe.colourItems = {item(testing::mxflabels::arriHeaderItem, 0xFF01, arriHeader(25000))};
    // Builds one big-endian record per frame. Bytes 3 and 235 depend on the frame number, so
    // reading the wrong frame's record would show up.
    recipe.dynamicMetadata = [](std::uint32_t frame) {
        Bytes d(256, 0);
        d[0] = 0xC0;
        d[1] = 0xFF;
        d[2] = 0xEE;
        d[3] = static_cast<std::uint8_t>(frame);
        d[83] = 0x11;  // exposure time, big-endian
        d[172] = 0x01;
        d[175] = 0x02;
        d[188] = 7;
        d[189] = 9;
        d[235] = static_cast<std::uint8_t>(frame + 1);
        return d;
    };
    auto clip = openClip(recipe);
    ASSERT_NE(clip->file, nullptr);
    Bytes header(4096);
    ASSERT_EQ(mxf_get_frame_metadata(clip->file, 2, header.data()), MXF_OK);
    // The checksum bytes C0 FF EE 02 keep their order, so reading them as little-endian gives
    // 0x02EEFFC0. The numeric fields after it are swapped instead: 01 00 00 02 at byte 172 reads
    // as 0x01000002.
    EXPECT_EQ(le32(header.data() + ARRI_HDR_IMAGE_DATA_CHECKSUM), 0x02EEFFC0u);  // copied unchanged
    EXPECT_EQ(le32(header.data() + ARRI_HDR_IMAGE_DATA_CHECKSUM_TYPE), 1u);
    EXPECT_EQ(le32(header.data() + ARRI_HDR_EXPOSURE_TIME), 0x11u);
    EXPECT_EQ(le32(header.data() + ARRI_HDR_APERTURE), 0x01000002u);
    EXPECT_EQ(header[ARRI_HDR_LDS_LAG_TYPE], 7);
    EXPECT_EQ(header[ARRI_HDR_LDS_LAG_VALUE], 9);
    EXPECT_EQ(le32(header.data() + ARRI_HDR_WHITE_BALANCE_FACTOR_R), 3u);
    // The counter is the clip's start plus the frame index, 90000 + 2, which at 25 frames a second
    // is 01:00:00:02.
    EXPECT_EQ(le32(header.data() + ARRI_HDR_MASTER_TC_FRAME_COUNTER), 90002u);
    EXPECT_EQ(le32(header.data() + ARRI_HDR_MASTER_TC_TIMECODE), 0x01000002u);
    // The clip header itself is untouched.
    Bytes clipHeader(4096);
    ASSERT_EQ(mxf_get_clip_metadata(clip->file, clipHeader.data()), MXF_OK);
    EXPECT_EQ(clipHeader, arriHeader(25000));
    // With three frames the last valid index is 2.
    EXPECT_EQ(mxf_get_frame_metadata(clip->file, 3, header.data()) < 0, true);
}

// The counts match 48000 samples a second. At 30000/1001 a frame lasts 1601.6 samples, so frames
// alternate between 1602 and 1601, and five of them add up to exactly 8008.
TEST(ArriMxfMetadata, AudioCadenceOfTheEditRate) {
    struct Case {
        std::uint32_t num, den;
        std::vector<std::uint32_t> samples;
    };
    const std::vector<Case> cases = {
        {25, 1, {1920, 1920, 1920, 1920, 1920}},
        {24000, 1001, {2002, 2002, 2002, 2002, 2002}},
        {30000, 1001, {1602, 1601, 1602, 1601, 1602}},
    };
    for (const auto& c : cases) {
        MxfClipRecipe recipe;
        recipe.editRateNum = c.num;
        recipe.editRateDen = c.den;
        auto clip = openClip(recipe);
        ASSERT_NE(clip->file, nullptr) << c.num;
        ASSERT_EQ(_mxf_init_cp_internals(clip->file), MXF_OK);
        std::vector<std::uint32_t> got;
        for (std::uint64_t f = 0; f < 5; ++f) {
            std::uint32_t n = 0;
            EXPECT_EQ(mxf_get_audio_samples(clip->file, f, &n), MXF_OK);
            got.push_back(n);
        }
        EXPECT_EQ(got, c.samples) << c.num << "/" << c.den;
    }
}

TEST(ArriMxfOpen, RefusesWhatIsNotAnArriClip) {
    int status = 0;
    EXPECT_EQ(mxf_open(nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, MXF_E_ARGUMENT);

    // An MXF file FFmpeg writes carries DNxHD, not ARRIRAW.
    outside::mediatest::TemporaryFolder folder;
    const fs::path dnxhd = folder / "dnxhd.mxf";
    // The file is a real MXF container, so the refusal has to come from the essence type and not
    // from a parsing error.
    ASSERT_TRUE(outside::mediatest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-frames:v", "3", "-c:v",
                                            "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p", dnxhd.string()}));
    MxfMemorySource source;
    source.bytes = outside::mediatest::readFile(dnxhd);
    EXPECT_EQ(mxf_open(&MxfMemorySource::read, &source, &status), nullptr);
    EXPECT_EQ(status, MXF_E_ESSENCE);

    // Truncated: opens with status 1 (needs recovery).
    MxfClipRecipe recipe;
    recipe.truncated = true;
    auto clip = openClip(recipe);
    ASSERT_NE(clip->file, nullptr);
    // A positive status comes with a usable file pointer, so a caller that tests only the pointer
    // would miss that the clip is incomplete.
    EXPECT_EQ(clip->status, 1);
}

}  // namespace
}  // namespace rawbench
