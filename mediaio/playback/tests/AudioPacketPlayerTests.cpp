// The output side of the audio players: the render callback, silence, volume and the
// set-up of the output unit.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "AudioPlaybackFixtures.hpp"
#include "playback/AVPAudioPacketPlayer.hpp"
#include "playback/AVPPlaybackFoundation.hpp"

namespace mediorb::audiotests {
namespace {

// A data source that fills every buffer with 0.25 and counts its calls.
class FillingSource : public avm::AVMAudioPlaybackDataSource {
public:
    // The render side reads this flag through an atomic, so a test can switch suppression on and
    // off between cycles on the same player.
    bool suppressPlayback() const override { return suppress.load(); }
    void populateAudioDataBuffers(avm::AVMAudioBufferList* list, const avm::AVMAudioTimeStamp*, std::uint32_t frames) override {
        ++calls;
        for (std::uint32_t b = 0; b < list->numberBuffers; ++b) {
            auto* samples = static_cast<float*>(list->buffers[b].data);
            // The loop ends at the smaller of the frames asked for and the floats the buffer
            // holds. Dividing the byte size by 4 counts 32-bit samples, so a buffer of 2048 bytes
            // takes 512 of them.
            for (std::uint32_t i = 0; i < frames && i < list->buffers[b].dataByteSize / 4; ++i) samples[i] = 0.25f;
        }
    }
    void updateCurrentPlaybackPointToTimeStamp(double) override {}
    std::atomic<bool> suppress{false};
    std::atomic<int> calls{0};
};

std::shared_ptr<AVPAudioPacketPlayer> packetPlayer(const std::shared_ptr<FillingSource>& source) {
    // The third field of the word description is the bytes per word; it must agree with the 2-byte
    // mono stream beside it.
    return AVPAudioPacketPlayer::audioPlayerWithPlaybackDataSource(source, monoStream(2), {0, 0, 2, 0});
}

TEST(AudioPacketPlayer, FactorySetsUpTheDefaultOutputAndLeavesItStopped) {
    auto source = std::make_shared<FillingSource>();
    auto player = packetPlayer(source);
    EXPECT_TRUE(player->isConfigured());
    // INT64_MAX stands here until cycles have been rendered; the rendering test below reads 0 from
    // the same method afterwards.
    EXPECT_EQ(player->cachedBusNumber(), static_cast<std::uint64_t>(INT64_MAX));
    EXPECT_EQ(player->audioOutputSpecification(), avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription());
    EXPECT_EQ(player->audioStreamSpecification(), monoStream(2));
    EXPECT_EQ(player->wordDescriptionOfDataToPlay().bytesPerWord, 2u);
    EXPECT_EQ(player->dataSource(), source);
    EXPECT_EQ(player->nativeBitRate(), static_cast<std::uint64_t>(INT64_MAX));
    EXPECT_DOUBLE_EQ(player->audioVolume(), 1.0);
    EXPECT_DOUBLE_EQ(player->renderCycleDuration(), 1.0);
    // Not started: a cycle is refused and the source is not asked.
    auto& unit = offlineUnit(*player);
    EXPECT_FALSE(unit.isRunning());
    EXPECT_NE(unit.renderFrames(512), 0);
    EXPECT_EQ(source->calls.load(), 0);
    player->invokeRenderCallback();
    EXPECT_TRUE(unit.isRunning());
    player->haltRenderCallback();
    EXPECT_FALSE(unit.isRunning());
}

TEST(AudioPacketPlayer, RendersThroughTheSourceOrSilencesBothBuffers) {
    auto source = std::make_shared<FillingSource>();
    auto player = packetPlayer(source);
    player->invokeRenderCallback();
    auto& unit = offlineUnit(*player);
    // A fatal check, because the buffers read below belong to this cycle only if it succeeded.
    ASSERT_EQ(unit.renderFrames(512), 0);
    EXPECT_EQ(source->calls.load(), 1);
    auto buffers = unit.renderedBuffers();
    ASSERT_EQ(buffers.size(), 2u);  // canonical playback form: one buffer per channel
    for (std::size_t b = 0; b < buffers.size(); ++b) EXPECT_EQ(unit.renderedSamples(b), std::vector<float>(512, 0.25f));

    // A suppressing source is not asked, and all 2048 bytes of each buffer are zeroed.
    source->suppress = true;
    ASSERT_EQ(unit.renderFrames(512), 0);
    // Still 1 from the first cycle: the suppressed one succeeded without asking the source.
    EXPECT_EQ(source->calls.load(), 1);
    buffers = unit.renderedBuffers();
    ASSERT_EQ(buffers.size(), 2u);
    // 512 frames of 4 bytes make the 2048 zero bytes expected in each buffer.
    for (const auto& buffer : buffers) EXPECT_EQ(buffer, std::vector<std::uint8_t>(2048, 0));

    // The source gone (the player holds it weakly): silence again.
    source->suppress = false;
    ASSERT_EQ(unit.renderFrames(512), 0);
    // The count is copied out before the reset, since the test holds the only strong reference and
    // the source cannot be read afterwards. It is 2: the first cycle and the one just rendered,
    // with nothing from the suppressed cycle.
    const int callsBefore = source->calls.load();
    source.reset();
    ASSERT_EQ(unit.renderFrames(512), 0);
    EXPECT_EQ(callsBefore, 2);
    for (const auto& buffer : unit.renderedBuffers()) EXPECT_EQ(buffer, std::vector<std::uint8_t>(2048, 0));
    EXPECT_EQ(player->cachedBusNumber(), 0u);
}

TEST(AudioPacketPlayer, VolumeIsClampedAndWaitsForTheFirstRenderCall) {
    // No one keeps this source, so it is gone once the player is made. The cycle below still
    // succeeds, with silence, and that is enough for the volume to take effect.
    auto player = packetPlayer(std::make_shared<FillingSource>());
    auto& unit = offlineUnit(*player);
    player->modifyVolumeLevel(0.3);  // no render call yet: nothing changes
    EXPECT_FLOAT_EQ(unit.outputVolume(0), 1.0f);
    player->invokeRenderCallback();
    ASSERT_EQ(unit.renderFrames(64), 0);
    struct Case {
        double level;
        float set;
    };
    // Levels outside 0 to 1 land on the nearer end, so 1.7 gives 1.0 and -0.2 gives 0.0, while 0.4
    // passes through. The comparison is in float because the unit reports its volume as one.
    for (const Case c : {Case{1.7, 1.0f}, Case{-0.2, 0.0f}, Case{0.0, 0.0f}, Case{0.4, 0.4f}, Case{1.0, 1.0f}}) {
        player->modifyVolumeLevel(c.level);
        EXPECT_FLOAT_EQ(unit.outputVolume(0), c.set) << c.level;
    }
}

TEST(AudioPacketPlayer, SilenceZeroesFourBytesPerFrameAndNeverPastABuffer) {
    // Non-zero fill patterns make a zeroed byte distinguishable from an untouched one. The
    // differing sizes, 64 and 16 bytes, let one call show both the frame limit and the buffer
    // limit.
    std::vector<std::uint8_t> first(64, 0xAB), second(16, 0xCD);
    avm::AVMAudioBuffer buffers[2] = {{1, 64, first.data()}, {1, 16, second.data()}};
    avm::AVMAudioBufferList list{2, buffers};
    AVPPlaybackFoundation::silenceAllAudioBuffersInList(&list, 8);  // 32 bytes each, the second holds 16
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 32), std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 32, first.end()), std::vector<std::uint8_t>(32, 0xAB));
    EXPECT_EQ(second, std::vector<std::uint8_t>(16, 0));
    // A null list must simply be accepted; there is nothing to check but that the call returns.
    AVPPlaybackFoundation::silenceAllAudioBuffersInList(nullptr, 8);
}

// A component whose units never initialise, to show an output that cannot be set up.
class BrokenUnit : public AVPOfflineAudioOutputUnit {
public:
    // Only initialisation fails. The rest is inherited from the offline unit, so offlineUnit() can
    // still cast to it and ask it for a cycle.
    std::int32_t initialize() override { return kAVPAudioUnitErrNoDevice; }
};
class BrokenComponent : public AVPAudioOutputComponent {
public:
    std::string componentName() const override { return "Broken"; }
    std::shared_ptr<AVPAudioOutputUnit> newInstance() override { return std::make_shared<BrokenUnit>(); }
};

TEST(AudioPacketPlayer, AnOutputThatCannotBeSetUpLeavesThePlayerUnconfiguredAndSilent) {
    auto component = std::make_shared<BrokenComponent>();
    // Registration has to come before the player is made, because the factory picks the default
    // output while it sets the player up. It is withdrawn straight afterwards so that later
    // players get the offline output again.
    AVPAudioOutputComponents::registerDefaultOutputComponent(component);
    auto source = std::make_shared<FillingSource>();
    auto player = packetPlayer(source);
    AVPAudioOutputComponents::unregisterOutputComponent(component);
    EXPECT_FALSE(player->isConfigured());
    EXPECT_EQ(player->dataSource(), source);  // stored whatever happened
    player->invokeRenderCallback();           // logs that rendering failed to begin
    EXPECT_NE(offlineUnit(*player).renderFrames(512), 0);
    EXPECT_EQ(source->calls.load(), 0);
    // The default output is the offline one again.
    EXPECT_TRUE(packetPlayer(source)->isConfigured());
}

TEST(AudioPacketPlayer, NoRenderCallReachesAPlayerThatIsGone) {
    auto source = std::make_shared<FillingSource>();
    auto player = packetPlayer(source);
    player->invokeRenderCallback();
    // This reference keeps the unit alive past its player. A cycle can then be asked for with no
    // player behind it, and the unit must refuse instead of calling into the destroyed object.
    const auto unit = player->audioOutputUnit();
    player.reset();
    auto* offline = dynamic_cast<AVPOfflineAudioOutputUnit*>(unit.get());
    ASSERT_NE(offline, nullptr);
    EXPECT_FALSE(offline->isRunning());
    EXPECT_NE(offline->renderFrames(512), 0);
    EXPECT_EQ(source->calls.load(), 0);
}

}  // namespace
}  // namespace mediorb::audiotests
