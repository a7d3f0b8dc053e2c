// The movie parser against movies written box by box: what loads, what is kept, the
// index it builds, and the damage it must refuse without crashing or allocating without
// bound.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CrmBoxWriter.hpp"
#include "crm_parser.h"

namespace fs = std::filesystem;
using namespace rawbench::crmtest;

namespace {

class CrmParserTest : public ::testing::Test {
protected:

    // Loads bytes written to a file; the parser's messages land in *messages.
    int32_t load(const Bytes& bytes, CRM_MOVIE_REF** ref, std::string* messages = nullptr) {
        const fs::path path = dir_ / ("m" + std::to_string(counter_++) + ".crm");
        writeFile(path, bytes);
        ::testing::internal::CaptureStderr();
        const int32_t result = crm_movie_load(ref, path.c_str());
        const std::string text = ::testing::internal::GetCapturedStderr();
        if (messages) *messages = text;
        return result;
    }

    static MovieRecipe threeFrames() {
        MovieRecipe recipe;
        recipe.frames = {Bytes(100, 1), Bytes(200, 2), Bytes(50, 3)};
        recipe.records = {Bytes(10, 7), Bytes(11, 8), Bytes(12, 9)};
        recipe.metadataPayload = tags({{1, {0x10, 0x00}}});
        recipe.crawExtra = Bytes{1, 2, 3, 4};
        return recipe;
    }

    // A movie whose video sample table is the given boxes, padded so that offsets up to
    // padding lie inside the file.
    static Bytes movieWithVideoTable(const std::vector<Bytes>& stbl, const std::vector<Bytes>& metaStbl,
                                     std::size_t padding = 5000) {
        const Bytes moov = box("moov", cat({canonUuid({}), trak("vide", stbl), trak("meta", metaStbl)}));
        return cat({ftyp("crx "), box("mdat", Bytes(padding, 0)), moov});
    }

    testsupport::TemporaryFolder folder_{"crmparser"};
    const fs::path& dir_ = folder_.path();
    int counter_ = 0;
};

TEST_F(CrmParserTest, LoadsAMovieAndReadsEveryFrameRecordAndKeptBox) {
    const MovieRecipe recipe = threeFrames();
    CRM_MOVIE_REF* ref = nullptr;
    ASSERT_EQ(load(movie(recipe), &ref), CRM_RESULT_SUCCESS);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(crm_movie_get_frame_count(ref), 3u);
    for (std::size_t i = 0; i < recipe.frames.size(); ++i) {
        const auto size = crm_movie_read_compressed_frame(ref, i, nullptr, 0);
        ASSERT_EQ(size, static_cast<int32_t>(recipe.frames[i].size()));
        Bytes frame(static_cast<std::size_t>(size));
        EXPECT_EQ(crm_movie_read_compressed_frame(ref, i, frame.data(), size), size);
        EXPECT_EQ(frame, recipe.frames[i]);
        Bytes record(static_cast<std::size_t>(crm_movie_read_timed_meta(ref, i, nullptr, 0)));
        EXPECT_EQ(crm_movie_read_timed_meta(ref, i, record.data(), static_cast<int32_t>(record.size())),
                  static_cast<int32_t>(recipe.records[i].size()));
        EXPECT_EQ(record, recipe.records[i]);
    }
    // The kept boxes are whole, headers included.
    const auto metaSize = crm_movie_read_canon_metadata_box(ref, nullptr, 0);
    EXPECT_EQ(metaSize, static_cast<int32_t>(canonUuid(recipe.metadataPayload).size()));
    Bytes meta(static_cast<std::size_t>(metaSize));
    EXPECT_EQ(crm_movie_read_canon_metadata_box(ref, meta.data(), metaSize), metaSize);
    EXPECT_EQ(meta, canonUuid(recipe.metadataPayload));
    Bytes craw(static_cast<std::size_t>(crm_movie_read_craw_entry(ref, nullptr, 0)));
    EXPECT_GT(crm_movie_read_craw_entry(ref, craw.data(), static_cast<int32_t>(craw.size())), 0);
    EXPECT_EQ(craw, sampleEntry("CRAW", recipe.crawExtra));
    EXPECT_EQ(crm_movie_read_craw_entry(ref, craw.data(), static_cast<int32_t>(craw.size()) - 1), 0);

    // Reading past the end, or into a buffer too small, fails and says why.
    Bytes small(10);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(crm_movie_read_compressed_frame(ref, 3, small.data(), 10), 0);
    EXPECT_EQ(crm_movie_read_compressed_frame(ref, 0, small.data(), 10), 0);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("movie_ref->indexTableCount[componentType] = 3, frameNo = 3"), std::string::npos);
    EXPECT_NE(text.find("internal Error : index_entry->size = 100, bufSize = 10"), std::string::npos);
    EXPECT_EQ(crm_movie_close(ref), 0);
    EXPECT_EQ(crm_movie_close(nullptr), 0);
}

// What a movie must hold, case by case: the message the load writes, or success.
TEST_F(CrmParserTest, MovieStructureTable) {
    struct Case {
        const char* name;
        void (*edit)(MovieRecipe&);
        int32_t result;
        const char* message;
    };
    const Case cases[] = {
        {"complete", [](MovieRecipe&) {}, CRM_RESULT_SUCCESS, nullptr},
        {"no ftyp is accepted", [](MovieRecipe& s) { s.writeFtyp = false; }, CRM_RESULT_SUCCESS, nullptr},
        {"a sound track is skipped", [](MovieRecipe& s) { s.soundTrack = true; }, CRM_RESULT_SUCCESS, nullptr},
        {"ISO brand", [](MovieRecipe& s) { s.brand = "isom"; }, CRM_RESULT_INVALID_FORMAT,
         "crm_movie_load : unknown brand Error : 69736F6D.\n"},
        {"32-bit chunk offsets", [](MovieRecipe& s) { s.chunkOffsets32 = true; }, CRM_RESULT_INVALID_FORMAT,
         "crm_movie_parse_stbl Error.\n"},
        {"second video track", [](MovieRecipe& s) { s.secondVideoTrack = true; }, CRM_RESULT_INVALID_FORMAT,
         "invalid parameter : \"movie_ref->indexTable[currentComponentType]\".\n"},
        {"three stray bytes in moov", [](MovieRecipe& s) { s.moovStrayBytes = 3; }, CRM_RESULT_INVALID_FORMAT,
         "invalid format Error : box_data_size ="},
        {"fewer records than frames", [](MovieRecipe& s) { s.records.pop_back(); }, CRM_RESULT_INVALID_FORMAT,
         "crm_movie_load : invalid format Error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovieRecipe recipe = threeFrames();
        c.edit(recipe);
        CRM_MOVIE_REF* ref = nullptr;
        std::string messages;
        EXPECT_EQ(load(movie(recipe), &ref, &messages), c.result);
        if (c.message) {
            EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        }
        if (c.result == CRM_RESULT_SUCCESS) {
            ASSERT_NE(ref, nullptr);
            EXPECT_EQ(crm_movie_get_frame_count(ref), 3u);
            crm_movie_close(ref);
        } else {
            EXPECT_EQ(ref, nullptr);
            // The failure report is written last.
            EXPECT_NE(messages.rfind("crm_movie_load : invalid format Error.\n"), std::string::npos);
        }
    }
}

TEST_F(CrmParserTest, SampleToChunkLayoutGivesTheDocumentedOffsets) {
    const std::vector<StscEntry> layout{{1, 2, 1}, {3, 1, 1}};
    const std::vector<std::uint64_t> chunks{1000, 2000, 3000, 4000};
    // co64 before and after stsc: the order inside stbl does not matter.
    for (bool offsetsFirst : {false, true}) {
        SCOPED_TRACE(offsetsFirst);
        std::vector<Bytes> video{stsd({sampleEntry("CRAW")}), stsc(layout), stsz(100, 6)};
        if (offsetsFirst) video.insert(video.begin(), co64(chunks));
        else video.push_back(co64(chunks));
        const std::vector<Bytes> meta{stsd({sampleEntry("CTMD")}), stsc({{1, 6, 1}}), stsz(4, 6), co64({4200})};
        CRM_MOVIE_REF* ref = nullptr;
        ASSERT_EQ(load(movieWithVideoTable(video, meta), &ref), CRM_RESULT_SUCCESS);
        const std::uint64_t offsets[] = {1000, 1100, 2000, 2100, 3000, 4000};
        ASSERT_EQ(ref->indexTableCount[kCrmMediaType_Video], 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(ref->indexTable[kCrmMediaType_Video][i].offset, offsets[i]);
            EXPECT_EQ(ref->indexTable[kCrmMediaType_Video][i].size, 100);
        }
        crm_movie_close(ref);
    }
}

// Hostile sizes and counts: each is refused with an error; none reads outside a buffer
// (the sanitizer tree runs these) or asks for memory the file could not back.
TEST_F(CrmParserTest, HostileSizesAndCountsAreRefused) {
    const std::vector<Bytes> meta{stsd({sampleEntry("CTMD")}), stsc({{1, 1, 1}}), stsz(4, 1), co64({100})};
    const auto video = [](Bytes sizeTable, Bytes chunkTable) {
        return std::vector<Bytes>{stsd({sampleEntry("CRAW")}), stsc({{1, 1, 1}}), std::move(sizeTable),
                                  std::move(chunkTable)};
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes hugeCount = co64({100});  // claims 10^6 chunk entries, holds one
    hugeCount[12] = 0x00;
    hugeCount[13] = 0x0F;
    hugeCount[14] = 0x42;
    hugeCount[15] = 0x40;
    Bytes childTooLarge = box("moov", cat({canonUuid({}), trak("vide", video(stsz(4, 1), co64({100})))}));
    childTooLarge[8 + 3] = 0xFF;  // the uuid child claims more than moov holds
    Bytes moovTooSmall;
    put32(moovTooSmall, 4);
    moovTooSmall.insert(moovTooSmall.end(), {'m', 'o', 'o', 'v'});
    Bytes moovBeyondFile;
    put32(moovBeyondFile, 0x7FFFFFF0);
    moovBeyondFile.insert(moovBeyondFile.end(), {'m', 'o', 'o', 'v', 0, 0, 0, 0});
    const Case cases[] = {
        {"sample size 2^31", movieWithVideoTable(video(stsz(0, 1, {0x80000000u}), co64({100})), meta)},
        {"sample size 2^32-1", movieWithVideoTable(video(stsz(0xFFFFFFFFu, 1), co64({100})), meta)},
        {"sample beyond the file", movieWithVideoTable(video(stsz(100, 1), co64({1ull << 40})), meta)},
        {"offset plus size wraps", movieWithVideoTable(video(stsz(100, 1), co64({~0ull - 10})), meta)},
        {"10^6 chunk entries claimed", movieWithVideoTable(video(stsz(4, 1), hugeCount), meta)},
        {"4 billion constant-size samples", movieWithVideoTable(video(stsz(1, 0xFFFFFFFFu), co64({100})), meta)},
        {"4 billion listed sizes claimed", movieWithVideoTable(video(stsz(0, 0xFFFFFFFFu), co64({100})), meta)},
        {"child larger than its parent", cat({ftyp("crx "), childTooLarge})},
        {"moov smaller than its header", cat({ftyp("crx "), moovTooSmall})},
        {"moov larger than the file", cat({ftyp("crx "), moovBeyondFile})},
        {"ftyp smaller than its brand", cat({box("ftyp", {}), box("free", {})})},
        {"stsc with a negative count", movieWithVideoTable({stsd({}), box("stsc", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                                            stsz(4, 1), co64({100})}, meta)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRM_MOVIE_REF* ref = nullptr;
        EXPECT_EQ(load(c.file, &ref), CRM_RESULT_INVALID_FORMAT);
        EXPECT_EQ(ref, nullptr);
    }
}

TEST_F(CrmParserTest, TopLevelBoxesOfOddSizesEndTheScanWithoutLooping) {
    Bytes zeroSized;  // a final box that runs to the end of the file
    put32(zeroSized, 0);
    zeroSized.insert(zeroSized.end(), {'m', 'd', 'a', 't', 1, 2, 3});
    Bytes large;  // a 64-bit size over a free box of 16 bytes
    put32(large, 1);
    large.insert(large.end(), {'f', 'r', 'e', 'e'});
    put64(large, 16);
    const Bytes complete = movie(threeFrames());
    for (const Bytes& tail : {zeroSized, large}) {
        CRM_MOVIE_REF* ref = nullptr;
        EXPECT_EQ(load(cat({complete, tail}), &ref), CRM_RESULT_SUCCESS);
        crm_movie_close(ref);
    }
    // A box after the 64-bit one is still seen.
    CRM_MOVIE_REF* ref = nullptr;
    const Bytes moovOnly(complete.begin() + static_cast<std::ptrdiff_t>(ftyp("crx ").size()), complete.end());
    EXPECT_EQ(load(cat({large, ftyp("isom"), moovOnly}), &ref), CRM_RESULT_INVALID_FORMAT);
}

TEST_F(CrmParserTest, BadParametersAreRefused) {
    CRM_MOVIE_REF* ref = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(crm_movie_load(nullptr, "x"), CRM_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(crm_movie_load(&ref, nullptr), CRM_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(crm_movie_load(&ref, (dir_ / "missing.crm").c_str()), CRM_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(crm_movie_get_frame_count(nullptr), 0u);
    EXPECT_EQ(crm_movie_read_compressed_frame(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(crm_movie_read_canon_metadata_box(nullptr, nullptr, 0), 0);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("crm_movie_load : invalid parameter : \"ref\" or \"filepath\".\n"), std::string::npos);
    EXPECT_NE(text.find("crm_movie_load : fopen Error : 2.\n"), std::string::npos);
    EXPECT_EQ(ref, nullptr);
}

}  // namespace
