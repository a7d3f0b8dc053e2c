#pragma once
// The search tab: the criteria editor, the strip of search locations (one
// active), and the matches of the loaded search as icons with the details of
// the selected one.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/SumwiseQueueController.hpp"
#include "tabs/checksum/TabChrome.hpp"
#include "tabs/search/FileCriteriaSearchModel.hpp"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QToolButton;

namespace sumwise::ui {

class FileAttributeCriteriaViewController;
class SumwiseCollectionViewController;

class FileCriteriaViewController : public QWidget {
    Q_OBJECT
public:
    explicit FileCriteriaViewController(QWidget* parent = nullptr);
    ~FileCriteriaViewController() override;

    std::shared_ptr<SumwiseQueueController> queueController() const;

    // Any thread: matches of a search; shown when it is the loaded one.
    void addSearchResults(const std::vector<std::filesystem::path>& urls, const std::shared_ptr<SumwiseActivity>& activity);
    void presentNoMatchesFoundAlert();

    // The folder chooser, the alerts and the file manager; tests put their own in place.
    std::function<std::optional<std::vector<std::filesystem::path>>()> chooseSearchDirectories;
    std::function<void(const AlertSpec&)> presentAlert;
    std::function<void(const std::filesystem::path&)> showInFileManager;

    FileAttributeCriteriaViewController* attributeViewController() const { return editor_; }
    SumwiseCollectionViewController* iconResultViewController() const { return collection_; }
    const tabs::SearchLocationsList& searchLocations() const { return locations_; }
    const tabs::SelectedFileDetails& displayedFileViewModel() const { return details_; }
    QToolButton* locationButton(std::size_t index) const;
    QToolButton* addLocationButton() const { return addLocation_; }
    QWidget* viewSearchCriteria() const;
    bool showsPlaceholder() const;
    // What the empty results area says.
    QString placeholderText() const;
    const std::shared_ptr<FileCriteriaSearchActivity>& loadedActivity() const { return loadedActivity_; }

    // The location menu's commands, as its items run them.
    void revealLocationInFinder(std::size_t index);
    void removeLocation(std::size_t index);

private:
    class Controller;
    class GridDelegate;
    friend class Controller;
    friend class GridDelegate;

    void updateViewLayout();
    void reloadLocations();
    void addNewLocationToSearch();
    void showDetails(const std::optional<std::vector<std::filesystem::path>>& selection);
    void refreshDetails();
    void clearNow();
    void loadNow(const std::shared_ptr<FileCriteriaSearchActivity>& activity);

    std::shared_ptr<Controller> controller_;
    std::shared_ptr<GridDelegate> gridDelegate_;
    tabs::SearchLocationsList locations_;
    tabs::SelectedFileDetails details_;
    std::shared_ptr<FileCriteriaSearchActivity> loadedActivity_;

    FileAttributeCriteriaViewController* editor_ = nullptr;
    QScrollArea* criteriaArea_ = nullptr;
    QHBoxLayout* locationStrip_ = nullptr;
    QButtonGroup* locationGroup_ = nullptr;
    std::vector<QToolButton*> locationButtons_;
    QToolButton* addLocation_ = nullptr;
    QStackedLayout* results_ = nullptr;
    QWidget* addCriteriaNowImageView_ = nullptr;
    QLabel* placeholderHint_ = nullptr;
    // The loaded search ran to its end and found nothing, and the tab was not cleared since.
    bool showsNoMatches_ = false;
    SumwiseCollectionViewController* collection_ = nullptr;
    QWidget* detailsView_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* createdLabel_ = nullptr;
    QLabel* modifiedLabel_ = nullptr;
};

}  // namespace sumwise::ui
