// The MXF reader's KLV primitives, opening steps, frame location and recovery,
// on clips written by the test writer, on a DNxHD clip written by FFmpeg, and
// checked against libavformat's own MXF demuxer.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "MxfTestWriter.hpp"
#include "mxf/mxf.h"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"


namespace {

using rawbench::testing::MxfClipLayout;
using rawbench::testing::MxfClipRecipe;
using rawbench::testing::MxfColourItem;
using rawbench::testing::MxfMemorySource;
using rawbench::testing::writeMxfClip;
using Bytes = std::vector<std::uint8_t>;

// Collects the reader's messages instead of printing them.
std::vector<std::string>& logged() {
    // One list for the whole program, because the log handler receives only a text and a level and
    // so has no way to reach the fixture. SetUp empties it between tests.
    static std::vector<std::string> lines;
    return lines;
}
void collect(const char* text, int) { logged().emplace_back(text); }

// Owns the reader states created through open: files_ collects them and TearDown releases and
// deletes them. A test that keeps an mxf_file_t on its own stack calls mxf_release itself.
class MxfTest : public ::testing::Test {
protected:
    void SetUp() override {
        logged().clear();
        mxf_log_init(MXF_LOG_WARNING, collect);
    }
    void TearDown() override {
        // Releasing happens before the handler is taken away, so messages logged during the
        // release still go to the list and not to standard output.
        for (auto* f : files_) {
            mxf_release(f);
            delete f;
        }
        mxf_log_init(MXF_LOG_WARNING, nullptr);
    }
    // The opening steps over a source: init, synchronize, header, index.
    mxf_file_t* open(MxfMemorySource& source, int* status, std::uint32_t flags = 0) {
        auto* file = new mxf_file_t;
        // Registered before the first step that can fail, so that a state whose opening breaks off
        // is cleaned up as well.
        files_.push_back(file);
        int rc = mxf_file_init(file, flags);
        file->read_callback = MxfMemorySource::read;
        // The state keeps the address of the source and no copy of it. The source therefore has to
        // stay in scope for as long as the test reads through the state, and later changes to its
        // bytes are seen by later reads.
        file->user_data = &source;
        // Each step runs only after the one before succeeded, so status ends up with the first
        // failure. The state is returned in either case, because some tests inspect what a failed
        // open left behind.
        if (rc == MXF_OK)
            rc = mxf_synchronize(file, 1);
        if (rc == MXF_OK)
            rc = mxf_read_init_header(file);
        if (rc == MXF_OK)
            rc = mxf_init_index_access(file);
        *status = rc;
        return file;
    }
    mxf_file_t* openOk(MxfMemorySource& source, std::uint32_t flags = 0) {
        int rc = 0;
        mxf_file_t* file = open(source, &rc, flags);
        // EXPECT and not ASSERT, since the fatal form can only be used in functions that return
        // void.
        EXPECT_EQ(rc, MXF_OK);
        return file;
    }
    std::vector<mxf_file_t*> files_;
};

MxfMemorySource sourceOf(const MxfClipRecipe& recipe, MxfClipLayout* layout = nullptr) {
    MxfMemorySource s;
    s.bytes = writeMxfClip(recipe, layout);
    return s;
}

// Overwrites n bytes in place, most significant first: 88 written with n = 3 becomes 00 00 58. The
// at() access throws if a test aims past the end of the clip.
void putBe(Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.at(at++) = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- KLV primitives --------------------------------------------------------

TEST_F(MxfTest, LengthFieldsFollowBerAndFixedSizes) {
    // size is what goes into mxf_parse_length (0 for BER), sizeOut what has to come back.
    // available is given apart from the bytes so that a row can describe a field cut short.
    struct Case {
        Bytes bytes;
        std::uint32_t size;
        std::uint64_t available;
        int rc;
        std::uint64_t value;
        std::uint32_t sizeOut;
    };
    // In the BER rows the first byte decides: 83 00 01 00 has three length bytes, giving 256 in a
    // 4-byte field. 80 and 88 lie just outside the accepted counts of 1 to 7. The rows with a size
    // of 2, 4, 8 or 9 cover the fixed fields, 9 being one more than allowed.
    const Case cases[] = {
        {{0x05}, 0, 1, MXF_OK, 5, 1},
        {{0x7F}, 0, 1, MXF_OK, 127, 1},
        {{0x83, 0x00, 0x01, 0x00}, 0, 4, MXF_OK, 256, 4},
        {{0x87, 1, 2, 3, 4, 5, 6, 7}, 0, 8, MXF_OK, 0x01020304050607ULL, 8},
        {{0x80}, 0, 1, MXF_E_MALFORMED, 0, 0},
        {{0x88, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 9, MXF_E_MALFORMED, 0, 0},
        {{0xFF}, 0, 1, MXF_E_MALFORMED, 0, 0},
        {{0x83, 0x00, 0x01}, 0, 3, MXF_E_MALFORMED, 0, 0},  // field runs past the bytes held
        {{}, 0, 0, MXF_E_MALFORMED, 0, 0},
        {{0x01, 0x02}, 2, 2, MXF_OK, 0x0102, 2},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 8, 8, MXF_OK, 0x0102030405060708ULL, 8},
        {{0x01, 0x02}, 4, 2, MXF_E_MALFORMED, 0, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 9, 9, MXF_E_RANGE, 0, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        std::uint32_t size = c.size;
        Bytes bytes = c.bytes;
        // The extra byte also keeps data() from being null in the empty case, which would turn the
        // expected MXF_E_MALFORMED into MXF_E_ARGUMENT.
        bytes.push_back(0xEE);  // never part of the field
        int rc = mxf_parse_length(bytes.data(), c.available, &value, &size);
        EXPECT_EQ(rc, c.rc) << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]) << " size " << c.size;
        // The outputs are compared on success only; a failing call leaves them as they were, so
        // they carry no result.
        if (rc == MXF_OK) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(size, c.sizeOut);
        }
    }
}

TEST_F(MxfTest, KeysMatchThroughTheirMasks) {
    // Builds a key from plain ints, so that the rows can mix decimal and hexadecimal without
    // casts. Each row has to list 16 values, because mxf_check_key reads that many.
    auto key = [](std::initializer_list<int> b) {
        Bytes k;
        for (int x : b)
            k.push_back(static_cast<std::uint8_t>(x));
        return k;
    };
    struct Case {
        Bytes candidate;
        const mxf_match_key_t* record;
        int rc;
    };
    // The expected code shows where the comparison ended. MXF_E_NOT_FOUND means the first four
    // bytes were right and a later unmasked byte was not; MXF_E_SMPTE_HEADER means those four
    // differ, as with 35 in place of 34, or that the record has no label bytes.
    const Case cases[] = {
        // header partition: any status
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 2, 4, 0}), &mxf_key_header_partition_pack, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 2, 1, 0}), &mxf_key_header_partition_pack, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 3, 4, 0}), &mxf_key_header_partition_pack, MXF_E_NOT_FOUND},
        // generic partition: header, body and footer packs alike
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 3, 4, 0}), &mxf_key_generic_partition_pack, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 4, 2, 0}), &mxf_key_generic_partition_pack, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 0x10, 1, 0}), &mxf_key_generic_partition_pack, MXF_E_NOT_FOUND},
        // primer: version byte 7 masked
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 5, 1, 0}), &mxf_key_primer_pack, MXF_OK},
        // sets whose registry designator (byte 5) varies
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 1, 1, 1, 1, 0x2F, 0}), &mxf_key_preface_set, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x13, 1, 2, 0x0D, 1, 1, 1, 1, 1, 0x2F, 0}), &mxf_key_preface_set, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 2, 1, 1, 0x10, 1, 0}), &mxf_key_index_table, MXF_OK},
        // 3D LUT: the last byte carries the LUT index
        {key({6, 0x0E, 0x2B, 0x34, 2, 4, 1, 0x0D, 0x0F, 1, 5, 2, 3, 1, 1, 3}), &mxf_key_arri_look_3d_lut_data, MXF_OK},
        // AES3 element: element count and number masked
        {key({6, 0x0E, 0x2B, 0x34, 1, 2, 1, 1, 0x0D, 1, 3, 1, 0x16, 2, 3, 2}), &mxf_key_aes_audio_frame_wrapping, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 1, 2, 1, 1, 0x0D, 1, 3, 1, 0x16, 2, 4, 2}), &mxf_key_aes_audio_frame_wrapping, MXF_E_NOT_FOUND},
        // a byte that no mask clears
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 5, 2, 0}), &mxf_key_primer_pack, MXF_E_NOT_FOUND},
        // not an SMPTE label at all
        {key({6, 0x0E, 0x2B, 0x35, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 5, 1, 0}), &mxf_key_primer_pack, MXF_E_SMPTE_HEADER},
        // any structural metadata set, whatever its kind, registry designator and version
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 1, 1, 1, 1, 0x2F, 0}), &mxf_key_generic_structural_metadata, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x13, 1, 2, 0x0D, 1, 1, 1, 1, 1, 0x36, 0}), &mxf_key_generic_structural_metadata, MXF_OK},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 1, 1, 1, 1, 0x14, 0}), &mxf_key_generic_structural_metadata, MXF_OK},
        // but no other kind of pack or set: index segment, primer, partition, system item
        // metadata, descriptive metadata, the lens unit set, the maker's descriptor, an item
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 2, 1, 1, 0x10, 1, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 5, 1, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 2, 4, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 3, 1, 4, 1, 1, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x43, 1, 1, 0x0D, 1, 3, 1, 4, 1, 3, 1}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 4, 1, 1, 1, 1, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0C, 2, 1, 1, 1, 1, 0, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 0x0D, 0x0F, 1, 1, 1, 1, 1, 1, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        {key({6, 0x0E, 0x2B, 0x34, 1, 1, 1, 1, 1, 1, 0x15, 2, 0, 0, 0, 0}), &mxf_key_generic_structural_metadata, MXF_E_NOT_FOUND},
        // a set-kind byte of its own stays with its own record
        {key({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 1, 1, 1, 1, 0x36, 0}), &mxf_key_preface_set, MXF_E_NOT_FOUND},
        // a record without label bytes never matches, not even zeros
        {Bytes(16, 0), &mxf_key_arriraw_bayer_pattern_descriptor, MXF_E_SMPTE_HEADER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mxf_check_key(c.candidate.data(), c.record), c.rc) << c.record->name;
    }
}

TEST_F(MxfTest, LabelTableHoldsEveryRecordOnce) {
    std::size_t count = 0;
    const mxf_match_key_t* const* table = mxf_key_table(&count);
    // Fatal, because the loop and the checks on fixed positions below index the table by this
    // count.
    ASSERT_EQ(count, 130u);
    std::set<std::string> names;
    std::size_t known = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const mxf_match_key_t* k = table[i];
        names.insert(k->name);
        // Ties the text in the name to the bytes in the key, in both directions: a record that
        // gains real label bytes has to lose the text, and the other way round.
        bool placeholder = std::string(k->name).find("(key bytes unknown)") != std::string::npos;
        EXPECT_EQ(placeholder, !mxf_key_bytes_known(k)) << k->name;
        if (!placeholder) {
            ++known;
            for (int b = 0; b < 16; ++b) {
                // No key byte may have a bit its mask clears. Such a bit would survive in the key
                // but not in the masked candidate, and the record could not even match itself,
                // which the check after this loop tries.
                EXPECT_EQ(k->key[b] & k->mask[b], k->key[b]) << k->name << " byte " << b;
            }
            EXPECT_EQ(mxf_check_key(k->key, k), MXF_OK) << k->name;
        }
    }
    // A set drops duplicates, so reaching 130 proves that no two records share a name.
    EXPECT_EQ(names.size(), 130u);
    EXPECT_GE(known, 43u);  // at least the labels the reader itself matches
    // The records other code links against, spelled as they are exported.
    EXPECT_EQ(table[0], &mxf_key_header_partition_pack);
    // The last position of the table. With the check on index 0 before it, this notices a record
    // inserted at either end.
    EXPECT_EQ(table[129], &mxf_key_package_uid);
    // The registered labels of the lens and camera items; the three texts have none here.
    for (const mxf_match_key_t* k : {&mxf_key_rdd18_lens_iris, &mxf_key_rdd18_lens_optical_extender_magnification,
                                     &mxf_key_rdd18_camera_iso_speed, &mxf_key_rdd18_camera_camera_luminance_dznamic_range,
                                     &mxf_key_rdd18_camera_unit_metadata_set, &mxf_key_generic_structural_metadata})
        EXPECT_TRUE(mxf_key_bytes_known(k)) << k->name;
    // No register entry carries the system metadata set or the AMWA XML metadata by
    // those names, so they have no label here either.
    for (const mxf_match_key_t* k : {&mxf_key_rdd18_lens_lens_description, &mxf_key_rdd18_camera_camera_setting_file_uri,
                                     &mxf_key_rdd18_camera_camera_description, &mxf_key_system_metadata_set,
                                     &mxf_key_amwa_xml_metadata})
        EXPECT_FALSE(mxf_key_bytes_known(k)) << k->name;
    // The exact number, which leaves 12 placeholders out of 130. Giving a placeholder its label,
    // or adding a record, means changing this value.
    EXPECT_EQ(known, 118u);
    // The two tag bytes are checked one by one because they are kept in file order: 32 10 in the
    // file is local_tag[0] = 32 and local_tag[1] = 10.
    EXPECT_EQ(mxf_key_rdd18_camera_capture_gamma_equation.local_tag[0], 0x32);
    EXPECT_EQ(mxf_key_rdd18_camera_capture_gamma_equation.local_tag[1], 0x10);
}

TEST_F(MxfTest, ByteSearchFindsFirstOccurrence) {
    const std::uint8_t hay[] = {1, 2, 3, 1, 2, 3, 4};
    const std::uint8_t needle[] = {2, 3, 4};
    // The search first stops at index 1, where 2 3 1 differs from the needle in its last byte. It
    // has to resume one byte further on to reach the real match at index 4.
    EXPECT_EQ(mxf_memmem(hay, sizeof hay, needle, sizeof needle), hay + 4);
    // With only the first two needle bytes, the same stop at index 1 is already a match.
    EXPECT_EQ(mxf_memmem(hay, sizeof hay, needle, 2), hay + 1);
    EXPECT_EQ(mxf_memmem(hay, 2, needle, 3), nullptr);
    EXPECT_EQ(mxf_memmem(nullptr, 7, needle, 3), nullptr);
    EXPECT_EQ(mxf_memmem(hay, sizeof hay, nullptr, 3), nullptr);
}

TEST_F(MxfTest, LoggerKeepsLevelsUpToSixAndAlwaysTakesTheHandler) {
    mxf_log_init(MXF_LOG_PROGRESS, collect);
    // 7 lies above the highest level, so the level set on the line before has to stay.
    mxf_log_init(7, collect);
    EXPECT_EQ(mxf_log_level(), MXF_LOG_PROGRESS);
    mxf_log(MXF_LOG_PROGRESS, "visible %d", 1);
    mxf_log(MXF_LOG_HEX, "hidden");
    // The text goes through a 1024-byte buffer, which leaves room for 1023 of the 3000 characters;
    // the size is checked below.
    mxf_log(MXF_LOG_ERROR, "%s", std::string(3000, 'x').c_str());
    // Two lines from three calls: the hex message lies above the current level and is dropped.
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[0], "visible 1");
    EXPECT_EQ(logged()[1].size(), 1023u);
    mxf_log_init(MXF_LOG_HEX, collect);
    logged().clear();
    std::uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    // Twenty bytes make one full line of 16 and a second with the remaining four. The second
    // line's address is 0x100 + 16 = 0x110.
    util_dump_hex_address(bytes, sizeof bytes, 0x100);
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[1], "0x00000110: 10 11 12 13");
}

// ---- opening -----------------------------------------------------------------

TEST_F(MxfTest, OpensASyntheticClip) {
    MxfClipRecipe recipe;
    // A value set by the test, so that the start_timecode check below cannot pass on a default.
    recipe.startTimecode = 90000;
    MxfClipLayout layout;
    MxfMemorySource source = sourceOf(recipe, &layout);
    mxf_file_t* file = openOk(source);
    EXPECT_EQ(file->header_partition_offset, 0u);
    EXPECT_EQ(file->header_kag_size, 512u);
    EXPECT_EQ(file->header_byte_count, layout.headerByteCount);
    EXPECT_EQ(file->footer_partition_offset, layout.footerPartition);
    // The status is byte 14 of the partition pack's key, the byte that the header partition record
    // masks.
    EXPECT_EQ(file->header_partition_status, 0x04);
    EXPECT_EQ(file->picture_wrapping_key, &mxf_key_arriraw_picture_essence_frame_wrapping);
    EXPECT_EQ(file->sound_wrapping_key, &mxf_key_aes_audio_frame_wrapping);
    EXPECT_EQ(file->duration, 5u);
    EXPECT_EQ(file->start_timecode, 90000u);
    EXPECT_EQ(file->edit_unit_byte_count, layout.editUnitByteCount);
    EXPECT_EQ(file->index_duration, 5u);
    EXPECT_EQ(file->index_in_header, 0u);
    // No flag may be set for an intact clip; the recovery and buffer tests look for the duration,
    // index-in-buffer and index-entries flags on clips that call for them.
    EXPECT_EQ(file->state_flags, 0u);
    EXPECT_EQ(file->material_package_umid[0], 0x06);
    // Byte 31 is the last of the identifier, so a copy that stopped short would show here.
    EXPECT_EQ(file->material_package_umid[31], 0x40 + 31);
}

TEST_F(MxfTest, RunInIsSkippedAndLatePacksAreNotSearchedFor) {
    struct Case {
        std::uint32_t runIn;
        int rc;
    };
    // The two larger values lie on either side of the search limit: a pack 65000 bytes into the
    // file is still found, one at 70000 is not.
    for (const Case c : {Case{7, MXF_OK}, Case{65000, MXF_OK}, Case{70000, MXF_E_NO_PARTITION}}) {
        MxfClipRecipe recipe;
        recipe.runIn = c.runIn;
        MxfMemorySource source = sourceOf(recipe);
        int rc = 0;
        mxf_file_t* file = open(source, &rc);
        EXPECT_EQ(rc, c.rc) << c.runIn;
        if (rc == MXF_OK) {
            EXPECT_EQ(file->header_partition_offset, c.runIn);
        }
    }
    // A source without any bytes has to end the same way as a pack out of reach, with no partition
    // found and no read error.
    MxfMemorySource empty;
    int rc = 0;
    open(empty, &rc);
    EXPECT_EQ(rc, MXF_E_NO_PARTITION);
}

// A header partition pack in the scratch buffer with the given essence containers.
void writePartitionPack(mxf_file_t* file, const std::vector<const mxf_match_key_t*>& labels,
                        std::uint32_t itemLength = 16, std::uint32_t count = 0) {
    // Room for the 20 bytes of key and length, the 88 bytes of fixed fields and three labels, 156
    // bytes together. A fourth label would need 172.
    Bytes p(160, 0);
    std::memcpy(p.data(), mxf_key_header_partition_pack.key, 16);
    // The record's own byte 14 is 0 because its mask clears it, so the status has to be written
    // after the key is copied.
    p[14] = 0x04;
    // A count of 0 stands for the real number of labels; any other value lets a case claim more
    // entries than the pack holds.
    const std::uint32_t n = count ? count : static_cast<std::uint32_t>(labels.size());
    const std::size_t len = 88 + 16 * labels.size();
    p[16] = 0x83;
    putBe(p, 17, len, 3);
    // The offsets count from the pack's value at byte 20: KAG size at 4, header byte count at 32,
    // then the essence container batch with its count at 80, its item length at 84 and its labels
    // from 88.
    putBe(p, 20 + 4, 512, 4);
    putBe(p, 20 + 32, 4096, 8);
    putBe(p, 20 + 80, n, 4);
    putBe(p, 20 + 84, itemLength, 4);
    // Copies only labels that fit into the 160 bytes. With four labels the pack's declared length
    // still includes the last one, though its bytes are absent.
    for (std::size_t i = 0; i < labels.size() && 20 + 88 + 16 * i + 16 <= p.size(); ++i)
        std::memcpy(p.data() + 20 + 88 + 16 * i, labels[i]->key, 16);
    std::memcpy(file->scratch_buffer, p.data(), p.size());
}

TEST_F(MxfTest, PartitionPackChoosesTheEssenceItHandles) {
    const mxf_match_key_t* arri = &mxf_key_arriraw_picture_essence_container;
    const mxf_match_key_t* aes = &mxf_key_aes_audio_frame_wrapped_container;
    const mxf_match_key_t* mpeg = &mxf_key_picture_essence_container_mpeg;
    const mxf_match_key_t* other = &mxf_key_smpte_generic_essence_multiple_mappings_container;
    struct Case {
        std::vector<const mxf_match_key_t*> labels;
        std::uint32_t flags;
        int rc;
        const mxf_match_key_t* picture;
        const mxf_match_key_t* sound;
        // These defaults describe a well-formed batch, so only the rows that damage the batch have
        // to spell them out.
        std::uint32_t itemLength = 16;
        std::uint32_t count = 0;
    };
    // The sound key is set even where the picture is refused, so a clip with audio alone fails
    // with MXF_E_ESSENCE and still reports its sound. MPEG pictures count only when the open flags
    // ask for them. The malformed rows have too many labels, a wrong item length, an impossible
    // count and no labels at all.
    const Case cases[] = {
        {{arri}, 0, MXF_OK, &mxf_key_arriraw_picture_essence_frame_wrapping, nullptr},
        {{aes, arri, other}, 0, MXF_OK, &mxf_key_arriraw_picture_essence_frame_wrapping, &mxf_key_aes_audio_frame_wrapping},
        {{aes}, 0, MXF_E_ESSENCE, nullptr, &mxf_key_aes_audio_frame_wrapping},
        {{mpeg, aes}, 0, MXF_E_ESSENCE, nullptr, &mxf_key_aes_audio_frame_wrapping},
        {{mpeg, aes}, MXF_OPEN_MPEG, MXF_OK, &mxf_key_mpeg_picture_essence_wrapping, &mxf_key_aes_audio_frame_wrapping},
        {{other}, 0, MXF_E_ESSENCE, nullptr, nullptr},
        {{arri, aes, other, mpeg}, 0, MXF_E_MALFORMED, nullptr, nullptr},
        {{arri}, 0, MXF_E_MALFORMED, nullptr, nullptr, 32},
        {{arri}, 0, MXF_E_MALFORMED, nullptr, nullptr, 16, 0xFFFFFFFF},
        {{}, 0, MXF_E_MALFORMED, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        mxf_file_t file;
        ASSERT_EQ(mxf_file_init(&file, c.flags), MXF_OK);
        writePartitionPack(&file, c.labels, c.itemLength, c.count);
        EXPECT_EQ(_mxf_parse_header_partition_pack(&file), c.rc) << c.labels.size() << " labels";
        // After a malformed pack the test makes no claim about the wrapping keys.
        if (c.rc != MXF_E_MALFORMED) {
            EXPECT_EQ(file.picture_wrapping_key, c.picture);
            EXPECT_EQ(file.sound_wrapping_key, c.sound);
        }
        if (c.rc == MXF_OK) {
            EXPECT_EQ(file.header_byte_count, 4096u);
        }
        // This state never went through open, so the fixture does not know it and the loop has to
        // release it.
        mxf_release(&file);
    }
}

// Offset of the primer pack's batch inside a clip's bytes.
std::size_t primerBatch(const Bytes& clip, const MxfClipLayout& layout) {
    // In these clips the header partition fills one KAG unit and the primer pack follows directly.
    // The check on key byte 13 confirms that, and the 20 skips the 16-byte key and the 4-byte
    // length.
    std::size_t at = layout.headerPartition + layout.kag;
    EXPECT_EQ(clip[at + 13], 0x05);
    return at + 20;
}

TEST_F(MxfTest, PrimerPackSuppliesLocalTags) {
    MxfClipRecipe recipe;
    MxfClipLayout layout;
    MxfMemorySource source = sourceOf(recipe, &layout);
    mxf_file_t* file = openOk(source);
    std::uint8_t tag[2];
    // In the primer: the primer's tag; defaults are the record's.
    ASSERT_EQ(mxf_get_local_tag(file, tag, &mxf_key_picture_essence_stored_width, 1), MXF_OK);
    EXPECT_EQ(tag[0], 0x32);
    EXPECT_EQ(tag[1], 0x03);
    // This record has no default tag, so FF 01 can only come from the primer. The lookup without
    // the primer below shows the contrast.
    ASSERT_EQ(mxf_get_local_tag(file, tag, &mxf_key_arriraw_binary_metadata_wrapping, 1), MXF_OK);
    EXPECT_EQ(tag[0], 0xFF);
    EXPECT_EQ(tag[1], 0x01);
    ASSERT_EQ(mxf_get_local_tag(file, tag, &mxf_key_arriraw_binary_metadata_wrapping, 0), MXF_OK);
    EXPECT_EQ(tag[0], 0x00);
    // Not in the primer: the default tag stands.
    ASSERT_EQ(mxf_get_local_tag(file, tag, &mxf_key_index_duration, 1), MXF_OK);
    EXPECT_EQ(tag[0], 0x3F);
    EXPECT_EQ(tag[1], 0x0D);

    // A primer whose items are not 18 bytes fails every lookup, and so the open.
    Bytes bad = source.bytes;
    // The batch begins with a 4-byte count, and the item length follows at offset 4.
    putBe(bad, primerBatch(bad, layout) + 4, 17, 4);
    MxfMemorySource badSource;
    badSource.bytes = bad;
    int rc = 0;
    mxf_file_t* broken = open(badSource, &rc);
    EXPECT_EQ(rc, MXF_E_MALFORMED);
    // The failed open leaves the damaged primer in place, and a lookup on that state has to fail
    // again instead of falling back to the default tag 32 03.
    EXPECT_EQ(mxf_get_local_tag(broken, tag, &mxf_key_picture_essence_stored_width, 1), MXF_E_MALFORMED);
    // A primer claiming more items than it holds is refused, not read past.
    bad = source.bytes;
    // The claimed size is 0x0FFFFFFF * 18 = 4831838190 bytes, more than 32 bits can hold, so the
    // reader has to multiply in 64 bits before it compares.
    putBe(bad, primerBatch(bad, layout), 0x0FFFFFFF, 4);
    badSource.bytes = bad;
    open(badSource, &rc);
    EXPECT_EQ(rc, MXF_E_MALFORMED);
}

TEST_F(MxfTest, TheLastIdentificationsGenerationIsChosen) {
    MxfClipRecipe recipe;
    // The older descriptor in the clip is 32 photosites wider, 80 against 48, so the width read
    // back tells which generation was chosen.
    recipe.width = 48;
    recipe.height = 16;
    MxfMemorySource source = sourceOf(recipe);
    mxf_file_t* file = openOk(source);
    ASSERT_NE(file->this_generation_uid, nullptr);
    EXPECT_EQ(file->this_generation_uid[14], 0x70);
    // The last byte numbers the identification. 2 shows that opening chose the second, and index 0
    // below leads to 1.
    EXPECT_EQ(file->this_generation_uid[15], 2);
    ASSERT_EQ(_mxf_init_cp_internals(file), MXF_OK);
    EXPECT_EQ(file->stored_width, 48u);
    EXPECT_EQ(file->stored_height, 16u);
    // Choosing the first identification picks the older descriptor.
    mxf_file_t* older = openOk(source);
    ASSERT_EQ(mxf_find_generation_uid_by_index(older, 0), MXF_OK);
    EXPECT_EQ(older->this_generation_uid[15], 1);
    buffer_spec_t range{older->header_metadata, older->header_metadata_len}, set{};
    // Receives the size of the set's item length fields, which the item lookups further down need
    // to walk the set.
    std::uint32_t items = 0;
    ASSERT_EQ(mxf_find_section_of_generation_with_len(older, &set, &items, &range,
                                                      &mxf_key_arriraw_picture_essence_descriptor),
              MXF_OK);
    buffer_spec_t width{};
    ASSERT_EQ(mxf_find_local_tag_via_key(older, &width, &set, &mxf_key_picture_essence_stored_width, &items, 1), MXF_OK);
    EXPECT_EQ(mxf_read_be32(width.data), 48u + 32);
    // The descriptor's alpha transparency item is found by its public label.
    buffer_spec_t alpha{};
    // A separate copy for the lookup, which writes the size it met back into its argument.
    std::uint32_t fs = items;
    ASSERT_EQ(mxf_find_local_tag_via_key(older, &alpha, &set, &mxf_key_picture_essence_alpha_transparency, &fs, 1), MXF_OK);
    ASSERT_EQ(alpha.len, 1u);
    EXPECT_EQ(alpha.data[0], 1u);
    // No sound descriptor carries the older generation (and none is without one).
    EXPECT_EQ(_mxf_init_cp_internals(older), MXF_E_NOT_FOUND);
    // The clip has two identifications, so index 2 is the first one out of range.
    EXPECT_EQ(mxf_find_generation_uid_by_index(older, 2), MXF_E_RANGE);
}

// Every structural set of a clip's header metadata answers to the generic structural
// label, and nothing else there does: the KLVs are walked here on their own BER lengths.
TEST_F(MxfTest, TheGenericStructuralLabelFindsEveryStructuralSetAndNothingElse) {
    MxfClipRecipe recipe;
    recipe.audioChannels = 1;
    MxfMemorySource source = sourceOf(recipe);
    mxf_file_t* file = openOk(source);
    ASSERT_NE(file->header_metadata, nullptr);
    const std::uint8_t* hm = file->header_metadata;
    const std::uint64_t len = file->header_metadata_len;

    // A multiset, so that the number of sets of a kind counts too: with a plain set, losing one of
    // the five tracks would go unnoticed.
    std::multiset<int> kinds;      // byte 14 of each key the generic label accepts
    std::set<Bytes> others;        // every other key
    for (std::uint64_t at = 0; at + 17 <= len;) {
        std::uint64_t value = hm[at + 16], field = 1;
        // The high bit marks the long form, whose low seven bits count the bytes that follow.
        // Without it, the byte itself is the length and the field is one byte long.
        if (value & 0x80) {
            field += value & 0x7F;
            // Keeps a damaged length from leading the loop below past the end of the header
            // metadata.
            ASSERT_LE(at + 16 + field, len);
            value = 0;
            for (std::uint64_t i = 1; i < field; ++i)
                value = (value << 8) | hm[at + 16 + i];
        }
        // Sorts every KLV into one of two groups, so that both a structural set the label misses
        // and a foreign key it accepts show up in the comparisons below.
        if (mxf_check_key(hm + at, &mxf_key_generic_structural_metadata) == MXF_OK)
            kinds.insert(hm[at + 14]);
        else
            others.insert(Bytes(hm + at, hm + at + 16));
        at += 16 + field + value;
    }
    // The writer's sets: preface, two identifications, content storage, essence container
    // data, material and source packages, three material tracks and two source tracks
    // with their sequences, a timecode component, four source clips, the multiple and
    // AES3 descriptors.
    const std::multiset<int> written = {0x2F, 0x30, 0x30, 0x18, 0x23, 0x36, 0x37, 0x3B, 0x3B, 0x3B, 0x3B, 0x3B,
                                        0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x14, 0x11, 0x11, 0x11, 0x11, 0x44, 0x47};
    // Equality covers both directions, none missing and none extra. The list holds 24 sets, among
    // them five tracks (3B) and five sequences (0F).
    EXPECT_EQ(kinds, written);
    // The primer pack, the maker's descriptor and colour-processing set and the closing
    // fill item are no structural sets.
    auto keyOf = [](const mxf_match_key_t& k) { return Bytes(k.key, k.key + 16); };
    // The record holds 0 in byte 7 because of its mask, while the key in the file has 01, so the
    // copy has to be completed before it can be compared byte for byte.
    Bytes primer = keyOf(mxf_key_primer_pack);
    primer[7] = 0x01;  // the version byte the primer record masks
    const std::set<Bytes> expectedOthers = {primer, keyOf(mxf_key_arriraw_picture_essence_descriptor),
                                            keyOf(mxf_key_arriraw_color_processing_metadata_set),
                                            keyOf(mxf_key_fill_item)};
    EXPECT_EQ(others, expectedOthers);

    // The reader's search by the generic label steps over the primer pack to the preface.
    buffer_spec_t range{file->header_metadata, file->header_metadata_len};
    const std::uint8_t* found = nullptr;
    ASSERT_EQ(mxf_find_section(file, &found, &range, &mxf_key_generic_structural_metadata), MXF_OK);
    ASSERT_NE(found, nullptr);
    // The primer pack comes first in the metadata, so a match at the very start would mean that
    // the generic label had accepted it.
    EXPECT_GT(found, hm);
    EXPECT_EQ(mxf_check_key(found, &mxf_key_preface_set), MXF_OK);
}

// A local set (2-byte tags and lengths) under `key`, with an optional Generation UID.
Bytes setWith(const mxf_match_key_t& key, int generation, std::uint32_t width) {
    Bytes v;
    auto item = [&](std::uint16_t tag, const Bytes& value) {
        v.push_back(static_cast<std::uint8_t>(tag >> 8));
        v.push_back(static_cast<std::uint8_t>(tag));
        v.push_back(static_cast<std::uint8_t>(value.size() >> 8));
        v.push_back(static_cast<std::uint8_t>(value.size()));
        v.insert(v.end(), value.begin(), value.end());
    };
    // A negative number leaves the item out, which gives the kind of set the generation search
    // keeps as its fallback.
    if (generation >= 0) {
        Bytes g(16, 0x33);
        g[15] = static_cast<std::uint8_t>(generation);
        item(0x0102, g);
    }
    // The width fills the lower two of the item's four bytes, so it has to stay below 65536.
    item(0x3203, {0, 0, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width)});
    Bytes klv(key.key, key.key + 16);
    // 53 announces 2-byte item lengths, matching what the item lambda writes. The descriptor's
    // record is expected to match whatever this byte holds.
    klv[5] = 0x53;
    // A 4-byte length field in BER long form, 83 and three bytes. A set with generation and width
    // holds 20 + 8 = 28 bytes, so the field reads 83 00 00 1C.
    klv.push_back(0x83);
    klv.push_back(0);
    klv.push_back(static_cast<std::uint8_t>(v.size() >> 8));
    klv.push_back(static_cast<std::uint8_t>(v.size()));
    klv.insert(klv.end(), v.begin(), v.end());
    return klv;
}

TEST_F(MxfTest, GenerationSelectionFallsBackToTheLastSetWithoutGeneration) {
    mxf_file_t file;
    ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
    Bytes chosen(16, 0x33);
    chosen[15] = 2;
    // Points into the test's own vector, which therefore has to outlive the searches. The pointer
    // is cleared again before mxf_release.
    file.this_generation_uid = chosen.data();
    // Returns the stored width or, when a step fails, that step's error code, so one comparison
    // per line can cover both outcomes.
    auto widthOf = [&](const Bytes& range) -> long {
        buffer_spec_t r{range.data(), range.size()}, set{};
        std::uint32_t items = 0;
        int rc = mxf_find_section_of_generation_with_len(&file, &set, &items, &r, &mxf_key_arriraw_picture_essence_descriptor);
        if (rc != MXF_OK)
            return rc;
        // The size comes from key byte 5 of the set, which setWith makes 53.
        EXPECT_EQ(items, 2u);
        buffer_spec_t value{};
        std::uint32_t fs = items;
        // The primer is switched off because this state has none; the record's default tag 32 03
        // is the one setWith writes.
        rc = mxf_find_local_tag_via_key(&file, &value, &set, &mxf_key_picture_essence_stored_width, &fs, 0);
        return rc == MXF_OK ? static_cast<long>(mxf_read_be32(value.data)) : rc;
    };
    const auto& d = mxf_key_arriraw_picture_essence_descriptor;
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The matching generation wins although a set without any generation comes after it.
    EXPECT_EQ(widthOf(cat({setWith(d, 1, 100), setWith(d, 2, 200), setWith(d, -1, 300)})), 200);
    // No set carries generation 2 here. Of the two without a generation the later one is taken,
    // and the set of generation 3 behind it does not count.
    EXPECT_EQ(widthOf(cat({setWith(d, -1, 100), setWith(d, 1, 200), setWith(d, -1, 300), setWith(d, 3, 400)})), 300);
    // Sets that name another generation are no substitute, so without a match and without a
    // fallback nothing is found.
    EXPECT_EQ(widthOf(cat({setWith(d, 1, 100), setWith(d, 3, 200)})), MXF_E_NOT_FOUND);
    // A set whose length runs past the range is refused.
    Bytes cut = setWith(d, 2, 200);
    // The set still declares 28 bytes of value but only 25 are left, so the KLV needs 48 bytes
    // where the range has 45.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(widthOf(cut), MXF_E_MALFORMED);
    file.this_generation_uid = nullptr;
    mxf_release(&file);
}

TEST_F(MxfTest, ColourSetItemsOfAnyLengthAreFoundWhole) {
    // Sizes below, at and just above 4096 bytes, so that a fixed buffer of that size anywhere on
    // the way would show.
    for (std::size_t size : {std::size_t(4000), std::size_t(4096), std::size_t(4097)}) {
        MxfClipRecipe recipe;
        MxfColourItem header;
        header.label = rawbench::testing::mxflabels::arriHeaderItem;
        header.tag = 0xFF01;
        header.value.resize(size);
        // The pattern repeats every 251 bytes and so does not line up with powers of two; data
        // shifted by 256 or 4096 bytes would not compare equal.
        for (std::size_t i = 0; i < size; ++i)
            header.value[i] = static_cast<std::uint8_t>(i % 251);
        MxfColourItem lut;
        lut.label = rawbench::testing::mxflabels::arriLut3d;
        lut.label[15] = 3;
        lut.tag = 0xFF02;
        lut.value = Bytes(40, 0x5A);
        recipe.colourItems = {header, lut};
        MxfMemorySource source = sourceOf(recipe);
        mxf_file_t* file = openOk(source);
        buffer_spec_t range{file->header_metadata, file->header_metadata_len}, set{};
        // Starts with a value the reader cannot return, so that the 0 expected below has to have
        // been written by the call.
        std::uint32_t items = 99;
        ASSERT_EQ(mxf_find_section_of_generation_with_len(file, &set, &items, &range,
                                                          &mxf_key_arriraw_color_processing_metadata_set),
                  MXF_OK);
        EXPECT_EQ(items, 0u);  // BER item lengths
        buffer_spec_t value{};
        std::uint32_t fs = items;
        ASSERT_EQ(mxf_find_local_tag_via_key(file, &value, &set, &mxf_key_arriraw_binary_metadata_wrapping, &fs, 1), MXF_OK);
        ASSERT_EQ(value.len, size);
        EXPECT_EQ(Bytes(value.data, value.data + value.len), header.value);  // the newer generation's bytes
        // BER was asked for with 0, and the size met comes back: 83 and three length bytes.
        EXPECT_EQ(fs, 4u);
        // The LUT label's last byte is masked in the record: with a primer entry for index 3 only,
        // index 3 is found and a masked lookup finds it too.
        mxf_match_key_t lut3 = mxf_key_arri_look_3d_lut_data;
        // Key and mask change together. With the mask byte still 0, the candidate's last byte
        // would be masked to 0 and could not equal 3.
        lut3.key[15] = 3;
        lut3.mask[15] = 0xFF;
        // The lookup before left 4 in fs, which would now be taken as a request for fixed 4-byte
        // lengths; 0 asks for BER again.
        fs = 0;
        ASSERT_EQ(mxf_find_local_tag_via_key(file, &value, &set, &lut3, &fs, 1), MXF_OK);
        EXPECT_EQ(value.len, 40u);
        mxf_match_key_t lut1 = lut3;
        // The primer has no entry for index 1, so the lookup falls back to the record's default
        // tag, which no item in the set carries.
        lut1.key[15] = 1;
        fs = 0;
        EXPECT_EQ(mxf_find_local_tag_via_key(file, &value, &set, &lut1, &fs, 1), MXF_E_NOT_FOUND);
    }
}

TEST_F(MxfTest, LocalItemsRunningPastTheirSetAreRefused) {
    mxf_file_t file;
    ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
    // Two items: 32 03 with a complete 4-byte value, and 32 02 that claims nine bytes where two
    // are left.
    const Bytes set = {0x32, 0x03, 0x00, 0x04, 0, 0, 0, 9, 0x32, 0x02, 0x00, 0x09, 1, 2};
    const std::uint8_t width[2] = {0x32, 0x03}, height[2] = {0x32, 0x02}, absent[2] = {0x44, 0x01};
    buffer_spec_t range{set.data(), set.size()};
    const std::uint8_t* item = nullptr;
    EXPECT_EQ(mxf_find_local_tag(&file, &item, &range, width, 2), MXF_OK);
    EXPECT_EQ(item, set.data());
    EXPECT_EQ(mxf_find_local_tag(&file, &item, &range, height, 2), MXF_OK);  // the tag itself is in range
    buffer_spec_t value{};
    std::uint32_t fs = 2;
    // Reading the value needs the whole item, 2 + 2 + 9 = 13 bytes, of which the set has six left.
    // Finding the tag alone, as above, does not ask for that.
    EXPECT_EQ(mxf_find_local_tag_via_key(&file, &value, &range, &mxf_key_picture_essence_stored_height, &fs, 0),
              MXF_E_MALFORMED);
    // To learn that the tag is absent the search has to step over the damaged item, and that is
    // where it fails.
    EXPECT_EQ(mxf_find_local_tag(&file, &item, &range, absent, 2), MXF_E_MALFORMED);
    // Only the intact first item, so the walk ends exactly at the end of the range and can report
    // a plain absence.
    buffer_spec_t first{set.data(), 8};
    EXPECT_EQ(mxf_find_local_tag(&file, &item, &first, absent, 2), MXF_E_NOT_FOUND);
    mxf_release(&file);
}

// ---- frame location ------------------------------------------------------------

TEST_F(MxfTest, SpansPointAtTheWrittenBytes) {
    MxfClipRecipe recipe;
    recipe.imageStartOffset = 8;
    MxfClipLayout layout;
    MxfMemorySource source = sourceOf(recipe, &layout);
    mxf_file_t* file = openOk(source, MXF_OPEN_CHECK_KEYS);
    unsigned channels = 0;
    ASSERT_EQ(mxf_get_number_of_audio_channels(file, &channels), MXF_OK);
    EXPECT_EQ(channels, 2u);
    // The element's key and length take 20 bytes, and the recipe puts the image 8 bytes further
    // in.
    EXPECT_EQ(file->picture_data_offset, 20u + 8);
    for (std::uint64_t f = 0; f < recipe.frames; ++f) {
        std::uint64_t offset = 0, length = 0;
        ASSERT_EQ(mxf_get_content_package_offset(file, f, &offset), MXF_OK);
        EXPECT_EQ(offset, layout.contentPackage(f));
        std::uint32_t cpLength = 0;
        ASSERT_EQ(mxf_get_content_package_length(file, f, &cpLength), MXF_OK);
        EXPECT_EQ(cpLength, layout.editUnitByteCount);
        ASSERT_EQ(mxf_get_video_frame_span(file, f, &offset, &length), MXF_OK);
        EXPECT_EQ(offset, layout.pictureData(f));
        EXPECT_EQ(length, layout.pictureBytes);
        // The writer fills frame f with bytes counting up from f * 31, so the first and last byte
        // together show that the span is neither shifted nor cut.
        EXPECT_EQ(source.bytes[offset], static_cast<std::uint8_t>(f * 31));
        EXPECT_EQ(source.bytes[offset + length - 1], static_cast<std::uint8_t>((f * 31 + length - 1) & 0xFF));
        for (unsigned c = 0; c < channels; ++c) {
            ASSERT_EQ(mxf_get_audio_frame_span(file, f, c, &offset, &length), MXF_OK);
            EXPECT_EQ(offset, layout.audioKey(f, c) + 20);
            // At 48 kHz and 25 frames per second a frame has 1920 samples, at 3 bytes each.
            EXPECT_EQ(length, 1920u * 3);
            // The writer's first sample for this frame and channel, cut to 24 bits. Frame 1 of
            // channel 1 gives 5801, or 0x16A9, and since samples are stored low byte first the
            // span has to begin with A9.
            std::uint32_t first = (f * 4801u + c * 1000u) & 0xFFFFFF;
            EXPECT_EQ(source.bytes[offset], static_cast<std::uint8_t>(first));
        }
    }
    std::uint64_t offset = 0, length = 0;
    // Frame and channel numbers start at 0, so the count itself is the first value out of range.
    EXPECT_EQ(mxf_get_video_frame_span(file, recipe.frames, &offset, &length), MXF_E_RANGE);
    EXPECT_EQ(mxf_get_audio_frame_span(file, 0, 2, &offset, &length), MXF_E_RANGE);
    std::uint64_t frames = 0;
    EXPECT_EQ(mxf_get_duration(file, &frames), MXF_OK);
    EXPECT_EQ(frames, recipe.frames);

    // With key checks on, a damaged picture key in frame 1 is noticed.
    Bytes damaged = source.bytes;
    // Byte 9 lies behind the 4-byte prefix, so the key still looks like a label and the mismatch
    // is reported as not found.
    damaged[layout.pictureKey(1) + 9] ^= 0xFF;
    MxfMemorySource damagedSource;
    damagedSource.bytes = damaged;
    mxf_file_t* checked = openOk(damagedSource, MXF_OPEN_CHECK_KEYS);
    // Frame 0 has to pass in the same state, which shows that the keys are checked frame by frame.
    EXPECT_EQ(mxf_get_video_frame_span(checked, 0, &offset, &length), MXF_OK);
    EXPECT_EQ(mxf_get_video_frame_span(checked, 1, &offset, &length), MXF_E_NOT_FOUND);
}

TEST_F(MxfTest, VideoSpanLengthIsTwelveBitsPerPhotosite) {
    MxfClipRecipe recipe;
    // 2000 * 1000 photosites at 12 bits, or 1.5 bytes, make the 3000000 bytes expected below.
    recipe.width = 2000;
    recipe.height = 1000;
    recipe.frames = 2;
    recipe.audioChannels = 0;
    MxfClipLayout layout;
    MxfMemorySource source = sourceOf(recipe, &layout);
    mxf_file_t* file = openOk(source);
    std::uint64_t offset = 0, length = 0;
    ASSERT_EQ(mxf_get_video_frame_span(file, 1, &offset, &length), MXF_OK);
    EXPECT_EQ(length, 3000000u);
    EXPECT_EQ(offset, layout.pictureData(1));
    unsigned channels = 0;
    // A clip without audio is reported as such, and not as one with 0 channels.
    EXPECT_EQ(mxf_get_number_of_audio_channels(file, &channels), MXF_E_UNAVAILABLE);
    EXPECT_EQ(file->audio_channel_count, 0u);
}

TEST_F(MxfTest, AudioFollowsTheCameraCadence) {
    struct Case {
        std::uint32_t num, den;
        std::vector<std::uint32_t> samples;
    };
    // At 30000/1001 a frame lasts 1601.6 samples at 48 kHz, so five frames share 8008: 1602 + 1601
    // + 1602 + 1601 + 1602. At 60000/1001 five frames share 4004. The sixth frame starts the cycle
    // again; the other rates divide evenly.
    const Case cases[] = {
        {30000, 1001, {1602, 1601, 1602, 1601, 1602, 1602}},
        {60000, 1001, {801, 801, 800, 801, 801, 801}},
        {24, 1, {2000, 2000, 2000, 2000, 2000, 2000}},
        {24000, 1001, {2002, 2002, 2002, 2002, 2002, 2002}},
        {50, 1, {960, 960, 960, 960, 960, 960}},
    };
    for (const auto& c : cases) {
        MxfClipRecipe recipe;
        recipe.editRateNum = c.num;
        recipe.editRateDen = c.den;
        recipe.frames = 6;
        recipe.audioChannels = 2;
        MxfClipLayout layout;
        MxfMemorySource source = sourceOf(recipe, &layout);
        mxf_file_t* file = openOk(source);
        ASSERT_EQ(_mxf_init_cp_internals(file), MXF_OK);
        for (std::uint32_t f = 0; f < 6; ++f) {
            std::uint32_t n = 0;
            ASSERT_EQ(mxf_get_audio_samples(file, f, &n), MXF_OK);
            EXPECT_EQ(n, c.samples[f]) << c.num << "/" << c.den << " frame " << f;
            // Compares the writer with the same table, so that a mistake shared by the writer and
            // the reader cannot cancel out.
            EXPECT_EQ(layout.samples[f], c.samples[f]);
        }
        // Channel 1's samples begin 20 bytes after its element's delta.
        std::uint64_t offset = 0, length = 0;
        ASSERT_EQ(mxf_get_audio_frame_span(file, 3, 1, &offset, &length), MXF_OK);
        // Frame 3 follows frames of unequal sample counts, so the check also shows that the
        // element's delta does not shift along with them.
        EXPECT_EQ(offset, layout.contentPackage(3) + layout.audioDelta[1] + 20);
        EXPECT_EQ(length, c.samples[3] * 3u);
        uint64_t count = 0;
        EXPECT_EQ(mxf_count_frames(file, &count), MXF_E_RANGE);  // stops at the known duration
        EXPECT_EQ(count, 6u);
    }
    // An edit rate without a cadence is refused.
    MxfClipRecipe recipe;
    recipe.editRateNum = 12;
    // 48000 / 12 samples per frame, supplied here because the rate has no cadence of its own.
    recipe.samplesPerFrame = [](std::uint32_t) { return 4000u; };
    MxfMemorySource source = sourceOf(recipe);
    mxf_file_t* file = openOk(source);
    EXPECT_EQ(_mxf_init_cp_internals(file), MXF_E_MALFORMED);
    // The fields are set by hand so that the cadence setup can be called alone and its own error
    // seen, in place of the one the surrounding step returns.
    file->audio_present = 1;
    file->edit_rate_num = 12;
    file->edit_rate_den = 1;
    EXPECT_EQ(mxf_setup_audio_sample_sequence_from_rate(file), MXF_E_RANGE);
    // A denominator of 0 has to be refused like an unknown rate and must not reach a division.
    file->edit_rate_den = 0;
    EXPECT_EQ(mxf_setup_audio_sample_sequence_from_rate(file), MXF_E_RANGE);
}

// ---- recovery ----------------------------------------------------------------------

TEST_F(MxfTest, RecoveryCountsTheCompleteFramesOfACutClip) {
    MxfClipRecipe recipe;
    recipe.frames = 3;
    recipe.truncated = true;
    MxfMemorySource source = sourceOf(recipe);
    mxf_file_t* file = openOk(source);
    EXPECT_EQ(file->state_flags & MXF_STATE_DURATION_UNKNOWN, std::uint32_t(MXF_STATE_DURATION_UNKNOWN));
    // A value that is neither right nor 0, so that the 0 below proves the failing call wrote to
    // its output.
    std::uint64_t frames = 7;
    EXPECT_EQ(mxf_get_duration(file, &frames), MXF_E_UNAVAILABLE);
    EXPECT_EQ(frames, 0u);
    mxf_recovery_t record{};
    ASSERT_EQ(mxf_attempt_recovery(file, &record), MXF_OK);
    EXPECT_EQ(mxf_get_duration(file, &frames), MXF_OK);
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(record.frames, 3u);
    // The record carries the clip's package identifier, which is what ties it to this clip when it
    // is applied later.
    EXPECT_EQ(std::memcmp(record.umid, file->material_package_umid, 32), 0);

    // The record applies to a fresh state of the same clip ...
    mxf_file_t* again = openOk(source);
    ASSERT_EQ(mxf_apply_recovery(again, &record), MXF_OK);
    EXPECT_EQ(mxf_get_duration(again, &frames), MXF_OK);
    EXPECT_EQ(frames, 3u);
    std::uint64_t offset = 0, length = 0;
    // Frame 3 is the first one behind the recovered duration, so the applied count has to limit
    // the spans too.
    EXPECT_EQ(mxf_get_video_frame_span(again, 3, &offset, &length), MXF_E_RANGE);

    // ... but not to another clip.
    MxfClipRecipe otherRecipe = recipe;
    // Only the last of the 32 bytes is set differently, so the comparison has to cover the whole
    // identifier to tell the clips apart.
    otherRecipe.umid[31] = 1;
    MxfMemorySource other = sourceOf(otherRecipe);
    mxf_file_t* stranger = openOk(other);
    EXPECT_EQ(mxf_apply_recovery(stranger, &record), MXF_E_ARGUMENT);
    EXPECT_EQ(mxf_get_duration(stranger, &frames), MXF_E_UNAVAILABLE);
}

TEST_F(MxfTest, RecoveryFailsOnAReadError) {
    MxfClipRecipe recipe;
    recipe.width = 512;  // packages large enough that opening reads none of them
    recipe.height = 256;
    recipe.frames = 3;
    recipe.truncated = true;
    MxfClipLayout layout;
    MxfMemorySource source = sourceOf(recipe, &layout);
    // Reads fail from the third content package on, so two complete frames could be counted before
    // the error.
    source.failFrom = layout.contentPackage(2);
    mxf_file_t* file = openOk(source);
    mxf_recovery_t record{};
    EXPECT_EQ(mxf_attempt_recovery(file, &record), MXF_E_READ);
    // The frames seen before the error are not recorded: a read error says nothing about where the
    // clip ends.
    EXPECT_EQ(record.frames, 0u);
    std::uint64_t frames = 0;
    EXPECT_EQ(mxf_get_duration(file, &frames), MXF_E_UNAVAILABLE);
}

TEST_F(MxfTest, RecoveryStopsAtACutAudioElement) {
    MxfClipRecipe recipe;
    recipe.frames = 4;
    MxfClipLayout layout;
    MxfMemorySource source = sourceOf(recipe, &layout);
    // Cut inside channel 1's samples of frame 2, and mark the duration unknown.
    source.bytes.resize(layout.audioKey(2, 1) + 100);
    mxf_file_t* file = openOk(source);
    // The clip was written complete and its header states a duration, so the flag has to be set by
    // hand to allow a recovery.
    file->state_flags |= MXF_STATE_DURATION_UNKNOWN;
    ASSERT_EQ(mxf_attempt_recovery(file, nullptr), MXF_OK);
    // Frames 0 and 1 are whole. In frame 2 the cut leaves only 80 bytes of samples behind the
    // element's 20-byte header, so the frame does not count.
    EXPECT_EQ(file->duration, 2u);
}

// ---- bad input -------------------------------------------------------------------

TEST_F(MxfTest, DamagedHeadersEndInAnError) {
    MxfClipRecipe recipe;
    MxfClipLayout layout;
    const Bytes clip = writeMxfClip(recipe, &layout);
    const std::size_t value = 20;  // the header pack's value, after key and 4-byte length
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int rc;
    };
    // The two oversized byte counts end differently: 1 << 40 is refused on sight, while twice the
    // file size is plausible and fails only when the read comes up short. The field offsets are
    // those of the partition pack, 4 for the KAG size and 32 for the header byte count.
    const Case cases[] = {
        {"header byte count beyond any limit", [&](Bytes& b) { putBe(b, value + 32, 1ULL << 40, 8); }, MXF_E_MALFORMED},
        {"header byte count past the end", [&](Bytes& b) { putBe(b, value + 32, b.size() * 2, 8); }, MXF_E_READ},
        {"header byte count zero", [&](Bytes& b) { putBe(b, value + 32, 0, 8); }, MXF_E_MALFORMED},
        {"KAG that points into the pack itself", [&](Bytes& b) { putBe(b, value + 4, 0, 4); }, MXF_E_MALFORMED},
        {"KAG overflowing the offset", [&](Bytes& b) { putBe(b, value + 4, 0xFFFFFFFF, 4); }, MXF_E_READ},
        {"pack length past the bytes read", [&](Bytes& b) { putBe(b, 17, 0xFFFFFF, 3); }, MXF_E_MALFORMED},
        {"file cut inside the header metadata", [&](Bytes& b) { b.resize(layout.kag + 300); }, MXF_E_READ},
        {"file cut inside the partition pack", [&](Bytes& b) { b.resize(60); }, MXF_E_MALFORMED},
        {"file cut before the index", [&](Bytes& b) { b.resize(layout.bodyPartition + 100); }, MXF_E_NOT_FOUND},
    };
    for (const auto& c : cases) {
        MxfMemorySource source;
        // A fresh copy for each case, so that the damages do not add up.
        source.bytes = clip;
        c.damage(source.bytes);
        int rc = 0;
        open(source, &rc);
        EXPECT_EQ(rc, c.rc) << c.what;
    }
    MxfMemorySource failing;
    failing.bytes = clip;
    // Lies inside the header metadata, behind the partition pack, so that the pack is still read
    // and the next read fails.
    failing.failFrom = layout.kag + 10;
    int rc = 0;
    open(failing, &rc);
    EXPECT_EQ(rc, MXF_E_READ);
}

TEST_F(MxfTest, DamagedBodyPartitionsAndDeltaEntriesEndInAnError) {
    MxfClipRecipe recipe;
    MxfClipLayout layout;
    const Bytes clip = writeMxfClip(recipe, &layout);
    // The start of the body pack's value, behind key and length; the cases below count their field
    // offsets from here.
    const std::size_t body = layout.bodyPartition + 20;
    struct Case {
        const char* what;
        std::function<void(mxf_file_t*, Bytes&)> damage;
        int rc;
    };
    // The delta entry array begins with a 4-byte count and a 4-byte item length, followed by
    // 6-byte entries. Byte 7 is thus the low byte of the item length, and 8 + 6 the second entry,
    // the picture's, with its slice at + 1 and its delta from + 2.
    const Case cases[] = {
        {"body KAG inside its own pack", [&](mxf_file_t*, Bytes& b) { putBe(b, body + 4, 1, 4); }, MXF_E_MALFORMED},
        {"body index bytes overflowing", [&](mxf_file_t*, Bytes& b) { putBe(b, body + 40, ~0ULL - 100, 8); }, MXF_E_MALFORMED},
        {"no body partition", [&](mxf_file_t*, Bytes& b) { b[layout.bodyPartition + 5] = 0x99; }, MXF_E_NOT_FOUND},
        {"delta entries of 5 bytes", [&](mxf_file_t* f, Bytes&) { f->delta_entry_array[7] = 5; }, MXF_E_MALFORMED},
        {"delta count beyond the array", [&](mxf_file_t* f, Bytes&) { f->delta_entry_array[0] = 0x7F; }, MXF_E_MALFORMED},
        {"picture in slice 1", [&](mxf_file_t* f, Bytes&) { f->delta_entry_array[8 + 6 + 1] = 1; }, MXF_E_MALFORMED},
        {"picture delta far away", [&](mxf_file_t* f, Bytes&) { f->delta_entry_array[8 + 6 + 2] = 0x7F; }, MXF_E_NOT_FOUND},
    };
    for (const auto& c : cases) {
        MxfMemorySource source;
        source.bytes = clip;
        mxf_file_t* file = openOk(source);
        // Applied after a successful open, because the body partition and the delta entries are
        // evaluated only when the first offset is asked for. Source bytes changed now are
        // therefore still seen.
        c.damage(file, source.bytes);
        std::uint64_t offset = 0;
        EXPECT_EQ(mxf_get_content_package_offset(file, 0, &offset), c.rc) << c.what;
        std::uint64_t count = 0;
        // Asked a second time through another call, the same state has to give the same error and
        // not a count from a half-finished setup.
        EXPECT_EQ(mxf_count_frames(file, &count), c.rc) << c.what;
    }
    // A footer offset that points back at the header leaves the last package without an end.
    MxfMemorySource source;
    source.bytes = clip;
    mxf_file_t* file = openOk(source);
    // The last package has no successor and ends at the footer, so an offset of 0 puts its end
    // before its start. Package 3 ends where package 4 begins and is not affected.
    file->footer_partition_offset = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(mxf_get_content_package_length(file, 3, &length), MXF_OK);
    EXPECT_EQ(mxf_get_content_package_length(file, 4, &length), MXF_E_MALFORMED);
    // A hostile edit unit byte count cannot wrap the offset.
    file->edit_unit_byte_count = 1ULL << 62;
    std::uint64_t offset = 0;
    EXPECT_EQ(mxf_get_content_package_offset(file, 4, &offset), MXF_E_RANGE);
}

// A clip held in a buffer whose index segment carries an index entry array of
// `claimed` entries, of which only `held` are present before the buffer ends.
Bytes clipWithEntryArray(std::uint32_t claimed, std::uint32_t held, std::uint32_t entryLength, MxfClipLayout* layout) {
    MxfClipRecipe recipe;
    recipe.frames = 4;
    Bytes clip = writeMxfClip(recipe, layout);
    // Keeps everything up to the end of the body partition's first KAG unit; the index segment
    // built below takes the place of what followed.
    Bytes head(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(layout->bodyPartition + layout->kag));
    Bytes seg;
    auto item = [&](std::uint16_t tag, const Bytes& v) {
        seg.push_back(static_cast<std::uint8_t>(tag >> 8));
        seg.push_back(static_cast<std::uint8_t>(tag));
        seg.push_back(static_cast<std::uint8_t>(v.size() >> 8));
        seg.push_back(static_cast<std::uint8_t>(v.size()));
        seg.insert(seg.end(), v.begin(), v.end());
    };
    // An edit unit byte count of 0 rules out computing offsets from a constant size, so frames
    // have to be placed through the entry array.
    item(0x3F05, {0, 0, 0, 0});
    item(0x3F0D, {0, 0, 0, 0, 0, 0, 0, 4});
    // Two entries of 6 bytes; the second, for the picture, has a delta of 0x200, 512 bytes into
    // the content package.
    Bytes delta = {0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0};
    item(0x3F09, delta);
    Bytes entries(8 + std::size_t(held) * entryLength, 0);
    putBe(entries, 0, claimed, 4);
    putBe(entries, 4, entryLength, 4);
    // The 8-byte position of a frame starts 3 bytes into its entry.
    for (std::uint32_t i = 0; i < held; ++i)
        putBe(entries, 8 + i * entryLength + 3, i * layout->editUnitByteCount, 8);
    // The array's item length covers only what is held; the last entry is cut after 5 bytes.
    entries.resize(entries.size() + 5, 0xAB);
    item(0x3F0A, entries);
    Bytes key(mxf_key_index_table.key, mxf_key_index_table.key + 16);
    // Announces 2-byte item lengths, as written by the item lambda above.
    key[5] = 0x53;
    Bytes index = key;
    index.push_back(0x83);
    index.push_back(0);
    index.push_back(static_cast<std::uint8_t>(seg.size() >> 8));
    index.push_back(static_cast<std::uint8_t>(seg.size()));
    index.insert(index.end(), seg.begin(), seg.end());
    // The body partition declares exactly these index bytes, and the buffer ends with them.
    putBe(head, layout->bodyPartition + 20 + 40, index.size(), 8);
    head.insert(head.end(), index.begin(), index.end());
    return head;
}

TEST_F(MxfTest, IndexEntriesOutOfRangeAreRefused) {
    struct Case {
        std::uint32_t claimed, held, entryLength;
        std::uint64_t frame;
        int rc;
    };
    // With three entries of 15 bytes held, the fourth begins at 8 + 45 = 53 and has only five
    // bytes. Whether frame 3 is malformed or unavailable depends on the claimed count: a count of
    // 3 excludes the frame, a larger one promises an entry that is not there.
    const Case cases[] = {
        {3, 3, 15, 1, MXF_OK},
        {3, 3, 15, 2, MXF_OK},
        {3, 3, 15, 3, MXF_E_MALFORMED},     // more entries asked than the array counts
        {4, 3, 15, 3, MXF_E_UNAVAILABLE},   // counted, but the entry is cut: never read past it
        {4000000, 3, 15, 3, MXF_E_UNAVAILABLE},
        {3, 3, 11, 1, MXF_E_MALFORMED},     // entries of another size
    };
    for (const auto& c : cases) {
        MxfClipLayout layout;
        Bytes buffer = clipWithEntryArray(c.claimed, c.held, c.entryLength, &layout);
        // An exact-size copy, so that AddressSanitizer sees any read past the end.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[buffer.size()]);
        std::memcpy(exact.get(), buffer.data(), buffer.size());
        mxf_file_t file;
        ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
        // The state refers to this buffer from here on, so the copy has to outlive it; both end
        // with the loop body.
        ASSERT_EQ(mxf_init_header_from_buffer(&file, exact.get(), buffer.size()), MXF_OK);
        EXPECT_TRUE(file.state_flags & MXF_STATE_INDEX_IN_BUFFER);
        ASSERT_EQ(mxf_init_index_access(&file), MXF_OK);
        EXPECT_TRUE(file.state_flags & MXF_STATE_INDEX_ENTRIES);
        // The layout step reads the file, which this state does not have: give it the whole clip.
        MxfMemorySource source;
        MxfClipRecipe recipe;
        recipe.frames = 4;
        source.bytes = writeMxfClip(recipe);
        // Header and index were served from memory alone; the callback comes into play only for
        // the calls after this point.
        file.read_callback = MxfMemorySource::read;
        file.user_data = &source;
        std::uint64_t offset = 0;
        EXPECT_EQ(mxf_get_content_package_offset(&file, c.frame, &offset), c.rc)
            << c.claimed << "/" << c.held << " frame " << c.frame;
        if (c.rc == MXF_OK) {
            EXPECT_EQ(offset, layout.contentPackage(c.frame));
        }
        mxf_release(&file);
    }
    // From a file, an index entry array is not in memory: no frame can be placed.
    MxfClipLayout layout;
    Bytes buffer = clipWithEntryArray(3, 3, 15, &layout);
    MxfMemorySource source;
    source.bytes = buffer;
    mxf_file_t* file = openOk(source);
    std::uint64_t offset = 0;
    EXPECT_EQ(mxf_get_content_package_offset(file, 0, &offset), MXF_E_UNAVAILABLE);
    mxf_file_t short_file;
    ASSERT_EQ(mxf_file_init(&short_file, 0), MXF_OK);
    // The buffer ends 100 bytes into the header metadata, so it cannot hold the header it
    // declares.
    EXPECT_EQ(mxf_init_header_from_buffer(&short_file, buffer.data(), layout.kag + 100), MXF_E_ARGUMENT);
    mxf_release(&short_file);
}

// ---- other writers -----------------------------------------------------------------

MxfMemorySource readAll(const std::filesystem::path& path) {
    // Returns an empty source when the file cannot be opened; the tests notice through their
    // checks on the size or on the opening steps.
    MxfMemorySource s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.bytes.insert(s.bytes.end(), buf, buf + n);
    std::fclose(f);
    return s;
}

TEST_F(MxfTest, AnFfmpegDnxhdClipIsNotAnArriClip) {
    testsupport::TemporaryFolder folder("mxf-tests");
    const auto path = folder / "dnxhd.mxf";
    // 0.2 seconds at 25 frames per second give the five frames expected below. The file: prefix
    // keeps ffmpeg from reading a colon in the path as a protocol name.
    const auto made =
        testsupport::runTool({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-f",
                              "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "0.2", "-c:v", "dnxhd", "-b:v",
                              "36M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", "-ac", "1", "file:" + path.string()});
    ASSERT_TRUE(made.succeeded()) << made.describe();
    MxfMemorySource source = readAll(path);
    ASSERT_GT(source.bytes.size(), 10000u);
    int rc = 0;
    mxf_file_t* file = open(source, &rc);
    // The picture container is not one the reader handles, so opening stops there, but the state
    // keeps what was read from the pack before.
    EXPECT_EQ(rc, MXF_E_ESSENCE);
    EXPECT_EQ(file->header_partition_offset, 0u);
    EXPECT_EQ(file->picture_wrapping_key, nullptr);
    EXPECT_EQ(file->sound_wrapping_key, &mxf_key_aes_audio_frame_wrapping);

    // The primitives still read its header metadata.
    ASSERT_GT(file->header_byte_count, 0u);
    const Bytes& b = source.bytes;
    const std::uint64_t start = file->header_kag_size;
    ASSERT_LE(start + file->header_byte_count, b.size());
    buffer_spec_t header{b.data() + start, file->header_byte_count}, value{};
    std::uint32_t fs = 0;
    ASSERT_EQ(mxf_find_section_with_len(file, &value, &fs, &header, &mxf_key_primer_pack), MXF_OK);
    // Opening broke off before a primer was stored, so the test lends the state one that lies in
    // its own source bytes. It is taken back at the end, before the fixture releases the state.
    file->primer_pack = value.data;
    file->primer_pack_len = value.len;
    ASSERT_EQ(mxf_find_section_with_len(file, &value, &fs, &header, &mxf_key_structural_metadata_timecode_component), MXF_OK);
    buffer_spec_t item{};
    // Set by hand because mxf_find_section_with_len reports the size of the set's own length
    // field, not that of its items.
    std::uint32_t items = 2;
    ASSERT_EQ(mxf_find_local_tag_via_key(file, &item, &value, &mxf_key_structural_component_duration, &items, 1), MXF_OK);
    ASSERT_EQ(item.len, 8u);
    EXPECT_EQ(mxf_read_be64(item.data), 5u);
    file->primer_pack = nullptr;
}

// Packet positions and stream durations as libavformat's MXF demuxer reports them.
struct DemuxedClip {
    std::map<int, std::vector<std::int64_t>> positions;  // by stream index
    std::map<int, AVMediaType> types;
    std::map<int, double> durations;
    double formatDuration = 0;
    // Tells a clip the demuxer refused from one that merely has no packets.
    bool opened = false;
};

DemuxedClip demux(const std::filesystem::path& path) {
    DemuxedClip out;
    AVFormatContext* ctx = nullptr;
    // Naming the demuxer skips format probing. If opening fails, libavformat frees the context
    // itself, so nothing has to be closed on this path.
    if (avformat_open_input(&ctx, path.c_str(), av_find_input_format("mxf"), nullptr) != 0)
        return out;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        // From here on the context is open, so leaving early has to close it.
        avformat_close_input(&ctx);
        return out;
    }
    out.opened = true;
    // AV_NOPTS_VALUE marks an unknown duration and must not enter the division; 0 stands in for
    // it.
    out.formatDuration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration / double(AV_TIME_BASE);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        out.types[int(i)] = st->codecpar->codec_type;
        if (st->duration != AV_NOPTS_VALUE)
            out.durations[int(i)] = st->duration * av_q2d(st->time_base);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        out.positions[pkt->stream_index].push_back(pkt->pos);
        // Each packet read holds a reference to its data, which has to be dropped before the
        // packet is reused.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return out;
}

TEST_F(MxfTest, LibavformatAgreesOnDurationAndPacketPositions) {
    testsupport::TemporaryFolder folder("mxf-tests");
    MxfClipRecipe recipe;
    recipe.frames = 10;
    recipe.audioChannels = 2;
    const auto path = folder / "arri.mxf";
    MxfClipLayout layout = rawbench::testing::writeMxfClipFile(recipe, path);
    // Applies to the whole process and silences the demuxer's own messages in the test output.
    av_log_set_level(AV_LOG_QUIET);
    DemuxedClip clip = demux(path);
    ASSERT_TRUE(clip.opened);
    EXPECT_NEAR(clip.formatDuration, 10 / 25.0, 1e-6);

    MxfMemorySource source = readAll(path);
    mxf_file_t* file = openOk(source);
    std::uint64_t frames = 0;
    ASSERT_EQ(mxf_get_duration(file, &frames), MXF_OK);
    EXPECT_EQ(frames, 10u);
    // Audio packets start at each AES3 element's key: our span minus the element header.
    std::vector<std::vector<std::int64_t>> ours(2);
    for (std::uint64_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < 2; ++c) {
            std::uint64_t offset = 0, length = 0;
            ASSERT_EQ(mxf_get_audio_frame_span(file, f, c, &offset, &length), MXF_OK);
            // The span starts at the samples; the demuxer reports the element's key, 16 bytes of
            // key and 4 of length earlier.
            ours[c].push_back(static_cast<std::int64_t>(offset - 20));
        }
    std::vector<std::vector<std::int64_t>> theirs;
    for (const auto& [stream, positions] : clip.positions)
        if (clip.types[stream] == AVMEDIA_TYPE_AUDIO) {
            // The map is ordered by stream index, so the lists arrive in track order and can be
            // compared with the channels by position.
            theirs.push_back(positions);
            EXPECT_NEAR(clip.durations[stream], 10 / 25.0, 1e-6);
        }
    // Fatal, because the next two lines index both lists.
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(theirs[0], ours[0]);
    EXPECT_EQ(theirs[1], ours[1]);
    // The picture track has the clip's duration too.
    int videoStreams = 0;
    for (const auto& [stream, type] : clip.types) {
        if (type == AVMEDIA_TYPE_VIDEO) {
            ++videoStreams;
            EXPECT_NEAR(clip.durations[stream], 10 / 25.0, 1e-6);
        }
    }
    EXPECT_EQ(videoStreams, 1);
    // Picture packets, where the demuxer reports them, start at the picture element's key.
    for (const auto& [stream, positions] : clip.positions)
        if (clip.types[stream] == AVMEDIA_TYPE_VIDEO)
            for (std::size_t f = 0; f < positions.size(); ++f) {
                // Runs only for packets the demuxer delivered, so an empty list passes; the
                // duration check above covers the picture track in that case.
                EXPECT_EQ(positions[f], static_cast<std::int64_t>(layout.pictureKey(f)));
            }
}

}  // namespace
