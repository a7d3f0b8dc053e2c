// The metadata window: the duration and size texts as tables, which rows a dictionary gives
// and in what order, and what a load does to the rows, the title and the selection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controller/HDPMetadataWindowController.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "controller/tests/SubWindowTesting.hpp"
#include "window/HDPTransparentTableView.hpp"

namespace mediorb {
namespace {

namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

[[maybe_unused]] const bool application = controllertests::installSubWindowApplication();

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows rowsOf(const std::vector<std::shared_ptr<HDPMetadataPair>>& pairs) {
    Rows rows;
    for (const auto& pair : pairs) rows.emplace_back(pair->key(), pair->value());
    return rows;
}

MetadataDictionary fileMetadata(const std::string& path) {
    return {{cc::kHDFMediaMetadataFilePath, MetadataValue::text(path)},
            {cc::kHDFMediaMetadataFileURL, MetadataValue::url(path)}};
}

TEST(MetadataWindowTexts, DurationTextsFollowTheClock) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {3725.5, "01:02:05.50"}, {36000.0, "10:00:00"},     {59.999, "00:00:59.99"}, {12.05, "00:00:12.05"},
        {0.0, "00:00:00"},       {0.5, "00:00:00.50"},      {359999.0, "99:59:59"},
        {35999.0, "09:59:59"},   {360000.0, "100:00:00"},
    };
    for (const auto& c : cases) {
        const auto text = HDPMetadataWindowController::durationText(c.seconds);
        ASSERT_TRUE(text.has_value()) << c.seconds;
        EXPECT_EQ(*text, c.text) << c.seconds;
    }
    // Values that have no clock reading (a cast of these to whole seconds is undefined).
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1.0e300}) {
        EXPECT_FALSE(HDPMetadataWindowController::durationText(bad).has_value()) << bad;
    }
}

TEST(MetadataWindowTexts, FileSizesInDecimalUnits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},         {1, "1 byte"},           {999, "999 bytes"},          {1000, "1.0 KB"},
        {1500, "1.5 KB"},       {999949, "999.9 KB"},    {999950, "1.0 MB"},          {2500000000, "2.5 GB"},
        {UINT64_MAX, "18.4 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(HDPMetadataWindowController::fileSizeDescriptionFromRawSize(c.bytes), c.text);
}

TEST(MetadataWindowRows, EveryKnownFactInItsPlace) {
    auto md = fileMetadata("/media/card/A001C003.mov");
    md[cc::kHDFMediaMetadataManufacturer] = "Maker";
    md[cc::kHDFMediaMetadataMediaFormat] = "ProRes";
    md[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(avm::kAVMFrameRate29_97DF);
    md[cc::kHDFMediaMetadataTextualStartTimecode] = "01:00:00;00";
    md[cc::kHDFMediaMetadataDuration] = MetadataValue::real(3725.5);
    md[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(1920.9, 1080.2);
    md[cc::kHDFMediaMetadataSize] = MetadataValue::unsignedInteger(1500000);
    md[cc::kAVMColorTransformerMonikerKey] = "show.cube";
    md[cc::kHDFMediaMetadataAdditionalMetadata] = MetadataValue::dictionary(
        {{"Scene", "12"}, {"Lens", MetadataValue::unsignedInteger(35)}, {"ISO", MetadataValue::unknown()}});
    md[cc::kHDFMediaMetadataCameraModel] = "not shown: only the additional dictionary adds rows";

    const auto rows = HDPMetadataWindowController::rowsForMetadataDictionary(md);
    ASSERT_TRUE(rows.has_value());
    const Rows expected{
        {"File Path", "/media/card/A001C003.mov"},
        {"Manufacturer", "Maker"},
        {"Media Format", "ProRes"},
        {"Frame Rate", "30000 / 1001"},
        {"Drop Frame", "Yes"},
        {"Start Timecode", "01:00:00;00"},
        {"Duration", "01:02:05.50"},
        {"Dimensions", "1920 x 1080"},
        {"File Size", "1.5 MB"},
        {"Color Correction File", "show.cube"},
        {"ISO", ""},
        {"Lens", "35"},
        {"Scene", "12"},
    };
    EXPECT_EQ(rowsOf(*rows), expected);
}

TEST(MetadataWindowRows, MissingAndUnknownValuesLeaveTheirRowsOut) {
    auto md = fileMetadata("/media/clip.mxf");
    md[cc::kHDFMediaMetadataManufacturer] = MetadataValue::unknown();
    md[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(avm::kAVMFrameRate25);
    md[cc::kHDFMediaMetadataTextualStartTimecode] = cc::kHDFMetadataValueUnknown;
    md[cc::kHDFMediaMetadataAdditionalMetadata] = "a text, not a dictionary";
    const auto rows = HDPMetadataWindowController::rowsForMetadataDictionary(md);
    ASSERT_TRUE(rows.has_value());
    const Rows expected{{"File Path", "/media/clip.mxf"}, {"Frame Rate", "25000 / 1000"}, {"Start Timecode", "00:00:00:00"}};
    EXPECT_EQ(rowsOf(*rows), expected);

    // A code that names no rate: neither a rate made of invalid markers nor a drop-frame row.
    md[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(0x2000);
    const auto odd = HDPMetadataWindowController::rowsForMetadataDictionary(md);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(rowsOf(*odd), (Rows{{"File Path", "/media/clip.mxf"}, {"Start Timecode", "00:00:00:00"}}));
}

TEST(MetadataWindowRows, AFileURLGivenAsTextCounts) {
    MetadataDictionary md{{cc::kHDFMediaMetadataFilePath, "/a/b c.mov"},
                          {cc::kHDFMediaMetadataFileURL, "file:///a/b%20c.mov"}};
    const auto rows = HDPMetadataWindowController::rowsForMetadataDictionary(md);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->front()->value(), "/a/b c.mov");
}

TEST(MetadataWindow, LoadsReplaceRowsTitleAndSelection) {
    HDPMetadataWindowController controller;
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_FALSE(controller.window()->isVisible());
    auto first = fileMetadata("/media/day1/first.mov");
    first[cc::kHDFMediaMetadataManufacturer] = "Maker";
    controller.loadMetadataDictionary(first);
    EXPECT_EQ(controller.window()->windowTitle(), "first.mov");
    EXPECT_EQ(controller.controllerMetadataPairs()->rowCount(), 3);
    EXPECT_EQ(controller.tableView()->model()->data(controller.tableView()->model()->index(1, 1)).toString(), "Maker");

    controller.controllerMetadataPairs()->setSelectionIndexes({1});
    ASSERT_EQ(controller.controllerMetadataPairs()->selectionIndexes(), std::vector<int>{1});
    controller.loadMetadataDictionary(fileMetadata("/media/day2/second.mov"));
    EXPECT_EQ(controller.window()->windowTitle(), "second.mov");
    EXPECT_EQ(rowsOf(controller.controllerMetadataPairs()->arrangedObjects()),
              (Rows{{"File Path", "/media/day2/second.mov"}, {"Start Timecode", "00:00:00:00"}}));
    EXPECT_TRUE(controller.controllerMetadataPairs()->selectionIndexes().empty());

    // Without a path or without a URL the window stays as it was.
    MetadataDictionary noURL{{cc::kHDFMediaMetadataFilePath, "/media/third.mov"}};
    MetadataDictionary noPath{{cc::kHDFMediaMetadataFileURL, MetadataValue::url("/media/third.mov")}};
    for (const auto& md : {noURL, noPath}) {
        controller.loadMetadataDictionary(md);
        EXPECT_EQ(controller.window()->windowTitle(), "second.mov");
        EXPECT_EQ(controller.controllerMetadataPairs()->rowCount(), 2);
    }
}

}  // namespace
}  // namespace mediorb
