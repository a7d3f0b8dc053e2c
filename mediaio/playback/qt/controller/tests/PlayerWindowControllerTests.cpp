// The player window controller's loads, its engine table, the window it opens around the
// video and the start timecode of the loaded file, on generated movies under the offscreen
// platform.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerTestSupport.hpp"
#include "controller/HDPPlayerWindow.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "controller/HDPTimingPopUpButton.hpp"
#include "services/SidebenchServices.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedEpicUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "playback/AVPAppleAudioAssetPlayer.hpp"
#include "playback/AVPAppleVideoTrackPlayer.hpp"
#include "playback/AVPAudioChannelPlayer.hpp"
#include "playback/AVPCompositionPlayer.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPVideoFramePlayer.hpp"
#include "playback/window/HDPApplePlayer.hpp"
#include "playback/window/HDPFramePlayer.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "window/HDPPlaybackControllerView.hpp"

namespace mediorb::controllertests {
namespace {

namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace fs = std::filesystem;
using Engine = HDPPlaybackEngine;

std::shared_ptr<avm::AVMColorTransformer> lut() {
    auto made = avm::AVMColorTransformer::colorTransformerFromCubeText(
        "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    EXPECT_TRUE(made.ok());
    return made.ok() ? made.value() : nullptr;
}

class PlayerWindowController : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        controller = HDPPlayerWindowController::playerWindowController();
        controller->setAlertPresenter([this](const std::string& m, const std::string& i, const std::string& b) {
            std::lock_guard lock(alertsMutex);
            alerts.push_back(m + "|" + i + "|" + b);
        });
        controller->setApplicationTerminator([this] { terminated = true; });
    }
    void TearDown() override {
        if (auto player = controller->compositionPlayer()) player->destroyCompositionPlayer();
        controller.reset();
        outside::foundation::MainQueue::shared().drain();
    }
    std::vector<std::string> alertsSoFar() {
        std::lock_guard lock(alertsMutex);
        return alerts;
    }
    // Waits for the window or an alert.
    bool waitForOutcome(QWidget* window) {
        return runUntil([&] { return (window && window->isVisible()) || !alertsSoFar().empty(); });
    }

    // Loads a QuickTime movie on the processor path and waits for the platform player's
    // window to be chosen; the Apple video track player (null when none came).
    std::shared_ptr<AVPAppleVideoTrackPlayer> loadIntoTheAppleWindow(const fs::path& movie) {
        MetadataDictionary md;
        md[cc::kAVMUseGPUAccelerationKey] = MetadataValue::boolean(false);
        controller->loadVideoFileAtPath(movie.string(), md);
        EXPECT_TRUE(runUntil([&] {
            const auto player = controller->compositionPlayer();
            return (player && player->videoPlayer() && controller->activeWindow()) || !alertsSoFar().empty();
        }));
        EXPECT_TRUE(alertsSoFar().empty());
        const auto player = controller->compositionPlayer();
        return player ? std::dynamic_pointer_cast<AVPAppleVideoTrackPlayer>(player->videoPlayer()) : nullptr;
    }

    // Loads a movie the frame player plays and waits for its window; the video player.
    AVPVideoPlayerProtocol* loadIntoTheFrameWindow(const fs::path& movie) {
        controller->loadVideoFileAtPath(movie.string(), {});
        const bool opened = runUntil([&] {
            const auto p = controller->compositionPlayer();
            return (p && p->videoPlayer() && controller->window()->isVisible()) || !alertsSoFar().empty();
        });
        EXPECT_TRUE(opened);
        EXPECT_TRUE(alertsSoFar().empty());
        const auto player = controller->compositionPlayer();
        return opened && alertsSoFar().empty() && player ? player->videoPlayerProtocol() : nullptr;
    }

    // The start timecode text of the loaded file's metadata.
    std::optional<std::string> textualStartTimecode() const {
        const auto md = controller->mediaMetadata();
        const auto* textual = md ? metadataEntry(*md, cc::kHDFMediaMetadataTextualStartTimecode) : nullptr;
        if (!textual || !textual->textValue()) return std::nullopt;
        return *textual->textValue();
    }

    testsupport::TemporaryFolder folder{"controller"};
    std::shared_ptr<HDPPlayerWindowController> controller;
    std::mutex alertsMutex;
    std::vector<std::string> alerts;
    std::atomic<bool> terminated{false};
};

// --- The engine table ---

TEST(PlayerWindowControllerEngineTable, TheFirstMatchingRowChoosesTheEngine) {
    const auto arriRaw = HDFARRIRawUtility::sharedInstance();
    const auto adobeDNG = HDFAdobeCinemaDNGUtility::sharedInstance();
    const auto imageSequence = HDFRawImageSequenceUtility::sharedInstance();
    const auto dpx = HDFDPXUtility::sharedInstance();
    const auto codexARX = mediorb::HDFCodexARXUtility::sharedInstance();
    const auto arriMXF = HDFArriMXFUtility::sharedInstance();
    const auto cineform = HDFGoProCineFormUtility::sharedInstance();
    const std::shared_ptr<HDFUtility> red = std::make_shared<HDFRedEpicUtility>();
    const auto apple = HDFAppleAVUtility::sharedInstance();
    const auto ffmpeg = HDFFFmpegUtility::sharedInstance();
    const auto transform = lut();
    struct Case {
        const char* name;
        HDFUtilityPtr pu;
        HDFUtilityPtr mu;
        bool withLUT;
        Engine engine;
    } const cases[] = {
        {"ARRI raw volume", arriRaw, nullptr, false, Engine::arriRawVolume},
        {"Adobe CinemaDNG volume", adobeDNG, nullptr, false, Engine::adobeCinemaDNGVolume},
        {"plain image sequence", imageSequence, nullptr, false, Engine::imageVolume},
        {"DPX sequence plays as an image volume", dpx, red, true, Engine::imageVolume},
        {"DPX folder that FFmpeg's utility plays", ffmpeg, dpx, false, Engine::imageVolume},
        {"Codex ARX sequence has no engine", codexARX, red, true, Engine::none},
        {"ARRI MXF before RED", arriMXF, red, false, Engine::arriMXFMediaFile},
        {"CineForm before RED", cineform, red, false, Engine::cineformMediaFile},
        {"RED media utility whatever the playback utility", apple, red, true, Engine::redFile},
        {"RED without playback utility", nullptr, red, false, Engine::redFile},
        {"AVFoundation file with a LUT", apple, nullptr, true, Engine::avPlayableMediaFile},
        {"AVFoundation file without a LUT", apple, nullptr, false, Engine::multiMediaFile},
        {"FFmpeg file with a LUT", ffmpeg, nullptr, true, Engine::multiMediaFile},
        {"LUT without any utility", nullptr, nullptr, true, Engine::multiMediaFile},
        {"no utility", nullptr, nullptr, false, Engine::multiMediaFile},
    };
    for (const auto& c : cases) {
        HDPPlayerWindowController::Options items;
        if (c.pu) items.set(kHDPPlaybackItemPlaybackUtilityKey, c.pu);
        if (c.mu) items.set(kHDPPlaybackItemMediaUtilityKey, c.mu);
        if (c.withLUT) items.set(cc::kAVMColorTransformerKey, transform);
        EXPECT_EQ(HDPPlayerWindowController::engineForPlaybackItems(items), c.engine)
            << c.name << ": " << HDPPlaybackEngineName(HDPPlayerWindowController::engineForPlaybackItems(items));
    }
}

// --- Fitting to the screen ---

TEST(PlayerWindowControllerScreenFit, SizesAreFittedByTheLimitingSideOfTheScreen) {
    struct Case {
        QSizeF size;
        QSizeF screen;
        QRectF fitted;
    } const cases[] = {
        // A screen wider than tall fits the height first: 3840 x 2160 into 1440 x 900 would
        // be 1600 x 900, wider than the screen, and is brought inside by its width.
        {{3840, 2160}, {1440, 900}, {0, 900, 1440, 810}},
        // A wide picture fitted by its height alone would be three screens wide.
        {{4000, 1000}, {1440, 900}, {0, 900, 1440, 360}},
        // A picture that fits by the first factor keeps it.
        {{1280, 720}, {1600, 900}, {0, 900, 1600, 900}},
        // A screen taller than wide fits the width.
        {{2000, 1000}, {800, 1200}, {0, 1200, 800, 400}},
        // Smaller sizes grow to the screen too.
        {{640, 480}, {1920, 1080}, {0, 1080, 1440, 1080}},
        // Without a screen everything shrinks to nothing at the origin.
        {{640, 480}, {0, 0}, {0, 0, 0, 0}},
        // A size without area stays as it is.
        {{0, 0}, {1920, 1080}, {0, 1080, 0, 0}},
    };
    for (const auto& c : cases) {
        const QRectF r = HDPPlayerWindowController::scaleSizeToFitScreenOfSize(c.size, c.screen);
        EXPECT_NEAR(r.x(), c.fitted.x(), 1e-6) << c.size.width() << "x" << c.size.height();
        EXPECT_NEAR(r.y(), c.fitted.y(), 1e-6) << c.size.width() << "x" << c.size.height();
        EXPECT_NEAR(r.width(), c.fitted.width(), 1e-6) << c.size.width() << "x" << c.size.height();
        EXPECT_NEAR(r.height(), c.fitted.height(), 1e-6) << c.size.width() << "x" << c.size.height();
    }
}

TEST(PlayerWindowControllerScreenFit, AFrameAtTheTopOfTheScreenOpensAtTheTopLeft) {
    const QRectF screen(0, 0, 1024, 768);
    // Origin (0, screen height): the window's bottom edge at the top of the screen; the
    // window stays on the screen, its top edge at the screen's top.
    EXPECT_EQ(HDPPlayerWindowController::windowGeometryForFrame(QRectF(0, 768, 640, 400), screen), QRect(0, 0, 640, 400));
    // A frame lower down keeps its place: bottom at y = 100 means top at 768 - 500.
    EXPECT_EQ(HDPPlayerWindowController::windowGeometryForFrame(QRectF(50, 100, 640, 400), screen),
              QRect(50, 268, 640, 400));
}

TEST_F(PlayerWindowController, TheOpeningFrameFollowsTheSizingOptions) {
    const QRectF screen = HDPPlayerWindowController::mainScreenFrame();
    ASSERT_FALSE(screen.isEmpty());
    const double c = HDPPlayerWindowController::kPlaybackControllerViewHeight;
    const double sh = screen.height();
    auto framed = [&](double w, double h, QPointF origin) {
        QRectF frame(origin, QSizeF(w / h * (h + c), h + c));
        if (frame.width() > screen.width() || frame.height() > screen.height()) {
            frame = HDPPlayerWindowController::scaleSizeToFitScreenOfSize(frame.size(), screen.size());
        }
        return frame;
    };
    const QRectF fit = HDPPlayerWindowController::scaleSizeToFitScreenOfSize({160, 90}, screen.size());
    struct Case {
        const char* name;
        HDPPlayerWindowController::Options options;
        QRectF frame;
    };
    const std::vector<Case> cases = {
        {"natural size", {}, framed(160, 90, {0, sh})},
        {"half size", {{cc::kAVMPlaybackSizingKey, std::string(cc::kAVMHalfSizingValue)}}, framed(80, 45, {0, sh})},
        {"fit to the screen",
         {{cc::kAVMPlaybackSizingKey, std::string(cc::kAVMFitToScreenSizingValue)}},
         framed(fit.width(), fit.height(), fit.topLeft())},
        {"an unknown sizing changes nothing", {{cc::kAVMPlaybackSizingKey, std::string("sideways")}},
         framed(160, 90, {0, sh})},
        {"playback dimensions", {{cc::kAVMPlaybackDimensionsKey, avm::AVMSize{100, 50}}}, framed(100, c + 5 + 50, {0, sh})},
        {"centre point", {{cc::kAVMCenterPointKey, avm::AVMSize{300, 200}}}, framed(160, 90, {300 - 160, 200 - 90})},
    };
    controller->setNaturalDimensions(avm::AVMSize{160, 90});
    for (const auto& c : cases) {
        controller->setDecodeOptions(c.options);
        const QRectF frame = controller->playbackWindowFrameForOpening();
        EXPECT_NEAR(frame.x(), c.frame.x(), 1e-6) << c.name;
        EXPECT_NEAR(frame.y(), c.frame.y(), 1e-6) << c.name;
        EXPECT_NEAR(frame.width(), c.frame.width(), 1e-6) << c.name;
        EXPECT_NEAR(frame.height(), c.frame.height(), 1e-6) << c.name;
    }
    // Larger than the screen: scaled into it.
    controller->setNaturalDimensions(avm::AVMSize{screen.width() * 3, screen.height() * 3});
    controller->setDecodeOptions(std::nullopt);
    const QRectF big = controller->playbackWindowFrameForOpening();
    EXPECT_LE(big.height(), sh + 1e-6);
    EXPECT_NEAR(big.y(), sh, 1e-6);
    EXPECT_NEAR(big.x(), 0.0, 1e-6);
}

// --- Grouping the audio players ---

TEST(PlayerWindowControllerAudioGroups, ChannelPlayersJoinTheirTrackAndAssetPlayersStandAlone) {
    auto channel = [](std::uint64_t track) {
        auto player = std::make_shared<AVPAudioChannelPlayer>();
        player->setTrackNumber(track);
        return player;
    };
    const auto t0a = channel(0);
    const auto t0b = channel(0);
    const auto t2 = channel(2);
    const auto asset = std::make_shared<AVPAppleAudioAssetPlayer>();
    // The asset player is the fourth player: key 3.
    const std::vector<std::shared_ptr<AVPAudioPlayer>> players{t0a, t2, t0b, asset, nullptr};
    const auto groups = HDPPlayerWindowController::groupAudioTrackPlayers(players);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].key, 0u);
    EXPECT_EQ(groups[0].players, (std::vector<std::shared_ptr<AVPAudioPlayer>>{t0a, t0b}));
    EXPECT_EQ(groups[1].key, 2u);
    EXPECT_EQ(groups[1].players, (std::vector<std::shared_ptr<AVPAudioPlayer>>{t2}));
    EXPECT_EQ(groups[2].key, 3u);
    EXPECT_EQ(groups[2].players, (std::vector<std::shared_ptr<AVPAudioPlayer>>{asset}));
}

// --- Start-up and closing ---

TEST_F(PlayerWindowController, StartsWithHiddenWindowsAndTheStartValues) {
    ASSERT_TRUE(controller->window());
    ASSERT_TRUE(controller->appleWindow());
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_FALSE(controller->appleWindow()->isVisible());
    EXPECT_EQ(controller->activeWindow(), nullptr);
    EXPECT_FALSE(controller->decodeOptions());
    EXPECT_FALSE(controller->compositionPlayer());
    EXPECT_EQ(controller->nativeDisplayTypeForLoadedVideo(), TimeStampDisplayType::elapsedTime);
    EXPECT_EQ(controller->selectedTimeStampIndex(), 0u);
    EXPECT_EQ(controller->tsLastVideoFrameRate(), avm::kAVMFrameRateGlobal);
    EXPECT_DOUBLE_EQ(controller->aspectRatioHeightMultiplier(), 1.0);
    ASSERT_TRUE(controller->timecodeDisplayQueue());
    EXPECT_TRUE(controller->playbackControllerView());
    EXPECT_EQ(controller->framePlayer()->mediaCoordinationDelegate(), controller);
    EXPECT_EQ(controller->applePlayer()->mediaCoordinationDelegate(), controller);
}

TEST_F(PlayerWindowController, ClosingWithoutAFilePostsTheFinishedNotification) {
    std::atomic<int> posted{0};
    const void* expected = controller.get();
    auto& center = outside::foundation::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(kHDDPPlayerWindowControllerIsFinishedNotification, nullptr,
                                          [&](const outside::foundation::Notification& n) {
                                              if (n.object == expected) ++posted;
                                          });
    controller->window()->close();
    center.removeObserver(token);
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_EQ(controller->playbackControllerView(), nullptr);
}

// --- The built windows ---

QImage paintOf(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

TEST_F(PlayerWindowController, TheFrameWindowIsThePlayerWindowAndKeepsItsRatio) {
    auto* window = dynamic_cast<HDPPlayerWindow*>(controller->window());
    ASSERT_NE(window, nullptr);
    HDPPlayerWindowController::setWindowAspectRatio(window, QSizeF(16, 9));
    // A frame the controller places is kept, even though a hidden window learns its size
    // only when it shows.
    HDPPlayerWindowController::setWindowFrame(window, QRectF(100, 100, 400, 300), true, false);
    window->show();
    ASSERT_TRUE(runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    EXPECT_EQ(window->size(), QSize(400, 300));

    // A resize from outside, through the window system as a drag of an edge, keeps the ratio.
    window->windowHandle()->resize(QSize(320, 100));
    EXPECT_TRUE(runUntil([&] { return window->size() == QSize(320, 180); }, std::chrono::seconds(10)))
        << window->size().width() << " x " << window->size().height();

    // The video area shows the window's own gradient: white 0.25 at the top to black at the bottom.
    const QImage image = paintOf(*window);
    const QWidget* video = controller->frameVideoArea();
    ASSERT_TRUE(video);
    const QPoint at = video->mapTo(window, video->rect().center());
    ASSERT_TRUE(image.rect().contains(at));
    EXPECT_NEAR(image.pixelColor(at).redF(), 0.25 * (1.0 - double(at.y()) / window->height()), 0.03);
    EXPECT_EQ(image.pixelColor(at).alpha(), 255);
}

TEST_F(PlayerWindowController, TheTimeDisplayPopUpShowsTheChosenEntrysTitle) {
    auto* popUp = dynamic_cast<HDPTimingPopUpButton*>(controller->popUpTimestamp());
    ASSERT_NE(popUp, nullptr);
    ASSERT_NE(popUp->cell(), nullptr);
    popUp->resize(200, 30);
    // The same control with an empty title: what the bezel and gradient alone paint.
    HDPTimingPopUpButton blank;
    blank.setCell(std::make_unique<HDPTimingPopUpButtonCell>());
    blank.addItem(QString());
    blank.resize(popUp->size());
    const QImage background = paintOf(blank);
    EXPECT_LT(background.pixelColor(100, 2).redF(), background.pixelColor(100, 27).redF()) << "grey to white";
    // Pixels where the title's strokes stand out of the background.
    const auto ink = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(image.pixelColor(x, y).redF() - background.pixelColor(x, y).redF()) > 0.25) ++count;
        return count;
    };
    popUp->setCurrentIndex(0);
    const QImage elapsed = paintOf(*popUp);
    EXPECT_GT(ink(elapsed), 30) << "the title \"" << popUp->currentText().toStdString() << "\" shows";
    popUp->setCurrentIndex(1);
    const QImage frameNumber = paintOf(*popUp);
    EXPECT_GT(ink(frameNumber), 30);
    EXPECT_NE(elapsed, frameNumber) << "each entry shows its own title";
}

// --- Loading with metadata ---

TEST_F(PlayerWindowController, AMetadataLoadBuildsTheItemDictionaryAndOpensTheFrameWindow) {
    const auto movie = writeControllerMovie(folder / "clip.mp4", false);
    ASSERT_FALSE(movie.empty());
    MetadataDictionary md;
    md[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(320, 180);
    md[cc::kHDFMediaMetadataFileURL] = MetadataValue::url(movie);
    md[cc::kHDFMediaMetadataStartTCFrameNumber] = MetadataValue::unsignedInteger(90);
    md[cc::kAVMLoopPlaybackKey] = MetadataValue::boolean(true);
    md[cc::kAVMPlaybackSizingKey] = MetadataValue(std::string(cc::kAVMHalfSizingValue));
    md[cc::kAVMTimeDisplayTypeKey] = MetadataValue::unsignedInteger(4);
    md[kAVPMediaDecoderUtility] = MetadataValue("no utility of this name");
    // A LUT path without a file: no transformer is built.
    md[cc::kAVMColorTransformerKey] = MetadataValue((folder / "missing.cube").string());
    controller->loadVideoFileAtPath(movie.string(), md);

    // The item dictionary.
    const auto items = controller->decodeOptions();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->stringValue(kHDPPlaybackItemVideoURLKey), movie.string());
    ASSERT_TRUE(items->listValue(kHDPPlaybackItemAudioURLsKey));
    EXPECT_TRUE(items->listValue(kHDPPlaybackItemAudioURLsKey)->empty());
    const auto metadata = HDPPlayerWindowController::playbackItemMetadata(*items);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(*metadata, md);
    // The engine's form of the same metadata.
    const auto* engineMetadata = items->dictionaryValue(kHDPPlaybackItemMetadataKey);
    ASSERT_TRUE(engineMetadata);
    EXPECT_EQ(engineMetadata->sizeValue(cc::kHDFMediaMetadataDimensions), (avm::AVMSize{320, 180}));
    EXPECT_EQ(engineMetadata->stringValue(cc::kHDFMediaMetadataFileURL), movie.string());
    EXPECT_EQ(engineMetadata->unsignedValue(cc::kHDFMediaMetadataStartTCFrameNumber), 90u);
    EXPECT_EQ(engineMetadata->size(), md.size());
    // Metadata loads use the GPU unless told otherwise.
    EXPECT_EQ(items->boolValue(cc::kAVMUseGPUAccelerationKey), true);
    EXPECT_EQ(items->boolValue(cc::kAVMConfigureForVideoPlaybackKey), true);
    EXPECT_EQ(items->boolValue(cc::kAVMLoopPlaybackKey), true);
    EXPECT_EQ(items->stringValue(cc::kAVMPlaybackSizingKey), std::string(cc::kAVMHalfSizingValue));
    EXPECT_EQ(items->unsignedValue(cc::kAVMTimeDisplayTypeKey), 4u);
    EXPECT_FALSE(items->contains(cc::kAVMScaleFactorKey));
    EXPECT_FALSE(items->contains(cc::kAVMTotalNumberOfSecondsToBufferKey));
    EXPECT_FALSE(items->contains(kHDPPlaybackItemPlaybackUtilityKey));
    EXPECT_FALSE(items->contains(cc::kAVMColorTransformerKey));
    EXPECT_FALSE(controller->colorTransformer());
    EXPECT_EQ(controller->naturalDimensions(), (avm::AVMSize{320, 180}));
    EXPECT_EQ(controller->playbackDimensions(), (avm::AVMSize{320, 180}));
    EXPECT_EQ(HDPPlayerWindowController::engineForPlaybackItems(*items), Engine::multiMediaFile);
    const auto player = controller->compositionPlayer();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->useGPU());
    EXPECT_EQ(player->externalConfigurationOptions(), *items);

    ASSERT_TRUE(waitForOutcome(controller->window()));
    EXPECT_TRUE(alertsSoFar().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<AVPVideoFramePlayer>(player->videoPlayer()));
    EXPECT_EQ(controller->activeWindow(), controller->window());
    EXPECT_EQ(controller->playbackControllerView()->parentWidget(), controller->frameWindowPlaybackControllerBin());
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("clip.mp4"));
    // Half of the natural size; the width follows the ratio over video and transport bar.
    const double c = controller->playbackControllerView()->height();
    EXPECT_EQ(controller->window()->height(), static_cast<int>(std::lround(90 + c)));
    EXPECT_EQ(controller->window()->width(), static_cast<int>(std::lround(160.0 / 90.0 * (90 + c))));
    EXPECT_EQ(controller->menuDefaultAspectRatio()->text(), QStringLiteral("Default (16:9)"));
    EXPECT_TRUE(controller->loopPlayback());
    EXPECT_EQ(controller->nativeDisplayTypeForLoadedVideo(), TimeStampDisplayType::timecode);

    // The start timecode from the frame number, at the video's 30 fps.
    ASSERT_TRUE(runUntil([&] { return controller->timecodeManager() != nullptr; }));
    EXPECT_EQ(controller->timecodeManager()->startFrameNumber(), 90u);
    EXPECT_EQ(textualStartTimecode(), "00:00:03:00");
    const auto loaded = controller->mediaMetadata();
    ASSERT_TRUE(loaded);
    const auto* moniker = metadataEntry(*loaded, cc::kAVMColorTransformerMonikerKey);
    ASSERT_TRUE(moniker);
    EXPECT_TRUE(moniker->isUnknown());
    // Audio: the MPEG-4 movie's sound is there for the audio window.
    EXPECT_FALSE(player->audioTrackPlayers().empty());
}

TEST_F(PlayerWindowController, AQuickTimeMovieOpensThePlatformPlayersWindowWhenItsLayerIsReady) {
    const auto movie = writeControllerMovie(folder / "clip.mov", true);
    ASSERT_FALSE(movie.empty());
    const auto apple = loadIntoTheAppleWindow(movie);
    ASSERT_TRUE(controller->decodeOptions());
    EXPECT_EQ(controller->decodeOptions()->boolValue(cc::kAVMUseGPUAccelerationKey), false);
    ASSERT_TRUE(alertsSoFar().empty());
    ASSERT_TRUE(apple);
    EXPECT_EQ(apple->timecodeDelegate(), controller);
    EXPECT_EQ(controller->activeWindow(), controller->appleWindow());
    EXPECT_EQ(controller->playbackControllerView()->parentWidget(), controller->appleWindowPlaybackControllerBin());
    EXPECT_EQ(controller->appleWindow()->windowTitle(), QStringLiteral("clip.mov"));
    // The window opens once the player's layer is ready.
    ASSERT_TRUE(runUntil([&] { return apple->playerLayerReady(); }));
    {
        ASSERT_TRUE(runUntil([&] { return controller->appleWindow()->isVisible(); }));
        // No sizing asked for: the video's own size over the transport bar.
        const double c = controller->playbackControllerView()->height();
        EXPECT_EQ(controller->appleWindow()->height(), static_cast<int>(std::lround(36 + c)));
    }
}

TEST_F(PlayerWindowController, AMovieThatGoesBadWhilePlayingShowsTheAlertWithTheReason) {
    const auto movie = writeControllerMovie(folder / "spoiled.mov", true, 60);
    ASSERT_FALSE(movie.empty());
    const auto apple = loadIntoTheAppleWindow(movie);
    ASSERT_TRUE(alertsSoFar().empty());
    ASSERT_TRUE(apple);
    const auto platform = apple->platformPlayer();
    ASSERT_TRUE(platform);
    fs::resize_file(movie, 64);
    // Far enough ahead that the file is opened anew.
    platform->seekToTime(avm::AVMTimeMake(50, 30), avm::kAVMTimeZero, avm::kAVMTimeZero, nullptr);
    platform->drainQueue();
    ASSERT_TRUE(runUntil([&] { return !alertsSoFar().empty(); }));
    const auto alerts = alertsSoFar();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].starts_with("Could not play|")) << alerts[0];
    EXPECT_TRUE(alerts[0].ends_with("|Ok")) << alerts[0];
    EXPECT_NE(alerts[0], "Could not play|Could not play the supplied file|Ok") << "the reader's reason is shown";
    EXPECT_EQ(platform->rate(), 0.0f);
}

TEST_F(PlayerWindowController, AFileNoEngineCanPlayShowsTheAlertAndOpensNoWindow) {
    const auto notAMovie = folder.write("notes.mov", "this is no movie at all");
    controller->loadVideoFileAtPath(notAMovie.string(), {});
    ASSERT_TRUE(runUntil([&] { return !alertsSoFar().empty(); }));
    EXPECT_EQ(alertsSoFar(), std::vector<std::string>{"Could not play|Could not play the supplied file|Ok"});
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_FALSE(controller->appleWindow()->isVisible());
    // The failed player and its options stay.
    EXPECT_TRUE(controller->compositionPlayer());
    EXPECT_TRUE(controller->decodeOptions());
}

TEST_F(PlayerWindowController, AnEngineReportForAReplacedPlayerIsIgnored) {
    const auto movie = writeControllerMovie(folder / "first.mp4", false, 4, {30, 1}, 0);
    ASSERT_FALSE(movie.empty());
    const auto notAMovie = folder.write("second.mov", "no movie");
    controller->loadVideoFileAtPath(movie.string(), {});
    const auto first = controller->compositionPlayer();
    ASSERT_TRUE(first);
    controller->loadVideoFileAtPath(notAMovie.string(), {});
    ASSERT_NE(controller->compositionPlayer(), first);
    // The first file's engine succeeds, the second's fails: only the failure shows.
    ASSERT_TRUE(runUntil([&] { return first->playerTracksAreBuilt() && !alertsSoFar().empty(); }));
    // The first engine has reported (just after marking its tracks built); a window that
    // its report would open opens within moments.
    EXPECT_FALSE(runUntil([&] { return controller->window()->isVisible(); }, std::chrono::milliseconds(1500)));
    EXPECT_EQ(alertsSoFar().size(), 1u);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(controller->activeWindow(), nullptr);
    first->destroyCompositionPlayer();
}

TEST_F(PlayerWindowController, BrowsingLoadsTheChosenFileFittedToTheScreen) {
    const auto movie = writeControllerMovie(folder / "chosen.mp4", false, 4, {30, 1}, 0);
    ASSERT_FALSE(movie.empty());
    int asked = 0;
    controller->setOpenPanel([&]() -> std::optional<fs::path> {
        ++asked;
        return std::nullopt;
    });
    controller->browseForVideoFile();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(controller->decodeOptions());
    controller->setOpenPanel([&]() -> std::optional<fs::path> { return movie; });
    controller->browseForVideoFile();
    ASSERT_TRUE(runUntil([&] { return controller->window()->isVisible() || !alertsSoFar().empty(); }));
    ASSERT_TRUE(alertsSoFar().empty());
    const auto items = controller->decodeOptions();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->stringValue(kHDPPlaybackItemVideoURLKey), movie.string());
    EXPECT_EQ(items->stringValue(cc::kAVMPlaybackSizingKey), std::string(cc::kAVMFitToScreenSizingValue));
    EXPECT_EQ(items->doubleValue(cc::kAVMScaleFactorKey), 0.125);
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("chosen.mp4"));
}

// A load stopped (as quitting stops it) while it may still read its file counts as in
// flight until its last step is done, and ends once the file has answered; once loads are
// stopped, a new load takes no step at all: nothing is built, shown or said. The file is a
// named pipe, so the first load waits for its bytes wherever a step reads them (how far its
// steps came before the stop depends on the threads; some only look at the file).
TEST_F(PlayerWindowController, ALoadStoppedWhileItReadsItsFileIsWaitedForAndBuildsNothing) {
    const auto movie = writeControllerMovie(folder / "fed.mov", true, 4, {30, 1}, 0);
    ASSERT_FALSE(movie.empty());
    std::string bytes;
    {
        std::ifstream in(movie, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path pipe = folder / "still-loading.mov";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    controller->loadBrowsedMediaFileAtURL(pipe);
    controller->stopLoading();
    // The file's bytes, to every reader the load opens, until the load has ended.
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < until) {
        if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
            std::size_t written = 0;
            while (written < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
                if (n > 0) written += std::size_t(n);
                else if (n < 0 && errno == EAGAIN) {
                    pollfd ready{fd, POLLOUT, 0};
                    if (::poll(&ready, 1, 100) < 0 || (ready.revents & POLLERR)) break;
                } else {
                    break;
                }
            }
            ::close(fd);
        }
        ended = controller->waitForLoadsToEnd(std::chrono::milliseconds(20));
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_TRUE(ended) << "the stopped load never ended";
    outside::foundation::MainQueue::shared().drain();

    const auto playerBefore = controller->compositionPlayer();
    const bool windowBefore = controller->window()->isVisible();
    const auto alertsBefore = alertsSoFar().size();
    controller->loadBrowsedMediaFileAtURL(movie);
    EXPECT_TRUE(controller->waitForLoadsToEnd(std::chrono::milliseconds(0))) << "a load after the stop is in flight";
    outside::foundation::MainQueue::shared().drain();
    EXPECT_EQ(controller->compositionPlayer(), playerBefore);
    EXPECT_EQ(controller->window()->isVisible(), windowBefore);
    EXPECT_EQ(alertsSoFar().size(), alertsBefore);
}

TEST_F(PlayerWindowController, ALoadWithoutAPathDoesNothing) {
    controller->loadVideoFileAtPath(std::string(), {});
    EXPECT_FALSE(controller->decodeOptions());
    EXPECT_FALSE(controller->compositionPlayer());
}

TEST_F(PlayerWindowController, ALUTFileIsBuiltOnceAndKeptWhenALaterPathIsMissing) {
    const auto movie = writeControllerMovie(folder / "clip.mp4", false, 4, {30, 1}, 0);
    ASSERT_FALSE(movie.empty());
    const auto cube = folder.write("grade.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    controller->loadVideoFileAtPath(movie.string(), {{cc::kAVMColorTransformerKey, MetadataValue(cube.string())}});
    ASSERT_TRUE(runUntil([&] { return controller->decodeOptions().has_value(); }));
    const auto built = controller->colorTransformer();
    ASSERT_TRUE(built);
    EXPECT_EQ(controller->decodeOptions()->objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey), built);
    ASSERT_TRUE(runUntil([&] { return controller->window()->isVisible() || !alertsSoFar().empty(); }));

    controller->setDecodeOptions(std::nullopt);
    controller->loadVideoFileAtPath(movie.string(),
                                    {{cc::kAVMColorTransformerKey, MetadataValue((folder / "gone.cube").string())}});
    // No build: the load goes on at once, with the transformer of the first load.
    ASSERT_TRUE(controller->decodeOptions());
    EXPECT_EQ(controller->decodeOptions()->objectValue<avm::AVMColorTransformer>(cc::kAVMColorTransformerKey), built);
}

TEST_F(PlayerWindowController, UtilityNamesInTheMetadataMatchIgnoringCase) {
    const auto ffmpeg = HDFFFmpegUtility::sharedInstance();
    const auto listed = HDFFormatAggregate::sharedInstance()->orderedUtilitiesByFormatDiscoverySpeed();
    ASSERT_NE(std::find(listed.begin(), listed.end(), ffmpeg), listed.end());
    std::string shouted = ffmpeg->name();
    for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto movie = writeControllerMovie(folder / "clip.mp4", false, 4, {30, 1}, 0);
    ASSERT_FALSE(movie.empty());
    controller->loadVideoFileAtPath(movie.string(), {{kAVPMediaDecoderUtility, MetadataValue(shouted)},
                                                     {kAVPMediaFormatUtility, MetadataValue(ffmpeg->name())}});
    const auto items = controller->decodeOptions();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->objectValue<HDFUtility>(kHDPPlaybackItemPlaybackUtilityKey), ffmpeg);
    EXPECT_EQ(items->objectValue<HDFUtility>(kHDPPlaybackItemMediaUtilityKey), ffmpeg);
    ASSERT_TRUE(runUntil([&] { return controller->window()->isVisible() || !alertsSoFar().empty(); }));
    EXPECT_TRUE(alertsSoFar().empty());
}

// A camera raw engine that cannot play the item reports it as a failure to play.
TEST_F(PlayerWindowController, ACameraRawItemThatCannotBePlayedShowsTheAlert) {
    const auto notAClip = folder.write("A001C001.mxf", "not an MXF file");
    HDPPlayerWindowController::Options items;
    items.set(kHDPPlaybackItemVideoURLKey, notAClip.string());
    items.set(kHDPPlaybackItemAudioURLsKey, avm::AVMOptionList{});
    items.set(kHDPPlaybackItemPlaybackUtilityKey, std::shared_ptr<HDFUtility>(HDFArriMXFUtility::sharedInstance()));
    controller->loadPlayersForPlaybackItems(items);
    ASSERT_TRUE(runUntil([&] { return !alertsSoFar().empty(); }));
    EXPECT_EQ(alertsSoFar(), std::vector<std::string>{"Could not play|Could not play the supplied file|Ok"});
    EXPECT_FALSE(controller->window()->isVisible());
}

// An image sequence of the plain sequence utility plays as an image volume, at the rate the
// item gives when the volume knows none.
TEST_F(PlayerWindowController, APlainImageSequencePlaysAsAnImageVolume) {
    const fs::path sequence = folder / "sequence";
    fs::create_directories(sequence);
    // The plain sequence utility asks for at least 91 frames of one kind.
    constexpr int kFrames = 91;
    for (int i = 0; i < kFrames; ++i) {
        testmedia::ImageOptions image;
        image.kind = testmedia::ImageKind::TIFF;
        image.width = 32;
        image.height = 18;
        image.frameIndex = i;
        char name[32];
        std::snprintf(name, sizeof name, "frame_%03d.tif", i);
        ASSERT_TRUE(testmedia::writeImageFrame(sequence / name, image).ok());
    }
    HDPPlayerWindowController::Options items;
    items.set(kHDPPlaybackItemVideoURLKey, sequence.string());
    items.set(kHDPPlaybackItemAudioURLsKey, avm::AVMOptionList{});
    items.set(kHDPPlaybackItemPlaybackUtilityKey, std::shared_ptr<HDFUtility>(HDFRawImageSequenceUtility::sharedInstance()));
    items.set(kAVPMediaMetadataFrameRate, avm::kAVMFrameRate25);
    ASSERT_EQ(HDPPlayerWindowController::engineForPlaybackItems(items), Engine::imageVolume);
    controller->loadPlayersForPlaybackItems(items);
    ASSERT_TRUE(runUntil([&] { return controller->window()->isVisible() || !alertsSoFar().empty(); }));
    ASSERT_TRUE(alertsSoFar().empty());
    const auto video = std::dynamic_pointer_cast<AVPVideoFramePlayer>(controller->compositionPlayer()->videoPlayer());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->videoFrameRate(), avm::kAVMFrameRate25);
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("sequence"));
    EXPECT_EQ(controller->window()->height(), 18 + HDPPlayerWindowController::kPlaybackControllerViewHeight);
}

// A CineForm movie named by its decoder plays through the CineForm engine.
TEST_F(PlayerWindowController, ACineFormMovieNamedByItsDecoderPlaysThroughTheCineFormEngine) {
    const fs::path movie = folder / "gopro.mov";
    testmedia::CineFormOptions options;
    options.video.width = 64;
    options.video.height = 36;
    options.video.frameCount = 4;
    ASSERT_TRUE(testmedia::writeCineFormMovie(movie, options).ok());
    // The host program registers the readers it links before its first media call.
    sidebench::registerSidebenchServices();
    const auto cineform = HDFGoProCineFormUtility::sharedInstance();
    controller->loadVideoFileAtPath(movie.string(), {{kAVPMediaDecoderUtility, MetadataValue(cineform->name())}});
    const auto items = controller->decodeOptions();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->objectValue<HDFUtility>(kHDPPlaybackItemPlaybackUtilityKey), cineform);
    EXPECT_EQ(HDPPlayerWindowController::engineForPlaybackItems(*items), Engine::cineformMediaFile);
    ASSERT_TRUE(runUntil([&] { return controller->window()->isVisible() || !alertsSoFar().empty(); }));
    EXPECT_TRUE(alertsSoFar().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<AVPVideoFramePlayer>(controller->compositionPlayer()->videoPlayer()));
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("gopro.mov"));
}

// --- RED decoding at the end ---

// Stands in for a RED decoder (no RED clip is decoded here): busy for a few polls after
// being cancelled.
class BusyDecodeQueue : public services::REDDecodeQueue {
public:
    std::uint64_t totalClipFrames() const override { return 0; }
    services::AVMSize decodedVideoDimensions() const override { return {}; }
    void asynchronuslyDecodeFramesAtIndexes(const std::vector<std::uint64_t>&, FramesHandler) override {}
    bool cancelDecoding() const override { return cancel_.load(); }
    void setCancelDecoding(bool cancel) override { cancel_.store(cancel); }
    bool activelyDecoding() const override { return cancel_.load() && polls_.fetch_add(1) < 2; }
    int polls() const { return polls_.load(); }

private:
    std::atomic<bool> cancel_{false};
    mutable std::atomic<int> polls_{0};
};

TEST_F(PlayerWindowController, EndingRedDecodingCancelsWaitsAndTerminatesWhenAsked) {
    auto queue = std::make_shared<BusyDecodeQueue>();
    controller->setRedDecodeQueue(queue);
    controller->ensureRedDecodingHasEndedWithTermination(false);
    EXPECT_TRUE(queue->cancelDecoding());
    EXPECT_EQ(queue->polls(), 3);
    EXPECT_FALSE(terminated.load());
    controller->ensureRedDecodingHasEndedWithTermination(true);
    EXPECT_TRUE(terminated.load());
    // Without a queue nothing happens.
    terminated = false;
    controller->setRedDecodeQueue(nullptr);
    controller->ensureRedDecodingHasEndedWithTermination(true);
    EXPECT_FALSE(terminated.load());
}

// --- Loading from a URL ---

TEST_F(PlayerWindowController, AURLLoadFindsTheUtilitiesAndFitsTheWindowToTheScreen) {
    const auto movie = writeControllerMovie(folder / "clip.mp4", false);
    ASSERT_FALSE(movie.empty());
    HDPPlayerWindowController::Options options;
    // The load's own scale factor and GPU flag are overridden.
    options.set(cc::kAVMScaleFactorKey, 0.5);
    options.set(cc::kAVMUseGPUAccelerationKey, true);
    options.set("hostOption", std::string("kept"));
    // Only one of the two trim points: the trim points stay as they are.
    options.set(cc::kAVMInPercentagePointKey, 0.25);
    controller->loadPlaybackForMediaFileAtURL(movie, options);
    ASSERT_TRUE(runUntil([&] { return controller->decodeOptions().has_value(); }));
    const auto items = *controller->decodeOptions();
    EXPECT_EQ(items.stringValue(kHDPPlaybackItemVideoURLKey), movie.string());
    EXPECT_EQ(items.doubleValue(cc::kAVMScaleFactorKey), 0.125);
    EXPECT_EQ(items.boolValue(cc::kAVMUseGPUAccelerationKey), false);
    EXPECT_EQ(items.integerValue(cc::kAVMTotalNumberOfSecondsToBufferKey), 3);
    EXPECT_EQ(items.boolValue(cc::kAVMConfigureForVideoPlaybackKey), true);
    EXPECT_EQ(items.stringValue(cc::kAVMPlaybackSizingKey), std::string(cc::kAVMFitToScreenSizingValue));
    EXPECT_EQ(items.stringValue("hostOption"), std::string("kept"));
    EXPECT_TRUE(items.objectValue<HDFUtility>(kHDPPlaybackItemPlaybackUtilityKey));
    EXPECT_TRUE(items.objectValue<HDFUtility>(kHDPPlaybackItemMediaUtilityKey));
    ASSERT_TRUE(HDPPlayerWindowController::playbackItemMetadata(items));
    ASSERT_TRUE(items.dictionaryValue(kHDPPlaybackItemMetadataKey));

    ASSERT_TRUE(waitForOutcome(controller->activeWindow() ? controller->activeWindow() : controller->window()));
    ASSERT_TRUE(runUntil([&] { return controller->activeWindow() && controller->activeWindow()->isVisible(); }));
    EXPECT_TRUE(alertsSoFar().empty());
    EXPECT_FALSE(controller->compositionPlayer()->useGPU());
    const QRectF screen = HDPPlayerWindowController::mainScreenFrame();
    ASSERT_FALSE(screen.isEmpty());
    // Fitted to the screen: the limiting side of the screen is filled (within rounding).
    QWidget* window = controller->activeWindow();
    const bool wide = screen.width() > screen.height();
    if (wide) EXPECT_NEAR(window->height(), screen.height(), 1.0);
    else EXPECT_NEAR(window->width(), screen.width(), 1.0);
    EXPECT_LE(window->y(), 0 + screen.y());
}

TEST_F(PlayerWindowController, AURLLoadWithPlaybackDimensionsSizesTheWindowToThem) {
    const auto movie = writeControllerMovie(folder / "clip.mp4", false);
    ASSERT_FALSE(movie.empty());
    HDPPlayerWindowController::Options options;
    options.set(cc::kAVMPlaybackDimensionsKey, avm::AVMSize{200, 100});
    controller->loadPlaybackForMediaFileAtURL(movie, options);
    ASSERT_TRUE(runUntil([&] { return controller->activeWindow() && controller->activeWindow()->isVisible(); }) ||
                !alertsSoFar().empty());
    ASSERT_TRUE(alertsSoFar().empty());
    const auto items = *controller->decodeOptions();
    EXPECT_FALSE(items.contains(cc::kAVMPlaybackSizingKey));
    // h = c + 5 + 100; the width keeps the ratio 200 : h over h + c.
    const double c = controller->playbackControllerView()->height();
    const double h = c + 5 + 100;
    QWidget* window = controller->activeWindow();
    EXPECT_EQ(window->height(), static_cast<int>(std::lround(h + c)));
    EXPECT_EQ(window->width(), static_cast<int>(std::lround(200.0 / h * (h + c))));
}

// --- Start timecode ---

TEST_F(PlayerWindowController, TheStartTimecodeFollowsTheMetadata) {
    // A 29.97 movie, so that drop frame matters.
    const auto movie = writeControllerMovie(folder / "ntsc.mp4", false, 10, {30000, 1001}, 0);
    ASSERT_FALSE(movie.empty());
    auto* video = loadIntoTheFrameWindow(movie);
    ASSERT_TRUE(video);
    const auto ndf = video->videoFrameRate();
    ASSERT_TRUE(avm::AVMFrameRate::isNTSC(ndf));
    ASSERT_FALSE(avm::AVMFrameRate::isDropframe(ndf));

    struct Case {
        const char* name;
        MetadataDictionary md;
        bool dropFrame;
        std::uint64_t startFrame;
        const char* textual;
    };
    const auto unknown = MetadataValue::unknown();
    const std::vector<Case> cases = {
        {"frame number", {{cc::kHDFMediaMetadataStartTCFrameNumber, MetadataValue::unsignedInteger(1800)}}, false, 1800,
         "00:01:00:00"},
        // A clip without a start timecode starts at zero, whatever its length.
        {"no start timecode, only a frame count", {{cc::kHDFMediaMetadataTotalFrames, MetadataValue::unsignedInteger(30)}},
         false, 0, "00:00:00:00"},
        {"textual start timecode", {{cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue("01:00:00:00")}}, false,
         108000, "01:00:00:00"},
        {"unknown frame number falls back to the text",
         {{cc::kHDFMediaMetadataStartTCFrameNumber, unknown},
          {cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue("00:00:01:00")}},
         false, 30, "00:00:01:00"},
        {"nothing known starts at zero", {{cc::kHDFMediaMetadataTextualStartTimecode, unknown}}, false, 0, "00:00:00:00"},
        {"drop frame turns the rate into its drop-frame form",
         {{cc::kHDFMediaMetadataDropFrame, MetadataValue::boolean(true)},
          {cc::kHDFMediaMetadataStartTCFrameNumber, MetadataValue::unsignedInteger(1800)}},
         true, 1800, "00:01:00;02"},
    };
    for (const auto& c : cases) {
        video->setVideoFrameRate(ndf);
        controller->establishInitialPlaybackForLoadedVideoWithMetadata(c.md);
        EXPECT_EQ(avm::AVMFrameRate::isDropframe(video->videoFrameRate()), c.dropFrame) << c.name;
        const auto manager = controller->timecodeManager();
        ASSERT_TRUE(manager) << c.name;
        EXPECT_EQ(manager->startFrameNumber(), c.startFrame) << c.name;
        EXPECT_EQ(textualStartTimecode(), c.textual) << c.name;
    }
    // Drop frame NO on a drop-frame rate turns it back.
    video->setVideoFrameRate(avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, ndf));
    controller->establishInitialPlaybackForLoadedVideoWithMetadata(
        {{cc::kHDFMediaMetadataDropFrame, MetadataValue::boolean(false)}});
    EXPECT_FALSE(avm::AVMFrameRate::isDropframe(video->videoFrameRate()));
}

// The player may report its first frame before the file's start timecode is known; paused,
// it reports no other. The display shows that frame once the start timecode is there.
TEST_F(PlayerWindowController, AFrameReportedBeforeTheStartTimecodeShowsOnceItIsKnown) {
    const auto movie = writeControllerMovie(folder / "early.mp4", false, 10, {25, 1}, 0);
    ASSERT_FALSE(movie.empty());
    auto* video = loadIntoTheFrameWindow(movie);
    ASSERT_TRUE(video);
    controller->popUpTimestamp()->setCurrentIndex(2);  // timecode
    controller->setTimecodeManager(nullptr);
    controller->setFrameTimeStampValue(std::nullopt);
    // Frame 30, on the frame player's tick clock (48 ticks a frame at 25).
    controller->asynchronuslyUpdateVideoFrameRenderedAtFrameNumber(48 * 30, video->videoFrameRate());
    controller->timecodeDisplayQueue()->sync([] {});
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(controller->frameTimeStampValue().has_value());
    controller->establishInitialPlaybackForLoadedVideoWithMetadata(
        {{cc::kHDFMediaMetadataStartTCFrameNumber, MetadataValue::unsignedInteger(25 * 3600)}});
    EXPECT_TRUE(runUntil([&] { return controller->frameTimeStampValue() == std::optional<std::string>("01:00:01:05"); }))
        << controller->frameTimeStampValue().value_or("(nothing)");
}

TEST_F(PlayerWindowController, FinalizingTheLoadSetsTheModelsTimecodeOffset) {
    struct Case {
        const char* name;
        MetadataDictionary md;
        bool halfStep;
        std::uint64_t offset;
        const char* textual;
    };
    const std::vector<Case> cases = {
        {"frame number", {{cc::kHDFMediaMetadataStartTCFrameNumber, MetadataValue::unsignedInteger(1500)}}, false, 1500,
         "00:01:00:00"},
        {"half step halves the number for the text",
         {{cc::kHDFMediaMetadataStartTCFrameNumber, MetadataValue::unsignedInteger(3000)}}, true, 3000, "00:01:00:00"},
        {"text without a frame number", {{cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue("00:00:10:00")}}, false,
         250, "00:00:10:00"},
    };
    const auto model = controller->framePlayer();
    controller->setActivePlayer(model);
    for (const auto& c : cases) {
        model->setVideoFrameRate(avm::kAVMFrameRate25);
        model->setHalfStepVideoFrameRate(avm::kAVMFrameRate25);
        model->setHalfStepTimecodePlayback(c.halfStep);
        model->setTimecodeFrameOffset(0);
        controller->setMediaMetadata(c.md);
        controller->finalizeMediaFileLoading();
        EXPECT_EQ(model->timecodeFrameOffset(), c.offset) << c.name;
        EXPECT_EQ(textualStartTimecode(), c.textual) << c.name;
    }
}

TEST_F(PlayerWindowController, DropFrameLeavesANonNTSCRateAlone) {
    const auto movie = writeControllerMovie(folder / "pal.mp4", false, 10, {25, 1}, 0);
    ASSERT_FALSE(movie.empty());
    auto* video = loadIntoTheFrameWindow(movie);
    ASSERT_TRUE(video);
    const auto rate = video->videoFrameRate();
    controller->establishInitialPlaybackForLoadedVideoWithMetadata(
        {{cc::kHDFMediaMetadataDropFrame, MetadataValue::boolean(true)}});
    EXPECT_EQ(video->videoFrameRate(), rate);
}

}  // namespace
}  // namespace mediorb::controllertests
