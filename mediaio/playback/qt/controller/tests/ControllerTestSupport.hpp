#pragma once
// What the controller's tests share: one Qt application for the whole test program (made
// on first use, so that every test file can ask for it), the main queue drained while a
// test waits, and small generated movies.

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace mediorb::controllertests {

inline QApplication& ensureApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "player_controller_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    outside::foundation::MainQueue::shared().adoptCurrentThread();
    return *app;
}

// Turns the main queue and Qt's event loop, each in turn, for about the given time.
inline void pumpEvents(std::chrono::milliseconds slice) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + slice;
    for (;;) {
        outside::foundation::MainQueue::shared().drain();
        QCoreApplication::processEvents();
        if (Clock::now() >= end) return;
        // Wakes as soon as work is queued; Qt's events wait at most this long.
        outside::foundation::MainQueue::shared().runUntil({}, std::chrono::milliseconds(1));
    }
}

// Drains the main queue and Qt's events until the predicate holds or the (generous) time
// is up. Answers whether it held. A predicate that takes long (a screen grab and its
// reading) is looked at once per round, after both loops have turned for a while: looked
// at after every queued task, it held Qt's loop back for seconds, and a picture the view
// had asked to repaint reached the screen only then (its repaint takes two turns of Qt's
// loop, the time label's change one of the main queue).
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    auto slice = std::chrono::milliseconds(0);
    for (;;) {
        pumpEvents(slice);
        const auto asked = Clock::now();
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        slice = now - asked > std::chrono::milliseconds(2) ? std::chrono::milliseconds(20) : std::chrono::milliseconds(1);
    }
}

// A movie of 64 x 36 pictures: QuickTime (ProRes, PCM) or MPEG-4 (H.264, AAC).
inline std::filesystem::path writeControllerMovie(const std::filesystem::path& path, bool quickTime, int frames = 10,
                                                  testmedia::Rational rate = {30, 1}, int audioChannels = 2) {
    testmedia::VideoOptions video;
    video.width = 64;
    video.height = 36;
    video.frameRate = rate;
    video.frameCount = frames;
    std::vector<testmedia::AudioOptions> audio;
    if (audioChannels > 0) {
        testmedia::AudioOptions track;
        track.channels = audioChannels;
        audio.push_back(track);
    }
    bool written = false;
    if (quickTime) {
        testmedia::QuickTimeOptions options;
        options.video = video;
        options.audio = audio;
        written = testmedia::writeQuickTimeMovie(path, options).ok();
    } else {
        testmedia::Mp4Options options;
        options.video = video;
        options.audio = audio;
        written = testmedia::writeMp4Movie(path, options).ok();
    }
    return written ? path : std::filesystem::path{};
}

}  // namespace mediorb::controllertests
