#include "tabs/reports/GenerateReportsViewController.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QStackedLayout>
#include <QUrl>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "SharedInterface.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "activity/ActivityIdentifier.hpp"
#include "history/CachedActivitiesManager.hpp"
#include "reports/ReportGenerationActivity.hpp"
#include "tabs/checksum/TabChrome.hpp"
#include "tabs/reports/GenerateReportsViewModel.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

class GenerateReportsViewController::Controller : public SumwiseQueueController {
public:
    explicit Controller(GenerateReportsViewController* tab) : tab_(tab) {}

    std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const override { return delegate_.lock(); }
    void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>&) override {
        return std::nullopt;
    }
    void clearLoadedTaskQueue() override {
        onMain([](GenerateReportsViewController& tab) { tab.clearNow(); });
    }
    void reportQueueState(QueueStateCompletion completion) override {
        onMain([completion](GenerateReportsViewController& tab) {
            const bool items = tab.collection_->model().viewModelsExist();
            if (completion) completion(items, items);
        });
    }
    void beginLoadedTaskQueue(BeginCompletion completion) override {
        onMain([completion](GenerateReportsViewController& tab) { tab.buildNow(completion); });
    }

    void onMain(std::function<void(GenerateReportsViewController&)> work) {
        QPointer<GenerateReportsViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, work = std::move(work)] {
            if (tab) work(*tab);
        });
    }

private:
    QPointer<GenerateReportsViewController> tab_;
    std::weak_ptr<SumwiseViewControllerDelegate> delegate_;
};

class GenerateReportsViewController::GridDelegate : public SumwiseFileSystemViewControllerDelegate {
public:
    explicit GridDelegate(GenerateReportsViewController* tab) : tab_(tab) {}
    void fileSystemViewControllerDidAdd(SumwiseCollectionModel&, const std::vector<fs::path>& urls) override {
        QPointer<GenerateReportsViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, urls] {
            if (tab) tab->itemsAdded(urls, true);
        });
    }
    void fileSystemViewControllerDidRemove(SumwiseCollectionModel&, const std::vector<fs::path>&) override {
        QPointer<GenerateReportsViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab] {
            if (tab) tab->updateContentView();
        });
    }

private:
    QPointer<GenerateReportsViewController> tab_;
};

GenerateReportsViewController::GenerateReportsViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("GenerateReportsView");
    controller_ = std::make_shared<Controller>(this);
    gridDelegate_ = std::make_shared<GridDelegate>(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* top = new QHBoxLayout;
    top->addWidget(makeTabTitle("Reports", this));
    top->addStretch(1);
    layout->addLayout(top);
    auto* area = new QWidget(this);
    content_ = new QStackedLayout(area);
    dropFilesHereImageView_ = makeDropHereView("Drop the files or folders to report on", area);
    collection_ = new SumwiseCollectionViewController(area);
    top->addWidget(makeAddItemsButton(collection_, "Add Items\u2026", this));
    collection_->setDelegate(gridDelegate_);
    content_->addWidget(dropFilesHereImageView_);
    content_->addWidget(collection_);
    layout->addWidget(area, 1);
    setAcceptDrops(true);

    chooseOutputDirectory = [this]() -> std::optional<fs::path> {
        QFileDialog dialog(this, tabs::kChooseOutputDirectoryTitle);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return fs::path(dialog.selectedFiles().front().toStdString());
    };
    presentAlert = [this](const AlertSpec& shown) { runAlert(shown, this); };
    newWorkFolder = [] { return CachedActivitiesManager::shared().newReportCacheDirectoryURL(fnd::Date::now()); };
    updateContentView();
}

GenerateReportsViewController::~GenerateReportsViewController() { stopFollowingRun(); }

void GenerateReportsViewController::followRun(const std::shared_ptr<SumwiseActivity>& activity,
                                              std::vector<fs::path> items) {
    stopFollowingRun();
    followedRun_ = activity;
    followedRunItems_ = std::move(items);
    QPointer<GenerateReportsViewController> self = this;
    const void* object = activity.get();
    statusObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        activityStatusDidUpdateNotification, object, [self, object](const fnd::Notification&) {
            fnd::MainQueue::shared().async([self, object] {
                if (self) self->runStatusChanged(object);
            });
        });
    observing_ = true;
}

void GenerateReportsViewController::stopFollowingRun() {
    if (observing_) fnd::NotificationCenter::defaultCenter().removeObserver(statusObserver_);
    observing_ = false;
    followedRun_.reset();
    followedRunItems_.clear();
}

void GenerateReportsViewController::runStatusChanged(const void* object) {
    const auto run = followedRun_.lock();
    if (!run || run.get() != object || !isFinalStatus(run->status())) return;
    auto items = std::move(followedRunItems_);
    const bool canceled = run->status() == RunStatus::canceled;
    stopFollowingRun();
    // A canceled run wrote no complete set: its items are the queue again, so
    // Begin runs them once more, unless other items were dropped meanwhile.
    if (canceled && !collection_->model().viewModelsExist()) itemsAdded(items, false);
}

std::shared_ptr<SumwiseQueueController> GenerateReportsViewController::queueController() const { return controller_; }

bool GenerateReportsViewController::showsDropImage() const {
    return content_->currentWidget() == dropFilesHereImageView_;
}

void GenerateReportsViewController::updateContentView() {
    content_->setCurrentWidget(collection_->model().viewModelsExist() ? static_cast<QWidget*>(collection_)
                                                                      : dropFilesHereImageView_);
}

void GenerateReportsViewController::itemsAdded(const std::vector<fs::path>& urls, bool fromCollection) {
    if (!urls.empty() && !fromCollection) collection_->model().addItems(urls, std::nullopt);
    if (auto delegate = controller_->queueControllerDelegate()) {
        delegate->setItemsCanBeCleared(!urls.empty());
        delegate->setItemCanBegin(!urls.empty());
    }
    updateContentView();
}

void GenerateReportsViewController::clearNow() {
    collection_->model().removeEverything();
    updateContentView();
    if (auto delegate = controller_->queueControllerDelegate()) delegate->queueStateDidChange();
}

void GenerateReportsViewController::fail(const SumwiseQueueController::BeginCompletion& completion) {
    if (presentAlert) {
        presentAlert(AlertSpec{AlertStyle::critical, tabs::kReportGenerationFailureMessage,
                               tabs::kReportGenerationFailureInformative, "Ok"});
    }
    if (completion) completion(nullptr);
}

void GenerateReportsViewController::buildNow(const SumwiseQueueController::BeginCompletion& completion) {
    auto& defaults = fnd::UserDefaults::standard();
    auto outputFolder = tabs::storedOutputFolder(defaults);
    if (!outputFolder) {
        outputFolder = chooseOutputDirectory ? chooseOutputDirectory() : std::nullopt;
        if (!outputFolder) return fail(completion);
        defaults.setObject(fnd::DefaultsValue(outputFolder->string()), outside::Paperlyn::kRPTCommonLogFolderKey);
    }
    const auto workFolder = newWorkFolder ? newWorkFolder() : std::nullopt;
    if (!workFolder) return fail(completion);
    const auto items = collection_->model().allItemURLs();
    const auto types = tabs::requestedReportTypes(defaults);
    // A run with no kind switched on would end "completed" having written nothing.
    if (types.empty()) {
        if (presentAlert) {
            presentAlert(AlertSpec{AlertStyle::critical, tabs::kCannotProduceReportsMessage,
                                   tabs::kNoReportTypeInformative, "Ok"});
        }
        if (completion) completion(nullptr);
        return;
    }
    const auto check = tabs::checkFolderOnlyReports(types, items);
    if (check.outcome == tabs::FolderCheck::Outcome::noFolders) {
        if (presentAlert) {
            presentAlert(AlertSpec{AlertStyle::critical, tabs::kCannotProduceReportsMessage,
                                   tabs::kFolderOnlyReportsInformative, "Ok"});
        }
        if (completion) completion(nullptr);
        return;
    }
    if (check.outcome == tabs::FolderCheck::Outcome::someFiles && presentAlert) {
        presentAlert(AlertSpec{AlertStyle::warning, tabs::kReportOutputWarningMessage,
                               QString::fromStdString(tabs::folderOnlyWarningText(check.files)), "Ok"});
    }
    auto activity = ReportGenerationActivity::create(makeActivityIdentifier(kReportIdentifierPrefix),
                                                     tabs::reportName(defaults), items, *outputFolder, *workFolder);
    activity->reportTypesRequested = types;
    followRun(activity, items);
    if (auto delegate = controller_->queueControllerDelegate()) delegate->queueStateDidChange();
    updateContentView();
    if (completion) completion(activity);
}

namespace {

bool carriesDropTypes(const QMimeData* mime) { return mime && (mime->hasUrls() || mime->hasText()); }

}  // namespace

void GenerateReportsViewController::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesDropTypes(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void GenerateReportsViewController::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesDropTypes(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void GenerateReportsViewController::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!carriesDropTypes(mime)) {
        event->ignore();
        return;
    }
    std::vector<fs::path> urls = droppedFilePaths(mime);
    const std::size_t fromURLs = urls.size();
    if (mime->hasText()) {
        for (const QString& line : mime->text().split('\n', Qt::SkipEmptyParts)) {
            const QString text = line.trimmed();
            if (text.isEmpty()) continue;
            fs::path path = text.startsWith("file:") ? fs::path(QUrl(text).toLocalFile().toStdString())
                                                     : fs::path(text.toStdString());
            if (path.empty()) continue;
            // A file manager puts one item as both a URL and its text.
            bool duplicate = false;
            for (std::size_t i = 0; i < fromURLs; ++i) duplicate = duplicate || urls[i] == path;
            if (!duplicate) urls.push_back(path);
        }
    }
    if (urls.empty()) {
        event->ignore();
        return;
    }
    controller_->onMain([urls](GenerateReportsViewController& tab) { tab.itemsAdded(urls, false); });
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace sumwise::ui
