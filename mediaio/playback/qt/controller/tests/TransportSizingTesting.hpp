#pragma once
// What the transport and sizing tests share beyond the controller tests' support: a
// controller whose alerts are recorded.

#include <chrono>
#include <functional>
#include <memory>

#include "ControllerTestSupport.hpp"
#include "controller/HDPPlayerWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace mediorb::transportsizingtesting {

using controllertests::ensureApplication;

// Drains the main queue and Qt's events until the condition holds (a generous time).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return controllertests::runUntil(done, timeout);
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
