#include "QtApplicationServices.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>

#include "dialogs/AlertBox.hpp"
#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "WarningWindowController.hpp"
#include "tabs/checksum/ChecksumUtilityViewController.hpp"
#include "tabs/TabsResultRouter.hpp"
#include "tabs/compare/FileSystemCompareViewController.hpp"
#include "tabs/reports/GenerateReportsViewController.hpp"
#include "tabs/search/FileCriteriaViewController.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"
#include "outside/ORBLibrary/ORBAttachedMediaContainerViewController.hpp"
#include "outside/ORBLibrary/ORBLicenseAgreementWindowController.hpp"
#include "outside/ORBLibrary/ORBViewPlacement.hpp"
#include "outside/QuillonUpdater/QuillonUpdater.hpp"
#include "outside/Volumery/DRVDiskArbiter.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/Paths.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "settings/SumwisePreferences.hpp"

namespace sumwise::ui {

namespace fnd = outside::foundation;
namespace orb = outside::ORBLibrary;

QtApplicationServices::QtApplicationServices() {
    // Construction order: logger, preferences, drives panel, the five tabs,
    // licence window, progress list; then the dictionaries and queue of the
    // delegate.
    // Every dialog of the program shows its whole title.
    installDialogTitleFitter();
    window_ = std::make_unique<MainWindow>();
    drives_ = new orb::ORBAttachedMediaContainerViewController(window_.get());
    shell::AppDelegate::Controllers controllers;
    searchTab_ = new FileCriteriaViewController(window_.get());
    checksumTab_ = new ChecksumUtilityViewController(window_.get());
    verifyTab_ = new VerifyFileViewController(window_.get());
    reportsTab_ = new GenerateReportsViewController(window_.get());
    compareTab_ = new FileSystemCompareViewController(window_.get());
    controllers[static_cast<std::size_t>(SumwiseTab::search)] = searchTab_->queueController();
    controllers[static_cast<std::size_t>(SumwiseTab::checksum)] = checksumTab_->queueController();
    controllers[static_cast<std::size_t>(SumwiseTab::verify)] = verifyTab_->queueController();
    controllers[static_cast<std::size_t>(SumwiseTab::reports)] = reportsTab_->queueController();
    controllers[static_cast<std::size_t>(SumwiseTab::compare)] = compareTab_->queueController();
    license_ = new orb::ORBLicenseAgreementWindowController(window_.get());
    progress_ = new ProgressViewController(window_.get());
    warning_ = new WarningWindowController(window_.get());
    // Until the launch embeds them, the views are children of the window's
    // frame; hidden, so that nothing shows at its corner while the licence
    // is being agreed.
    for (QWidget* view : {static_cast<QWidget*>(drives_), static_cast<QWidget*>(searchTab_),
                          static_cast<QWidget*>(checksumTab_), static_cast<QWidget*>(verifyTab_),
                          static_cast<QWidget*>(reportsTab_), static_cast<QWidget*>(compareTab_),
                          static_cast<QWidget*>(progress_)}) {
        view->hide();
    }
    delegate_ = shell::AppDelegate::create(*this, controllers, progress_->controller());
    // One handler slot: the router serves search, checksum and verify and
    // passes finished comparisons on to the compare tab.
    delegate_->setTabResultHandlers(
        std::make_shared<TabsResultRouter>(searchTab_, checksumTab_, verifyTab_, compareTab_->queueController()));

    window_->onTabButton = [this](SumwiseTab tab) {
        delegate_->selectTab(tab);
        // Remembered so the next launch opens the tab the user last chose.
        fnd::UserDefaults::standard().setInteger(static_cast<std::int64_t>(tab),
                                                 SumwisePreferences::kSelectedTabViewIndex);
    };
    window_->onBegin = [this] { delegate_->beginLoadedTaskQueue(); };
    window_->onClear = [this] { delegate_->clearLoadedTaskQueue(); };
    window_->onClose = [this] {
        delegate_->windowWillClose([this] {
            if (terminate) terminate();
        });
    };
}

QtApplicationServices::~QtApplicationServices() = default;

QWidget* QtApplicationServices::tabView(SumwiseTab tab) const {
    switch (tab) {
        case SumwiseTab::search: return searchTab_;
        case SumwiseTab::checksum: return checksumTab_;
        case SumwiseTab::verify: return verifyTab_;
        case SumwiseTab::reports: return reportsTab_;
        case SumwiseTab::compare: return compareTab_;
    }
    return nullptr;
}

void QtApplicationServices::runLicenseAgreementIfRequired() {
    launchLog.emplace_back("runLicenseAgreementIfRequired");
    licenseDeclined_ = !license_->runIfRequired();
}

void QtApplicationServices::startDiskArbiter() {
    launchLog.emplace_back("startDiskArbiter");
    if (auto arbiter = outside::Volumery::DRVDiskArbiter::sharedInstance()) arbiter->startArbiter();
}

void QtApplicationServices::registerDefaults(const fnd::DefaultsMap& defaults) {
    launchLog.emplace_back("registerDefaults");
    fnd::UserDefaults::standard().registerDefaults(defaults);
}

void QtApplicationServices::addDefaultLogger() {
    launchLog.emplace_back("addDefaultLogger");
    // The default sink (standard error) is always there.
    fnd::log::info("Sumwise starting");
}

void QtApplicationServices::addRollingFileLogger(const shell::RollingLogSettings&) {
    launchLog.emplace_back("addRollingFileLogger");
    const auto folder = fnd::applicationSupportDirectory() / "QuillonWorks" / "Sumwise" / "Logs";
    if (!fnd::log::setupRollingFile(folder, "Sumwise")) fnd::log::warning("No log file in {}", folder.string());
}

void QtApplicationServices::embedViews() {
    launchLog.emplace_back("embedViews");
    orb::positionViewAsTheSolitarySubView(window_->tabView(), window_->tabViewContainer(), true);
    orb::positionViewAsTheSolitarySubView(progress_, window_->progressViewContainer(), true);
    orb::positionViewAsTheSolitarySubView(drives_, window_->drivesView(), true);
    for (const auto& d : sumwiseTabTable()) {
        orb::positionViewAsTheSolitarySubView(tabView(d.tab), window_->tabContainer(d.tab), true);
    }
}

void QtApplicationServices::setUpdaterSendsSystemProfile(bool value) {
    launchLog.emplace_back("setUpdaterSendsSystemProfile");
    // The updater keeps the choice; it never sends anything by itself.
    outside::QuillonUpdater::QuillonUpdater::shared().setSendsSystemProfile(value);
}

void QtApplicationServices::loadCachedActivities() {
    launchLog.emplace_back("loadCachedActivities");
    if (historyLoader) historyLoader();
}

std::optional<SumwiseTab> QtApplicationServices::selectedTab() const {
    const int index = window_->tabView()->currentIndex();
    if (index < 0 || index > 4) return std::nullopt;
    return static_cast<SumwiseTab>(index);
}

void QtApplicationServices::selectTabItem(SumwiseTab tab) {
    window_->tabView()->setCurrentIndex(static_cast<int>(tab));
    fnd::log::info("Showing the {} tab", descriptor(tab).title);
}

void QtApplicationServices::setTabButtonImage(SumwiseTab tab, const std::string& imageName) {
    window_->setTabButtonImage(tab, QString::fromStdString(imageName));
}

void QtApplicationServices::setQueueFlags(bool itemsCanBeCleared, bool itemCanBegin) {
    window_->clearButton()->setEnabled(itemsCanBeCleared);
    window_->beginButton()->setEnabled(itemCanBegin);
}

void QtApplicationServices::presentInvalidOperationAlert() {
    if (invalidOperationAlert) {
        invalidOperationAlert();
        return;
    }
    runAlertBox(QMessageBox::Information, shell::kInvalidOperationMessage, shell::kInvalidOperationInformative, window_.get(),
                QStringLiteral("OK"), QStringLiteral("invalidOperationAlert"));
}

shell::WarningAnswer QtApplicationServices::runVerificationWarning() {
    warning_->exec();
    return shell::WarningAnswer{warning_->shouldStop(), warning_->doNotAskAgain()};
}

std::optional<std::filesystem::path> QtApplicationServices::runReportSavePanel() {
    if (reportSavePanel) return reportSavePanel();
    QFileDialog dialog(window_.get(), "Save Reports");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    std::filesystem::path chosen = dialog.selectedFiles().front().toStdString();
    // The reports add their own extensions.
    if (chosen.extension() == ".csv") chosen.replace_extension();
    return chosen;
}

void QtApplicationServices::cacheCompletedActivity(const std::shared_ptr<SumwiseActivity>& activity) {
    if (historySink) {
        historySink(activity);
        return;
    }
    fnd::log::info("Finished {}", activity->uniqueActivityId());
}

}  // namespace sumwise::ui
