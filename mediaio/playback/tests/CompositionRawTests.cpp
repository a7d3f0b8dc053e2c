// The composition player's camera raw configurations, on the raw families' own readers
// over clips their fixture writers make: ARRI raw frame folders, ARRI MXF clips, CineForm
// movies, CinemaDNG frame folders and RED clips.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CompositionPlayerFixtures.hpp"
#include "arri/ARRAssetVolumeIOPipeline.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "dng/NegvaultServices.hpp"
#include "dng/tests/DngFixtures.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mxf/tests/MxfTestWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "playback/AVPConstants.hpp"
#include "red/tests/REDTestSupport.hpp"
#include "services/RawbenchServices.hpp"
#include "services/SidebenchServices.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb::compositiontests {
namespace {

namespace cc = outside::Crossconst;
namespace rawfix = rawbench::testing;
using outside::foundation::MainQueue;
using Options = AVPCompositionPlayer::Options;

// Both sides divide evenly by the reductions checked below: a half is 32x16, a quarter 16x8 and an
// eighth 8x4.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

// Installs a family's provider for the life of the guard and puts the previous one back.
template <class Family>
struct Restored {
    // Read when the guard is constructed, so the guard has to exist before a new provider is
    // registered.
    std::shared_ptr<Family> previous = services::ServiceRegistry::shared().registeredService<Family>();
    ~Restored() { Family::registerProvider(previous); }
};

// The real raw readers for one test: Rawbench (ARRI, Codex, RED and the rest), Negvault
// (CinemaDNG) and Sidebench (CineForm, Avid MXF); whatever was registered before comes back.
struct RawFamilies {
    // Members are initialised before the constructor body runs, so each guard has taken the
    // earlier provider by the time the three register calls replace it. Moving those calls into a
    // member initialiser above the guards would make them save the new providers instead.
    Restored<services::ArriRawServices> arri;
    Restored<services::CodexHdeServices> codex;
    Restored<services::RedServices> red;
    Restored<services::AvidDnxServices> dnx;
    Restored<services::BlackmagicRawServices> braw;
    Restored<services::CanonRawServices> canon;
    Restored<services::CinemaDngServices> dng;
    Restored<services::CineFormServices> cineform;
    Restored<services::AvidMxfServices> avidMxf;
    RawFamilies() {
        rawbench::registerRawbenchServices();
        negvault::registerNegvaultServices();
        sidebench::registerSidebenchServices();
    }
};

// A frame folder of ARRI raw frames at 25 fps, frame i flat at its own level.
fs::path writeArriClip(const fs::path& folder, std::size_t frames) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < frames; ++i) {
        auto header = rawfix::basicHeader(kWidth, kHeight);
        header.ProjectFps = 25000;
        char name[32];
        // Four zero-padded digits keep the names in frame order when sorted. Frame 0 becomes
        // A001_0000.ari, a name that other tests here rely on to damage or copy the first frame.
        std::snprintf(name, sizeof name, "A001_%04zu.ari", i);
        rawfix::writeFile(folder / name,
                          rawfix::ariFrame(header, rawfix::flatMosaic(kWidth, kHeight, static_cast<std::uint16_t>(200 + 40 * i))));
    }
    return folder;
}

// An ARRI MXF clip with real ARRI raw pictures and two sound channels.
fs::path writeArriMxfClip(const fs::path& path, std::uint32_t frames) {
    rawfix::MxfClipRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.frames = frames;
    auto header = rawfix::basicHeader(kWidth, kHeight);
    header.ProjectFps = 25000;
    header.Master_TC.TimeBase = 25;
    recipe.colourItems = {rawfix::MxfColourItem{rawfix::mxflabels::arriHeaderItem, 0xFF01, header.serialized()}};
    // Called for one picture at a time; the level rises by 50 a frame, so frame 0 is flat at 300
    // and frame 4 at 500.
    recipe.picture = [](std::uint32_t f, std::uint8_t* out, std::size_t size) {
        const auto packed = rawfix::packMosaic(rawfix::flatMosaic(kWidth, kHeight, static_cast<std::uint16_t>(300 + 50 * f)),
                                               kWidth, kHeight);
        // The smaller of the two sizes bounds the copy, so it neither reads past the packed mosaic
        // nor writes past the space given for the picture.
        std::memcpy(out, packed.data(), std::min(size, packed.size()));
    };
    rawfix::writeMxfClipFile(recipe, path);
    return path;
}

fs::path writeCineFormMovie(const fs::path& path) {
    testmedia::CineFormOptions options;
    options.video.width = 128;
    options.video.height = 72;
    options.video.frameCount = 6;
    options.container = testmedia::CineFormContainer::QuickTime;
    // One default sound track, so that the configuration has sound of the movie's own to find.
    options.audio.push_back(testmedia::AudioOptions{});
    const auto written = testmedia::writeCineFormMovie(path, options);
    // The error is read only when writing failed, as a successful result has none to give.
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return path;
}

// Plays the frame player until it can begin and has shown a picture.
void expectPictures(const AVPCompositionPlayer& player) {
    // A failed fatal check returns from this helper alone; the calling test carries on with its
    // next statement.
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player.videoPlayer());
    ASSERT_TRUE(video);
    // The display installs its recording delegate on construction, before the first refresh, so a
    // picture handed over while the player is still getting ready is counted too.
    Display display(video);
    EXPECT_TRUE(display.refreshUntilPlayerCanBegin());
    EXPECT_TRUE(display.refreshUntil([&] { return display.render()->count() > 0; }));
}

// Each test gets the real raw providers, an empty folder and an unconfigured player. The helpers
// start a configuration through configure(), which waits for the handler and then a little longer,
// so that a second answer would show up in the call count.
class RawComposition : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the player goes first, then the folder with the
    // clips, and the earlier providers come back last. The providers must also be in place before
    // a test configures the player.
    RawFamilies families;
    testsupport::TemporaryFolder folder{"rawcomposition"};
    std::shared_ptr<AVPCompositionPlayer> player = AVPCompositionPlayer::unconfiguredPlayer();
    void TearDown() override {
        // The player is ended first, and then whatever is queued for the main queue is run while
        // the player and the clips still exist. Otherwise it would be left for the next test to
        // run.
        player->destroyCompositionPlayer();
        MainQueue::shared().drain();
    }

    // The pointer is borrowed from the composition player and lasts only while that player, or
    // someone else, holds the video player. It is null when there is none or when it is of another
    // kind.
    AVPVideoFramePlayer* framePlayer() const { return dynamic_cast<AVPVideoFramePlayer*>(player->videoPlayer().get()); }

    // The picture size of a configuration that answered YES, once; zero otherwise.
    avm::AVMSize sizeWhenPlayed(const Configured& configured) const {
        // Non-fatal checks, because the fatal ones cannot be used in a function that returns a
        // value. A failed configuration therefore also shows up as a size of 0x0 in the caller's
        // comparison.
        EXPECT_EQ(configured.result, std::optional<bool>(true));
        EXPECT_EQ(configured.calls, 1);
        const AVPVideoFramePlayer* video = framePlayer();
        EXPECT_TRUE(video);
        return video ? video->videoDimensions() : avm::AVMSize{0, 0};
    }

    // A configuration to try, named for the failure message.
    struct Attempt {
        std::string name;
        std::function<void(AVPCompositionPlayer::CompletionHandler)> start;
    };
    // Each attempt answers NO, once, and leaves no video player.
    void expectEachReportsNo(const std::vector<Attempt>& attempts) {
        // The attempts share one composition player, so each also starts from whatever the failed
        // one before it left behind.
        for (const auto& attempt : attempts) {
            const auto configured = configure(attempt.start);
            EXPECT_EQ(configured.result, std::optional<bool>(false)) << attempt.name;
            EXPECT_EQ(configured.calls, 1) << attempt.name;
            EXPECT_EQ(player->videoPlayer(), nullptr) << attempt.name;
        }
    }

    Configured arriRaw(const fs::path& url, const Options& options = {}, const AVPCompositionPlayer::URLs& external = {}) {
        // Capturing by reference is enough here: configure() calls the lambda before it returns,
        // while the arguments are still alive.
        return configure([&](auto handler) {
            player->asynchronuslyConfigurePlayerForArriRawVolue(url, external, nullptr, options, handler);
        });
    }
};

// ---------------------------------------------------------------------------------------
// Working options

TEST_F(RawComposition, ArriProxySettingsFollowTheScaleFactor) {
    // Proxy mode is on at 0.5 and off at 0.6. Within it, factor 1 halves the picture (0.5 and
    // 0.34) and factor 2 quarters it (0.3), as the sizes in the playing tests show. Without a
    // scale, proxy mode is off.
    struct Case {
        std::optional<double> scale;
        bool proxyMode;
        std::optional<std::uint64_t> proxyFactor;
    };
    const std::vector<Case> cases = {
        {0.5, true, 1}, {0.34, true, 1}, {0.3, true, 2}, {0.6, false, std::nullopt}, {std::nullopt, false, std::nullopt},
        // Values no float holds, and no number at all.
        {1e300, false, std::nullopt}, {-1e300, true, 2}, {std::nan(""), false, std::nullopt},
    };
    for (const auto& c : cases) {
        Options working;
        // The key stays absent for the empty case, which is a different input from a stored NaN,
        // although both must end with proxy mode off.
        if (c.scale) working.set(cc::kAVMScaleFactorKey, *c.scale);
        // A factor the caller passed does not outlive proxy mode off.
        working.set(std::string(services::kARRProxyFactorKey), std::uint64_t{7});
        working.set(cc::kAVMUseGPUAccelerationKey, false);
        const Options settings = AVPCompositionPlayer::arriProxySettingsForOptions(working, nullptr);
        const std::string label = c.scale ? std::to_string(*c.scale) : "none";
        EXPECT_EQ(settings.boolValue(services::kARRProxyModeKey), c.proxyMode) << label;
        // With proxy mode off the expected value is an empty optional, so the 7 stored above must
        // have been removed and not merely overwritten with another number.
        EXPECT_EQ(settings.unsignedValue(services::kARRProxyFactorKey), c.proxyFactor) << label;
        EXPECT_EQ(settings.unsignedValue(services::kARRISOFactorKey), 800u) << label;
        // A GPU flag of NO asks for no GPU decoder, and without a volume none is named.
        EXPECT_FALSE(settings.contains(services::kARRUseGPUDecoderKey)) << label;
        EXPECT_FALSE(settings.contains(services::kARRRawVolumeObjectKey)) << label;
    }

    // The volume comes from the provider the fixture registered, so it is a real one, made from a
    // folder with a single frame.
    const auto volume = services::ArriRawServices::current()->volumeForURL(writeArriClip(folder / "clip", 1));
    ASSERT_TRUE(volume);
    const Options settings =
        AVPCompositionPlayer::arriProxySettingsForOptions({{cc::kAVMUseGPUAccelerationKey, true}, {"custom", "kept"}}, volume);
    EXPECT_EQ(settings.boolValue(services::kARRUseGPUDecoderKey), true);
    // Compared by pointer: the settings must carry this very volume object, not a second one
    // opened on the same folder.
    EXPECT_EQ(settings.objectValue<avm::AVMFrameVolume>(services::kARRRawVolumeObjectKey), volume);
    EXPECT_EQ(settings.stringValue("custom"), "kept");
}

TEST_F(RawComposition, WorkingOptionsCarryTheColourTransformAndTheCineFormDefaults) {
    const auto transformer = invertingTransformer();
    const Options decoding{{cc::kAVMScaleFactorKey, 0.5}};
    // Without a transformer the options come back unchanged, with no empty entry for the colour
    // transform.
    EXPECT_EQ(AVPCompositionPlayer::optionsWithColorTransformer(nullptr, decoding), decoding);
    const Options working = AVPCompositionPlayer::optionsWithColorTransformer(transformer, decoding);
    EXPECT_EQ(working.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey), transformer);
    EXPECT_EQ(working.doubleValue(cc::kAVMScaleFactorKey), 0.5);

    struct Case {
        Options given;
        double scale;
        std::int64_t depth;
    };
    // Each default fills only its own gap. Given nothing, the result is scale 8 and depth 8; a
    // given scale of 0.5 keeps depth 8, and a given depth of 16 keeps scale 8.
    const std::vector<Case> cases = {
        {{}, 8, 8},
        {{{cc::kAVMScaleFactorKey, 0.5}}, 0.5, 8},
        {{{cc::kAVMDesiredOutputBitDepthKey, 16}}, 8, 16},
    };
    for (const auto& c : cases) {
        const Options options = AVPCompositionPlayer::cineformPipelineOptions(c.given);
        EXPECT_EQ(options.doubleValue(cc::kAVMScaleFactorKey), c.scale);
        EXPECT_EQ(options.integerValue(cc::kAVMDesiredOutputBitDepthKey), c.depth);
    }
}

// ---------------------------------------------------------------------------------------
// ARRI raw volumes

TEST_F(RawComposition, AnArriRawVolumePlaysItsFramesWithItsSoundFileAndTheExternalOnes) {
    const fs::path clip = writeArriClip(folder / "A001C001", 4);
    // The sound file lies inside the frame folder, where it is found as the clip's own, whereas
    // the external one lies outside and has to be passed in.
    writeWave(clip, "A001C001.wav", 2, 4800);
    const fs::path external = writeWave(folder.path(), "external.wav", 1, 4800);
    // Without a scale factor the frames decode at full size.
    EXPECT_EQ(sizeWhenPlayed(arriRaw(clip, {}, {external})), (avm::AVMSize{kWidth, kHeight}));
    ASSERT_TRUE(player->arriRawVolume());
    EXPECT_EQ(player->arriRawVolume()->volumeURL(), clip);
    // One player per channel: two from the clip's stereo file and one from the external mono file.
    EXPECT_EQ(player->audioTrackPlayers().size(), 3u);
    EXPECT_EQ(player->primaryTrackPlayer(), player->videoPlayer());
    expectPictures(*player);

    // A third of the size decodes at the smallest proxy.
    EXPECT_EQ(sizeWhenPlayed(arriRaw(clip, {{cc::kAVMScaleFactorKey, 0.3}})), (avm::AVMSize{kWidth / 4, kHeight / 4}));
}

// GPU decoding asked for (the window's default) plays: on a machine without the GPU path
// the frames are decoded on the processors, and the player shows them and ends in time.
TEST_F(RawComposition, AnArriFolderWithGpuDecodingAskedForPlaysAndEndsInTime) {
    const fs::path clip = writeArriClip(folder / "A009C001", 6);
    const auto configured = arriRaw(clip, {{cc::kAVMUseGPUAccelerationKey, true}});
    EXPECT_EQ(sizeWhenPlayed(configured), (avm::AVMSize{kWidth, kHeight}));
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
    ASSERT_TRUE(video && video->videoTrackPipeline());
    // The cast succeeds only for the reader class of the registered ARRI provider, which shows
    // that its own reader is in use and gives access to the options it received.
    const auto reader = std::dynamic_pointer_cast<rawbench::ARRVideoAssetTrackReader>(video->videoTrackPipeline()->trackReader());
    ASSERT_TRUE(reader);
    // The reader is told what was asked for, whether or not this machine can then decode on the
    // GPU.
    EXPECT_EQ(reader->configurationOptions().boolValue(services::kARRUseGPUDecoderKey), true);
    EXPECT_TRUE(reader->decodeQueue());
    Display display(video);
    EXPECT_TRUE(display.refreshUntilPlayerCanBegin()) << "no frame came";
    // The time limit turns an ending that hangs on for outstanding decoding into a failure. The
    // local video player and the display still hold references, so the ending must come from the
    // destroy call and not from the last reference going away.
    const auto ending = std::chrono::steady_clock::now();
    player->destroyCompositionPlayer();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(10));
}

TEST_F(RawComposition, TheArriReaderGetsTheColourTransformTheVolumeAndTheProxySettings) {
    const fs::path clip = writeArriClip(folder / "A008C001", 2);
    const auto transformer = invertingTransformer();
    const auto configured = configure([&](auto handler) {
        player->asynchronuslyConfigurePlayerForArriRawVolue(clip, {}, transformer, {{cc::kAVMScaleFactorKey, 0.5}}, handler);
    });
    // 0.5 selects proxy factor 1, so 64x32 becomes 32x16.
    EXPECT_EQ(sizeWhenPlayed(configured), (avm::AVMSize{kWidth / 2, kHeight / 2}));
    EXPECT_EQ(player->colorTransformer(), transformer);
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer());
    ASSERT_TRUE(video && video->videoTrackPipeline());
    const auto reader = std::dynamic_pointer_cast<rawbench::ARRVideoAssetTrackReader>(video->videoTrackPipeline()->trackReader());
    ASSERT_TRUE(reader);
    const Options options = reader->configurationOptions();
    EXPECT_EQ(options.objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey), transformer);
    // The reader and the composition player must share one volume object, so the comparison is of
    // pointers.
    EXPECT_EQ(options.objectValue<avm::AVMFrameVolume>(services::kARRRawVolumeObjectKey), player->arriRawVolume());
    EXPECT_EQ(options.boolValue(services::kARRProxyModeKey), true);
    EXPECT_EQ(options.unsignedValue(services::kARRProxyFactorKey), 1u);
}

TEST_F(RawComposition, AnArriRawFolderWithoutFramesOrWithAMissingSoundFile) {
    fs::create_directories(folder / "empty");
    // Sound alone does not make a clip: the folder holds a readable WAV but no frame, and the
    // answer must still be NO.
    writeWave(folder / "empty", "sound.wav", 2, 4800);
    const auto none = arriRaw(folder / "empty");
    ASSERT_TRUE(none.result);
    EXPECT_FALSE(*none.result);
    EXPECT_EQ(none.calls, 1);
    EXPECT_EQ(player->videoPlayer(), nullptr);

    // The clip's sound file is listed but not on disk: only the external file plays.
    const fs::path clip = writeArriClip(folder / "A002C001", 2);
    // A link whose target does not exist appears in the folder listing but cannot be opened, which
    // gives a listed sound file that is missing.
    fs::create_symlink(folder / "gone.wav", clip / "A002C001.wav");
    const fs::path external = writeWave(folder.path(), "external.wav", 1, 4800);
    const auto configured = arriRaw(clip, {}, {external});
    ASSERT_TRUE(configured.result);
    EXPECT_TRUE(*configured.result);
    // The single player is the external file's mono channel. The stereo file behind the broken
    // link adds none, and it does not make the configuration fail either.
    ASSERT_EQ(player->audioTrackPlayers().size(), 1u);
}

TEST_F(RawComposition, AClipWhoseFirstPictureDoesNotDecodeReportsNo) {
    // The first ARRI frame keeps its header but loses most of its picture.
    const fs::path arri = writeArriClip(folder / "A009C001", 3);
    const fs::path firstArri = arri / "A001_0000.ari";
    // Only frame 0 is cut, down to 4160 bytes. The other two stay whole, so the NO must come from
    // trying the first picture.
    fs::resize_file(firstArri, 4096 + 64);
    // The first DNG frame's strip runs far past the end of the file.
    const fs::path dng = folder / "A010C001";
    const auto frames = negvault::testing::writeClip(dng, 3, negvault::testing::DngRecipe(kWidth, kHeight));
    // The file itself keeps its length; only the byte count it states for its strip is changed,
    // and only in the first of the three frames.
    negvault::testing::rewriteStripByteCounts(frames.front(), 1, 0x7FFFFFF0);
    const std::vector<Attempt> cases = {
        {"arri", [&](auto h) { player->asynchronuslyConfigurePlayerForArriRawVolue(arri, {}, nullptr, {}, h); }},
        {"dng", [&](auto h) { player->asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(dng, {}, nullptr, {}, h); }},
    };
    expectEachReportsNo(cases);
}

TEST_F(RawComposition, AnArriConfigurationTornDownBeforeItFinishesAddsNothing) {
    const fs::path clip = writeArriClip(folder / "A003C001", 2);
    writeWave(clip, "A003C001.wav", 2, 4800);
    // The handler holds the counters by shared pointer, so they outlive this test body should it
    // be called late. The result starts as true, so the false expected below can only have come
    // from the handler.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto result = std::make_shared<std::atomic<bool>>(true);
    // The players exist when the call returns; the main queue has not installed them yet.
    player->asynchronuslyConfigurePlayerForArriRawVolue(clip, {}, nullptr, {}, [calls, result](bool ok) {
        result->store(ok);
        ++*calls;
    });
    // This must come before anything runs the main queue, because the installation is still
    // waiting there. That is also why the test does not use configure(), which runs the queue
    // itself.
    player->tearDownCurrentPlaybackStructures();
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return calls->load() > 0; }, kConfigurationLimit));
    // The handler is still answered exactly once, with NO, although the teardown came first. A
    // caller waiting for it is not left hanging.
    EXPECT_EQ(calls->load(), 1);
    EXPECT_FALSE(result->load());
    EXPECT_EQ(player->videoPlayer(), nullptr);
    EXPECT_TRUE(player->audioTrackPlayers().empty());
    EXPECT_TRUE(player->playbackAVMAssets().empty());
}

// ---------------------------------------------------------------------------------------
// ARRI MXF and CineForm files

TEST_F(RawComposition, AnArriMxfClipPlaysItsPicturesAndSound) {
    const fs::path clip = writeArriMxfClip(folder / "A004C001.mxf", 5);
    EXPECT_EQ(sizeWhenPlayed(configure([&](auto handler) {
                  player->configurePlayerForArriMXFMediaFile(clip, {}, nullptr, {{cc::kAVMScaleFactorKey, 0.5}}, handler);
              })),
              (avm::AVMSize{kWidth / 2, kHeight / 2}));
    // The volume belongs to frame folders; a clip read from a single MXF file leaves it unset.
    EXPECT_EQ(player->arriRawVolume(), nullptr);
    // The clip's two sound channels, read from the file itself.
    EXPECT_EQ(player->audioTrackPlayers().size(), 2u);
    expectPictures(*player);

    // Above half size, or without a scale factor, proxy mode is off and the player is told
    // the full size the frames decode at; below a third, the smallest proxy.
    struct Case {
        std::optional<double> scale;
        avm::AVMSize size;
    };
    // The quarter size for 0.3 is 16x8. Together with the 0.5 case above, these cover proxy mode
    // off, factor 1 and factor 2.
    const std::vector<Case> cases = {
        {std::nullopt, {kWidth, kHeight}}, {0.6, {kWidth, kHeight}}, {0.3, {kWidth / 4, kHeight / 4}}};
    for (const auto& c : cases) {
        Options decoding;
        if (c.scale) decoding.set(cc::kAVMScaleFactorKey, *c.scale);
        EXPECT_EQ(sizeWhenPlayed(configure([&](auto handler) {
                      player->configurePlayerForArriMXFMediaFile(clip, {}, nullptr, decoding, handler);
                  })),
                  c.size)
            << (c.scale ? std::to_string(*c.scale) : "none");
        // Pictures are awaited at each setting, so a size that was announced but cannot be decoded
        // would not pass.
        expectPictures(*player);
    }
}

TEST_F(RawComposition, FilesWhoseVideoPlayerCannotBeMadeReportNo) {
    // An ARRI raw frame under an MXF name, text under CineForm and RED names, no file at all.
    const fs::path notMxf = folder / "frame.mxf";
    writeArriClip(folder / "frames", 1);
    // The content is a valid ARRI frame, so this shows that neither the file's name nor good
    // picture data can stand in for the MXF container.
    fs::copy_file(folder / "frames" / "A001_0000.ari", notMxf);
    const fs::path notCineForm = folder / "text.mov";
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // configuration opens the file.
    std::ofstream(notCineForm) << "not a movie";
    const fs::path notRed = folder / "text.R3D";
    std::ofstream(notRed) << "not a clip";
    // The lambdas refer to the local paths and run inside expectEachReportsNo below, while those
    // are alive. The cases range from wrong content through missing paths to an empty one.
    const std::vector<Attempt> cases = {
        {"mxf", [&](auto h) { player->configurePlayerForArriMXFMediaFile(notMxf, {}, nullptr, {}, h); }},
        {"mxf missing", [&](auto h) { player->configurePlayerForArriMXFMediaFile(folder / "none.mxf", {}, nullptr, {}, h); }},
        {"cineform", [&](auto h) { player->configurePlayerForCineformMediaFile(notCineForm, {}, nullptr, {}, h); }},
        {"cineform empty", [&](auto h) { player->configurePlayerForCineformMediaFile({}, {}, nullptr, {}, h); }},
        {"red", [&](auto h) { player->asynchronuslyConfigurePlayerForREDFile(notRed, {}, nullptr, {}, h); }},
        {"dng", [&](auto h) {
             player->asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(folder / "none", {}, nullptr, {}, h);
         }},
    };
    expectEachReportsNo(cases);
}

TEST_F(RawComposition, ACineFormMovieDecodesSmallUnlessToldAndPlaysItsOwnSound) {
    const fs::path movie = writeCineFormMovie(folder / "cineform.mov");
    // No scale is given, so the CineForm default of 8 applies. The checks ask only for a width
    // between 0 and the full 128, without fixing the exact reduced size.
    const avm::AVMSize small = sizeWhenPlayed(
        configure([&](auto handler) { player->configurePlayerForCineformMediaFile(movie, {}, nullptr, {}, handler); }));
    EXPECT_GT(small.width, 0);
    EXPECT_LT(small.width, 128);
    EXPECT_FALSE(player->audioTrackPlayers().empty());
    expectPictures(*player);

    // An explicit scale of 1.0 must win over the default and bring back the full 128x72.
    EXPECT_EQ(sizeWhenPlayed(configure([&](auto handler) {
                  player->configurePlayerForCineformMediaFile(movie, {}, nullptr, {{cc::kAVMScaleFactorKey, 1.0}}, handler);
              })),
              (avm::AVMSize{128, 72}));
}

// ---------------------------------------------------------------------------------------
// CinemaDNG volumes

TEST_F(RawComposition, ACinemaDNGVolumeFinishesAfterItsExternalSoundIsAdded) {
    const fs::path clip = folder / "A005C001";
    negvault::testing::writeClip(clip, 3, negvault::testing::DngRecipe(kWidth, kHeight));
    const fs::path external = writeWave(folder.path(), "external.wav", 2, 4800);
    // The number of sound players is taken inside the completion handler. Counting after
    // configure() returns would prove less, because it keeps running the main queue for a moment
    // and sound added late would be counted too.
    auto playersAtFinish = std::make_shared<std::atomic<std::size_t>>(0);
    const auto configured = configure([&](auto handler) {
        player->asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(
            clip, {external}, nullptr, {}, [this, handler, playersAtFinish](bool ok) {
                // Stored before the answer is passed on, since that answer is what ends the wait
                // in configure().
                playersAtFinish->store(player->audioTrackPlayers().size());
                handler(ok);
            });
    });
    EXPECT_EQ(sizeWhenPlayed(configured), (avm::AVMSize{kWidth, kHeight}));
    // Two players for the two channels of the external file, already present when the
    // configuration answered.
    EXPECT_EQ(playersAtFinish->load(), 2u);
    ASSERT_TRUE(player->dngVolume());
    EXPECT_EQ(player->dngVolume()->volumeURL(), clip);
    EXPECT_EQ(player->primaryTrackPlayer(), player->videoPlayer());
    expectPictures(*player);
}

TEST_F(RawComposition, TheItemsFrameRateReplacesTheCinemaDNGVolumesUnlessUnknown) {
    const fs::path clip = folder / "A006C001";
    negvault::testing::writeClip(clip, 2, negvault::testing::DngRecipe(kWidth, kHeight));
    // What the plug-in reads of the clip by itself.
    const auto dng = services::CinemaDngServices::current();
    // Opened separately from the player, so that the expected values of the first case are what
    // the provider itself reads and not numbers written down here.
    const auto own = dng->volumeForURL(clip);
    ASSERT_TRUE(own);
    const auto ownTrack = AVPCompositionPlayer::firstTrackOfMediaType(avm::kAVMMediaTypeVideo, dng->assetForMediaVolume(own));
    ASSERT_TRUE(ownTrack);
    // Were the clip already at 30 fps, the second case would pass without the rate having been
    // replaced.
    ASSERT_NE(own->presentationFrameRate(), avm::kAVMFrameRate30);
    struct Case {
        avm::AVMOptionValue rate;
        avm::AVMVideoFrameRate presentation;
        std::uint64_t trackFrames;
    };
    // An unknown rate leaves both the volume and its track as read. A rate of 30 has to reach
    // both: the volume's presentation rate and the track's natural rate, whose frames value is
    // then 30000.
    const std::vector<Case> cases = {
        {avm::AVMOptionValue(kAVPMetadataValueUnknown), own->presentationFrameRate(), ownTrack->naturalFrameRate().frames},
        {avm::AVMOptionValue(avm::kAVMFrameRate30), avm::kAVMFrameRate30, 30000},
    };
    for (const auto& c : cases) {
        Options metadata;
        metadata.set(kAVPMediaMetadataFrameRate, c.rate);
        Options decoding;
        // The rate travels one level down, in a set of options stored under the metadata key of
        // the decoding options.
        decoding.set("metadata", metadata);
        const auto configured = configure([&](auto handler) {
            player->asynchronuslyConfigurePlayerForAdobeCinemaDNGVolume(clip, {}, nullptr, decoding, handler);
        });
        ASSERT_TRUE(configured.result);
        EXPECT_TRUE(*configured.result);
        ASSERT_TRUE(player->dngVolume());
        EXPECT_EQ(player->dngVolume()->presentationFrameRate(), c.presentation);
        const auto assets = player->playbackAVMAssets();
        // Checked before front() is called, which has no meaning on an empty list. No external
        // sound was passed, so the first asset is taken to be the clip's.
        ASSERT_FALSE(assets.empty());
        const auto track = AVPCompositionPlayer::firstTrackOfMediaType(avm::kAVMMediaTypeVideo, assets.front());
        ASSERT_TRUE(track);
        EXPECT_EQ(track->naturalFrameRate().frames, c.trackFrames);
    }
}

// ---------------------------------------------------------------------------------------
// RED clips

TEST_F(RawComposition, ARedClipPlaysWithTheExternalSound) {
    // Six frames of 64x32, which the default eighth turns into 8x4 pictures.
    const fs::path clip = rawfix::writeClip(folder / "A007C001.R3D", rawfix::clipWithFrames(kWidth, kHeight, 6));
    const fs::path external = writeWave(folder.path(), "external.wav", 2, 4800);
    // Without a scale factor the RED reader decodes at an eighth of the size.
    EXPECT_EQ(sizeWhenPlayed(configure([&](auto handler) {
                  player->asynchronuslyConfigurePlayerForREDFile(clip, {external}, nullptr, {}, handler);
              })),
              (avm::AVMSize{kWidth / 8, kHeight / 8}));
    // Both players come from the external stereo file; the second configuration below shows that
    // the clip brings no sound of its own.
    EXPECT_EQ(player->audioTrackPlayers().size(), 2u);
    EXPECT_EQ(player->primaryTrackPlayer(), player->videoPlayer());
    expectPictures(*player);

    EXPECT_EQ(sizeWhenPlayed(configure([&](auto handler) {
                  player->asynchronuslyConfigurePlayerForREDFile(clip, {}, nullptr, {{cc::kAVMScaleFactorKey, 1.0}}, handler);
              })),
              (avm::AVMSize{kWidth, kHeight}));
    // Without external sound the list is empty, so configuring again must also have dropped the
    // two players of the first configuration.
    EXPECT_TRUE(player->audioTrackPlayers().empty());
}

}  // namespace
}  // namespace mediorb::compositiontests
