#pragma once
// Helpers of the statistics tests: a private temporary folder per test, pointed at
// by the XDG variables so nothing touches the user's own folders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "outside/QuillonApp/QuillonApplication.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace tallyline::testing {

namespace fs = std::filesystem;

using testsupport::TemporaryFolder;
using testsupport::readFile;
using testsupport::writeFile;

// A test with its own data and settings folders and a running Sumwise application.
class StatsEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
        settingsOnce();
        useApplication(std::make_shared<outside::QuillonApp::SumwiseApplication>());
    }
    void TearDown() override {
        outside::foundation::UserDefaults::standard().removeObjectForKey("statsServiceBaseURL");
        outside::foundation::UserDefaults::standard().removeObjectForKey("statsServiceCAFile");
        outside::QuillonApp::QuillonApplication::setShared(nullptr);
    }

    // One settings folder per process: the settings store is made once for it, and
    // each test removes the values it set.
    static void settingsOnce() {
        static TemporaryFolder config;
        static bool made = [] {
            ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
            outside::foundation::UserDefaults::setStandardBundleIdentifier("com.quillonworks.tallyline.tests");
            return true;
        }();
        (void)made;
    }

    void useApplication(std::shared_ptr<outside::QuillonApp::QuillonApplication> application) {
        outside::QuillonApp::QuillonApplication::setShared(std::move(application));
    }
    // The folder the library should use, worked out independently of it.
    fs::path expectedStatsDir() const {
        auto application = outside::QuillonApp::QuillonApplication::shared();
        return temp_.path() / "data" / "QuillonWorks" / std::to_string(application->platformId()) / "Stats";
    }
    const fs::path& root() const { return temp_.path(); }

private:
    TemporaryFolder temp_;
};

}  // namespace tallyline::testing
