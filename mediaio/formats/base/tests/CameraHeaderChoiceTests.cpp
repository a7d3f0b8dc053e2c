// The camera utility named by a file's container header: the company and camera table,
// and real MXF files of FFmpeg's muxer with their identification strings patched.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFCameraHeaderChoice.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"
#include "formats/canon/HDFCanonXFUtility.hpp"
#include "formats/mxf/tests/MxfFixtures.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"

namespace mediorb::formats_tests {
namespace {

namespace fs = std::filesystem;

// The expected utilities are shared instances and the result is compared with them directly, so
// the test relies on sharedInstance giving the same object each time. A null expected value means
// that no camera utility may be chosen.
TEST(CameraHeaderChoice, CompanyAndCameraNamesPickTheCardUtility) {
    const HDFUtilityPtr xf = HDFCanonXFUtility::sharedInstance();
    const HDFUtilityPtr consumer = HDFCanonEOSConsumerUtility::sharedInstance();
    const HDFUtilityPtr cinema = HDFCanonEOSCinemaUtility::sharedInstance();
    const HDFUtilityPtr p2 = HDFPanasonicP2Utility::sharedInstance();
    struct Row {
        std::optional<std::string> company;
        std::optional<std::string> camera;
        const char* file;
        HDFUtilityPtr expected;
    };
    // Names and file extension are compared ignoring case, and a name only has to contain the
    // word: "Canon Inc." counts as Canon. For Canon, XF gives the XF utility for both .mxf and
    // .mov, while EOS depends on the extension: .mxf gives cinema, .mov consumer, and .mp4
    // nothing. A company alone is not enough, nor is a camera name without a company. In the
    // "Panasonic Canon" row the Canon match settles the matter, so P2 is not tried afterwards.
    const std::vector<Row> rows{
        {"Canon", "XF305", "a.mxf", xf},
        {"CANON", "xf605", "a.mov", xf},
        {"Canon", "EOS XF", "a.mov", xf},  // XF is tested first
        {"CANON", "EOS C300", "A.MXF", cinema},
        {"Canon Inc.", "Canon EOS 5D", "a.MOV", consumer},
        {"Canon", "EOS C300", "a.mp4", nullptr},
        {"CANON", std::nullopt, "A.MXF", nullptr},
        {"Canon", "Cinema", "a.mxf", nullptr},
        {"Panasonic", "AJ-P2 HPX", "a.mxf", p2},
        {"PANASONIC", "p2 cam", "a.mov", p2},
        {"Panasonic", std::nullopt, "a.mxf", nullptr},
        {"Panasonic", "AG-CX350", "a.mxf", nullptr},
        {"Panasonic Canon", "P2", "a.mxf", nullptr},  // Canon first: neither XF nor EOS
        {std::nullopt, "XF305", "a.mxf", nullptr},
        {"Sony", "XF EOS P2", "a.mxf", nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HDFCameraHeaderChoice::utilityForHeaderNames(row.company, row.camera, row.file), row.expected)
            << row.company.value_or("-") << " / " << row.camera.value_or("-") << " / " << row.file;
    }
}

TEST(CameraHeaderChoice, NamesComeFromTheContainerHeader) {
    FormatTestFolder folder;
    const fs::path plain = writeFFmpegMxf(folder.path() / "plain.mxf", {25, 1}, "01:00:00:00", false);
    // FFmpeg's muxer names itself: no camera utility.
    EXPECT_EQ(HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(plain, "company_name", "product_name"), nullptr);

    // The upper-case extension is deliberate input: EOS names lead to the cinema utility only
    // together with MXF, and here that must hold for "A.MXF" too.
    const fs::path cinema = writeFFmpegMxf(folder.path() / "A.MXF", {25, 1}, "01:00:00:00", false);
    // Replacements are as long as the text they overwrite, "CANON " being padded to the six
    // characters of "FFmpeg", so the patched strings still fit their places in the header. ASSERT
    // stops the test if nothing was patched, since the header would then still name the muxer.
    ASSERT_GT(patchUtf16(cinema, "FFmpeg", "CANON "), 0);
    ASSERT_GT(patchUtf16(cinema, "OP1a Muxer", "EOS C300 M"), 0);
    EXPECT_EQ(HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(cinema, "company_name", "product_name"),
              HDFCanonEOSCinemaUtility::sharedInstance());
    // The same header read through other tag names gives nothing.
    EXPECT_EQ(HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(cinema, "maker", "model"), nullptr);

    const fs::path xf = writeFFmpegMxf(folder.path() / "xf.mxf", {25, 1}, "01:00:00:00", false);
    ASSERT_GT(patchUtf16(xf, "FFmpeg", "Canon "), 0);
    // Ten characters again, for "OP1a Muxer"; the filler after XF305 shows that the camera name
    // need not match exactly.
    ASSERT_GT(patchUtf16(xf, "OP1a Muxer", "XF305 xxxx"), 0);
    EXPECT_EQ(HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(xf, "company_name", "product_name"),
              HDFCanonXFUtility::sharedInstance());

    // A file that cannot be opened gives null, just like one whose names match no camera.
    EXPECT_EQ(HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(folder.path() / "missing.mxf", "company_name",
                                                                          "product_name"),
              nullptr);
    // This file exists but has no readable header; its .mxf extension alone must not select a
    // utility.
    EXPECT_EQ(HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(folder.write("junk.mxf", "not media"),
                                                                          "company_name", "product_name"),
              nullptr);
}

}  // namespace
}  // namespace mediorb::formats_tests
