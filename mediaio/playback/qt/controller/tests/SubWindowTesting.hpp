#pragma once
// What the metadata-window, audio-window and playlist tests add to the controller tests'
// support: the shared Qt application made (offscreen unless the environment says
// otherwise) before the first test, and one pass over the main queue and Qt's events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "controller/tests/ControllerTestSupport.hpp"

namespace mediorb::controllertests {

class SubWindowApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ensureApplication();
    }
};

inline bool installSubWindowApplication() {
    static const bool installed = (::testing::AddGlobalTestEnvironment(new SubWindowApplication), true);
    return installed;
}

inline void drainMain() {
    outside::foundation::MainQueue::shared().drain();
    QCoreApplication::processEvents();
}

}  // namespace mediorb::controllertests
