// Partnerships of one entry, ordered partners, the disjoint split, the grouping by
// claiming utility and the RED representative rule.

#include <algorithm>

#include <gtest/gtest.h>

#include "DaemonFixtures.hpp"
#include "MediaTestSupport.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace testmedia = mediorb::testmedia;
using mediorb::HDFFormatAggregate;
using outside::mediatest::TemporaryFolder;
using tests::FixedUtility;

// Builds the smallest entry these tests need: a path and one claiming utility. The marker makes a
// supplied entry recognisable later by its metadata; without one the metadata is left untouched.
AnalysisEntry entryOf(const std::string& path, const HDFUtilityPtr& utility, const std::string& marker = "") {
    AnalysisEntry entry;
    entry.filePath = path;
    entry.hdUtilities = HDFUtilityList{utility};
    if (!marker.empty()) entry.metadata["marker"] = marker;
    return entry;
}

// Keeps the order of the entries, so comparing the result checks order as well as content.
std::vector<std::string> pathsOf(const std::vector<AnalysisEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.filePath);
    return paths;
}

std::vector<std::string> keysOf(const PartnershipRegistry& registry) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : registry) keys.push_back(key);
    return keys;
}

using Paths = std::vector<std::string>;

TEST(Partnerships, NoPartnersOrOnlyItselfLeaveTheEntryAlone) {
    auto utility = std::make_shared<FixedUtility<1>>();
    // Two inputs must behave alike: a utility that lists no partners, and one that lists only the
    // clip itself.
    for (const auto& partners : {std::vector<fs::path>{}, std::vector<fs::path>{"/card/A001.MXF"}}) {
        utility->spans = partners;
        utility->volumes = partners;
        const auto result = AppDelegate::partnershipAssociationsForHDMediaEntry(entryOf("/card/A001.MXF", utility));
        // The entry is still registered under its own path, although it appears in neither the
        // span nor the merge list.
        EXPECT_EQ(keysOf(result.registry), Paths{"/card/A001.MXF"});
        EXPECT_TRUE(result.spanEntries.empty());
        EXPECT_TRUE(result.mergeEntries.empty());
    }
}

TEST(Partnerships, SpansAndVolumesWithLimitsAndACommonAncestor) {
    auto utility = std::make_shared<FixedUtility<1>>();
    // The order is deliberately not alphabetical, and c.MXF is also a volume, so it belongs to
    // both relations. CARD10 begins with the text "CARD1" without lying inside that folder.
    utility->spans = {"/cards/CARD1/a.MXF", "/cards/CARD2/b.MXF", "/cards/CARD1/c.MXF", "/cards/CARD10/d.MXF"};
    utility->volumes = {"/cards/CARD1/c.MXF", "/cards/CARD1/e.MXF"};
    const auto entry = entryOf("/cards/CARD1/a.MXF", utility);

    const auto unlimited = AppDelegate::partnershipAssociationsForHDMediaEntry(entry);
    // Four spans and two volumes share c.MXF, which leaves five keys. They come out sorted as
    // text: "CARD1/" precedes "CARD10" because the slash sorts before the digit 0, and CARD2 comes
    // last.
    EXPECT_EQ(keysOf(unlimited.registry), (Paths{"/cards/CARD1/a.MXF", "/cards/CARD1/c.MXF", "/cards/CARD1/e.MXF",
                                                 "/cards/CARD10/d.MXF", "/cards/CARD2/b.MXF"}));
    // Spans keep the order in which the utility lists them, so CARD2/b.MXF stands before
    // CARD1/c.MXF, unlike in the registry.
    EXPECT_EQ(pathsOf(unlimited.spanEntries), (Paths{"/cards/CARD1/a.MXF", "/cards/CARD2/b.MXF", "/cards/CARD1/c.MXF",
                                                     "/cards/CARD10/d.MXF"}));
    // The starting clip a.MXF is missing here because the utility does not name it among the
    // volumes.
    EXPECT_EQ(pathsOf(unlimited.mergeEntries), (Paths{"/cards/CARD1/c.MXF", "/cards/CARD1/e.MXF"}));
    // Partners known only by path get new entries, which must carry the starting entry's utility
    // in first place.
    for (const auto& made : unlimited.spanEntries) {
        ASSERT_TRUE(made.hdUtilities);
        EXPECT_EQ(made.hdUtilities->front(), utility);
    }

    // Another card folder, and one whose name only starts like it, stay out.
    const auto onCard = AppDelegate::partnershipAssociationsForHDMediaEntry(entry, std::nullopt, std::string("/cards/CARD1"));
    EXPECT_EQ(keysOf(onCard.registry), (Paths{"/cards/CARD1/a.MXF", "/cards/CARD1/c.MXF", "/cards/CARD1/e.MXF"}));
    // e.MXF is on the card but is a volume only, so it is in the registry and not among the spans.
    EXPECT_EQ(pathsOf(onCard.spanEntries), (Paths{"/cards/CARD1/a.MXF", "/cards/CARD1/c.MXF"}));

    // Only partners among the given entries; a given entry that is no partner stays as it is.
    const std::vector<AnalysisEntry> given{entryOf("/cards/CARD2/b.MXF", utility, "given b"),
                                           entryOf("/elsewhere/z.MXF", utility, "given z")};
    // Here b.MXF is both given and a partner, z.MXF is given only, and c, d and e are partners
    // that were not given. The starting entry a.MXF counts without being in the list.
    const auto limited = AppDelegate::partnershipAssociationsForHDMediaEntry(entry, given);
    EXPECT_EQ(keysOf(limited.registry), (Paths{"/cards/CARD1/a.MXF", "/cards/CARD2/b.MXF", "/elsewhere/z.MXF"}));
    EXPECT_EQ(pathsOf(limited.spanEntries), (Paths{"/cards/CARD1/a.MXF", "/cards/CARD2/b.MXF"}));
    // Both volumes, c.MXF and e.MXF, are outside the given entries, so nothing is left to merge.
    EXPECT_TRUE(limited.mergeEntries.empty());
    EXPECT_TRUE(limited.registry.at("/elsewhere/z.MXF").metadata == given[1].metadata);
    // An empty array limits nothing.
    EXPECT_EQ(AppDelegate::partnershipAssociationsForHDMediaEntry(entry, std::vector<AnalysisEntry>{}).registry.size(), 5u);
}

TEST(Partnerships, OrderedPartnersTakeSuppliedEntriesAndMakeTheRest) {
    auto utility = std::make_shared<FixedUtility<1>>();
    utility->spans = {"/c/1.MXF", "/c/2.MXF", "/c/3.MXF"};
    utility->volumes = {"/c/1.MXF"};
    // Segment 2 is left out on purpose, so that the calls below differ in whether they skip it or
    // make an entry for it.
    const PartnershipRegistry potential{{"/c/1.MXF", entryOf("/c/1.MXF", utility, "one")},
                                        {"/c/3.MXF", entryOf("/c/3.MXF", utility, "three")}};
    // With the fourth argument true only supplied entries are returned, so the gap at 2.MXF stays.
    // With false, the next call fills it at its place in the utility's order.
    EXPECT_EQ(pathsOf(AppDelegate::orderedPartnersForFilePath("/c/1.MXF", potential, utility, true, true)),
              (Paths{"/c/1.MXF", "/c/3.MXF"}));
    EXPECT_EQ(pathsOf(AppDelegate::orderedPartnersForFilePath("/c/1.MXF", potential, utility, false, true)),
              (Paths{"/c/1.MXF", "/c/2.MXF", "/c/3.MXF"}));
    // With the last argument false the result is empty, although the volumes list names the clip
    // itself.
    EXPECT_TRUE(AppDelegate::orderedPartnersForFilePath("/c/1.MXF", potential, utility, false, false).empty());
    // Partners come from the utility, so without one there are none, even though the potential
    // entries are supplied.
    EXPECT_TRUE(AppDelegate::orderedPartnersForFilePath("/c/1.MXF", potential, nullptr, false, true).empty());
}

TEST(DisjointPaths, FoldersSwallowWhatLiesInsideThemAndNothingElse) {
    TemporaryFolder folder;
    const fs::path root = folder.path();
    // CLIP10 shares its first letters with CLIP but is a sibling, and CLIP/sub is nested, so both
    // a false and a true containment are covered.
    for (const char* file : {"CLIP/a.mov", "CLIP10/b.mov", ".hidden.mov", "CLIP/sub/c.mov"}) {
        // Folders must exist before the files are written. An existing folder is no error here, so
        // CLIP may come up more than once.
        fs::create_directories((root / file).parent_path());
        outside::mediatest::writeFile(root / file, {1});
    }
    // Mixes a folder with a file and a subfolder inside it, a file elsewhere, a dot file and a
    // path that does not exist.
    const Paths given{(root / "CLIP10/b.mov").string(), (root / "CLIP/a.mov").string(), (root / "CLIP").string(),
                      (root / ".hidden.mov").string(), (root / "gone.mov").string(), (root / "CLIP/sub").string()};
    // With true, CLIP absorbs both CLIP/a.mov and CLIP/sub, which leaves one folder and the file
    // in CLIP10. The dot file and the missing path are dropped.
    const auto grouped = AppDelegate::filePathsBrokenIntoDisjointDirectoriesAndFilePaths(given, true);
    EXPECT_EQ(grouped.directoryPaths, Paths{(root / "CLIP").string()});
    EXPECT_EQ(grouped.filePaths, Paths{(root / "CLIP10/b.mov").string()});
    const auto flat = AppDelegate::filePathsBrokenIntoDisjointDirectoriesAndFilePaths(given, false);
    // With false nothing is absorbed, so the nested folder and a.mov are listed too. The dot file
    // and the missing path still drop out, and a.mov now precedes b.mov although it was given
    // after it.
    EXPECT_EQ(flat.directoryPaths, (Paths{(root / "CLIP").string(), (root / "CLIP/sub").string()}));
    EXPECT_EQ(flat.filePaths, (Paths{(root / "CLIP/a.mov").string(), (root / "CLIP10/b.mov").string()}));
}

TEST(UtilityGroups, EntriesOfACardTreeGroupedByTheirClaimingUtility) {
    TemporaryFolder folder;
    const auto tree = mediorb::formats_tests::makeCardTree(folder.path());
    Paths files;
    // Some formats have a folder as their clip; those are skipped because this request takes
    // files.
    for (const auto& clip : tree.clips)
        if (!fs::is_directory(clip.path)) files.push_back(clip.path.string());
    // The untouched list stays the reference for the final count, while the copy gets a duplicate
    // and a path that does not exist.
    Paths asked = files;
    asked.push_back(files.front());  // asked twice, evaluated once
    asked.push_back((folder / "nothing.mov").string());
    std::map<std::string, Paths> groups;
    int lastFlags = 0;
    std::size_t calls = 0;
    AppDelegate::analysisEntriesForFilePathsGroupedByHDMediaUtility(
        asked, HDFFormatAggregate::sharedInstance()->videoFileDecoders(),
        [&](const HDFUtilityPtr& utility, const std::vector<AnalysisEntry>& entries, bool last) {
            ++calls;
            lastFlags += last ? 1 : 0;
            // Fails if a utility is reported a second time, since its group would already exist.
            // Each utility has to arrive with all its entries in one call.
            EXPECT_TRUE(groups.find(utility->name()) == groups.end());
            for (const auto& entry : entries) {
                EXPECT_EQ(entry.hdUtilities->front(), utility);
                groups[utility->name()].push_back(entry.filePath);
            }
        });
    // The last flag must be raised exactly once, so a receiver can use it to finish its work.
    EXPECT_EQ(lastFlags, 1);
    // A group comes into being only when an entry is stored, so a call with no entries would make
    // the two numbers differ.
    EXPECT_EQ(calls, groups.size());
    std::size_t grouped = 0;
    for (const auto& [name, paths] : groups) grouped += paths.size();
    // Each file lands in exactly one group: the duplicate is not counted twice and the missing
    // path adds nothing.
    EXPECT_EQ(grouped, files.size());
    EXPECT_GE(groups.size(), 4u);  // P2, XDCAM HD, XDCAM EX, Canon XF, AVCHD, JVC, QuickTime
}

TEST(RedRepresentatives, OneEntryPerClipFolderAndRequest) {
    auto red = std::make_shared<FixedUtility<1>>();
    // The utility ties the two C001 segments together; the C002 clip is not in its list and so
    // stands alone.
    red->spans = {"/r/A001_C001.RDC/A001_C001_001.R3D", "/r/A001_C001.RDC/A001_C001_002.R3D"};
    // Carries what has been handled from one call to the next. All three calls share it, which is
    // how the later ones know that the C001 clip is done.
    std::vector<std::string> processed;
    const auto first = AppDelegate::representativeRedEntryPaths(
        {"/r/A001_C001.RDC/A001_C001_001.R3D", "/r/A001_C001.RDC/A001_C001_002.R3D", "/r/A001_C002.RDC/A001_C002_001.R3D"}, red,
        processed);
    // Three paths give two representatives, because segments 001 and 002 of C001 collapse into the
    // first.
    ASSERT_EQ(first.size(), 2u);
    // Searched for rather than compared by position, so the test does not fix the order of the
    // representatives.
    EXPECT_NE(std::find(first.begin(), first.end(), "/r/A001_C001.RDC/A001_C001_001.R3D"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "/r/A001_C002.RDC/A001_C002_001.R3D"), first.end());
    // The same clip again within the request, by either segment, adds nothing.
    EXPECT_TRUE(AppDelegate::representativeRedEntryPaths({"/r/A001_C001.RDC/A001_C001_002.R3D"}, red, processed).empty());
    EXPECT_TRUE(AppDelegate::representativeRedEntryPaths({"/r/A001_C001.RDC/A001_C001_001.R3D"}, red, processed).empty());
}

}  // namespace
}  // namespace framewell
