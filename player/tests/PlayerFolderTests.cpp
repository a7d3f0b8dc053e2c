// Folders open in the player program's window as the File menu opens them: a TIFF and a DPX sequence,
// an ARRI raw frame folder and a CinemaDNG clip each show frames, play, and close within a
// bounded time. An ARRI folder loaded by URL keeps the GPU choice of the load.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ControllerTestSupport.hpp"
#include "PlayerApplication.hpp"
#include "arri/ARRAssetVolumeIOPipeline.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "dng/NegvaultServices.hpp"
#include "dng/tests/DngFixtures.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPImageVolumeServicesProvider.hpp"
#include "services/RawbenchServices.hpp"
#include "services/SidebenchServices.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace {

namespace fs = std::filesystem;
using mediorb::HDPPlayerWindowController;
using mediorb::controllertests::runUntil;
using Clock = std::chrono::steady_clock;

// A sequence is a folder of at least 90 pictures of one kind.
fs::path writeImageSequence(const fs::path& folder, mediorb::testmedia::ImageKind kind, const char* extension) {
    fs::create_directories(folder);
    for (int i = 0; i < 96; ++i) {
        mediorb::testmedia::ImageOptions image;
        image.kind = kind;
        image.frameIndex = i;
        if (!mediorb::testmedia::writeImageFrame(folder / ("A001." + std::to_string(1000 + i) + extension), image).ok())
            return {};
    }
    return folder;
}

fs::path writeArriFolder(const fs::path& folder) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < 12; ++i) {
        auto header = rawbench::testing::basicHeader(64, 32);
        header.ProjectFps = 25000;
        char name[32];
        std::snprintf(name, sizeof name, "A001_%04zu.ari", i);
        rawbench::testing::writeFile(
            folder / name, rawbench::testing::ariFrame(header, rawbench::testing::flatMosaic(64, 32, std::uint16_t(200 + 40 * i))));
    }
    return folder;
}

// Plays the open folder, then closes its window and the program: it plays, and closing
// takes a bounded time.
template <typename Video>
void playsAndClosesInTime(std::unique_ptr<vistrel::PlayerApplication>& player, const Video& video) {
    const auto controller = player->controller();
    controller->playPausePushed();
    EXPECT_TRUE(runUntil([&] { return video()->playbackLocation() > 0.1; }, std::chrono::seconds(20)))
        << "the folder did not play";
    const auto closing = Clock::now();
    controller->activeWindow()->close();
    runUntil([&] { return !controller->compositionPlayer(); }, std::chrono::seconds(20));
    player.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(10)) << "closing took too long";
}

struct FolderCase {
    const char* name;
    std::function<fs::path(const fs::path&)> write;
};

void registerFolderServices() {
    mediorb::controllertests::ensureApplication();
    rawbench::registerRawbenchServices();
    negvault::registerNegvaultServices();
    sidebench::registerSidebenchServices();
    mediorb::registerPlaybackServices();
}

class PlayerFolders : public ::testing::TestWithParam<FolderCase> {
protected:
    static void SetUpTestSuite() { registerFolderServices(); }
};

TEST_P(PlayerFolders, OpensPlaysAndClosesInBoundedTime) {
    const FolderCase folderCase = GetParam();
    testsupport::TemporaryFolder home("player-folders");
    const fs::path folder = folderCase.write(home / folderCase.name);
    ASSERT_FALSE(folder.empty());

    auto player = std::make_unique<vistrel::PlayerApplication>(*qApp);
    const auto controller = player->controller();
    std::string alerts;
    controller->setAlertPresenter([&alerts](const std::string& message, const std::string& information, const std::string&) {
        alerts += message + " (" + information + ") ";
    });
    player->openPath(folder);
    const auto video = [&] {
        const auto composition = controller->compositionPlayer();
        return composition ? composition->videoPlayer() : nullptr;
    };
    ASSERT_TRUE(runUntil([&] {
        return video() && controller->activeWindow() && controller->activeWindow()->isVisible() &&
               video()->playbackDuration() > 0;
    }, std::chrono::seconds(20))) << "the folder did not open: " << alerts;

    playsAndClosesInTime(player, video);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlayerFolders,
    ::testing::Values(FolderCase{"tiff",
                                 [](const fs::path& f) {
                                     return writeImageSequence(f, mediorb::testmedia::ImageKind::TIFF, ".tif");
                                 }},
                      FolderCase{"dpx",
                                 [](const fs::path& f) {
                                     return writeImageSequence(f, mediorb::testmedia::ImageKind::DPX, ".dpx");
                                 }},
                      FolderCase{"arri", writeArriFolder},
                      FolderCase{"cinemadng",
                                 [](const fs::path& f) {
                                     fs::create_directories(f);
                                     negvault::testing::writeClip(f, 12);
                                     return f;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A URL load of an ARRI folder: the FFmpeg paths' GPU flag is always off, and the ARRI
// decoder keeps what the load asked for (the flag, or the decoder's own key, which wins).
// Where this machine has no GPU path the frames are decoded on the processors: the folder
// plays and closes in time either way.
struct GpuCase {
    const char* name;
    std::optional<bool> gpuFlag;
    std::optional<bool> decoderKey;
    bool decoderAsked;
};

class PlayerArriURLLoads : public ::testing::TestWithParam<GpuCase> {
protected:
    static void SetUpTestSuite() { registerFolderServices(); }
};

TEST_P(PlayerArriURLLoads, KeepTheGpuChoiceOfTheLoadAndPlay) {
    namespace cc = outside::Crossconst;
    const GpuCase gpuCase = GetParam();
    testsupport::TemporaryFolder home("player-arri-url");
    const fs::path folder = writeArriFolder(home / "A001C001");
    auto player = std::make_unique<vistrel::PlayerApplication>(*qApp);
    const auto controller = player->controller();
    std::string alerts;
    controller->setAlertPresenter([&alerts](const std::string& message, const std::string& information, const std::string&) {
        alerts += message + " (" + information + ") ";
    });
    HDPPlayerWindowController::Options options;
    if (gpuCase.gpuFlag) options.set(cc::kAVMUseGPUAccelerationKey, *gpuCase.gpuFlag);
    if (gpuCase.decoderKey) options.set(std::string(mediorb::services::kARRUseGPUDecoderKey), *gpuCase.decoderKey);
    controller->loadPlaybackForMediaFileAtURL(folder, options);
    const auto video = [&] {
        const auto composition = controller->compositionPlayer();
        return composition ? std::dynamic_pointer_cast<mediorb::AVPVideoFramePlayer>(composition->videoPlayer()) : nullptr;
    };
    ASSERT_TRUE(runUntil([&] {
        return video() && controller->activeWindow() && controller->activeWindow()->isVisible() &&
               video()->playbackDuration() > 0;
    }, std::chrono::seconds(20))) << "the folder did not open: " << alerts;
    EXPECT_EQ(controller->decodeOptions()->boolValue(cc::kAVMUseGPUAccelerationKey), false);
    EXPECT_FALSE(controller->compositionPlayer()->useGPU());
    ASSERT_TRUE(video()->videoTrackPipeline());
    const auto reader = std::dynamic_pointer_cast<rawbench::ARRVideoAssetTrackReader>(video()->videoTrackPipeline()->trackReader());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->configurationOptions().boolValue(mediorb::services::kARRUseGPUDecoderKey).value_or(false),
              gpuCase.decoderAsked);
    EXPECT_TRUE(reader->decodeQueue());

    playsAndClosesInTime(player, video);
}

INSTANTIATE_TEST_SUITE_P(GpuChoices, PlayerArriURLLoads,
                         ::testing::Values(GpuCase{"nothingAsked", std::nullopt, std::nullopt, false},
                                           GpuCase{"gpuFlagOn", true, std::nullopt, true},
                                           GpuCase{"gpuFlagOff", false, std::nullopt, false},
                                           GpuCase{"decoderKeyOn", std::nullopt, true, true},
                                           GpuCase{"decoderKeyOffOverTheFlag", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
