/*
 * Runs the search tab: criteria and a location go in at the top, and the files found appear in a
 * grid below with details of the selected one. The queue controller posts its requests to the main
 * queue, where they build a new search from the current input, load an existing one or clear the
 * tab. Loading records the activity in loadedActivity_, and results are taken in only while they
 * belong to that activity. Changes to rows, results or the no-matches state end in
 * updateViewLayout, which picks the grid or the placeholder from the state it then finds.
 */
#include "tabs/search/FileCriteriaViewController.hpp"

#include <QButtonGroup>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "dialogs/AlertBox.hpp"
#include "SharedInterface.hpp"
#include "support/DateText.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "activity/ActivityIdentifier.hpp"
#include "tabs/checksum/ChecksumUtilityViewModel.hpp"
#include "tabs/search/FileAttributeCriteriaViewController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {

namespace {
// The placeholder's usual text, replaced while showsNoMatches_ is set.
constexpr const char* kPlaceholderHint = "Set the criteria and a location, then begin";
}  // namespace

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

// Links the shell's queue interface to the tab. It holds the tab through a QPointer and the
// delegate weakly, so it keeps neither alive and may itself outlive the tab.
class FileCriteriaViewController::Controller : public SumwiseQueueController {
public:
    explicit Controller(FileCriteriaViewController* tab) : tab_(tab) {}

    std::shared_ptr<SumwiseViewControllerDelegate> queueControllerDelegate() const override { return delegate_.lock(); }
    void setQueueControllerDelegate(std::weak_ptr<SumwiseViewControllerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    // An activity of another type is refused at once. No error means only that the load was
    // posted; the tab may not show the search yet when this returns.
    std::optional<SumwiseQueueControllerError> loadActivity(const std::shared_ptr<SumwiseActivity>& activity) override {
        auto search = std::dynamic_pointer_cast<FileCriteriaSearchActivity>(activity);
        if (!search) return SumwiseQueueControllerError::activityLoadError();
        onMain([search](FileCriteriaViewController& tab) { tab.loadNow(search); });
        return std::nullopt;
    }
    void clearLoadedTaskQueue() override {
        onMain([](FileCriteriaViewController& tab) { tab.clearNow(); });
    }
    // Answers true for both flags whatever the tab holds, since neither the criteria nor the
    // locations are looked at. If the tab is gone by then, the completion isn't called.
    void reportQueueState(QueueStateCompletion completion) override {
        onMain([completion](FileCriteriaViewController&) {
            if (completion) completion(true, true);
        });
    }
    // The criteria and location are read when the posted work runs, not when this is called, so an
    // edit made in between is part of the search. The new activity goes to the completion alone;
    // the tab shows it only once loadActivity brings it back.
    void beginLoadedTaskQueue(BeginCompletion completion) override {
        onMain([completion](FileCriteriaViewController& tab) {
            auto activity = tabs::buildSearchActivity(tab.locations_.activeLocation(), tab.editor_->viewModel(),
                                                      makeActivityIdentifier(kSearchTaskIdentifierPrefix));
            if (completion) completion(activity);
        });
    }

    // The posted work carries its own guarded pointer to the tab, so it doesn't need this
    // controller to be alive. Work for a tab that has been destroyed is dropped without notice.
    void onMain(std::function<void(FileCriteriaViewController&)> work) {
        QPointer<FileCriteriaViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, work = std::move(work)] {
            if (tab) work(*tab);
        });
    }

private:
    QPointer<FileCriteriaViewController> tab_;
    std::weak_ptr<SumwiseViewControllerDelegate> delegate_;
};

// Receives the result grid's events. The selection is copied into the posted work, so showDetails
// doesn't depend on the grid's own list still being there.
class FileCriteriaViewController::GridDelegate : public SumwiseFileSystemViewControllerDelegate {
public:
    explicit GridDelegate(FileCriteriaViewController* tab) : tab_(tab) {}
    // Refusing each removal keeps the grid equal to what the search found.
    bool fileSystemViewControllerShouldRemove(SumwiseCollectionModel&, const std::vector<fs::path>&) override {
        return false;
    }
    void fileSystemViewControllerSelectionDidChange(SumwiseCollectionModel&,
                                                    const std::optional<std::vector<fs::path>>& selection) override {
        QPointer<FileCriteriaViewController> tab = tab_;
        fnd::MainQueue::shared().async([tab, selection] {
            if (tab) tab->showDetails(selection);
        });
    }

private:
    QPointer<FileCriteriaViewController> tab_;
};

// Builds the widgets first, then sets the replaceable hooks, and restores the stored locations
// last, since filling the strip needs the widgets to exist.
FileCriteriaViewController::FileCriteriaViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("FileCriteriaView");
    controller_ = std::make_shared<Controller>(this);
    gridDelegate_ = std::make_shared<GridDelegate>(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTabTitle("Search", this));
    criteriaArea_ = new QScrollArea(this);
    criteriaArea_->setObjectName("viewSearchCriteria");
    criteriaArea_->setWidgetResizable(true);
    criteriaArea_->setFrameShape(QFrame::StyledPanel);
    editor_ = new FileAttributeCriteriaViewController(criteriaArea_);
    criteriaArea_->setWidget(editor_);
    layout->addWidget(criteriaArea_);

    auto* strip = new QWidget(this);
    strip->setObjectName("tableViewSearchLocations");
    locationStrip_ = new QHBoxLayout(strip);
    locationStrip_->setContentsMargins(0, 0, 0, 0);
    locationStrip_->setSpacing(5);
    locationStrip_->addWidget(new QLabel("Search in:", strip));
    // Only created here. reloadLocations puts it into the strip, where it has to come after the
    // location buttons.
    addLocation_ = new QToolButton(strip);
    addLocation_->setText("Add Folder...");
    addLocation_->setObjectName("addNewLocationToSearch");
    locationGroup_ = new QButtonGroup(this);
    locationGroup_->setExclusive(true);
    layout->addWidget(strip);

    auto* body = new QHBoxLayout;
    auto* area = new QWidget(this);
    area->setObjectName("resultsContainerView");
    results_ = new QStackedLayout(area);
    addCriteriaNowImageView_ = makeDropHereView(kPlaceholderHint, area);
    // The hint is taken to be the last label in the placeholder view. That view must hold at least
    // one label, because last() may not be called on an empty list.
    placeholderHint_ = addCriteriaNowImageView_->findChildren<QLabel*>().last();
    placeholderHint_->setObjectName("placeholderHint");
    placeholderHint_->setWordWrap(true);
    collection_ = new SumwiseCollectionViewController(area);
    collection_->setDelegate(gridDelegate_);
    // Drops in a Qt scroll area arrive at its viewport, so both are switched off. Files get into
    // this grid through a search, not by dragging.
    collection_->collectionView()->setAcceptDrops(false);
    collection_->collectionView()->viewport()->setAcceptDrops(false);
    results_->addWidget(addCriteriaNowImageView_);
    results_->addWidget(collection_);
    body->addWidget(area, 1);
    detailsView_ = new QGroupBox("Selected File", this);
    detailsView_->setMinimumWidth(300);
    detailsView_->setMaximumWidth(360);
    auto* form = new QFormLayout(detailsView_);
    pathLabel_ = new QLabel(detailsView_);
    pathLabel_->setWordWrap(true);
    sizeLabel_ = new QLabel(detailsView_);
    sizeLabel_->setWordWrap(true);
    createdLabel_ = new QLabel(detailsView_);
    modifiedLabel_ = new QLabel(detailsView_);
    form->addRow("Path:", pathLabel_);
    form->addRow("Size:", sizeLabel_);
    form->addRow("Created:", createdLabel_);
    form->addRow("Modified:", modifiedLabel_);
    body->addWidget(detailsView_, 0, Qt::AlignTop);
    layout->addLayout(body, 1);

    // This default offers one folder at a time, though callers accept a list. A canceled panel
    // gives no value, which addNewLocationToSearch takes as no change.
    chooseSearchDirectories = [this]() -> std::optional<std::vector<fs::path>> {
        const QString chosen = QFileDialog::getExistingDirectory(this, tabs::kSelectDirectoriesMessage);
        if (chosen.isEmpty()) return std::nullopt;
        return std::vector<fs::path>{fs::path(chosen.toStdString())};
    };
    // A critical alert is drawn as the original platform draws one: with a
    // caution sign, not the error cross. "No matches" is an outcome of a
    // search that ran to its end, not a failure.
    presentAlert = [this](const AlertSpec& shown) {
        const QMessageBox::Icon icon = shown.style == AlertStyle::informational ? QMessageBox::Information : QMessageBox::Warning;
        runAlertBox(icon, shown.message, shown.informative, this, shown.button, QStringLiteral("searchAlert"));
    };
    showInFileManager = [](const fs::path& path) {
        (void)QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    };
    connect(addLocation_, &QToolButton::clicked, this, &FileCriteriaViewController::addNewLocationToSearch);
    // The height of the criteria area depends on the number of criteria, so each added or removed
    // row needs a new layout pass.
    editor_->criteriaRowAdded = [this] { updateViewLayout(); };
    editor_->criteriaRowRemoved = [this] { updateViewLayout(); };

    // View load: the stored locations, then the layout.
    locations_.restore(fnd::UserDefaults::standard());
    // Comes after the restore because the buttons are made from the restored list.
    reloadLocations();
    refreshDetails();
    updateViewLayout();
}

FileCriteriaViewController::~FileCriteriaViewController() = default;

std::shared_ptr<SumwiseQueueController> FileCriteriaViewController::queueController() const { return controller_; }

QWidget* FileCriteriaViewController::viewSearchCriteria() const { return criteriaArea_; }

QString FileCriteriaViewController::placeholderText() const { return placeholderHint_->text(); }

bool FileCriteriaViewController::showsPlaceholder() const { return results_->currentWidget() == addCriteriaNowImageView_; }

QToolButton* FileCriteriaViewController::locationButton(std::size_t index) const {
    return index < locationButtons_.size() ? locationButtons_[index] : nullptr;
}

// Posts the work and reads the state only when it runs. A caller may therefore ask for a layout
// before it has finished its own changes, and repeated passes over the same state give the same
// picture.
void FileCriteriaViewController::updateViewLayout() {
    QPointer<FileCriteriaViewController> self = this;
    fnd::MainQueue::shared().async([self] {
        if (!self) return;
        self->criteriaArea_->setFixedHeight(
            static_cast<int>(tabs::criteriaAreaHeight(self->editor_->viewModel().orderedViewModels.size())));
        self->results_->setCurrentWidget(self->collection_->model().viewModelsExist()
                                             ? static_cast<QWidget*>(self->collection_)
                                             : self->addCriteriaNowImageView_);
        // A search that ran to its end and found nothing says so where its
        // results would be.
        self->placeholderHint_->setText(self->showsNoMatches_ ? QString("%1\n%2").arg(tabs::kNoMatchesFoundMessage, tabs::kNoMatchesFoundInformative)
                                                     : QString(kPlaceholderHint));
    });
}

// Rebuilds the strip as label, location buttons, add button and stretch. The label alone stays in
// place; the add button is taken out and put back so that it ends up after the new buttons.
void FileCriteriaViewController::reloadLocations() {
    for (QToolButton* b : locationButtons_) {
        locationGroup_->removeButton(b);
        // Deletion has to wait, because removing a location is started from a menu that belongs to
        // one of these buttons.
        b->deleteLater();
    }
    locationButtons_.clear();
    locationStrip_->removeWidget(addLocation_);
    // The stretch of the last pass goes too, so the buttons stay by the label.
    for (int i = locationStrip_->count() - 1; i >= 0; --i) {
        // Going backwards keeps the remaining indexes valid while items are taken out.
        if (locationStrip_->itemAt(i)->spacerItem()) delete locationStrip_->takeAt(i);
    }
    const auto& list = locations_.searchLocationViewModels;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& location = list[i];
        auto* button = new QToolButton(locationStrip_->parentWidget());
        button->setText(QString::fromStdString(location.title));
        button->setCheckable(true);
        button->setChecked(location.active);
        // The active location is drawn with a frame, the others flat until the pointer is over
        // them.
        button->setAutoRaise(!location.active);
        if (location.url) button->setToolTip(QString::fromStdString(location.url->string()));
        locationGroup_->addButton(button);
        locationStrip_->addWidget(button);
        locationButtons_.push_back(button);
        // The captured index stays right because adding or removing a location rebuilds all the
        // buttons. A click only changes which one is active, so adjusting the frames is enough:
        // with three buttons and a click on index 1, 0 and 2 go flat.
        connect(button, &QToolButton::clicked, this, [this, i] {
            locations_.locationSelected(i, fnd::UserDefaults::standard());
            for (std::size_t j = 0; j < locationButtons_.size(); ++j) locationButtons_[j]->setAutoRaise(j != i);
        });
        // A location gets a menu only if there is something to put in it: showing needs a path,
        // removing needs permission. One with neither keeps the default behavior on a right click.
        if (location.url || !location.preventRemoval) {
            auto* menu = new QMenu(button);
            if (location.url) {
                menu->addAction(tabs::kShowInFileManagerTitle, this, [this, i] { revealLocationInFinder(i); });
            }
            if (!location.preventRemoval) {
                menu->addAction(tabs::kRemoveLocationTitle, this, [this, i] { removeLocation(i); });
            }
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            // The menu is a child of its button and goes away with it at the next rebuild.
            connect(button, &QToolButton::customContextMenuRequested, button,
                    [button, menu](const QPoint& at) { menu->popup(button->mapToGlobal(at)); });
        }
    }
    locationStrip_->addWidget(addLocation_);
    locationStrip_->addStretch(1);
}

// A missing hook, a canceled panel and an empty list all end here without a change. Otherwise the
// strip is rebuilt only if addSearchLocations reports that it changed something.
void FileCriteriaViewController::addNewLocationToSearch() {
    if (!chooseSearchDirectories) return;
    auto chosen = chooseSearchDirectories();
    if (!chosen || chosen->empty()) return;
    controller_->onMain([urls = *chosen](FileCriteriaViewController& tab) {
        if (tab.locations_.addSearchLocations(urls, fnd::UserDefaults::standard())) tab.reloadLocations();
    });
}

void FileCriteriaViewController::revealLocationInFinder(std::size_t index) {
    const auto& list = locations_.searchLocationViewModels;
    if (index >= list.size() || !list[index].url) return;
    std::error_code ec;
    // The folder may have been deleted or its drive unplugged since it was stored. The overload
    // with an error code doesn't throw, and a failed check counts as not there.
    if (fs::exists(*list[index].url, ec) && showInFileManager) showInFileManager(*list[index].url);
}

void FileCriteriaViewController::removeLocation(std::size_t index) {
    if (!locations_.canRemoveLocation(index)) return;
    locations_.removeLocation(index, fnd::UserDefaults::standard());
    reloadLocations();
}

// Empties the grid and makes this activity the loaded one before any results are added, since
// addSearchResults compares against loadedActivity_. A search still under way starts with an empty
// grid.
void FileCriteriaViewController::loadNow(const std::shared_ptr<FileCriteriaSearchActivity>& activity) {
    collection_->model().removeEverything();
    loadedActivity_ = activity;
    showsNoMatches_ = false;
    const RunStatus status = activity->status();
    // An errored search's list is no answer to the criteria; it is not shown.
    if (status == RunStatus::canceled || status == RunStatus::completed) {
        addSearchResults(activity->urlsPassingAllParameters(), activity);
    }
    updateViewLayout();
}

void FileCriteriaViewController::addSearchResults(const std::vector<fs::path>& urls,
                                                  const std::shared_ptr<SumwiseActivity>& activity) {
    controller_->onMain([urls, activity](FileCriteriaViewController& tab) {
        // Results can arrive after the user has moved on: if search A reports while B is loaded,
        // A's files are dropped instead of mixed into B's grid. The status is checked here as well
        // because it may have changed since the work was posted.
        if (!tab.loadedActivity_ || tab.loadedActivity_.get() != activity.get()) return;
        if (activity->status() == RunStatus::errored) return;
        tab.collection_->model().addItems(urls, std::nullopt);
        tab.updateViewLayout();
    });
}

// The placeholder changes only if the loaded search itself completed with an empty list, so a
// notice about another search doesn't alter this one's text. The alert is shown in either case, if
// the hook is set.
void FileCriteriaViewController::presentNoMatchesFoundAlert() {
    controller_->onMain([](FileCriteriaViewController& tab) {
        const auto& loaded = tab.loadedActivity_;
        tab.showsNoMatches_ = loaded && loaded->status() == RunStatus::completed && loaded->urlsPassingAllParameters().empty();
        tab.updateViewLayout();
        if (tab.presentAlert) {
            tab.presentAlert(AlertSpec{AlertStyle::critical, tabs::kNoMatchesFoundMessage,
                                       tabs::kNoMatchesFoundInformative, "OK"});
        }
    });
}

// Empties the results and the details but keeps the criteria and the locations. The delegate is
// told last, when the tab's own state is already cleared.
void FileCriteriaViewController::clearNow() {
    collection_->model().removeEverything();
    showsNoMatches_ = false;
    updateViewLayout();
    details_ = tabs::SelectedFileDetails{};
    refreshDetails();
    if (auto delegate = controller_->queueControllerDelegate()) delegate->queueStateDidChange();
}

// Details are for exactly one file. No selection, or two or more files, resets them to their
// defaults.
void FileCriteriaViewController::showDetails(const std::optional<std::vector<fs::path>>& selection) {
    if (!selection || selection->size() != 1) {
        details_ = tabs::SelectedFileDetails{};
    } else {
        details_ = tabs::detailsForFile(
            selection->front(),
            [](std::uint64_t size) { return tabs::fileByteCountText(size) + " (" + byteCountText(size, true).toStdString() + ")"; },
            [](fnd::Date date) { return mediumDateTimeText(date); });
    }
    refreshDetails();
}

// Copies details_ into the labels and is the one place that shows or hides the panel, so it must
// follow each change to details_.
void FileCriteriaViewController::refreshDetails() {
    pathLabel_->setText(QString::fromStdString(details_.selectedFilePath));
    sizeLabel_->setText(QString::fromStdString(details_.selectedFileSize));
    createdLabel_->setText(QString::fromStdString(details_.selectedFileCreationDate));
    modifiedLabel_->setText(QString::fromStdString(details_.selectedFileModificationDate));
    detailsView_->setVisible(!details_.hideFileDetails);
}

}  // namespace sumwise::ui
