// GoPro Hero cards in upper and lower case: which movies are the card's (a name with GO
// or GP directly in a folder of DCIM), which are merged, and the maker's metadata.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/gopro/HDFGoProHeroUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/sony/tests/SonyCardFixtures.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb::formats_tests {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

// DCIM/100GOPRO/<names>, real MP4 movies.
std::vector<fs::path> makeGoProCard(const fs::path& root, CardCase cardCase, const std::vector<std::string>& names,
                                    const std::string& folder = "100GOPRO") {
    std::vector<fs::path> movies;
    // The root is used as given; only the names below it go through cardName, so the test's own
    // folder keeps its spelling.
    const fs::path recording = root / cardName("DCIM", cardCase) / cardName(folder, cardCase);
    fs::create_directories(recording);
    for (const auto& name : names) {
        const fs::path movie = recording / cardName(name, cardCase);
        // A failed write is recorded but does not stop the loop, so movies[i] keeps matching
        // names[i] for the callers.
        EXPECT_TRUE(testmedia::writeMp4Movie(movie, testmedia::Mp4Options{}).ok());
        movies.push_back(movie);
    }
    return movies;
}

// Turns the handler-based call into a plain value. Waiting inside this function also keeps the
// captured file reference valid until the handler has run.
std::uint64_t nodeType(const fs::path& file) {
    return mxf::waitForLevel([&](HDFUtility::LevelHandler handler) {
        HDFGoProHeroUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(file, std::move(handler));
    });
}

// Both spellings of the card run through the same checks, since the card rule has to ignore case
// in folders as well as in names.
TEST(GoProHeroCards, CardMoviesByNameAndFolderDepth) {
    for (CardCase cardCase : {CardCase::upper, CardCase::lower}) {
        FormatTestFolder folder;
        const auto movies = makeGoProCard(folder.path(), cardCase, {"GOPR0001.MP4", "GP010001.MP4", "CLIP0001.MP4"});
        // Has a fitting name and DCIM above it, but two levels up: the rule expects
        // /DCIM/EXTRA/GOPR0002.MP4 as the ending and the path has 100GOPRO in between.
        const fs::path deeper = folder.path() / cardName("DCIM/100GOPRO/EXTRA/GOPR0002.MP4", cardCase);
        // Here the depth is right and only the DCIM folder is missing, so the two extra files each
        // break a different part of the rule.
        const fs::path outside = folder.path() / cardName("MOVIES/100GOPRO/GOPR0003.MP4", cardCase);
        for (const auto& extra : {deeper, outside}) {
            fs::create_directories(extra.parent_path());
            // Real copies are needed: a path without a file would be refused for not existing, and
            // the folder rule would go untested.
            fs::copy_file(movies[0], extra);
        }
        EXPECT_TRUE(HDFGoProHeroUtility::isCardMovie(movies[0]));
        EXPECT_TRUE(HDFGoProHeroUtility::isCardMovie(movies[1]));
        EXPECT_FALSE(HDFGoProHeroUtility::isCardMovie(movies[2]));  // no GO or GP in the name
        EXPECT_FALSE(HDFGoProHeroUtility::isCardMovie(deeper));
        EXPECT_FALSE(HDFGoProHeroUtility::isCardMovie(outside));
        // The recording folder's name holds "GO" too, so this shows that a folder is refused for
        // not being a regular file.
        EXPECT_FALSE(HDFGoProHeroUtility::isCardMovie(movies[0].parent_path()));
        EXPECT_FALSE(HDFGoProHeroUtility::isCardMovie(folder.path() / "missing.MP4"));
        EXPECT_FALSE(HDFGoProHeroUtility::isCardMovie({}));

        // A card movie gets the AVFoundation utility's answer, anything else 0.
        const std::uint64_t avf = mxf::waitForLevel([&](HDFUtility::LevelHandler handler) {
            HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(movies[0], std::move(handler));
        });
        EXPECT_EQ(nodeType(movies[0]), avf);
        // The playback level has to agree with the node type, because one method forwards to the
        // other.
        EXPECT_EQ(mxf::playbackLevel(*HDFGoProHeroUtility::sharedInstance(), movies[0]), avf);
        EXPECT_EQ(nodeType(movies[2]), 0u);
        EXPECT_EQ(nodeType(deeper), 0u);
        EXPECT_EQ(nodeType(outside), 0u);
        // There is nothing to compare here; the call passes by returning without using the empty
        // handler.
        HDFGoProHeroUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(movies[0], nullptr);
    }
}

TEST(GoProHeroCards, MergedMoviesNeedGoProInTheirNamesAndFolder) {
    for (CardCase cardCase : {CardCase::upper, CardCase::lower}) {
        FormatTestFolder folder;
        const auto& gopro = *HDFGoProHeroUtility::sharedInstance();
        // GOPR0001 and GP010001 do not hold "gopro": no partners.
        const auto plain = makeGoProCard(folder.path() / "plain", cardCase, {"GOPR0001.MP4", "GP010001.MP4"});
        // The folder 100GOPRO qualifies, so the empty result comes from the names: GOPR0001 has a
        // digit where "gopro" needs its last letter.
        EXPECT_TRUE(gopro.orderedVolumeURLsForVideoFile(plain[0]).empty());
        // The THM file carries "gopro" in its name but not the mp4 extension, so two of the three
        // files are left to merge.
        const auto named =
            makeGoProCard(folder.path() / "named", cardCase, {"GOPRO0001.MP4", "GOPRO0002.MP4", "GOPRO0003.THM"});
        // Asked through the second movie, to show that the result covers the whole folder and
        // includes the movie itself.
        auto volumes = gopro.orderedVolumeURLsForVideoFile(named[1]);
        // The method promises no particular order, so both sides are compared in sorted order.
        std::sort(volumes.begin(), volumes.end());
        EXPECT_EQ(volumes, (std::vector<fs::path>{named[0], named[1]}));
        // The folder must hold "gopro" too.
        const auto elsewhere = makeGoProCard(folder.path() / "elsewhere", cardCase, {"GOPRO0001.MP4", "GOPRO0002.MP4"},
                                             "100MEDIA");
        // The names qualify here and the folder 100MEDIA does not. As the rule searches the whole
        // parent path, this holds only while no folder above, the temporary one included, has
        // "gopro" in its name.
        EXPECT_TRUE(gopro.orderedVolumeURLsForVideoFile(elsewhere[0]).empty());
    }
}

// The movie is a plain generated MP4, so the maker's labels have to come from the utility itself
// and not from the file's contents.
TEST(GoProHeroCards, MetadataIsLabelledAsGoPros) {
    FormatTestFolder folder;
    const auto movies = makeGoProCard(folder.path(), CardCase::upper, {"GOPR0001.MP4"});
    const auto metadata = HDFGoProHeroUtility::sharedInstance()->metadataDictionaryForFileAtURL(movies[0], {});
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue::text("Hero"));
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataManufacturer), MetadataValue::text("GoPro"));
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaConstantQuillonCorporation),
              MetadataValue::text(cc::QLBMediaCorporationGoPro));
    // A Hero movie is reported without a sidecar entry: the key is absent, not present with an
    // empty value.
    EXPECT_EQ(metadataEntry(metadata, cc::kHDFMediaSidecarFiles), nullptr);
    EXPECT_EQ(HDFGoProHeroUtility::sharedInstance()->volumeRootsList(), std::vector<std::string>{"/DCIM/"});
}

}  // namespace
}  // namespace mediorb::formats_tests
