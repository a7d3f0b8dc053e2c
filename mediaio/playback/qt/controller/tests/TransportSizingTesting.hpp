#pragma once
// What the transport and sizing tests share: one offscreen application for the whole test
// binary, the test thread as the main thread, and waiting on the main queue.

#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>

#include "controller/HDPPlayerWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace mediorb::transportsizingtesting {

inline void ensureApplication() {
    if (!QApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "player_controller_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
    outside::foundation::MainQueue::shared().adoptCurrentThread();
}

// Drains the main queue (and Qt's events) until the condition holds; generous for a loaded
// machine.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        outside::foundation::MainQueue::shared().drain();
        QCoreApplication::processEvents();
        if (done()) return true;
        outside::foundation::MainQueue::shared().runUntil(done, std::chrono::milliseconds(5));
        if (done()) return true;
    }
    return done();
}

// A controller with its windows, and the alerts it showed.
struct ControllerUnderTest {
    std::shared_ptr<HDPPlayerWindowController> controller;
    std::shared_ptr<std::vector<std::string>> alerts = std::make_shared<std::vector<std::string>>();

    ControllerUnderTest() {
        ensureApplication();
        controller = HDPPlayerWindowController::playerWindowController();
        auto recorded = alerts;
        controller->setAlertPresenter([recorded](const std::string& message, const std::string& info, const std::string& button) {
            recorded->push_back(message + "|" + info + "|" + button);
        });
    }
};

}  // namespace mediorb::transportsizingtesting
