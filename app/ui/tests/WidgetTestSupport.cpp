#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocale>
#include <QThread>

#include "MainQueueDriver.hpp"
#include "outside/ORBLibrary/ORBLicenseAgreementWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui::testing {

namespace fs = std::filesystem;

namespace {

fs::path& home() {
    static fs::path path;
    return path;
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sumwise-ui-XXXXXX").string();
        home() = ::mkdtemp(pattern.data());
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
        std::error_code ec;
        fs::remove_all(home(), ec);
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

std::string toolOutput(const std::vector<std::string>& argv, const fs::path& workingDirectory) {
    if (argv.empty()) return {};
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    if (rc != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

}  // namespace sumwise::ui::testing
