// The Qt Multimedia output: a channel player's unit on the default device pulls samples
// through the mixer, and stops pulling once halted.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

#include "qt/AVPQtAudioOutputUnit.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;

std::atomic<int> renderCalls{0};

std::int32_t toneCallback(void*, std::uint32_t*, const avm::AVMAudioTimeStamp*, std::uint32_t, std::uint32_t frames,
                          avm::AVMAudioBufferList* list) {
    ++renderCalls;
    auto* first = static_cast<float*>(list->buffers[0].data);
    for (std::uint32_t i = 0; i < frames; ++i) first[i] = 0.0f;  // silence: the test must not make noise
    return 0;
}

TEST(QtAudioOutput, TheDefaultDeviceOutputPullsSamplesUntilStopped) {
    static int argc = 1;
    static char name[] = "playback_qt_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    if (!qtAudioOutputDeviceExists())
        GTEST_SKIP() << "no audio output device on this machine: the Qt Multimedia output cannot be opened here";

    AVPQtAudioOutputComponent component;
    auto unit = component.newInstance();
    ASSERT_TRUE(unit);
    // Only the players' form is taken.
    auto interleaved = avm::AVMAudioConversions::canonicalOSXAudioStreamDescription();
    EXPECT_NE(unit->setStreamFormat(interleaved), 0);
    ASSERT_EQ(unit->setStreamFormat(avm::AVMAudioConversions::canonicalOSXAudioPlaybackStreamDescription()), 0);
    ASSERT_EQ(unit->initialize(), 0);
    ASSERT_EQ(unit->setRenderCallback(&toneCallback, nullptr), 0);
    if (unit->start() != 0) GTEST_SKIP() << "the audio output device could not be started on this machine";

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (renderCalls.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(renderCalls.load(), 3);
    EXPECT_GT(component.framesPlayed(), 0u);
    unit->setOutputVolume(0, 1.7f);
    EXPECT_FLOAT_EQ(unit->outputVolume(0), 1.0f);

    ASSERT_EQ(unit->stop(), 0);
    const int stoppedAt = renderCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(renderCalls.load(), stoppedAt);
}

}  // namespace
}  // namespace mediorb
