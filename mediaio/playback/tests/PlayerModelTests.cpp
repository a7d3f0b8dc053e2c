// The window-side player model base: the texts of every display type, the display update
// on the "tc frame queue", and the base's empty answers.

#include <gtest/gtest.h>

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "playback/tests/PlayerModelFixtures.hpp"
#include "playback/window/HDPMediaPlayer.hpp"

namespace mediorb::playbacktests {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
using Type = TimeStampDisplayType;

TEST(TimeStampDisplayTypeTest, PopUpEntriesMapBothWays) {
    struct Row {
        std::uint64_t index;
        std::uint64_t type;
    };
    for (const Row row : {Row{0, 2}, Row{1, 1}, Row{2, 4}, Row{3, 12}, Row{4, 20}, Row{5, 32}, Row{6, 2}, Row{99, 2}})
        EXPECT_EQ(static_cast<std::uint64_t>(timeStampDisplayTypeForPopUpIndex(row.index)), row.type) << row.index;
    // A file's native type selects its entry; the elapsed time and unknown types select 0.
    for (const Row row : {Row{1, 1}, Row{2, 4}, Row{3, 12}, Row{4, 20}, Row{5, 32}, Row{0, 2}, Row{0, 7}, Row{0, 0}})
        EXPECT_EQ(popUpIndexForTimeStampDisplayType(static_cast<Type>(row.type)), row.index) << row.type;
}

TEST(HDPMediaPlayerTest, DisplayValuesOfEveryType) {
    struct Row {
        std::uint64_t type;
        HDPMediaPlayer::DisplayState state;
        HDPMediaPlayer::DisplayValue expected;
    };
    const auto hour25 = std::uint64_t{25 * 3600};
    const Row rows[] = {
        // Frame numbers: without and with the start timecode's offset.
        {1, {10, 100, avm::kAVMFrameRate25, 0, false}, std::uint64_t{10}},
        {32, {10, 100, avm::kAVMFrameRate25, 0, false}, std::uint64_t{110}},
        // Elapsed time: no frames, no offset, no half step.
        {2, {80, hour25, avm::kAVMFrameRate25, 0, false}, std::string("00:00:03")},
        {2, {80, 0, avm::kAVMFrameRate50, avm::kAVMFrameRate25, true}, std::string("00:00:01")},
        {2, {80, 0, 0, 0, false}, std::string("00:00:00")},
        // Timecode of frame plus offset.
        {4, {30, hour25, avm::kAVMFrameRate25, 0, false}, std::string("01:00:01:05")},
        {4, {30, 0, 0, 0, false}, std::string("00:00:00:00")},
        {12, {30, 0, 0, 0, false}, std::string("00:00:00:00")},
        {20, {30, 0, 0, 0, false}, std::string("00:00:00:00")},
        {99, {30, 0, 0, 0, false}, std::string("00:00:00:00")},
        {99, {30, hour25, avm::kAVMFrameRate25, 0, false}, std::string("01:00:01:05")},
        // Drop frame on and off whatever the media's rate says.
        {4, {1800, 0, avm::kAVMFrameRate29_97DF, 0, false}, std::string("00:01:00;02")},
        {12, {1800, 0, avm::kAVMFrameRate29_97DF, 0, false}, std::string("00:01:00:00")},
        {20, {1800, 0, avm::kAVMFrameRate29_97, 0, false}, std::string("00:01:00;02")},
        // Half step: the half-step rate, the number halved downwards (51 -> 25).
        {4, {51, 0, avm::kAVMFrameRate50, avm::kAVMFrameRate25, true}, std::string("00:00:01:00")},
        {4, {50, 0, avm::kAVMFrameRate50, avm::kAVMFrameRate25, true}, std::string("00:00:01:00")},
        {4, {51, 0, avm::kAVMFrameRate50, avm::kAVMFrameRate25, false}, std::string("00:00:01:01")},
        {4, {51, 0, avm::kAVMFrameRate50, 0, true}, std::string("00:00:00:00")},
    };
    for (const auto& row : rows) {
        const auto value = HDPMediaPlayer::displayValue(static_cast<Type>(row.type), row.state);
        EXPECT_EQ(value, row.expected) << "type " << row.type << " frame " << row.state.frame;
    }
}

TEST(HDPMediaPlayerTest, UpdatesRepeatNothingAndFollowTheDisplayType) {
    HDPMediaPlayer model;
    auto delegate = std::make_shared<RecordingCoordinationDelegate>();
    model.setMediaCoordinationDelegate(delegate);
    model.setVideoFrameRate(avm::kAVMFrameRate25);
    model.setTimecodeFrameOffset(25);
    std::atomic<int> offQueue{0};
    delegate->onShown = [&] {
        if (!model.tcFrameNumberUpdateQueue().isCurrent()) ++offQueue;
    };
    const auto drain = [&] { model.tcFrameNumberUpdateQueue().sync([] {}); };

    model.setCurrentlyRenderedVideoFrame(5);
    model.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    model.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    drain();
    delegate->preferredType = 32;  // only the type changes
    model.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    drain();
    delegate->preferredType = 1;
    model.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    drain();  // the update reads the frame when it runs, not when it was queued
    model.setCurrentlyRenderedVideoFrame(6);
    model.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    drain();

    const std::vector<RecordingCoordinationDelegate::Shown> expected{std::string("00:00:01:05"), std::uint64_t{30},
                                                                     std::uint64_t{5}, std::uint64_t{6}};
    EXPECT_EQ(delegate->shown(), expected);
    EXPECT_EQ(offQueue.load(), 0);
}

TEST(HDPMediaPlayerTest, EachModelRemembersItsOwnLastFrame) {
    // Two windows on the same frame: the second model's first update still goes through.
    HDPMediaPlayer first, second;
    auto one = std::make_shared<RecordingCoordinationDelegate>();
    auto two = std::make_shared<RecordingCoordinationDelegate>();
    first.setMediaCoordinationDelegate(one);
    second.setMediaCoordinationDelegate(two);
    first.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    first.tcFrameNumberUpdateQueue().sync([] {});
    second.asynchronuslyUpdateVideoFrameNumberAndTimecodeDisplay();
    second.tcFrameNumberUpdateQueue().sync([] {});
    EXPECT_EQ(one->shown().size(), 1u);
    EXPECT_EQ(two->shown().size(), 1u);
}

TEST(HDPMediaPlayerTest, BaseStartsPausedAndAnswersAtOnce) {
    HDPMediaPlayer model;
    EXPECT_TRUE(model.pauseRendering());
    EXPECT_EQ(model.tcFrameNumberUpdateQueue().label(), "tc frame queue");
    EXPECT_EQ(model.videoDimensions(), (avm::AVMSize{0, 0}));
    std::optional<bool> loaded;
    model.loadVideoFileAtURLForFFmpegPlayback("/nowhere.mov", {}, [&](bool ok) { loaded = ok; });
    EXPECT_EQ(loaded, false);
    bool imageCalled = false;
    model.asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler([&](avm::AVMImageRef image) {
        imageCalled = true;
        EXPECT_EQ(image, nullptr);
    });
    EXPECT_TRUE(imageCalled);
    // Without handlers nothing is called and nothing breaks.
    model.loadVideoFileAtURLForFFmpegPlayback("/nowhere.mov", {}, nullptr);
    model.asynchronuslyRetrieveCurrentFrameImageWithCompletionHandler(nullptr);
}

}  // namespace
}  // namespace mediorb::playbacktests
