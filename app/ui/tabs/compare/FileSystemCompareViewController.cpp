#include "tabs/compare/FileSystemCompareViewController.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QSplitter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "compare/ComparisonBasis.hpp"
#include "dialogs/AlertBox.hpp"
#include "progress/ProgressViewModel.hpp"
#include "tabs/compare/ComparisonBuilder.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "SumwiseImages.hpp"
#include "tabs/checksum/TabChrome.hpp"
#include "tabs/compare/FileSystemCompareTwoDirectoriesController.hpp"
#include "tabs/compare/FileSystemCompareTwoFilesViewController.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise::ui {

namespace fs = std::filesystem;

namespace {

// The file URLs of a drag, then the paths its plain text names (one a line).
std::vector<fs::path> droppedURLs(const QMimeData* mime) {
    std::vector<fs::path> urls = droppedFilePaths(mime);
    if (mime != nullptr && !mime->hasUrls() && mime->hasText()) {
        for (const QString& line : mime->text().split('\n', Qt::SkipEmptyParts)) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith('/')) urls.emplace_back(trimmed.toStdString());
        }
    }
    return urls;
}

bool carriesAcceptedType(const QMimeData* mime) {
    return mime != nullptr && (mime->hasUrls() || mime->hasText());
}

}  // namespace

// Each pane hands its drags to the tab, naming itself as the target.
class FileSystemCompareViewController::PaneDropTarget : public DragDestination {
public:
    PaneDropTarget(FileSystemCompareViewController& tab, bool sources) : tab_(tab), sources_(sources) {}
    bool draggingEntered(QDragEnterEvent* event) override { return carriesAcceptedType(event->mimeData()); }
    bool prepareForDragOperation(QDropEvent* event) override { return carriesAcceptedType(event->mimeData()); }
    bool performDragOperation(QDropEvent* event) override {
        const auto urls = droppedURLs(event->mimeData());
        if (urls.empty()) return false;
        if (sources_) tab_.controller_->addSourceURLs(urls, nullptr);
        else tab_.controller_->addComparisonURLs(urls, nullptr);
        return true;
    }

private:
    FileSystemCompareViewController& tab_;
    bool sources_;
};

FileSystemCompareViewController::FileSystemCompareViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("FileSystemCompareViewController");
    sourceItems_ = new SumwiseCollectionViewController(this);
    sourceItems_->setObjectName("comparisonSourceItemsController");
    targetItems_ = new SumwiseCollectionViewController(this);
    targetItems_->setObjectName("comparisonTargetItemsController");
    controller_ = std::make_shared<FileSystemCompareTabController>(sourceItems_->model(), targetItems_->model(),
                                                                    outside::foundation::MainQueue::shared());
    sourceItems_->setDelegate(controller_);
    targetItems_->setDelegate(controller_);

    // The heading and margins of the other four tabs.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    heading_ = makeTabTitle("Compare", this);
    heading_->setObjectName("tabTitle");
    auto* top = new QHBoxLayout;
    top->addWidget(heading_);
    top->addStretch(1);
    auto* addSources = makeAddItemsButton(sourceItems_, "Add Sources\u2026", this);
    addSources->setObjectName("addSourcesButton");
    auto* addTargets = makeAddItemsButton(targetItems_, "Add Items to Compare\u2026", this);
    addTargets->setObjectName("addItemsToCompareButton");
    top->addWidget(addSources);
    top->addWidget(addTargets);
    layout->addLayout(top);
    // What a comparison begun now compares, from the settings it will read.
    comparisonChoice_ = new QLabel(this);
    comparisonChoice_->setObjectName("comparisonChoice");
    comparisonChoice_->setWordWrap(true);
    layout->addWidget(comparisonChoice_);
    content_ = new QStackedWidget(this);
    content_->setObjectName("contentView");
    layout->addWidget(content_);

    splitView_ = new QSplitter(Qt::Vertical, content_);
    splitView_->setObjectName("splitView");
    splitView_->setChildrenCollapsible(false);
    top_ = makePane(sourceItems_, dropSources_, "Drop source files and folders here", topLayout_);
    top_->setObjectName("splitViewTop");
    bottom_ = makePane(targetItems_, dropItems_, "Drop the files and folders to compare against here", bottomLayout_);
    bottom_->setObjectName("splitViewBottom");
    dropSources_->setObjectName("dropSourcesHereImageView");
    dropItems_->setObjectName("dropItemsToCompareHereImageView");
    splitView_->addWidget(top_);
    splitView_->addWidget(bottom_);
    topTarget_ = std::make_unique<PaneDropTarget>(*this, true);
    bottomTarget_ = std::make_unique<PaneDropTarget>(*this, false);
    static_cast<DragAndDropView*>(top_)->setDelegate(topTarget_.get());
    static_cast<DragAndDropView*>(bottom_)->setDelegate(bottomTarget_.get());

    twoFiles_ = new FileSystemCompareTwoFilesViewController(content_);
    twoDirectories_ = new FileSystemCompareTwoDirectoriesController(content_);
    content_->addWidget(splitView_);
    content_->addWidget(twoFiles_);
    content_->addWidget(twoDirectories_);

    controller_->updateInterfaceLayout = [this] { updateInterfaceLayout(); };
    controller_->showTwoFilesResults = [this](const std::shared_ptr<SumwiseActivity>& activity) {
        twoFiles_->loadComparisonActivity(activity);
        content_->setCurrentWidget(twoFiles_);
        shownResult_ = activity;
        refreshComparisonChoice();
    };
    controller_->showTwoDirectoriesResults = [this](const std::shared_ptr<SumwiseActivity>& activity) {
        twoDirectories_->loadResults(activity);
        content_->setCurrentWidget(twoDirectories_);
        shownResult_ = activity;
        refreshComparisonChoice();
    };
    controller_->presentCriticalAlert = [this](const std::string& m, const std::string& i) { presentCriticalAlert(m, i); };
    // A grid that reloads only changes what its own pane shows.
    connect(sourceItems_, &SumwiseCollectionViewController::contentsChanged, this, [this] { updatePanes(); });
    connect(targetItems_, &SumwiseCollectionViewController::contentsChanged, this, [this] { updatePanes(); });
    updateInterfaceLayout();
}

FileSystemCompareViewController::~FileSystemCompareViewController() {
    // The hooks point at this window; the controller may outlive it in a queued block.
    controller_->updateInterfaceLayout = nullptr;
    controller_->showTwoFilesResults = nullptr;
    controller_->showTwoDirectoriesResults = nullptr;
    controller_->presentCriticalAlert = nullptr;
}

QWidget* FileSystemCompareViewController::makePane(SumwiseCollectionViewController* grid, QWidget*& dropImage,
                                                   const QString& hint, QStackedLayout*& layout) {
    auto* pane = new DragAndDropView(splitView_);
    layout = new QStackedLayout(pane);
    dropImage = new QWidget(pane);
    auto* dropLayout = new QVBoxLayout(dropImage);
    dropLayout->addStretch(1);
    auto* picture = new QLabel(dropImage);
    picture->setPixmap(sumwisePixmap("Drop Here", QSize(72, 72)));
    picture->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(hint, dropImage);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    dropLayout->addWidget(picture);
    dropLayout->addWidget(text);
    dropLayout->addStretch(1);
    // Drops on the picture reach the pane beneath it.
    dropImage->setAcceptDrops(false);
    dropImage->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(dropImage);
    grid->setParent(pane);
    layout->addWidget(grid);
    pane->setMinimumHeight(140);
    return pane;
}

void FileSystemCompareViewController::refreshComparisonChoice() {
    if (comparisonChoice_ == nullptr) return;
    // A result keeps the basis it ran with: while one is shown the line says
    // what that run compared, whatever the settings say now.
    if (shownResult_ && content_ != nullptr && content_->currentWidget() != splitView_) {
        const std::string basis = comparisonBasisDescription(*shownResult_).value_or("");
        comparisonChoice_->setText(QString::fromStdString("Result shown: " + comparedSentence(basis) + "."));
        return;
    }
    comparisonChoice_->setText(QString::fromStdString(ComparisonBuilder().comparisonChoiceDescription()));
}

bool FileSystemCompareViewController::event(QEvent* e) {
    // The settings change in the preferences window: the text is read again
    // whenever the tab is shown or its window becomes active.
    if (e->type() == QEvent::Show || e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowActivate) {
        refreshComparisonChoice();
    }
    return QWidget::event(e);
}

QWidget* FileSystemCompareViewController::contentView() const { return content_->currentWidget(); }

void FileSystemCompareViewController::updateInterfaceLayout() {
    updatePanes();
    // Laying out the panes means collecting again: the split view comes back in
    // place of a result pane, and the line says what the next run compares.
    content_->setCurrentWidget(splitView_);
    shownResult_.reset();
    refreshComparisonChoice();
}

void FileSystemCompareViewController::updatePanes() {
    topLayout_->setCurrentWidget(sourceItems_->model().allItemURLs().empty() ? dropSources_
                                                                             : static_cast<QWidget*>(sourceItems_));
    bottomLayout_->setCurrentWidget(targetItems_->model().allItemURLs().empty() ? dropItems_
                                                                                : static_cast<QWidget*>(targetItems_));
}

void FileSystemCompareViewController::presentCriticalAlert(const std::string& message, const std::string& information) {
    if (alertPresenter) {
        alertPresenter(message, information);
        return;
    }
    runAlertBox(QMessageBox::Critical, QString::fromStdString(message), QString::fromStdString(information), this);
}

}  // namespace sumwise::ui
