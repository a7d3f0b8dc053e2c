#pragma once
// The verify tab: the user drops or chooses an MHL or checksum list, begins,
// and sees the verified and the failed files as two groups of icons, with the
// details of the selected file.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>

#include "SharedInterface.hpp"
#include "shell/SumwiseQueueController.hpp"
#include "tabs/checksum/TabChrome.hpp"
#include "tabs/verify/VerifyFileViewModel.hpp"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace sumwise::ui {

class SumwiseCollectionViewController;

class VerifyFileViewController : public QWidget, public DragDestination {
    Q_OBJECT
public:
    explicit VerifyFileViewController(QWidget* parent = nullptr);
    ~VerifyFileViewController() override;

    std::shared_ptr<SumwiseQueueController> queueController() const;

    // Any thread: shows what a finished verification found.
    void loadVerificationResults(const std::shared_ptr<FileVerificationActivity>& activity);
    // Any thread: entries as a run reports them.
    void addVerifiedEntries(const std::vector<RPTVerificationFileEntryPtr>& entries);
    void addErredEntry(const RPTVerificationFileEntryPtr& entry);

    // Set by the application delegate before each begin and kept here: the
    // run it builds is never told to stop unasked. Set, it asks once after
    // the first failed file (unless the person ticked not to be asked);
    // clear (a full verification chosen), it checks every file unasked.
    bool bailOnFirstError = true;

    // The open panel and the alerts; tests put their own in place.
    std::function<std::optional<std::filesystem::path>()> chooseVerificationFile;
    std::function<void(const AlertSpec&)> presentAlert;

    SingleFilePathTextField* textFileToVerify() const { return textFileToVerify_; }
    DragAndDropView* containerResults() const { return containerResults_; }
    SumwiseCollectionViewController* iconResultViewController() const { return collection_; }
    const tabs::VerifyFileViewControllerSelectedFileViewModel& selectedFileViewModel() const { return details_; }
    bool showsDropImage() const;
    // While the loaded verification runs and no entry has come in yet, the
    // results area says what is being verified instead of asking for a drop.
    bool showsVerifyingView() const;
    QLabel* verifyingLabel() const { return verifyingView_; }
    const std::shared_ptr<FileVerificationActivity>& loadedVerifyActivity() const { return loadedVerifyActivity_; }
    QPushButton* chooseButton() const { return chooseButton_; }
    // What the last finished run found, in words.
    QLabel* summaryLabel() const { return summaryLabel_; }

    // DragDestination of the results area.
    bool draggingEntered(QDragEnterEvent* event) override;
    bool prepareForDragOperation(QDropEvent* event) override;
    bool performDragOperation(QDropEvent* event) override;

private:
    class Controller;
    class GridDelegate;
    friend class Controller;
    friend class GridDelegate;

    void updateResultsView();
    void followStatusOf(const std::shared_ptr<FileVerificationActivity>& activity);
    void setFileToVerify(const std::filesystem::path& url);
    void clearResults(bool resettingPath);
    void buildNow(const SumwiseQueueController::BeginCompletion& completion);
    void loadMHLFileToVerify();
    void queueEntries(const std::vector<RPTVerificationFileEntryPtr>& entries, bool failed);
    void flushPendingEntries();
    void showDetails(const std::optional<std::vector<std::filesystem::path>>& selection);
    void refreshDetails();

    std::shared_ptr<Controller> controller_;
    std::shared_ptr<GridDelegate> gridDelegate_;
    tabs::VerifyFileViewControllerSelectedFileViewModel details_;
    std::map<std::filesystem::path, RPTVerificationFileEntryPtr> reportEntryLookup_;
    std::shared_ptr<FileVerificationActivity> loadedVerifyActivity_;
    std::mutex pendingMutex_;
    std::vector<RPTVerificationFileEntryPtr> pendingVerified_, pendingErred_;
    bool flushQueued_ = false;
    std::uint64_t dropObserver_ = 0;
    std::uint64_t statusObserver_ = 0;

    SingleFilePathTextField* textFileToVerify_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    DragAndDropView* containerResults_ = nullptr;
    QStackedLayout* resultsLayout_ = nullptr;
    QWidget* dropFilesHereImageView_ = nullptr;
    QLabel* verifyingView_ = nullptr;
    SumwiseCollectionViewController* collection_ = nullptr;
    QWidget* detailsView_ = nullptr;
    QWidget* checksumDetails_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QLabel* resultLabel_ = nullptr;
    QLabel* comparisonLabel_ = nullptr;
    QLabel* mhlSizeLabel_ = nullptr;
    QLabel* diskSizeLabel_ = nullptr;
    QLabel* mhlChecksumLabel_ = nullptr;
    QLabel* calculatedChecksumLabel_ = nullptr;
};

}  // namespace sumwise::ui
