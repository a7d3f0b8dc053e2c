#pragma once
// A private temporary folder per test, removed afterwards, that can stand in for the
// per-user folders and the settings store.

#include <atomic>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "outside/foundation/UserDefaults.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::testing {

class TestFolder : public testsupport::TemporaryFolder {
public:
    TestFolder() : TemporaryFolder("sumwise-foundation") {}

    // Points the XDG folders here and gives the process a fresh standard store.
    void adoptAsUserFolders() const {
        ::setenv("XDG_DATA_HOME", (path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path() / "cache").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (path() / "Documents").c_str(), 1);
        static std::atomic<int> counter{0};
        outside::foundation::UserDefaults::setStandardBundleIdentifier(
            "com.quillonworks.Sumwise.tests." + std::to_string(::getpid()) + "." +
            std::to_string(counter.fetch_add(1)));
    }
};

}  // namespace sumwise::testing
