// The answers every utility inherits: existence, file-system metadata, the metadata
// dictionary of any path, the asynchronous load, and the sidecar search.

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFPlaybackEngineUtility.hpp"
#include "formats/base/HDFUtility.hpp"
#include "formats/base/tests/FormatTestFolder.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFDJICinemaDNGUtility.hpp"
#include "formats/sequences/HDFDJIUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace cc = outside::Crossconst;
namespace fs = std::filesystem;
using formats_tests::FormatTestFolder;

// Sorting makes the result independent of the order in which a folder is listed. The relative form
// is purely lexical, so a link keeps its own name instead of turning into its target's.
std::vector<std::string> relativeSorted(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// "2024-05-01 12:30:00 +0000": digits where the form has 'd', the rest as written.
bool hasDateForm(const std::string& text) {
    const std::string form = "dddd-dd-dd dd:dd:dd +0000";
    // Equal lengths must be established first, because the loop indexes text by positions of the
    // 25-character form. Only the shape is checked: "9999-99-99 99:99:99 +0000" would pass.
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool ok = form[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == form[i];
        if (!ok) return false;
    }
    return true;
}

TEST(UtilityDefaults, ItemExistsAndIsAFile) {
    FormatTestFolder folder;
    const auto file = folder.write("clip.mov");
    fs::create_directories(folder.path() / "CLIP");
    fs::create_symlink(file, folder.path() / "link.mov");
    // A link can be created without its target, so this one stays dangling and covers the case of
    // a directory entry that leads to no file.
    fs::create_symlink(folder.path() / "gone.mov", folder.path() / "dangling.mov");
    const HDFUtility& utility = *HDFUtility::sharedInstance();
    EXPECT_TRUE(utility.itemAtURLExistsAndIsAFile(file));
    // Links are followed: the answer is that of the target, which is why the same question about
    // dangling.mov is false.
    EXPECT_TRUE(utility.itemAtURLExistsAndIsAFile(folder.path() / "link.mov"));
    EXPECT_FALSE(utility.itemAtURLExistsAndIsAFile(folder.path() / "CLIP"));
    EXPECT_FALSE(utility.itemAtURLExistsAndIsAFile(folder.path() / "missing.mov"));
    EXPECT_FALSE(utility.itemAtURLExistsAndIsAFile(folder.path() / "dangling.mov"));
    EXPECT_FALSE(utility.itemAtURLExistsAndIsAFile(fs::path()));
}

// The questions go to the RED utility through a base reference, so the test holds only while that
// class answers them as the base does.
TEST(UtilityDefaults, NeutralAnswers) {
    FormatTestFolder folder;
    const auto file = folder.write("clip.mov");
    const HDFUtility& utility = *HDFRedUtility::sharedInstance();
    int levelCalls = 0;
    // The start value 99 differs from the expected answer, so a handler that never ran cannot pass
    // for one that reported 0.
    std::uint64_t level = 99;
    utility.determineMediaPlaybackLevelOfItemAtURL(file, [&](std::uint64_t l) {
        ++levelCalls;
        level = l;
    });
    // The counter is a plain int read straight after the call. That is valid because the handler
    // runs before the call returns; a deferred answer would leave the count at 0 here.
    EXPECT_EQ(levelCalls, 1) << "called at once, on the calling thread";
    EXPECT_EQ(level, 0u);
    int nodeCalls = 0;
    utility.discoverFormatNodeTypeOfItemAtURL(file, [&](std::uint64_t nodeType) {
        ++nodeCalls;
        EXPECT_EQ(nodeType, 0u);
    });
    EXPECT_EQ(nodeCalls, 1);
    EXPECT_EQ(utility.nodeTypeOfFileAtURL(file), 0u);
    EXPECT_EQ(utility.bcdStartTimecodeForVideoFileAtURL(file), outside::QuillonAVMediaFoundation::kInvalidBCDTimecode);
    EXPECT_EQ(utility.videoFrameRateForFileAtURL(file), 0u);
    // The optional answers are empty, which differs from holding an empty value: no metadata file
    // here, and below no list of roots and no sidecar dictionary. The two ordered lists are plain
    // vectors and can only be empty.
    EXPECT_FALSE(utility.metadataFileCorrespondingToVideoFile(file));
    EXPECT_TRUE(utility.orderedVolumeURLsForVideoFile(file).empty());
    EXPECT_TRUE(utility.orderedSpanURLsForVideoFile(file).empty());
    EXPECT_FALSE(utility.volumeRootsList());
    EXPECT_TRUE(utility.sidecarURLsForMediaFile(file).empty());
    EXPECT_FALSE(utility.sidecarFileMetadataForMediaFile(file));
    EXPECT_EQ(utility.videoMediaEssenceForMediaFileAtURL(file), nullptr);
    EXPECT_EQ(utility.audioMediaEssenceForMediaFileAtURL(file), nullptr);

    // The dictionary starts with an unrelated entry, so the call is made on a dictionary already
    // in use, as the metadata methods do.
    MetadataDictionary metadata{{"kept", MetadataValue("x")}};
    utility.addExistingSidecarPathsToMetadata(metadata, file);
    EXPECT_EQ(metadata.count(cc::kHDFMediaSidecarFiles), 0u) << "no sidecars add no key, not an empty list";

    HDFPlaybackEngineUtility engine;
    int audioCalls = 0;
    engine.determineIfFileAtURLHasAudio(file, [&](bool hasAudio) {
        ++audioCalls;
        EXPECT_FALSE(hasAudio);
    });
    EXPECT_EQ(audioCalls, 1);
    // A null handler must be accepted; getting past this line is the whole check.
    engine.determineIfFileAtURLHasAudio(file, nullptr);
}

// A missing file still yields a full dictionary, so callers can look up the base keys without
// first testing for the file. Only the file-system entries are left out.
TEST(UtilityDefaults, MetadataOfAPathThatCannotBeRead) {
    FormatTestFolder folder;
    const auto missing = folder.path() / "no such clip.mov";
    struct Case {
        HDFUtilityPtr utility;
        MetadataValue mediaFormat;
    };
    // The plain base class does not know the format; any subclass names its own,
    // even one that keeps the base's name.
    const std::vector<Case> cases{
        {HDFUtility::utility(), MetadataValue::unknown()},
        {HDFDJICinemaDNGUtility::sharedInstance(), MetadataValue("DJI")},
        {std::make_shared<HDFDJIUtility>(), MetadataValue("Format")},
    };
    for (const auto& c : cases) {
        // The class name is added to each failure message, since all cases share the same
        // expectations.
        SCOPED_TRACE(c.utility->className());
        const auto metadata = c.utility->metadataDictionaryForFileAtURL(missing, {});
        MetadataDictionary expected = HDFUtility::emptyMetadataDictionary();
        // This works whether or not the empty dictionary already has the key. The size check below
        // then shows that the media format is a twelfth key beside the eleven unknown ones.
        expected.insert_or_assign(cc::kHDFMediaMetadataMediaFormat, c.mediaFormat);
        EXPECT_EQ(metadata, expected) << "the eleven base keys unknown and the media format, no file-system keys";
        EXPECT_EQ(metadata.size(), 12u);
        EXPECT_TRUE(c.utility->fileSystemMetadataForFileAtURL(missing).empty());
    }
}

// Counts up from the twelve entries of an unreadable path: a readable file adds its path and URL,
// giving 14, while size and dates replace values under keys that are already there.
TEST(UtilityDefaults, MetadataOfAFileHoldsItsFileSystemEntries) {
    FormatTestFolder folder;
    // The content is five bytes long, which is the size expected below.
    const auto file = folder.write("A001C003.mov", "12345");
    const auto metadata = HDFDJICinemaDNGUtility::sharedInstance()->metadataDictionaryForFileAtURL(file, {});
    EXPECT_EQ(metadata.size(), 14u) << "size and dates overwrite their unknown entries";
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataFilePath), MetadataValue(file.string()));
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataFileURL), MetadataValue::url(file));
    // The kind is checked as well as the number, so a size stored as text would not pass.
    EXPECT_EQ(metadataEntry(metadata, cc::kHDFMediaMetadataSize)->kind(), MetadataValue::Kind::unsignedInteger);
    EXPECT_EQ(metadataEntry(metadata, cc::kHDFMediaMetadataSize)->unsignedValue(), 5u);
    EXPECT_EQ(*metadataEntry(metadata, cc::kHDFMediaMetadataMediaFormat), MetadataValue("DJI"));
    const auto* modified = metadataEntry(metadata, cc::kHDFMediaMetadataModificationDate)->textValue();
    // The pointer is dereferenced in the next checks, so a null must end the test here instead of
    // merely being recorded.
    ASSERT_NE(modified, nullptr);
    EXPECT_TRUE(hasDateForm(*modified)) << *modified;
    // GNU date reads the same modification time independently.
    const auto oracle = testsupport::runTool({"date", "-u", "-r", file.string(), "+%Y-%m-%d %H:%M:%S +0000"});
    ASSERT_TRUE(oracle.succeeded()) << oracle.describe();
    // The tool ends its output with a newline, which the metadata text lacks.
    EXPECT_EQ(*modified + "\n", oracle.standardOutput);
    const auto* created = metadataEntry(metadata, cc::kHDFMediaMetadataCreationDate);
    if (!created->isUnknown()) {  // file systems without birth times give the marker
        ASSERT_NE(created->textValue(), nullptr);
        EXPECT_TRUE(hasDateForm(*created->textValue())) << *created->textValue();
    }
}

// The handler records the thread it runs on together with the metadata, and the test thread waits
// on the future before comparing either.
TEST(UtilityDefaults, AsynchronousLoadAnswersOnceOnAnotherThread) {
    FormatTestFolder folder;
    const auto file = folder.write("clip.mov", "abc");
    std::promise<std::pair<MetadataDictionary, std::thread::id>> answered;
    std::atomic<int> calls{0};
    HDFRedUtility::sharedInstance()->loadMetadataValuesAsynchronuslyForFileAtURL(file, [&](MetadataDictionary m) {
        // Only the first call fills the promise, since a second set_value would throw. Later calls
        // still raise the counter, so a repeated answer shows up as a failed count at the end of
        // the test.
        if (calls++ == 0) answered.set_value({std::move(m), std::this_thread::get_id()});
    });
    // This blocks until the handler has run, which also keeps the captured locals alive long
    // enough for that call.
    auto [metadata, thread] = answered.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    // Loading without keys gives the same dictionary as the direct call with an empty key list.
    EXPECT_EQ(metadata, HDFRedUtility::sharedInstance()->metadataDictionaryForFileAtURL(file, {}));

    // An unshared utility outlives the call that started the load.
    std::promise<MetadataDictionary> unshared;
    // The temporary pointer returned by utility() is gone at the end of this statement, while the
    // load may still be running. The load itself must therefore hold on to the utility.
    HDFUtility::utility()->loadMetadataValuesAsynchronuslyForFileAtURL(
        file, {}, [&](MetadataDictionary m) { unshared.set_value(std::move(m)); });
    EXPECT_TRUE(unshared.get_future().get().at(cc::kHDFMediaMetadataMediaFormat).isUnknown());
    // Checked only after the second load has finished, which leaves time for an unwanted second
    // call of the first handler to be counted.
    EXPECT_EQ(calls.load(), 1);
}

// A synthetic card: upper-case names, a folder whose name holds the pattern, a link
// back to the root (never entered) and unrelated files.
struct SidecarTree {
    // The temporary folder belongs to the tree, so media and the paths built from it are meant for
    // use while the tree exists.
    FormatTestFolder folder;
    fs::path media;
    SidecarTree() {
        media = folder.write("CLIP001.MOV");
        folder.write("CLIP001.XML");
        folder.write("META/CLIP001M01.XML");
        folder.write("CLIP001_FILES/inner.txt");
        folder.write("CLIP001_FILES/deeper/more.bin");
        // An empty folder whose name matches: it would appear in the results only if folders
        // themselves were reported.
        fs::create_directories(folder.path() / "CLIP001_EMPTY");
        folder.write("OTHER/CLIP002.XML");
        folder.write("unrelated.txt");
        // The link's name matches the pattern too, so entering it or reporting it would add
        // entries to the expected lists.
        fs::create_symlink(folder.path(), folder.path() / "clip001_loop");
        fs::create_symlink(folder.path() / "CLIP001.XML", folder.path() / "OTHER/clip001-link.xml");
    }
};

TEST(SidecarSearch, PatternMatchesRelativePathsIgnoringCaseAndNeverFolders) {
    SidecarTree tree;
    const auto& root = tree.folder.path();
    // The root and its own folders are searched, nothing deeper ("deeper/more.bin").
    const std::vector<std::string> expected{"CLIP001.MOV", "CLIP001.XML", "CLIP001_FILES/inner.txt",
                                            "META/CLIP001M01.XML", "OTHER/clip001-link.xml"};
    // The pattern is sought in the path relative to the root, not just in the file name. That is
    // why CLIP001_FILES/inner.txt matches through its folder, while OTHER/CLIP002.XML does not
    // match at all.
    EXPECT_EQ(relativeSorted(HDFUtility::urlsMatchingPattern("clip001", root), root), expected);
    for (const auto& url : HDFUtility::urlsMatchingPattern("clip001", root)) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(url.parent_path().string().rfind(root.string(), 0), 0u) << "root path plus relative path";
        EXPECT_FALSE(fs::is_directory(url)) << url;
    }
    EXPECT_TRUE(HDFUtility::urlsMatchingPattern("nothing-like-this", root).empty());
    EXPECT_TRUE(HDFUtility::urlsMatchingPattern("", root).empty()) << "an empty pattern is in no name";
    // A root that does not exist gives an empty result, not an exception.
    EXPECT_TRUE(HDFUtility::urlsMatchingPattern("clip001", root / "missing").empty());
}

TEST(SidecarSearch, MediaFileIsNeverItsOwnSidecar) {
    SidecarTree tree;
    const auto& root = tree.folder.path();
    // The five matches of the previous test without CLIP001.MOV itself.
    const std::vector<std::string> expected{"CLIP001.XML", "CLIP001_FILES/inner.txt", "META/CLIP001M01.XML",
                                            "OTHER/clip001-link.xml"};
    // Without an explicit pattern the search uses the media file's name without its extension.
    // With "CLIP001.MOV" as the pattern, CLIP001.XML and the others could not be found.
    EXPECT_EQ(relativeSorted(HDFUtility::sidecarURLsForMediaFile(tree.media, root), root), expected);
    // The same media file written another way is still the media file.
    EXPECT_EQ(relativeSorted(HDFUtility::sidecarURLsForMediaFile(root / "." / "CLIP001.MOV", root), root), expected);
    // An explicit pattern; nothing left but the media file means none.
    EXPECT_EQ(relativeSorted(HDFUtility::sidecarURLsForMediaFile(tree.media, "m01", root), root),
              std::vector<std::string>{"META/CLIP001M01.XML"});
    // Only CLIP001.MOV holds this pattern, and it is removed as the media file, so nothing
    // remains.
    EXPECT_TRUE(HDFUtility::sidecarURLsForMediaFile(tree.media, ".MOV", root).empty());
}

// A family utility whose sidecars are found beside the media file, as the card
// utilities find theirs under their card folders.
class SidecarsBesideMediaUtility : public HDFUtility {
public:
    std::vector<fs::path> sidecarURLsForMediaFile(const fs::path& url) const override {
        // The class name is needed: this override hides the base overloads of the same name, and
        // the one wanted takes a search root.
        return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path());
    }
};

TEST(SidecarSearch, SidecarPathsGoIntoMetadataAndEnumerationStops) {
    SidecarTree tree;
    SidecarsBesideMediaUtility utility;
    const auto sidecars = utility.sidecarURLsForMediaFile(tree.media);
    // The count must be certain before the last check takes the first two elements by iterator.
    ASSERT_EQ(sidecars.size(), 4u);  // the tree's sidecars above, none deeper than its own folders

    MetadataDictionary metadata;
    // The base method asks the virtual sidecarURLsForMediaFile, so overriding that one method is
    // enough to fill the metadata key.
    utility.addExistingSidecarPathsToMetadata(metadata, tree.media);
    MetadataList expected;
    for (const auto& s : sidecars) expected.push_back(MetadataValue(s.string()));
    EXPECT_EQ(metadata.at(cc::kHDFMediaSidecarFiles), MetadataValue::list(expected)) << "same paths, same order";

    std::vector<fs::path> seen;
    utility.enumerateSidecarURLsForMediaFile(tree.media, [&](const fs::path& url, bool& stop) {
        seen.push_back(url);
        // The flag turns true on the second file, so the third and fourth of the four sidecars
        // must not be visited.
        stop = seen.size() == 2;
    });
    EXPECT_EQ(seen, std::vector<fs::path>(sidecars.begin(), sidecars.begin() + 2));
}

}  // namespace
}  // namespace mediorb
