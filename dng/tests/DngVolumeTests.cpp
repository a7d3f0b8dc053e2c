// The CinemaDNG volume's folder scan and the video essence's archive.
#include <gtest/gtest.h>

#include "DngFixtures.hpp"
#include "dng/ADBCinemaDNGVolume.hpp"
#include "dng/ADBVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace negvault {
namespace {

namespace fs = std::filesystem;
using testing::DngRecipe;
using testing::TemporaryFolder;

// Reduces paths to file names with their order and letter case unchanged, so an expected list
// needs no temporary folder path.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

// The limit acts as the index of the last frame wanted, not as a count. A limit of 0 therefore
// still lists one frame and doesn't mean unlimited, which is what kADBNoFrameLimit is for. A limit
// past the end, such as 10 for five frames, gives the frames there are.
TEST(DngVolume, LimitNListsNPlusOneFrames) {
    TemporaryFolder folder;
    testing::writeClip(folder.path(), 5);
    struct Row {
        std::uint64_t limit;
        std::size_t frames;
    };
    for (const Row row : {Row{0, 1}, Row{1, 2}, Row{3, 4}, Row{4, 5}, Row{10, 5}, Row{kADBNoFrameLimit, 5}}) {
        const auto volume = ADBCinemaDNGVolume::volumeForURL(folder.path(), row.limit);
        ASSERT_NE(volume, nullptr) << row.limit;
        EXPECT_EQ(volume->frameCount(), row.frames) << "limit " << row.limit;
        // The first frames of the clip, in order, whatever the limit.
        EXPECT_EQ(volume->orderedFrameURLs().front().filename(), "A001_000000.dng");
    }
    const auto registry = ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(folder.path(), 1);
    ASSERT_TRUE(registry.has_value());
    // The registry, which is the scan's raw result, follows the same rule as the volume: limit 1
    // gives two frames.
    EXPECT_EQ(registry->dngURLs.size(), 2u);
    EXPECT_FALSE(registry->xmlURL.has_value());
}

TEST(DngVolume, ScanFindsFramesInNameOrderAndTheFirstSoundFile) {
    TemporaryFolder root;
    const fs::path clip = root / "clip";
    fs::create_directories(clip / "sub");
    // The numbers and letter cases are chosen to tell orders apart. Compared character by
    // character, f10 and f11 would come before f9; the scan must compare the digits as numbers, 9
    // < 10 < 11, and accept the extension in any case.
    for (const char* name : {"f10.dng", "f9.DNG", "f11.Dng"}) testing::writeDngFrame(clip / name, DngRecipe{});
    // A readable frame one level down. It must stay out of the list, because the scan doesn't
    // enter subfolders.
    testing::writeDngFrame(clip / "sub/f1.dng", DngRecipe{});
    // This name ends in .dng too, but the leading "._" marks it as a companion file. If it were
    // listed, it could become the first frame and, being plain text, make the whole clip
    // unreadable.
    testing::writeText(clip / "._f1.dng", "AppleDouble companion");
    // The later name is written first, so picking take1.WAVE shows that the choice goes by name
    // and not by order of creation. Both files are empty: their names are enough for the scan.
    testing::writeText(clip / "take2.wav", "");
    testing::writeText(clip / "take1.WAVE", "");
    testing::writeText(clip / "notes.xml", "<x/>");

    const auto volume = ADBCinemaDNGVolume::volumeForURL(clip);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(names(volume->orderedFrameURLs()), (std::vector<std::string>{"f9.DNG", "f10.dng", "f11.Dng"}));
    ASSERT_TRUE(volume->audioFileURL().has_value());
    EXPECT_EQ(volume->audioFileURL()->filename(), "take1.WAVE");
    EXPECT_FALSE(volume->metadataURL().has_value());
    EXPECT_EQ(volume->presentationFrameRate(), 458777u);
    // Opening the volume leaves the size cache unset; it is filled when nativeDimensions is first
    // asked for, as a test below shows.
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(volume->cachedDimensions()));

    // A frame file stands for its folder.
    const auto fromFrame = ADBCinemaDNGVolume::volumeForURL(clip / "f10.dng");
    // The frame given is not the first of the clip, yet the list has to start at f9 again: the
    // path selects the folder, not a starting frame.
    ASSERT_NE(fromFrame, nullptr);
    EXPECT_EQ(fromFrame->orderedFrameURLs(), volume->orderedFrameURLs());
    EXPECT_EQ(fromFrame->audioFileURL(), volume->audioFileURL());
    EXPECT_EQ(ADBCinemaDNGVolume::validImageFilesExtensions(), std::vector<std::string>{"DNG"});
    EXPECT_EQ(ADBCinemaDNGVolume::rawImageFileExtension(), "DNG");
}

TEST(DngVolume, FoldersThatAreNoClip) {
    TemporaryFolder root;
    EXPECT_FALSE(ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(root / "missing", kADBNoFrameLimit));
    EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(root / "missing"), nullptr);

    fs::create_directories(root / "sound");
    testing::writeText(root / "sound/take.wav", "");
    EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(root / "sound"), nullptr);
    // The registry and the volume answer differently here. A folder that can be scanned gives a
    // registry even with no frames in it, while a volume needs at least one frame. A missing
    // folder gives neither.
    const auto soundOnly = ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(root / "sound", kADBNoFrameLimit);
    ASSERT_TRUE(soundOnly.has_value());
    EXPECT_TRUE(soundOnly->dngURLs.empty());

    // The first frame must be readable; later ones are not checked here.
    fs::create_directories(root / "badfirst");
    testing::writeText(root / "badfirst/a_0.dng", "no frame");
    testing::writeDngFrame(root / "badfirst/a_1.dng", DngRecipe{});
    EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(root / "badfirst"), nullptr);
    fs::create_directories(root / "badlater");
    testing::writeDngFrame(root / "badlater/a_0.dng", DngRecipe{});
    testing::writeText(root / "badlater/a_1.dng", "no frame");
    const auto later = ADBCinemaDNGVolume::volumeForURL(root / "badlater");
    ASSERT_NE(later, nullptr);
    // The damaged second frame is still counted. It comes to light when it is decoded, and the
    // reader then reports it as a failure at its index.
    EXPECT_EQ(later->frameCount(), 2u);

    // A path naming some other file lists nothing.
    EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(root / "sound/take.wav"), nullptr);
}

TEST(DngVolume, NativeDimensionsAreMeasuredOnceFromTheFirstFrame) {
    TemporaryFolder folder;
    testing::writeClip(folder.path(), 2, DngRecipe{320, 96});
    const auto volume = ADBCinemaDNGVolume::volumeForURL(folder.path());
    ASSERT_NE(volume, nullptr);
    // This call has to come first, since it measures the frame and fills the cache that the next
    // line reads.
    EXPECT_EQ(volume->nativeDimensions(), (avm::AVMSize{320, 96}));
    EXPECT_EQ(volume->cachedDimensions(), (avm::AVMSize{320, 96}));
    // Measured once: a replaced first frame does not change the answer.
    testing::writeDngFrame(volume->orderedFrameURLs().front(), DngRecipe{64, 32});
    EXPECT_EQ(volume->nativeDimensions(), (avm::AVMSize{320, 96}));
}

TEST(DngEssence, ArchiveCopyAndDefaults) {
    const auto essence = ADBVideoMediaEssence::mediaEssence();
    // A new essence marks its sizes, format, factor and rate as unset with special values, so that
    // a missing value can be told from a real one.
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(essence->queueDimensions()));
    EXPECT_EQ(essence->pixelFormat(), avm::kAVMUnsetInteger);
    EXPECT_EQ(essence->scaleFactor(), avm::kAVMUnsetInteger);
    EXPECT_EQ(essence->frameRate(), avm::kInvalidFramesPerSeconds);
    essence->setPixelFormat(avm::kAVMPixelFormatB64a);
    EXPECT_EQ(essence->pixelBitDepth(), 8);  // whatever the format

    essence->setPixelFormat(24);
    essence->setScaleFactor(4);
    // The sizes agree with the factor set above: 4096 / 4 = 1024 and 2160 / 4 = 540.
    essence->setDimensions({1024, 540});
    essence->setQueueDimensions({1024, 540});
    essence->setNativeDimensions({4096, 2160});
    essence->setFrameRate(avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    const nlohmann::json archive = essence->archiveObject();
    EXPECT_EQ(archive["$class"], "ADBVideoMediaEssence");
    EXPECT_EQ(archive["adbVideoPixelFormat"], 24);
    EXPECT_EQ(archive["adbVideoProxyFactor"], 4);
    // The rate is archived as three numbers in the order they were given, so decoding restores it
    // exactly, without rounding 24000 / 1001 to a decimal.
    EXPECT_EQ(archive["adbVideoFrameRate"], (nlohmann::json{24000, 1000, 1001}));

    auto decoded = avm::AVMMediaEssence::essenceFromArchiveObject(archive, {"ADBVideoMediaEssence"});
    ASSERT_TRUE(decoded) << decoded.error().message();
    // Equality alone would miss a field that isEqual doesn't compare, so the sizes and the rate
    // are also checked one by one below.
    EXPECT_TRUE((*decoded)->isEqual(*essence));
    const auto back = std::dynamic_pointer_cast<ADBVideoMediaEssence>(*decoded);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->queueDimensions(), (avm::AVMSize{1024, 540}));
    EXPECT_EQ(back->nativeDimensions(), (avm::AVMSize{4096, 2160}));
    EXPECT_EQ(back->frameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));

    // The copy is made through the base class, so the cast shows that it kept its own class, and
    // the checks that the fields added there came along.
    const auto copy = std::dynamic_pointer_cast<ADBVideoMediaEssence>(essence->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->queueDimensions(), essence->queueDimensions());
    EXPECT_EQ(copy->scaleFactor(), 4);

    // A rate array of two numbers and a missing queue size leave those unset.
    nlohmann::json shortRate = archive;
    // Changes are made to a copy of the archive. An incomplete rate isn't filled up or guessed,
    // and neither fault makes decoding fail: the essence comes back with those two fields unset
    // and the rest, such as the 1024 x 540 size, intact.
    shortRate["adbVideoFrameRate"] = nlohmann::json{24000, 1000};
    shortRate.erase("adbQueueVideoDimensions");
    auto partial = avm::AVMMediaEssence::essenceFromArchiveObject(shortRate, {"ADBVideoMediaEssence"});
    ASSERT_TRUE(partial);
    const auto partialEssence = std::dynamic_pointer_cast<ADBVideoMediaEssence>(*partial);
    EXPECT_EQ(partialEssence->frameRate(), avm::kInvalidFramesPerSeconds);
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(partialEssence->queueDimensions()));
    EXPECT_EQ(partialEssence->dimensions(), (avm::AVMSize{1024, 540}));
}

}  // namespace
}  // namespace negvault
