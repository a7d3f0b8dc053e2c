// Analysis entries over a tree of camera cards, the track test, the folder and directory
// registries, the known extensions and the presence test.

#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "DaemonFixtures.hpp"
#include "MediaTestSupport.hpp"
#include "formats/aggregate/tests/CardTree.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "braw/BMDRawServicesProvider.hpp"
#include "braw/tests/CameraMovieWriter.hpp"
#include "canon/CRMServicesProvider.hpp"
#include "canon/tests/CrmBoxWriter.hpp"
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "mxf/tests/MxfTestWriter.hpp"
#include "services/RawbenchServices.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/Cinderclip/Cinderclip.hpp"
#include "outside/ClipRawDecode/ClipRaw.hpp"
#include "red/REDServicesProvider.hpp"
#include "red/tests/REDTestSupport.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "formats/sony/HDFSonyXDCAMHDUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace testmedia = mediorb::testmedia;
using mediorb::HDFFormatAggregate;
using outside::mediatest::TemporaryFolder;
using tests::FixedUtility;

// A small file, its folders made.
void writeFile(const fs::path& path, std::vector<std::uint8_t> bytes = {1, 2, 3}) {
    fs::create_directories(path.parent_path());
    outside::mediatest::writeFile(path, bytes);
}

bool sameClasses(const HDFUtilityList& a, const HDFUtilityList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const HDFUtilityPtr& x, const HDFUtilityPtr& y) { return *x == *y; });
}

TEST(AnalysisEntries, EveryClipOfACardTreeAsTheAggregateDescribesIt) {
    TemporaryFolder folder;
    const auto tree = mediorb::formats_tests::makeCardTree(folder.path());
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    const HDFUtilityList reference = aggregate->orderedUtilitiesByFormatDiscoverySpeed();
    for (const auto& clip : tree.clips) {
        const bool isFolder = fs::is_directory(clip.path);
        const auto decoders = AppDelegate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(
            clip.path, isFolder ? aggregate->imageSequenceDecoders() : aggregate->videoFileDecoders());
        ASSERT_FALSE(decoders.empty()) << clip.path;
        const auto ours = AppDelegate::analysisEntryForFileURL(clip.path, decoders, reference);
        const auto theirs = aggregate->analysisEntryForFileURL(clip.path, decoders, reference);
        EXPECT_EQ(ours.filePath, clip.path.string());
        EXPECT_TRUE(sameClasses(ours.decoders, decoders)) << clip.path;
        ASSERT_TRUE(ours.hdUtilities) << clip.path;
        ASSERT_TRUE(theirs.hdUtilities) << clip.path;
        EXPECT_TRUE(sameClasses(*ours.hdUtilities, *theirs.hdUtilities)) << clip.path << " " << ours.hdUtilities->front()->name();
        // The same merged values, without what only the aggregate's entry adds.
        EXPECT_EQ(mediorb::metadataEntry(ours.metadata, mediorb::kHDFPrettyFrameRateKey), nullptr);
        for (const auto& [key, value] : theirs.metadata) {
            if (key.text() == mediorb::kHDFPrettyFrameRateKey || key.text() == cc::kHDFMediaMetadataMediaFormat ||
                key.text() == cc::kHDFMediaMetadataExternalAudioInfoDictionary)
                continue;
            const auto* found = mediorb::metadataEntry(ours.metadata, key);
            ASSERT_NE(found, nullptr) << clip.path << " " << key.text();
            EXPECT_TRUE(*found == value) << clip.path << " " << key.text();
        }
    }
}

TEST(AnalysisEntries, AKnownUtilityIsTakenAsItIsForEveryFileInOrder) {
    TemporaryFolder folder;
    const auto card = mediorb::formats_tests::makeXdcamHd(folder / "XDCAMHD", mediorb::formats_tests::CardCase::upper, false);
    const auto sony = mediorb::HDFSonyXDCAMHDUtility::sharedInstance();
    const HDFUtilityList decoders{mediorb::HDFFFmpegUtility::sharedInstance()};
    std::vector<fs::path> urls = card.clips;
    urls.push_back(folder / "gone.MXF");
    const auto entries = AppDelegate::analysisEntriesForFileURLs(urls, decoders, sony);
    ASSERT_EQ(entries.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(entries[i].filePath, urls[i].string());
        ASSERT_TRUE(entries[i].hdUtilities);
        ASSERT_EQ(entries[i].hdUtilities->size(), 1u);
        EXPECT_EQ(entries[i].hdUtilities->front(), sony);
        EXPECT_FALSE(entries[i].imageFile);
    }
}

TEST(AnalysisEntries, DamagedMediaGiveAnEntryWithoutDecodersAndNoCrash) {
    TemporaryFolder folder;
    const auto movie = folder / "good.mov";
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    std::vector<fs::path> damaged;
    for (std::size_t size : {0, 16, 200, 2000}) {
        damaged.push_back(folder / ("truncated" + std::to_string(size) + ".mov"));
        outside::mediatest::writeTruncatedCopy(movie, damaged.back(), size);
    }
    damaged.push_back(folder / "noise.mxf");
    outside::mediatest::writeFile(damaged.back(), std::vector<std::uint8_t>(6000, 0x06));
    for (const auto& file : damaged) {
        const auto decoders = AppDelegate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(file, aggregate->videoFileDecoders());
        EXPECT_TRUE(decoders.empty()) << file;
        const auto entry = AppDelegate::analysisEntryForFileURL(file, decoders, aggregate->orderedUtilitiesByFormatDiscoverySpeed());
        EXPECT_EQ(entry.filePath, file.string());
        const auto registryEntry = AppDelegate::registryInformationEntryForURL(file, decoders, folder.path().string());
        EXPECT_FALSE(registryEntry.imageFile) << file;
    }
}

TEST(RegistryEntries, APosterOnlyWhenAskedForAndSomethingDecodesTheItem) {
    TemporaryFolder folder;
    const auto movie = folder / "clip.mov";
    testmedia::QuickTimeOptions options;
    options.codec = testmedia::QuickTimeVideoCodec::MJPEG;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, options));
    const auto images = folder / "images";
    fs::create_directory(images);
    const auto decoders =
        AppDelegate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(movie, HDFFormatAggregate::sharedInstance()->videoFileDecoders());
    ASSERT_FALSE(decoders.empty());

    const auto withImage = AppDelegate::registryInformationEntryForURL(movie, decoders, images.string());
    ASSERT_TRUE(withImage.hdUtilities);
    EXPECT_TRUE(sameClasses(withImage.decoders, decoders));
    ASSERT_TRUE(withImage.imageFile);
    EXPECT_EQ(fs::path(*withImage.imageFile).parent_path(), images);
    EXPECT_EQ(tests::patternFrameOfImageFile(*withImage.imageFile), 0);

    EXPECT_FALSE(AppDelegate::registryInformationEntryForURL(movie, decoders, std::nullopt).imageFile);
    EXPECT_FALSE(AppDelegate::registryInformationEntryForURL(movie, {}, images.string()).imageFile);
}

// Camera clips whose frames cannot be decoded here, with the real RED and Blackmagic RAW
// readers: the entry has no poster and says why, in the archive the parent reads too.
TEST(RegistryEntries, APosterThatCannotBeMadeSaysWhy) {
    namespace svc = mediorb::services;
    struct Readers {
        Readers() : red(svc::RedServices::registerProvider(nullptr)),
                    braw(svc::BlackmagicRawServices::registerProvider(rawbench::makeBlackmagicRawServicesProvider())),
                    canon(svc::CanonRawServices::registerProvider(rawbench::makeCanonRawServicesProvider())) {
            rawbench::registerRedServices();
        }
        ~Readers() {
            svc::RedServices::registerProvider(red);
            svc::BlackmagicRawServices::registerProvider(braw);
            svc::CanonRawServices::registerProvider(canon);
        }
        std::shared_ptr<svc::RedServices> red;
        std::shared_ptr<svc::BlackmagicRawServices> braw;
        std::shared_ptr<svc::CanonRawServices> canon;
    } readers;
    TemporaryFolder folder;
    rawbench::testing::CameraClipLayout red;
    red.width = 64;
    red.height = 32;
    red.frames = 3;
    const auto redClip = folder / "A001_C001_0101AB_001.R3D";
    outside::mediatest::writeFile(redClip, rawbench::testing::cameraClip(red));
    rawtest::CameraMovieLayout braw;
    braw.frames = 3;
    const auto brawClip = folder / "A001_0101_C001.braw";
    ASSERT_TRUE(rawtest::writeCameraMovie(brawClip, braw));
    auto canon = rawbench::crmtest::syntheticMovie(8, 4, 1);
    canon.crawExtra = rawbench::crmtest::crawVisualFields(8, 4, "CanonCRX");
    const auto canonClip = folder / "A001C001_0101AB.CRM";
    rawbench::crmtest::writeFile(canonClip, rawbench::crmtest::movie(canon));
    // An ARRI MXF clip whose header the decoder cannot be configured from (it has none).
    const auto previousArri = svc::ArriRawServices::current();
    rawbench::registerRawbenchServices();
    struct RestoreArri {
        std::shared_ptr<svc::ArriRawServices> previous;
        ~RestoreArri() { svc::ArriRawServices::registerProvider(previous); }
    } restoreArri{previousArri};
    rawbench::testing::MxfClipRecipe arri;
    arri.frames = 3;
    arri.audioChannels = 0;
    const auto arriClip = folder / "A001C001_0101AB.mxf";
    rawbench::testing::writeMxfClipFile(arri, arriClip);
    const auto images = folder / "images";
    fs::create_directory(images);
    struct Case {
        fs::path clip;
        HDFUtilityPtr decoder;
        std::string reason;
    };
    const std::vector<Case> cases{
        {redClip, mediorb::HDFRedUtility::sharedInstance(), outside::Cinderclip::kCameraFrameMessage},
        {brawClip, mediorb::HDFBlackmagicRAWUtility::sharedInstance(), outside::ClipRawDecode::kCameraFrameMessage},
        {canonClip, mediorb::HDFCanonCRMUtility::sharedInstance(), "camera-compressed (CRX) frames cannot be decoded on this system"},
        {arriClip, mediorb::HDFArriMXFUtility::sharedInstance(), "No MXF records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.string());
        const auto entry = AppDelegate::registryInformationEntryForURL(c.clip, {c.decoder}, images.string());
        EXPECT_FALSE(entry.imageFile);
        EXPECT_EQ(entry.imageFailureReason, c.reason);
        const auto archived = AppDelegate::archivedRegistryInformationEntry(entry);
        EXPECT_EQ(archived.value(kFWImageFailureReasonKey, ""), c.reason);
        std::optional<std::string> reason;
        EXPECT_FALSE(AppDelegate::createImageForVideoFile(c.clip.string(), {c.decoder}, images.string(), 200, std::nullopt, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_TRUE(fs::is_empty(images)) << "nothing is written without a poster";
    // A poster that is made has no reason beside it.
    const auto movie = folder / "clip.mov";
    testmedia::QuickTimeOptions options;
    options.codec = testmedia::QuickTimeVideoCodec::MJPEG;
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, options));
    const auto made = AppDelegate::registryInformationEntryForURL(movie, {mediorb::HDFFFmpegUtility::sharedInstance()}, images.string());
    EXPECT_TRUE(made.imageFile);
    EXPECT_FALSE(made.imageFailureReason);
    EXPECT_FALSE(AppDelegate::archivedRegistryInformationEntry(made).contains(kFWImageFailureReasonKey));
}

TEST(TrackTest, ADngFileIsAskedOnlyOfImageSequenceUtilities) {
    auto container = std::make_shared<FixedUtility<1>>();  // sees a track in anything
    for (const char* name : {"/cards/A001/FRAME_0001.DNG", "/cards/A001/frame_0001.dng", "/cards/A001/clip.mov"}) {
        const auto found = AppDelegate::decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(name, {container});
        const bool dng = fs::path(name).extension() != ".mov";
        EXPECT_EQ(found.size(), dng ? 0u : 1u) << name;
    }
}

TEST(FolderRegistry, FoldersFilesIgnoredExtensionsAndFilesAskedForByThemselves) {
    TemporaryFolder folder;
    const fs::path root = folder.path();
    for (const char* file : {"card/A.mov", "card/B.IGN", "card/.hidden", "card/sub/C.mov", "only-ignored/x.ign",
                             "only-ignored/y.IGN", "loose/D.mov"})
        writeFile(root / file);
    fs::create_directories(root / "card/empty");
    const auto registry = AppDelegate::folderRegistryForFileSystemPaths(
        {(root / "card").string(), (root / "only-ignored").string(), (root / "loose/D.mov").string(), (root / "absent").string()},
        {"ign"});
    using Files = std::vector<std::string>;
    const FolderRegistry expected = {
        {(root / "card").string(), Files{(root / "card/.hidden").string(), (root / "card/A.mov").string()}},
        {(root / "card/empty").string(), Files{}},
        {(root / "card/sub").string(), Files{(root / "card/sub/C.mov").string()}},
        {(root / "only-ignored").string(), Files{}},
        {(root / "loose").string(), Files{(root / "loose/D.mov").string()}},
    };
    EXPECT_EQ(registry, expected);
}

TEST(DirectoryRegistry, HiddenNamesAreLeftOutAndALinkBackUpIsNotFollowedForEver) {
    TemporaryFolder folder;
    const fs::path root = folder / "card";
    for (const char* file : {"A.mov", ".DS_Store", "CLIPS/B.mov", "CLIPS/._B.mov", ".hiddenfolder/C.mov"})
        writeFile(root / file);
    fs::create_directory_symlink(root, root / "CLIPS" / "back");

    const auto fresh = AppDelegate::emptryDirectoryRegistryEntry();
    EXPECT_TRUE(fresh.files.empty());
    EXPECT_TRUE(fresh.directories.empty());
    EXPECT_FALSE(fresh.path);

    const auto entry = AppDelegate::completeRegistryEntryForDirectoryAtPath(root.string());
    EXPECT_EQ(entry.path, root.string());
    EXPECT_EQ(entry.files, std::vector<std::string>{(root / "A.mov").string()});
    ASSERT_EQ(entry.directories.size(), 1u);
    const auto& clips = entry.directories[0];
    EXPECT_EQ(clips.path, (root / "CLIPS").string());
    EXPECT_EQ(clips.files, std::vector<std::string>{(root / "CLIPS/B.mov").string()});
    ASSERT_EQ(clips.directories.size(), 1u);  // the link, entered no further
    EXPECT_TRUE(clips.directories[0].files.empty());
    EXPECT_TRUE(clips.directories[0].directories.empty());

    const auto unreadable = AppDelegate::completeRegistryEntryForDirectoryAtPath((root / "A.mov").string());
    EXPECT_TRUE(unreadable.files.empty());
    EXPECT_TRUE(unreadable.directories.empty());
}

TEST(KnownExtensions, LowerCaseWithoutDotsOrRepeatsAndTheCameraExtensionsIncluded) {
    const auto extensions = AppDelegate::synchronusListOfKnownVideoFileExtensions();
    const std::set<std::string> unique(extensions.begin(), extensions.end());
    EXPECT_EQ(unique.size(), extensions.size());
    for (const auto& extension : extensions) {
        EXPECT_FALSE(extension.empty());
        EXPECT_EQ(extension.find('.'), std::string::npos) << extension;
        EXPECT_TRUE(std::none_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isupper(c); })) << extension;
    }
    for (const char* expected : {"mov", "r3d", "crm", "braw", "ari", "dng", "arx", "dpx", "jpeg", "jpg", "png", "tif", "tiff"})
        EXPECT_EQ(unique.count(expected), 1u) << expected;
    // The toolbox's own list comes first, in its order.
    const auto toolbox = outside::QuillonFFmpegToolbox::FFMBase::knownVideoMediaExtensions();
    ASSERT_GE(extensions.size(), toolbox.size());
    EXPECT_TRUE(std::equal(toolbox.begin(), toolbox.end(), extensions.begin()));

    EXPECT_TRUE(AppDelegate::filePathHasExtensionInList("/a/B.MOV", {"mxf", "mov"}));
    EXPECT_FALSE(AppDelegate::filePathHasExtensionInList("/a/B.MOV", {"mxf"}));
    EXPECT_FALSE(AppDelegate::filePathHasExtensionInList("/a/MOV", {"mov"}));
}

TEST(Presence, EachItemAsGivenToWhetherSomethingDecodableLiesThere) {
    TemporaryFolder folder;
    const auto movie = folder / "with media" / "clip.mov";
    fs::create_directories(movie.parent_path());
    ASSERT_TRUE(testmedia::writeQuickTimeMovie(movie, {}));
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "ignored");
    fs::copy_file(movie, folder / "ignored" / "clip.mov");
    const std::string movieURL = outside::foundation::fileURLString(movie);

    AppDelegate delegate;
    const auto presence = delegate.synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
        {(folder / "with media").string(), (folder / "empty").string(), movieURL, (folder / "ignored").string(),
         (folder / "absent").string(), "file://elsewhere/x.mov"},
        {"mov"});
    EXPECT_TRUE(delegate.receivedInstruction());
    EXPECT_EQ(presence.size(), 6u);
    EXPECT_FALSE(presence.at((folder / "empty").string()));
    EXPECT_FALSE(presence.at((folder / "ignored").string()));
    EXPECT_FALSE(presence.at((folder / "absent").string()));
    EXPECT_FALSE(presence.at("file://elsewhere/x.mov"));

    const auto unfiltered = delegate.synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
        {(folder / "with media").string(), movieURL}, {});
    EXPECT_TRUE(unfiltered.at((folder / "with media").string()));
    EXPECT_TRUE(unfiltered.at(movieURL));
}

}  // namespace
}  // namespace framewell
