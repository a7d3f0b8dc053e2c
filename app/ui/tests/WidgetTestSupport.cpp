#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include <QLocale>
#include <QThread>

#include "MainQueueDriver.hpp"
#include "outside/ORBLibrary/ORBLicenseAgreementWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::ui::testing {

namespace fs = std::filesystem;

namespace {

// Made when the test program starts, removed with everything below it when it ends.
std::optional<testsupport::TemporaryFolder>& homeFolder() {
    static std::optional<testsupport::TemporaryFolder> folder;
    return folder;
}

const fs::path& home() { return homeFolder()->path(); }

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        homeFolder().emplace("sumwise-ui");
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) {
            const fs::path dir = home() / name;
            fs::create_directories(dir);
            ::setenv(name, dir.c_str(), 1);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        outside::foundation::UserDefaults::setStandardBundleIdentifier("com.quillonworks.Sumwise");
        static int argc = 1;
        static char name[] = "sumwise_ui_widget_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        installMainQueueDriver(*app_);
    }
    void TearDown() override {
        removeMainQueueDriver();
        outside::foundation::MainQueue::shared().drain();
        delete app_;
        app_ = nullptr;
        homeFolder().reset();
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

const fs::path& testHome() { return home(); }

fs::path makeTempDir() {
    std::string pattern = (home() / "t-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        outside::foundation::MainQueue::shared().drain();
        QThread::msleep(1);
    }
    return true;
}

void settleEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        outside::foundation::MainQueue::shared().drain();
    }
}

void resetSettings() {
    auto& defaults = outside::foundation::UserDefaults::standard();
    defaults.removePersistentDomainForName(defaults.domain());
    defaults.setBool(true, outside::ORBLibrary::kORBLicenseAgreementAcceptedKey);
}

}  // namespace sumwise::ui::testing
