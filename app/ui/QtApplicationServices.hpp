#pragma once
// The application as it runs on the desktop: the main window, its tabs and
// progress list, the outside layers, and the application delegate over them.

#include <QCoreApplication>
#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/AppDelegate.hpp"

namespace outside::ORBLibrary {
class ORBAttachedMediaContainerViewController;
class ORBLicenseAgreementWindowController;
}  // namespace outside::ORBLibrary

namespace sumwise::ui {

class MainWindow;
class FileSystemCompareViewController;
class ChecksumUtilityViewController;
class FileCriteriaViewController;
class GenerateReportsViewController;
class VerifyFileViewController;
class ProgressViewController;
class WarningWindowController;

class QtApplicationServices : public QObject, public shell::ApplicationServices {
    Q_OBJECT
public:
    QtApplicationServices();
    ~QtApplicationServices() override;

    // Hooks the history cache answers; by default finished activities are logged.
    std::function<void(const std::shared_ptr<SumwiseActivity>&)> historySink;
    std::function<void()> historyLoader;
    // Dialog hooks for tests; empty: the real dialogs.
    std::function<void()> invalidOperationAlert;
    std::function<std::optional<std::filesystem::path>()> reportSavePanel;
    // Ends the application when the main window closes.
    std::function<void()> terminate = [] { QCoreApplication::quit(); };
    // Every launch step as it runs, by name.
    std::vector<std::string> launchLog;

    MainWindow* window() const { return window_.get(); }
    FileCriteriaViewController* searchTab() const { return searchTab_; }
    ChecksumUtilityViewController* checksumTab() const { return checksumTab_; }
    VerifyFileViewController* verifyTab() const { return verifyTab_; }
    GenerateReportsViewController* reportsTab() const { return reportsTab_; }
    FileSystemCompareViewController* compareTab() const { return compareTab_; }
    // The view installed for the tab, whichever class it is.
    QWidget* tabView(SumwiseTab tab) const;
    ProgressViewController* progressController() const { return progress_; }
    WarningWindowController* warningWindowController() const { return warning_; }
    const std::shared_ptr<shell::AppDelegate>& appDelegate() const { return delegate_; }
    bool licenseDeclined() const { return licenseDeclined_; }

    void runLicenseAgreementIfRequired() override;
    void startDiskArbiter() override;
    void registerDefaults(const outside::foundation::DefaultsMap& defaults) override;
    void addDefaultLogger() override;
    void addRollingFileLogger(const shell::RollingLogSettings& settings) override;
    void embedViews() override;
    bool hasUpdater() const override { return true; }
    void setUpdaterSendsSystemProfile(bool value) override;
    void loadCachedActivities() override;
    bool hasTabView() const override { return window_ != nullptr; }
    std::optional<SumwiseTab> selectedTab() const override;
    void selectTabItem(SumwiseTab tab) override;
    void setTabButtonImage(SumwiseTab tab, const std::string& imageName) override;
    void setQueueFlags(bool itemsCanBeCleared, bool itemCanBegin) override;
    void presentInvalidOperationAlert() override;
    shell::WarningAnswer runVerificationWarning() override;
    std::optional<std::filesystem::path> runReportSavePanel() override;
    void cacheCompletedActivity(const std::shared_ptr<SumwiseActivity>& activity) override;

private:
    std::unique_ptr<MainWindow> window_;
    FileCriteriaViewController* searchTab_ = nullptr;
    ChecksumUtilityViewController* checksumTab_ = nullptr;
    VerifyFileViewController* verifyTab_ = nullptr;
    GenerateReportsViewController* reportsTab_ = nullptr;
    FileSystemCompareViewController* compareTab_ = nullptr;
    ProgressViewController* progress_ = nullptr;
    outside::ORBLibrary::ORBAttachedMediaContainerViewController* drives_ = nullptr;
    outside::ORBLibrary::ORBLicenseAgreementWindowController* license_ = nullptr;
    WarningWindowController* warning_ = nullptr;
    std::shared_ptr<shell::AppDelegate> delegate_;
    bool licenseDeclined_ = false;
};

}  // namespace sumwise::ui
