/*
 * Runs the tab that checks files against a hash list: the user picks or drops a list, a run is
 * built for it, and its outcomes appear as grouped icons with details for one selected file. The
 * nested controller turns calls from the task queue into work posted to the main queue, so widgets
 * and the entry lookup are touched there. Entries reported by a run go into two buffers guarded by
 * a mutex, and a flush on the main queue moves them into the lookup and the icon grid. The lookup
 * then decides which page the results area shows and supplies the details of a selected icon.
 */
#include "tabs/verify/VerifyFileViewController.hpp"

#include <map>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "SumwiseCollectionViewController.hpp"
#include "activity/ActivityIdentifier.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/NotificationCenter.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

// The face the tab shows to the task queue. Callers may keep this object through its shared
// pointer longer than the widget lives, so it holds the tab by QPointer, and work posted after the
// tab is gone does nothing.
class VerifyFileViewController::Controller : public SumwiseQueueController {
public:
    explicit Controller(VerifyFileViewController* tab) : tab_(tab) {}

    // The delegate is held weakly, so this returns null once its owner has let it go or when none
    // was set. Callers in the tab test the result before using it.
    std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const override { return delegate_.lock(); }
    void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    // Only a FileVerificationActivity is accepted; another kind, or null, gets the load error at
    // once. On success the return comes before the tab has changed, because the widget work is
    // only posted. The captured shared pointer keeps the activity alive until then.
    std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>& activity) override {
        auto verification = std::dynamic_pointer_cast<FileVerificationActivity>(activity);
        if (!verification) return SumwiseQueueControllerError::activityLoadError();
        onMain([verification](VerifyFileViewController& tab) {
            tab.loadedVerifyActivity_ = verification;
            // The list being verified stays named while it runs.
            tab.textFileToVerify_->setText(QString::fromStdString(verification->verifyFilePath().string()));
            // The observer is set up before the view is chosen, so a status change that arrives
            // after this point triggers another updateResultsView.
            tab.followStatusOf(verification);
            tab.updateResultsView();
        });
        return std::nullopt;
    }
    void clearLoadedTaskQueue() override {
        onMain([](VerifyFileViewController& tab) { tab.clearResults(true); });
    }
    // Posted to the main queue because the path is read from the text field. The second value says
    // whether that path exists at all, so a folder counts too; buildNow is stricter and wants a
    // regular file. The error code overload keeps a failed lookup from throwing and reports it as
    // not existing.
    void reportQueueState(QueueStateCompletion completion) override {
        onMain([completion](VerifyFileViewController& tab) {
            std::error_code ec;
            const bool exists = fs::exists(tab.textFileToVerify_->text().toStdString(), ec);
            if (completion) completion(true, exists);
        });
    }
    // The answer comes through the completion, not the return: buildNow passes it the new
    // activity, or null when the list file is not there.
    void beginLoadedTaskQueue(BeginCompletion completion) override {
        onMain([completion](VerifyFileViewController& tab) { tab.buildNow(completion); });
    }

    // The way from any caller to the widgets. The pointer is tested when the work runs, not when
    // it is posted, since the tab may be destroyed in between. Work must take what it needs by
    // value, because the caller has usually returned by then.
    void onMain(std::function<void(VerifyFileViewController&)> work) {
        QPointer<VerifyFileViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, work = std::move(work)] {
            if (tab) work(*tab);
        });
    }

private:
    QPointer<VerifyFileViewController> tab_;
    std::weak_ptr<SumwiseViewControllerDelegate> delegate_;
};

// The result icons: the user may select them but never remove them.
class VerifyFileViewController::GridDelegate : public SumwiseFileSystemViewControllerDelegate {
public:
    explicit GridDelegate(VerifyFileViewController* tab) : tab_(tab) {}
    bool fileSystemViewControllerShouldRemove(SumwiseCollectionModel&, const std::vector<fs::path>&) override {
        return false;
    }
    void fileSystemViewControllerSelectionDidChange(SumwiseCollectionModel&,
                                                    const std::optional<std::vector<fs::path>>& selection) override {
        // The selection is copied into the posted work, so the details are looked up on a later
        // turn and not inside the model's own change. By then the results may have been cleared,
        // which showDetails has to cope with.
        QPointer<VerifyFileViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, selection] {
            if (tab) tab->showDetails(selection);
        });
    }

private:
    QPointer<VerifyFileViewController> tab_;
};

namespace {

// Values can be selected with the mouse so that paths and checksums can be copied, and they wrap
// because the details box has a fixed maximum width.
QLabel* valueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// A long hexadecimal text may wrap every 16 digits.
QString breakable(const std::string& text) {
    QString out;
    const QString in = QString::fromStdString(text);
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A zero-width space is an invisible place to wrap. A text of 40 digits gets one after
        // digit 16 and one after digit 32; one of 32 digits gets a single break, since the loop
        // ends before index 32. The test for i > 0 keeps a break from leading the text.
        if (i > 0 && i % 16 == 0) out += QChar(0x200B);
        out += in[i];
    }
    return out;
}

}  // namespace

// Builds the widgets first, then connects delegates, drops and buttons, and only then calls
// refreshDetails and updateResultsView, which use the labels and the stacked pages and so need
// them to exist.
VerifyFileViewController::VerifyFileViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("VerifyFileView");
    controller_ = std::make_shared<Controller>(this);
    gridDelegate_ = std::make_shared<GridDelegate>(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTabTitle("Verify", this));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("Hash list:", this));
    textFileToVerify_ = new SingleFilePathTextField(this);
    textFileToVerify_->setObjectName("textFileToVerify");
    textFileToVerify_->setReadOnly(true);
    pathRow->addWidget(textFileToVerify_, 1);
    chooseButton_ = new QPushButton("Choose...", this);
    chooseButton_->setObjectName("loadMHLFileToVerify");
    pathRow->addWidget(chooseButton_);
    auto* clearButton = new QPushButton("Clear", this);
    clearButton->setObjectName("clearLoadedMHLStructure");
    pathRow->addWidget(clearButton);
    layout->addLayout(pathRow);
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setObjectName("verificationSummary");
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setVisible(false);
    layout->addWidget(summaryLabel_);

    auto* body = new QHBoxLayout;
    containerResults_ = new DragAndDropView(this);
    containerResults_->setObjectName("containerResults");
    // Three pages share the results area: the drop picture, the running message and the icons.
    // updateResultsView alone picks among them.
    resultsLayout_ = new QStackedLayout(containerResults_);
    dropFilesHereImageView_ = makeDropHereView("Drop an MHL or checksum file to verify", containerResults_);
    collection_ = new SumwiseCollectionViewController(containerResults_);
    // The grid reports selections to this delegate, which passes them to showDetails. Groupings
    // are switched on because flushPendingEntries adds the icons under a title for each outcome.
    collection_->setDelegate(gridDelegate_);
    collection_->setOffersCommands(false);
    collection_->setShowGroupings(true);
    collection_->setShowItemCountInGroupHeadings(true);
    // Result icons never take drops; the results area does.
    collection_->collectionView()->setAcceptDrops(false);
    collection_->collectionView()->viewport()->setAcceptDrops(false);
    verifyingView_ = new QLabel(containerResults_);
    verifyingView_->setObjectName("verifyingView");
    verifyingView_->setAlignment(Qt::AlignCenter);
    verifyingView_->setWordWrap(true);
    resultsLayout_->addWidget(dropFilesHereImageView_);
    resultsLayout_->addWidget(verifyingView_);
    resultsLayout_->addWidget(collection_);
    body->addWidget(containerResults_, 1);

    detailsView_ = new QGroupBox("Selected File", this);
    detailsView_->setObjectName("selectedFileDetails");
    detailsView_->setMinimumWidth(320);
    detailsView_->setMaximumWidth(360);
    auto* form = new QFormLayout(detailsView_);
    pathLabel_ = valueLabel(detailsView_);
    resultLabel_ = valueLabel(detailsView_);
    resultLabel_->setObjectName("selectedFileResult");
    comparisonLabel_ = valueLabel(detailsView_);
    mhlSizeLabel_ = valueLabel(detailsView_);
    diskSizeLabel_ = valueLabel(detailsView_);
    form->addRow("Path:", pathLabel_);
    form->addRow("Result:", resultLabel_);
    form->addRow("Comparison:", comparisonLabel_);
    form->addRow("Listed size:", mhlSizeLabel_);
    form->addRow("Size on disk:", diskSizeLabel_);
    checksumDetails_ = new QWidget(detailsView_);
    auto* checksumForm = new QFormLayout(checksumDetails_);
    checksumForm->setContentsMargins(0, 0, 0, 0);
    // Checksums are long: each goes below its label.
    checksumForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
    mhlChecksumLabel_ = valueLabel(checksumDetails_);
    calculatedChecksumLabel_ = valueLabel(checksumDetails_);
    checksumForm->addRow("Listed checksum:", mhlChecksumLabel_);
    checksumForm->addRow("Calculated checksum:", calculatedChecksumLabel_);
    form->addRow(checksumDetails_);
    body->addWidget(detailsView_, 0, Qt::AlignTop);
    layout->addLayout(body, 1);

    // View load.
    containerResults_->setDelegate(this, this);
    textFileToVerify_->registerForDraggedTypes({"text/uri-list"});
    QStringList extensions;
    for (const auto& e : tabs::validationFileExtensions()) extensions << QString::fromStdString(e);
    textFileToVerify_->permittedFilePathExtensions = extensions;
    textFileToVerify_->allowDirectories = false;
    textFileToVerify_->setText(tabs::kNoLoadedFileMessage);
    QPointer<VerifyFileViewController> self = this;
    // A drop on the text field arrives as a notification without using its payload: the path is
    // read back from the field, so the field must hold the new path before the notification is
    // posted. The observer is tied to this one field, so drops on other path fields do not come
    // here.
    dropObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        FilePathWasDroppedNotification, static_cast<const void*>(textFileToVerify_), [self](const fnd::Notification&) {
            if (self) self->setFileToVerify(self->textFileToVerify_->text().toStdString());
        });
    connect(chooseButton_, &QPushButton::clicked, this, &VerifyFileViewController::loadMHLFileToVerify);
    connect(clearButton, &QPushButton::clicked, this, [this] { clearResults(true); });
    // The chooser and the alert are replaceable functions. This default turns the empty string of
    // a cancelled dialog into nullopt, which loadMHLFileToVerify takes as no choice.
    chooseVerificationFile = [this]() -> std::optional<fs::path> {
        QStringList filters;
        for (const auto& filter : tabs::validationFileDialogFilters()) filters << QString::fromStdString(filter);
        const QString chosen = QFileDialog::getOpenFileName(this, tabs::kChooseVerificationFileMessage, QString(),
                                                            filters.join(";;"));
        if (chosen.isEmpty()) return std::nullopt;
        return fs::path(chosen.toStdString());
    };
    presentAlert = [this](const AlertSpec& shown) { runAlert(shown, this); };
    refreshDetails();
    updateResultsView();
}

// The notification center would otherwise keep calling the observers. The status observer exists
// only once an activity has been loaded, and 0 stands for none.
VerifyFileViewController::~VerifyFileViewController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(dropObserver_);
    if (statusObserver_ != 0) fnd::NotificationCenter::defaultCenter().removeObserver(statusObserver_);
}

std::shared_ptr<SumwiseQueueController> VerifyFileViewController::queueController() const { return controller_; }

bool VerifyFileViewController::showsDropImage() const {
    return resultsLayout_->currentWidget() == dropFilesHereImageView_;
}

bool VerifyFileViewController::showsVerifyingView() const { return resultsLayout_->currentWidget() == verifyingView_; }

// Picks the page in order of weight: icons as soon as the lookup holds an entry, even while the
// run goes on; then the running message; otherwise the drop picture. Whoever changes the lookup or
// the loaded activity has to call this afterwards.
void VerifyFileViewController::updateResultsView() {
    if (!reportEntryLookup_.empty()) {
        resultsLayout_->setCurrentWidget(collection_);
        return;
    }
    // With no activity loaded the status counts as completed, so the branch for a run under way is
    // entered only with an activity to name.
    const auto status = loadedVerifyActivity_ ? loadedVerifyActivity_->status() : RunStatus::completed;
    const bool underWay = status == RunStatus::yetToBegin || status == RunStatus::running || status == RunStatus::paused ||
                          status == RunStatus::indeterminate;
    if (underWay) {
        const QString name = QString::fromStdString(loadedVerifyActivity_->verifyFilePath().filename().string());
        verifyingView_->setText(QStringLiteral("Verifying the files listed in %1\u2026").arg(name));
        resultsLayout_->setCurrentWidget(verifyingView_);
        return;
    }
    resultsLayout_->setCurrentWidget(dropFilesHereImageView_);
}

// Follows one activity at a time: the observer of the former one is removed first, so its status
// changes no longer refresh this tab. The view update is posted, so the notification may come from
// a thread other than the main one.
void VerifyFileViewController::followStatusOf(const std::shared_ptr<FileVerificationActivity>& activity) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    if (statusObserver_ != 0) center.removeObserver(statusObserver_);
    // A run that ends without entries (cancelled, or a list that names none)
    // gives the results area back to the drop picture.
    QPointer<VerifyFileViewController> self = this;
    statusObserver_ = center.addObserver(activityStatusDidUpdateNotification, static_cast<const void*>(activity.get()),
                                         [self](const fnd::Notification&) {
                                             fnd::MainQueue::shared().async([self] {
                                                 if (self) self->updateResultsView();
                                             });
                                         });
}

// The meeting point of the dialog, a drop on the field and a drop on the results area. It checks
// no file itself; that is left to buildNow.
void VerifyFileViewController::setFileToVerify(const fs::path& url) {
    controller_->onMain([url](VerifyFileViewController& tab) {
        // The results of another list no longer answer for what is shown.
        if (tab.textFileToVerify_->text().toStdString() != url.string() || !tab.reportEntryLookup_.empty()) {
            tab.clearResults(false);
        }
        tab.textFileToVerify_->setText(QString::fromStdString(url.string()));
        // Comes after the path is in the field, since both reportQueueState and buildNow read the
        // list's path from there.
        if (auto delegate = tab.controller_->queueControllerDelegate()) delegate->setItemCanBegin(true);
        fnd::UserDefaults::standard().setObject(fnd::DefaultsValue(url.string()), SumwisePreferences::kMHLFileToVerify);
    });
}

// Choosing the list already shown changes nothing, so its results stay. After Clear the field
// holds the message for no loaded file instead, and the same list can be chosen again.
void VerifyFileViewController::loadMHLFileToVerify() {
    if (!chooseVerificationFile) return;
    const auto chosen = chooseVerificationFile();
    if (!chosen) return;
    // Paths compare exactly: A.mhl and a.mhl are two lists.
    if (chosen->string() == textFileToVerify_->text().toStdString()) return;
    setFileToVerify(*chosen);
}

// Empties results, details and summary, and puts the message for no loaded file in the field only
// when asked; setFileToVerify passes false because it writes a new path itself. The loaded
// activity is kept, so clearing during a run brings up the running message and not the drop
// picture.
void VerifyFileViewController::clearResults(bool resettingPath) {
    {
        // Entries still waiting must go too, or the next flush would bring them back as icons.
        // flushQueued_ is left as it is: a flush already posted still runs, finds the buffers
        // empty and resets the flag itself.
        std::lock_guard lock(pendingMutex_);
        pendingVerified_.clear();
        pendingErred_.clear();
    }
    reportEntryLookup_.clear();
    details_.update(nullptr, false, {});
    refreshDetails();
    collection_->model().removeEverything();
    summaryLabel_->clear();
    summaryLabel_->setVisible(false);
    if (resettingPath) textFileToVerify_->setText(tabs::kNoLoadedFileMessage);
    if (auto delegate = controller_->queueControllerDelegate()) delegate->queueStateDidChange();
    // Has to follow the clearing of the lookup, because a lookup with entries keeps the icon page
    // in front.
    updateResultsView();
}

// Builds a run for the path in the field but does not load or start it here; the activity goes to
// the completion, and loadActivity later ties it to the tab.
void VerifyFileViewController::buildNow(const SumwiseQueueController::BeginCompletion& completion) {
    const fs::path url = textFileToVerify_->text().toStdString();
    std::error_code ec;
    // The field's text is taken as a path whatever it says, so the message for no loaded file ends
    // in this branch as well, as does a folder or a list deleted since it was chosen. The
    // completion is still called, with null, so the caller is not left waiting.
    if (!fs::is_regular_file(url, ec)) {
        if (presentAlert) {
            presentAlert(AlertSpec{AlertStyle::critical, tabs::kVerificationFileMissingMessage,
                                   tabs::kVerificationFileMissingInformative, "OK"});
        }
        if (completion) completion(nullptr);
        return;
    }
    // The question after a failed file needs two things at once: bailOnFirstError set and the
    // preference kMHLDoNotWarnWhenMHLVerificationErrors off. Either one the other way turns it off
    // for this run.
    auto activity = FileVerificationActivity::create(makeActivityIdentifier(kVerifyTaskIdentifierPrefix), url);
    // bailOnFirstError stays with the tab: a run never ends at a failed file
    // unasked. Set (the settings as they come), the built run asks once after
    // the first failed file; clear ("Always run a full verification"), the
    // person chose to check every file and is not asked.
    activity->setInformDelegateOfError(
        bailOnFirstError &&
        !fnd::UserDefaults::standard().boolForKey(SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors));
    if (completion) completion(activity);
}

// Replaces what the tab shows with the results of a whole activity, taken from its cached trees. A
// null activity is ignored. The old entries, waiting and shown, are dropped first so that files do
// not appear twice.
void VerifyFileViewController::loadVerificationResults(const std::shared_ptr<FileVerificationActivity>& activity) {
    if (!activity) return;
    controller_->onMain([activity](VerifyFileViewController& tab) {
        {
            // Entries the run reported on its way are all in the finished trees.
            std::lock_guard lock(tab.pendingMutex_);
            tab.pendingVerified_.clear();
            tab.pendingErred_.clear();
        }
        tab.reportEntryLookup_.clear();
        tab.collection_->model().removeEverything();
        tab.textFileToVerify_->setText(QString::fromStdString(activity->verifyFilePath().string()));
        auto results = tabs::classifyVerificationResults(activity->cachedStructureRoots());
        // The lookup is filled before the view is updated, so the icon page comes up at once. It
        // holds one entry per path, and a later entry for the same path replaces the earlier one.
        for (const auto& entry : results.failed) tab.reportEntryLookup_[entry->filePath] = entry;
        for (const auto& entry : results.verified) tab.reportEntryLookup_[entry->filePath] = entry;
        for (const auto& entry : results.notListed) tab.reportEntryLookup_[entry->filePath] = entry;
        tab.loadedVerifyActivity_ = activity;
        tab.updateResultsView();
        tab.summaryLabel_->setText(QString::fromStdString(tabs::verificationRunSummary(*activity)));
        tab.summaryLabel_->setVisible(true);
        // Files not listed are queued with the failed ones; the flag only picks the buffer, and
        // the group title is worked out from each entry in the flush.
        tab.queueEntries(results.failed, true);
        tab.queueEntries(results.notListed, true);
        tab.queueEntries(results.verified, false);
        // Flushing here puts the icons up in the same turn as the summary. The flush that
        // queueEntries posted still runs later, and with nothing new waiting it adds no icons.
        tab.flushPendingEntries();
    });
}

void VerifyFileViewController::addVerifiedEntries(const std::vector<RPTVerificationFileEntryPtr>& entries) {
    queueEntries(entries, false);
}

void VerifyFileViewController::addErredEntry(const RPTVerificationFileEntryPtr& entry) { queueEntries({entry}, true); }

// Touches only the buffers and the flag, under the mutex, and leaves the widgets to the flush, so
// a run may call it from its own thread. Null entries are skipped.
void VerifyFileViewController::queueEntries(const std::vector<RPTVerificationFileEntryPtr>& entries, bool failed) {
    {
        std::lock_guard lock(pendingMutex_);
        for (const auto& entry : entries) {
            if (entry) (failed ? pendingErred_ : pendingVerified_).push_back(entry);
        }
        // The flag is read and set under the same lock that guards the buffers. If three files are
        // reported before the main queue turns, the first posts a flush and the other two only
        // append; that one flush adds all three.
        if (flushQueued_) return;
        flushQueued_ = true;
    }
    // A run reports its files one at a time; the icons are added in batches,
    // one per turn of the main queue, so a long list does not re-sort and
    // redraw the grid once per file.
    controller_->onMain([](VerifyFileViewController& tab) { tab.flushPendingEntries(); });
}

void VerifyFileViewController::flushPendingEntries() {
    std::vector<RPTVerificationFileEntryPtr> verified, erred;
    {
        // Swapping the buffers and resetting the flag under one lock means an entry is either
        // taken now or causes a new flush. Were the flag reset later, an entry queued in between
        // would wait with no flush to fetch it. The grid work then runs without the lock, so a
        // reporting thread is not held up.
        std::lock_guard lock(pendingMutex_);
        verified.swap(pendingVerified_);
        erred.swap(pendingErred_);
        flushQueued_ = false;
    }
    // Each entry goes to the group its outcome names, captioned with why it
    // is there, so a failed icon says what failed without a click.
    std::map<std::string, std::pair<std::vector<fs::path>, std::vector<std::string>>> groups;
    for (const auto* list : {&erred, &verified}) {
        for (const auto& entry : *list) {
            reportEntryLookup_[entry->filePath] = entry;
            // Paths and captions are filled side by side: the caption at an index belongs to the
            // path at the same index, and addItems gets both vectors together.
            auto& group = groups[tabs::verificationGroupTitle(*entry)];
            group.first.push_back(entry->filePath);
            group.second.push_back(tabs::verificationCaption(*entry));
        }
    }
    // Groups are added in this fixed order, problems first, where walking the map would give
    // alphabetical order. Only these three titles are added, so a new title from
    // verificationGroupTitle needs a place in this list to get its icons.
    for (const char* title : {tabs::kErroredGroupTitle, tabs::kNotListedGroupTitle, tabs::kVerifiedGroupTitle}) {
        auto it = groups.find(title);
        if (it != groups.end()) collection_->model().addItems(it->second.first, std::string(title), it->second.second);
    }
    updateResultsView();
}

// Details are for exactly one file: no selection, an empty one or one of two or more icons blanks
// the box.
void VerifyFileViewController::showDetails(const std::optional<std::vector<fs::path>>& selection) {
    if (!selection || selection->size() != 1) {
        details_.clear();
        refreshDetails();
        return;
    }
    auto it = reportEntryLookup_.find(selection->back());
    // A selection posted just before the results were cleared finds no entry here; clearResults
    // has already reset the details, so nothing is left to do.
    if (it == reportEntryLookup_.end()) return;
    // Whether sizes are listed depends on the list file and not on the entry, so it is asked of
    // the loaded activity's path and is false when none is loaded.
    const bool sizesListed = loadedVerifyActivity_ && tabs::listRecordsSizes(loadedVerifyActivity_->verifyFilePath());
    details_.update(
        it->second, sizesListed,
        [](const fs::path& p) {
            std::error_code ec;
            return fs::exists(p, ec);
        },
        [](std::uint64_t count) { return byteCountText(count, true).toStdString(); });
    refreshDetails();
}

// Copies the details model into the labels and shows or hides the box and its checksum part by the
// model's flags. It has to be called after each change to details_, since nothing else updates the
// labels.
void VerifyFileViewController::refreshDetails() {
    pathLabel_->setText(QString::fromStdString(details_.selectedFilePath));
    resultLabel_->setText(QString::fromStdString(details_.resultDescription));
    comparisonLabel_->setText(QString::fromStdString(details_.fileComparisonTypeDescription));
    mhlSizeLabel_->setText(QString::fromStdString(details_.mhlSizeDescription));
    diskSizeLabel_->setText(QString::fromStdString(details_.diskSizeDescription));
    mhlChecksumLabel_->setText(breakable(details_.mhlChecksum));
    calculatedChecksumLabel_->setText(breakable(details_.calculatedChecksum));
    detailsView_->setVisible(!details_.hideMHLFileDetails);
    checksumDetails_->setVisible(!details_.hideMHLFileChecksumDetails);
}

// One usable path among those dragged is enough to accept the drag; performDragOperation sorts out
// which one is taken.
bool VerifyFileViewController::draggingEntered(QDragEnterEvent* event) {
    // A folder is taken too: it is looked into at the drop, and one without a
    // list is answered with a message, never ignored.
    for (const auto& path : droppedFilePaths(event->mimeData())) {
        std::error_code ec;
        if (tabs::isValidationFile(path) || fs::is_directory(path, ec)) return true;
    }
    return false;
}

bool VerifyFileViewController::prepareForDragOperation(QDropEvent* event) {
    return event->mimeData() && event->mimeData()->hasUrls();
}

bool VerifyFileViewController::performDragOperation(QDropEvent* event) {
    const auto dropped = droppedFilePaths(event->mimeData());
    const fs::path chosen = tabs::validationFileForDrop(dropped);
    // An empty path means the drop held no list, neither directly nor in a folder looked into. The
    // first folder dropped is then named in a message; a drop without a folder is refused
    // silently.
    if (chosen.empty()) {
        std::string folder;
        for (const auto& path : dropped) {
            std::error_code ec;
            // A path ending in a slash has an empty filename, so the whole path is shown instead:
            // /data/day1 is named day1, while /data/day1/ is named in full.
            if (fs::is_directory(path, ec)) folder = path.filename().empty() ? path.string() : path.filename().string();
            if (!folder.empty()) break;
        }
        if (folder.empty()) return false;
        if (presentAlert) {
            presentAlert(AlertSpec{AlertStyle::warning, tabs::kNoHashListInFolderMessage,
                                   QString::fromStdString("The folder \u201C" + folder +
                                                          "\u201D holds no MHL file, ASC MHL history or checksum list. "
                                                          "Drop a list file, or a folder that holds one."),
                                   "OK"});
        }
        return false;
    }
    setFileToVerify(chosen);
    return true;
}

}  // namespace sumwise::ui
