#include "tabs/checksum/ChecksumUtilityViewController.hpp"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

#include "SharedInterface.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "activity/ActivityIdentifier.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/checksum/TabChrome.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

// Every request is done later on the main queue, also when it comes from
// there, and only while the tab still exists.
class ChecksumUtilityViewController::Controller : public SumwiseQueueController {
public:
    explicit Controller(ChecksumUtilityViewController* tab) : tab_(tab) {}

    std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const override { return delegate_.lock(); }
    void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>& activity) override {
        auto checksum = std::dynamic_pointer_cast<ChecksumActivity>(activity);
        if (!checksum) return SumwiseQueueControllerError::activityLoadError();
        onMain([checksum](ChecksumUtilityViewController& tab) { tab.loadActivityNow(checksum); });
        return std::nullopt;
    }
    void clearLoadedTaskQueue() override {
        onMain([](ChecksumUtilityViewController& tab) { tab.clearNow(); });
    }
    void reportQueueState(QueueStateCompletion completion) override {
        onMain([completion](ChecksumUtilityViewController& tab) {
            const bool actionable = tabs::ChecksumUtilityViewModel::queueIsActionable(
                tab.viewModel_.rootItemsToChecksum.size(), tab.collection_->model().allItemURLs().size());
            if (completion) completion(actionable, tab.canBegin());
        });
    }
    void beginLoadedTaskQueue(BeginCompletion completion) override {
        onMain([completion](ChecksumUtilityViewController& tab) { tab.buildNow(completion); });
    }

    void onMain(std::function<void(ChecksumUtilityViewController&)> work) {
        QPointer<ChecksumUtilityViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, work = std::move(work)] {
            if (tab) work(*tab);
        });
    }

private:
    QPointer<ChecksumUtilityViewController> tab_;
    std::weak_ptr<SumwiseViewControllerDelegate> delegate_;
};

ChecksumUtilityViewController::ChecksumUtilityViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("ChecksumUtilityView");
    controller_ = std::make_shared<Controller>(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* top = new QHBoxLayout;
    top->addWidget(makeTabTitle("Checksum", this));
    top->addStretch(1);
    auto* addSlot = new QHBoxLayout;
    top->addLayout(addSlot);
    top->addWidget(new QLabel("Algorithm:", this));
    algorithmPopup_ = new QComboBox(this);
    algorithmPopup_->setObjectName("algorithmPopup");
    top->addWidget(algorithmPopup_);
    layout->addLayout(top);

    contentView_ = new QStackedWidget(this);
    contentView_->setObjectName("contentView");
    dropFilesHereImageView_ = makeDropHereView("Drop files or folders to checksum", contentView_);
    collection_ = new SumwiseCollectionViewController(contentView_);
    addSlot->addWidget(makeAddItemsButton(collection_, "Add Items\u2026", this));
    // Drops anywhere in the tab come to the tab, which leaves out what is queued.
    collection_->collectionView()->setAcceptDrops(false);
    collection_->collectionView()->viewport()->setAcceptDrops(false);
    resultsView_ = new QWidget(contentView_);
    resultsView_->setObjectName("resultsView");
    auto* resultsLayout = new QVBoxLayout(resultsView_);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    outlineView_ = new QTreeView(resultsView_);
    outlineView_->setObjectName("outlineView");
    outlineModel_ = new QStandardItemModel(0, 3, outlineView_);
    outlineModel_->setHorizontalHeaderLabels({"Name", "Size", "Checksum"});
    outlineView_->setModel(outlineModel_);
    outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView_->setUniformRowHeights(true);
    outlineView_->header()->setStretchLastSection(true);
    outlineView_->setColumnWidth(0, 260);
    outlineView_->setColumnWidth(1, 90);
    resultsLayout->addWidget(outlineView_);
    // A finished run's checksums can be kept: one list per folder, written
    // where the peer tools check it, and the window says where each went.
    auto* saveRow = new QHBoxLayout;
    saveButton_ = new QPushButton("Save Checksum List", resultsView_);
    saveButton_->setObjectName("saveChecksumListButton");
    saveButton_->setToolTip("Writes a checksum list into each folder checksummed (md5sum -c or xxhsum -c check it there)");
    savedListsLabel_ = new QLabel(resultsView_);
    savedListsLabel_->setObjectName("savedChecksumLists");
    savedListsLabel_->setWordWrap(true);
    savedListsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    saveRow->addWidget(saveButton_, 0, Qt::AlignTop);
    saveRow->addWidget(savedListsLabel_, 1);
    resultsLayout->addLayout(saveRow);
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveChecksumList(); });
    contentView_->addWidget(dropFilesHereImageView_);
    contentView_->addWidget(collection_);
    contentView_->addWidget(resultsView_);
    layout->addWidget(contentView_, 1);
    setAcceptDrops(true);

    // View load: the menu from the algorithm list, at the stored index.
    const std::size_t index = viewModel_.menuIndexForStoredIndex(
        fnd::UserDefaults::standard().integerForKey(SumwisePreferences::kChecksumUtilityAlgorithmIndex));
    for (const auto& title : viewModel_.algorithmTitles()) algorithmPopup_->addItem(QString::fromStdString(title));
    algorithmPopup_->setCurrentIndex(static_cast<int>(index));
    viewModel_.selectedAlgorithm = viewModel_.orderedChecksumList[index];
    connect(algorithmPopup_, &QComboBox::activated, this, &ChecksumUtilityViewController::algorithmSelectionChanged);
    connect(collection_, &SumwiseCollectionViewController::contentsChanged, this,
            &ChecksumUtilityViewController::updateContentView);
    updateContentView();
}

ChecksumUtilityViewController::~ChecksumUtilityViewController() {
    if (observing_) fnd::NotificationCenter::defaultCenter().removeObserver(statusObserver_);
}

std::shared_ptr<SumwiseQueueController> ChecksumUtilityViewController::queueController() const { return controller_; }

ChecksumUtilityViewController::Content ChecksumUtilityViewController::shownContent() const {
    if (contentView_->currentWidget() == resultsView_) return Content::results;
    if (contentView_->currentWidget() == collection_) return Content::collection;
    return Content::dropImage;
}

void ChecksumUtilityViewController::activityDidUpdate(const std::shared_ptr<SumwiseActivity>& activity) {
    // One reload serves every update that came while it was waiting.
    if (reloadQueued_.exchange(true)) return;
    controller_->onMain([activity](ChecksumUtilityViewController& tab) {
        tab.reloadQueued_.store(false);
        if (tab.loadedActivity_ && tab.loadedActivity_.get() == activity.get()) tab.reloadOutline();
    });
}

void ChecksumUtilityViewController::addItemsToChecksum(std::vector<fs::path> urls) {
    controller_->onMain([urls = std::move(urls)](ChecksumUtilityViewController& tab) {
        auto kept = tabs::ChecksumUtilityViewModel::urlsToQueue(urls, tab.collection_->model().allItemURLs());
        if (kept.empty()) return;
        tab.collection_->model().addItems(kept, std::nullopt);
        tab.updateContentView();
        tab.reloadOutline();
    });
}

void ChecksumUtilityViewController::updateContentView() {
    bool flag = true;
    if (loadedActivity_) {
        contentView_->setCurrentWidget(resultsView_);
    } else if (collection_->model().viewModelsExist()) {
        contentView_->setCurrentWidget(collection_);
    } else {
        contentView_->setCurrentWidget(dropFilesHereImageView_);
        flag = false;
    }
    if (auto delegate = controller_->queueControllerDelegate()) {
        delegate->setItemsCanBeCleared(flag);
        delegate->setItemCanBegin(canBegin());
    }
}

bool ChecksumUtilityViewController::canBegin() const {
    // Items waiting in the grid begin a run of their own. A run shown here
    // can be begun again once it has ended; while it works there is nothing
    // to begin, and Begin stays off until it ends.
    if (collection_->model().viewModelsExist()) return true;
    return loadedActivity_ && isFinalStatus(loadedActivity_->status()) && !viewModel_.rootItemsToChecksum.empty();
}

void ChecksumUtilityViewController::algorithmSelectionChanged(int index) {
    if (!viewModel_.selectAlgorithmAtIndex(index)) return;
    // The choice holds for the next launch too.
    fnd::UserDefaults::standard().setInteger(index, SumwisePreferences::kChecksumUtilityAlgorithmIndex);
    // After a run its items go back into the queue, so the next begin
    // checksums them with the new algorithm.
    std::vector<fs::path> roots;
    for (const auto& node : viewModel_.rootItemsToChecksum) roots.push_back(node->url());
    if (!roots.empty()) addItemsToChecksum(std::move(roots));
}

void ChecksumUtilityViewController::observeLoadedActivity() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    if (observing_) center.removeObserver(statusObserver_);
    observing_ = false;
    if (!loadedActivity_) return;
    QPointer<ChecksumUtilityViewController> self = this;
    const void* object = loadedActivity_.get();
    // The whole trees can be read once the run has ended.
    statusObserver_ = center.addObserver(activityStatusDidUpdateNotification, object, [self, object](const fnd::Notification&) {
        fnd::MainQueue::shared().async([self, object] {
            if (!self || self->loadedActivity_.get() != object) return;
            self->reloadOutline();
            // An ended run can be begun again. The delegate asks the tab in
            // view, which need not be this one.
            if (isFinalStatus(self->loadedActivity_->status())) {
                if (auto delegate = self->controller_->queueControllerDelegate()) delegate->queueStateDidChange();
            }
        });
    });
    observing_ = true;
}

void ChecksumUtilityViewController::loadActivityNow(const std::shared_ptr<ChecksumActivity>& activity) {
    loadedActivity_ = activity;
    viewModel_.rootItemsToChecksum.clear();
    for (const auto& builder : activity->treesToChecksum()) {
        if (builder && builder->rootNode) viewModel_.rootItemsToChecksum.push_back(builder->rootNode);
    }
    collection_->model().removeEverything();
    savedListsLabel_->clear();
    observeLoadedActivity();
    updateContentView();
    reloadOutline();
}

void ChecksumUtilityViewController::clearNow() {
    collection_->model().removeEverything();
    loadedActivity_.reset();
    observeLoadedActivity();
    viewModel_.rootItemsToChecksum.clear();
    updateContentView();
    reloadOutline();
    if (auto delegate = controller_->queueControllerDelegate()) delegate->queueStateDidChange();
}

void ChecksumUtilityViewController::buildNow(const SumwiseQueueController::BeginCompletion& completion) {
    auto urls = collection_->model().allItemURLs();
    // After a run has ended (also one canceled), its items are the queue
    // again: Begin runs them once more.
    if (urls.empty() && loadedActivity_ && isFinalStatus(loadedActivity_->status())) {
        for (const auto& root : viewModel_.rootItemsToChecksum) urls.push_back(root->url());
    }
    // A run over nothing would end "completed" having checked nothing.
    if (urls.empty()) {
        if (completion) completion(nullptr);
        return;
    }
    auto activity = ChecksumActivity::create(makeActivityIdentifier(kChecksumTaskIdentifierPrefix), urls,
                                             {viewModel_.selectedAlgorithm});
    if (completion) completion(activity);
}

namespace {

QList<QStandardItem*> rowItems(const std::array<std::string, 3>& texts) {
    QList<QStandardItem*> row;
    for (const auto& text : texts) row.append(new QStandardItem(QString::fromStdString(text)));
    return row;
}

void appendChildren(QStandardItem* parent, const FileSystemTreeNode& node, const tabs::ChecksumUtilityViewModel& model) {
    for (const auto& child : node.children()) {
        auto* checksumNode = dynamic_cast<const ChecksumFileSystemTreeNode*>(child.get());
        if (!checksumNode) continue;
        auto row = rowItems(model.rowTexts(*checksumNode));
        parent->appendRow(row);
        appendChildren(row.first(), *checksumNode, model);
    }
}

void setRowTexts(const QList<QStandardItem*>& row, const std::array<std::string, 3>& texts) {
    for (int c = 0; c < 3 && c < row.size(); ++c) row[c]->setText(QString::fromStdString(texts[static_cast<std::size_t>(c)]));
}

// Places each finished item below its root, making rows for the folders on
// the way (a folder's own texts come when the pass has finished the folder).
void appendChecksummedItems(const QList<QStandardItem*>& rootRow, const fs::path& rootURL,
                            const std::vector<ChecksummedItem>& items, const tabs::ChecksumUtilityViewModel& model) {
    std::map<fs::path, QList<QStandardItem*>> rows{{rootURL, rootRow}};
    for (const auto& item : items) {
        const fs::path relative = item.url.lexically_relative(rootURL);
        if (relative.empty() || *relative.begin() == "..") continue;
        fs::path at = rootURL;
        QList<QStandardItem*> parent = rootRow;
        for (const auto& part : relative) {
            if (part == ".") continue;
            at /= part;
            auto it = rows.find(at);
            if (it == rows.end()) {
                auto row = rowItems({part.string(), "", ""});
                parent.first()->appendRow(row);
                it = rows.emplace(at, row).first;
            }
            parent = it->second;
        }
        setRowTexts(parent, model.rowTexts(item));
    }
}

}  // namespace

void ChecksumUtilityViewController::saveChecksumList() {
    if (!loadedActivity_ || !isFinalStatus(loadedActivity_->status())) return;
    const auto saved = tabs::saveChecksumLists(viewModel_.rootItemsToChecksum, viewModel_.selectedAlgorithm);
    savedListsLabel_->setText(QString::fromStdString(tabs::savedChecksumListsText(saved)));
}

void ChecksumUtilityViewController::reloadOutline() {
    outlineModel_->removeRows(0, outlineModel_->rowCount());
    const bool canSave = loadedActivity_ && loadedActivity_->status() == RunStatus::completed;
    saveButton_->setEnabled(canSave);
    if (!loadedActivity_) savedListsLabel_->clear();
    // A running checksum pass is still growing its trees and storing its
    // checksums on its own threads; until it ends only the roots' names are
    // read.
    const bool finished = !loadedActivity_ || isFinalStatus(loadedActivity_->status());
    viewModel_.runEndedAs = loadedActivity_ && finished ? std::optional<RunStatus>(loadedActivity_->status()) : std::nullopt;
    const auto done = finished ? std::vector<ChecksummedItem>{} : loadedActivity_->checksummedItems();
    for (const auto& root : viewModel_.rootItemsToChecksum) {
        if (!finished) {
            // The pass's own copies of what it finished: the outline grows
            // as the run goes, and the trees are left to the pass.
            auto row = rowItems({root->pathComponent(), "", tabs::kWaitingChecksumText});
            outlineModel_->appendRow(row);
            appendChecksummedItems(row, root->url(), done, viewModel_);
            continue;
        }
        auto row = rowItems(viewModel_.rowTexts(*root));
        outlineModel_->appendRow(row);
        appendChildren(row.first(), *root, viewModel_);
    }
    for (int r = 0; r < outlineModel_->rowCount(); ++r) {
        const QModelIndex index = outlineModel_->index(r, 0);
        if (outlineModel_->hasChildren(index)) outlineView_->expand(index);
    }
    // Roots show their whole path; keep it readable.
    outlineView_->resizeColumnToContents(0);
    outlineView_->resizeColumnToContents(1);
}

namespace {

bool carriesDropTypes(const QMimeData* mime) { return mime && (mime->hasUrls() || mime->hasText()); }

// URL objects first, then paths given as text (skipping a path this drop
// already carries as a URL, as file managers put both for one file).
std::vector<fs::path> dropURLs(const QMimeData* mime) {
    std::vector<fs::path> urls = droppedFilePaths(mime);
    const std::size_t fromURLs = urls.size();
    if (mime->hasText()) {
        for (const QString& line : mime->text().split('\n', Qt::SkipEmptyParts)) {
            QString text = line.trimmed();
            if (text.isEmpty()) continue;
            fs::path path = text.startsWith("file:") ? fs::path(QUrl(text).toLocalFile().toStdString())
                                                     : fs::path(text.toStdString());
            if (path.empty()) continue;
            bool duplicate = false;
            for (std::size_t i = 0; i < fromURLs; ++i) duplicate = duplicate || urls[i] == path;
            if (!duplicate) urls.push_back(path);
        }
    }
    return urls;
}

}  // namespace

void ChecksumUtilityViewController::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesDropTypes(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChecksumUtilityViewController::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesDropTypes(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChecksumUtilityViewController::dropEvent(QDropEvent* event) {
    if (!carriesDropTypes(event->mimeData())) {
        event->ignore();
        return;
    }
    auto urls = dropURLs(event->mimeData());
    if (urls.empty()) {
        event->ignore();
        return;
    }
    addItemsToChecksum(std::move(urls));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

}  // namespace sumwise::ui
