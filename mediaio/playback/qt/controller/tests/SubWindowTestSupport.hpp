#pragma once
// What the metadata-window, audio-window and playlist tests share: one Qt application for
// the test program (made here unless another test environment made it first), the calling
// thread as the main thread, and waiting for the main queue.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "outside/foundation/MainQueue.hpp"

namespace mediorb::testing {

class SubWindowQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        outside::foundation::MainQueue::shared().adoptCurrentThread();
        if (QCoreApplication::instance() != nullptr) return;
        static int argc = 1;
        static char name[] = "player_controller_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

inline void installSubWindowQtEnvironment() {
    static const bool installed = [] {
        ::testing::AddGlobalTestEnvironment(new SubWindowQtEnvironment);
        return true;
    }();
    (void)installed;
}

// Runs the main queue and Qt's events until the predicate holds (generous, for a loaded
// machine); answers whether it held.
inline bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        outside::foundation::MainQueue::shared().drain();
        QCoreApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

inline void drainMain() {
    outside::foundation::MainQueue::shared().drain();
    QCoreApplication::processEvents();
}

}  // namespace mediorb::testing
