// The application window as a user starts it: the stored tab, the launch
// steps, activities routed to the list and the history, the verification
// question, closing, and a screenshot of the window.

#include <gtest/gtest.h>

#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QDir>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <optional>

#include "../../core/tests/ui/FakeActivity.hpp"
#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "QtApplicationServices.hpp"
#include "tabs/checksum/ChecksumUtilityViewController.hpp"
#include "tabs/compare/FileSystemCompareViewController.hpp"
#include "tabs/reports/GenerateReportsViewController.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"
#include "SharedInterface.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "WarningWindowController.hpp"
#include "TabsTestHarness.hpp"
#include "WidgetTestSupport.hpp"
#include "settings/SumwisePreferences.hpp"
#include "shell/TemporaryItems.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using sumwise::testing::FakeActivity;
using sumwise::testing::FakeInspectorScope;
using sumwise::testing::FakeMatchingActivity;
using sumwise::testing::FakeReportingActivity;
using testing::waitFor;

// Drives a complete application, window included, through the buttons, models and delegate calls
// that a user or a running activity would use. Most tests call launch(), act on a tab and poll
// with waitFor, because rows, buttons and summaries change through the event loop and other
// threads and not at once. Stored settings are shared by the whole process, so they are reset
// before a test and written before launch() when the start depends on them. The helper structs
// answer modal windows from timers, and they are declared after the services whose widgets own
// those timers, so they are destroyed first.
class MainWindowTest : public ::testing::Test {
protected:
    // Settings outlive a single test in the shared defaults, so one test's stored tab or "do not
    // ask again" would otherwise decide how the next one starts.
    void SetUp() override { testing::resetSettings(); }
    // Events still pending after the body are delivered here, while the fixture and its inspector
    // scope exist, instead of leaking into the next test.
    void TearDown() override { testing::settleEvents(); }

    // Starts the application in the order the tests rely on: services built, window shown, then
    // the launch steps, then a round of events so the embedded views are in place. The caller owns
    // the result, and its window goes when the pointer does, so a loop that launches per case gets
    // a new window each time.
    std::unique_ptr<QtApplicationServices> launch() {
        auto services = std::make_unique<QtApplicationServices>();
        services->window()->show();
        services->appDelegate()->applicationDidFinishLaunching();
        testing::settleEvents();
        return services;
    }
    // Reads the progress list in row order. Used inside waitFor to learn when registered
    // activities have become rows.
    std::vector<std::string> rowIds(QtApplicationServices& s) {
        std::vector<std::string> ids;
        for (const auto& m : s.progressController()->controller()->viewModels()) ids.push_back(m->activityId());
        return ids;
    }
    // As a fixture member it is built before SetUp and destroyed after TearDown, so it covers the
    // whole life of the services a test launches.
    FakeInspectorScope scope;
};

TEST_F(MainWindowTest, StartsOnTheStoredTab) {
    struct Case {
        // No value means the key is removed, which is the state of a first start; that differs
        // from storing 0.
        std::optional<std::int64_t> stored;
        SumwiseTab tab;
    };
    // Indexes outside the table, here 5 and -1, have to fall back to the compare tab just like a
    // missing value, while 1, 3 and 4 select the tab of that number.
    const std::vector<Case> cases{{std::nullopt, SumwiseTab::compare}, {5, SumwiseTab::compare},
                                  {-1, SumwiseTab::compare},          {1, SumwiseTab::reports},
                                  {3, SumwiseTab::checksum},          {4, SumwiseTab::verify}};
    auto& defaults = outside::foundation::UserDefaults::standard();
    for (const auto& c : cases) {
        // SetUp ran once for the whole loop, so the number stored by the case before is still
        // there and has to be overwritten or removed explicitly.
        if (c.stored) defaults.setInteger(*c.stored, SumwisePreferences::kSelectedTabViewIndex);
        else defaults.removeObjectForKey(SumwisePreferences::kSelectedTabViewIndex);
        auto services = launch();
        MainWindow* w = services->window();
        // The cast works because the enum values double as page indexes; reordering either one
        // without the other breaks the stored setting too.
        EXPECT_EQ(w->tabView()->currentIndex(), static_cast<int>(c.tab));
        for (const auto& d : sumwiseTabTable()) {
            // Exactly one button, the one of the expected tab, may carry its selected picture.
            // With 3 stored, the checksum button shows selectedImage and the others show image.
            const QString expected = QString::fromUtf8(d.tab == c.tab ? d.selectedImage : d.image);
            EXPECT_EQ(w->tabButtonImageName(d.tab), expected);
            EXPECT_FALSE(w->tabButton(d.tab)->icon().isNull()) << d.title;
        }
        EXPECT_TRUE(w->tabButton(c.tab)->isChecked());
        // Each container shows exactly its tab's view.
        EXPECT_EQ(services->tabView(c.tab)->parentWidget(), w->tabContainer(c.tab));
        EXPECT_TRUE(services->tabView(c.tab)->isVisible());
        EXPECT_EQ(services->progressController()->parentWidget(), w->progressViewContainer());
    }
}

TEST_F(MainWindowTest, LaunchStepsRunInOrderAndEmptyTheTemporaryFolder) {
    const fs::path temp = sumwiseTemporaryItemsDirectory();
    fs::create_directories(temp / "left-over");
    // Something nested is left behind before launch, so the check for an empty folder proves that
    // launch removed a subfolder with a file in it, and not merely loose files.
    std::ofstream(temp / "left-over" / "x.tmp") << "x";
    auto services = launch();
    // Compares the whole log, so a step that is added, dropped or moved fails here. Registering
    // the defaults before embedding the views is part of the pinned order, as is loading cached
    // activities last.
    EXPECT_EQ(services->launchLog,
              (std::vector<std::string>{"runLicenseAgreementIfRequired", "startDiskArbiter", "registerDefaults",
                                        "addDefaultLogger", "addRollingFileLogger", "embedViews",
                                        "setUpdaterSendsSystemProfile", "loadCachedActivities"}));
    EXPECT_TRUE(fs::is_directory(temp));
    // The folder itself must survive, emptied; the check above would fail if launch deleted it
    // along with its contents.
    EXPECT_TRUE(fs::is_empty(temp));
    // rfind with position 0 matches only at the start, so this is a prefix test: the temporary
    // folder has to lie below the test's home.
    EXPECT_TRUE(temp.string().rfind(testing::testHome().string(), 0) == 0) << "per user, under the cache folder";
}

TEST_F(MainWindowTest, TabButtonsSelectAndRememberTheTab) {
    auto services = launch();
    MainWindow* w = services->window();
    w->tabButton(SumwiseTab::verify)->click();
    testing::settleEvents();
    EXPECT_EQ(w->tabView()->currentIndex(), 4);
    EXPECT_EQ(w->tabButtonImageName(SumwiseTab::verify), "Verify blue-1");
    EXPECT_EQ(w->tabButtonImageName(SumwiseTab::compare), "Compare gray-1");
    // The click has to write the setting at once, since this is the number the next start reads
    // back: 4 for the verify tab.
    EXPECT_EQ(outside::foundation::UserDefaults::standard().integerForKey(SumwisePreferences::kSelectedTabViewIndex), 4);

    // The checksum tab can be cleared and begun once it holds items.
    w->tabButton(SumwiseTab::checksum)->click();
    testing::settleEvents();
    // With no items there is nothing to run, so the button is off until the collection holds
    // something, and goes off again after clearing.
    EXPECT_FALSE(w->beginButton()->isEnabled());
    const fs::path dir = testing::makeTempDir();
    // An offer is not applied by the time the call returns, which is why the button's state is
    // polled next and not read directly.
    services->checksumTab()->collection()->model().offerItemsToAdd({dir});
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    EXPECT_TRUE(w->clearButton()->isEnabled());
    w->clearButton()->click();
    ASSERT_TRUE(waitFor([&] { return !services->checksumTab()->collection()->viewModelsExist(); }));
    testing::settleEvents();
    EXPECT_FALSE(w->beginButton()->isEnabled());
}

TEST_F(MainWindowTest, ActivitiesReachTheListAndTheHistory) {
    auto services = launch();
    // The sink may be called on a thread other than the test's, so both the push and the final
    // comparison take this lock.
    std::mutex mutex;
    std::vector<std::string> history;
    services->historySink = [&](const std::shared_ptr<SumwiseActivity>& a) {
        std::lock_guard lock(mutex);
        history.push_back(a->uniqueActivityId());
    };
    auto delegate = services->appDelegate();
    // Already completed when it is registered, so it gets a row but never reports a finish in this
    // test; the history must stay without it.
    auto past = std::make_shared<FakeActivity>("VerifyTask-1", ActivityType::verify, RunStatus::completed);
    auto live = std::make_shared<FakeMatchingActivity>("ComparisonTask-2", ActivityType::compare, MatchLevel::partial,
                                                       RunStatus::yetToBegin);
    // Registration is done on the delegate's activity queue. The order of the two calls decides
    // the rows: the past activity becomes row 0 and the live one row 1, which the checks on
    // models[1] depend on.
    delegate->activityQueue().sync([&] {
        delegate->registerActivity(past, false);
        delegate->registerActivity(live, false);
    });
    ASSERT_TRUE(waitFor([&] { return rowIds(*services).size() == 2; }));

    // Reports from another thread, as an activity's own queue sends them.
    std::thread worker([&] {
        // The new value is set before the delegate is told, because the report carries only the
        // activity and whoever receives it reads the state from there.
        live->setStatus(RunStatus::running);
        delegate->activityStatusDidChange(live);
        live->setProgress(0.6F);
        delegate->activityProgressDidChange(live);
    });
    // Joining before the checks means both reports have been sent; the wait below then covers only
    // their way to the list.
    worker.join();
    // A reference to the controller's own list, so later reads see the current rows without
    // fetching it again.
    const auto& models = services->progressController()->controller()->viewModels();
    // The reported 0.6 is tested as more than 0.5, which avoids comparing floats for equality.
    ASSERT_TRUE(waitFor([&] { return models[1]->percentComplete() > 0.5F; }));
    EXPECT_EQ(models[1]->activityStatus(), RunStatus::running);

    std::thread finisher([&] {
        live->setStatus(RunStatus::completed);
        delegate->activityStatusDidChange(live);
        // The status change updates the row, and the finish is a separate report. The history is
        // expected to hold the live activity once, although its status was reported twice.
        delegate->activityDidFinish(live);
    });
    finisher.join();
    ASSERT_TRUE(waitFor([&] { return models[1]->activityStatus() == RunStatus::completed; }));
    // The status text joins the run's state with its match level: completed plus partial gives
    // "Completed - Partial Match".
    EXPECT_EQ(dynamic_cast<const ActivityProgressViewModel*>(models[1].get())->statusDescription(),
              "Completed - Partial Match");
    std::lock_guard lock(mutex);
    EXPECT_EQ(history, std::vector<std::string>{"ComparisonTask-2"});
    EXPECT_TRUE(live->endDate().has_value());
}

// A card of six clips, three of them damaged after the list was written.
// A card of six clips sealed four ways, each list as its own tool writes it:
// md5sum's and xxhsum's lists, an MHL 1.1 and an ASC MHL history in
// "ascmhl/". Damaged afterwards unless told: two clips changed, one gone.
struct DamagedCard {
    // folder must stay declared ahead of the list paths: members are initialized in declaration
    // order, and the paths of the four lists are built from it.
    fs::path folder, list;
    fs::path md5, xxhash, mhl, ascmhl;
    // Builds in a fixed order: clips first, then the four lists computed from the intact clips,
    // and the damage last. Damaging any earlier would seal the changed bytes and leave nothing to
    // find.
    explicit DamagedCard(const fs::path& dir, bool damaged = true)
        : folder(dir / "CARD"), md5(folder / "card.md5"), xxhash(folder / "card.xxhash"), mhl(folder / "card.mhl"),
          ascmhl(folder / "ascmhl/0001_CARD_2024-01-01_000000Z.mhl") {
        list = md5;
        // Creates the card folder as well, since it is the parent of this one, so the clips below
        // can be written.
        fs::create_directories(folder / "ascmhl");
        std::vector<std::string> names;
        for (int i = 1; i <= 6; ++i) {
            const std::string name = "A00" + std::to_string(i) + ".mov";
            // Sizes and contents differ from clip to clip: A001 is 1001 bytes of 'b' and A006 is
            // 1006 bytes of 'g'. No two clips can share a checksum by having equal content.
            std::ofstream(folder / name, std::ios::binary) << std::string(1000 + i, static_cast<char>('a' + i));
            names.push_back(name);
        }
        // The tool runs inside the card with bare names, so the lists hold relative names such as
        // "A001.mov" and not temporary paths. It takes the arguments by value because it appends
        // the names to them.
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.end(), names.begin(), names.end());
            return testing::toolOutput(args, folder);
        };
        std::ofstream(md5) << run({"md5sum"});
        std::ofstream(xxhash) << run({"xxhsum", "-H64"});
        std::string hashes;
        std::string manifest =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<hashes>\n";
        std::string mhl11 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n"
                            "<creatorinfo><name>Fixture</name><tool>hand</tool></creatorinfo>\n";
        for (const auto& name : names) {
            // Taken from the file on disk so that the size in the manifests agrees with the clip
            // as sealed.
            const std::string size = std::to_string(fs::file_size(folder / name));
            // The tool prints the checksum followed by the name; the first 32 characters are the
            // MD5 in hex, and for the 64-bit xxHash below the first 16.
            const std::string md5sum = testing::toolOutput({"md5sum", name}, folder).substr(0, 32);
            const std::string xxh = testing::toolOutput({"xxhsum", "-H64", name}, folder).substr(0, 16);
            mhl11 += "<hash><file>" + name + "</file><size>" + size + "</size><md5>" + md5sum +
                     "</md5><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n";
            manifest += "<hash><path size=\"" + size + "\">" + name + "</path><xxh64 action=\"original\">" + xxh +
                        "</xxh64></hash>\n";
        }
        std::ofstream(mhl) << mhl11 << "</hashlist>\n";
        // Kept as one string because it is used twice: written to the manifest and hashed for the
        // chain file. The C4 identifier matches only if both see the same bytes, so a change to
        // the text has to happen before this point.
        const std::string manifestText = manifest + "</hashes>\n</hashlist>\n";
        std::ofstream(ascmhl) << manifestText;
        std::ofstream(folder / "ascmhl/ascmhl_chain.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
               "<hashlist sequencenr=\"1\"><path>"
            << ascmhl.filename().string() << "</path><c4>" << outside::Paperlyn::c4Identifier(manifestText)
            << "</c4></hashlist>\n</ascmhldirectory>\n";
        // The undamaged card stops here, with four lists that all agree with their clips.
        if (!damaged) return;
        // Same sizes, other bytes: only a checksum tells them apart.
        for (int i : {2, 4}) {
            // A002 becomes 1002 bytes of 'z' in place of 1002 of 'c'. No clip was written with
            // 'z', so the content is sure to differ while the size stays what the lists say.
            std::ofstream(folder / ("A00" + std::to_string(i) + ".mov"), std::ios::binary) << std::string(1000 + i, 'z');
        }
        // Gone from the disk but still in the lists, which makes it a missing file and not a
        // mismatch.
        fs::remove(folder / "A006.mov");
    }
};

// Answers the warning window from a timer, one answer per showing, and counts
// the showings.
struct WarningAnswerer {
    struct Answer {
        bool stop;
        bool doNotAskAgain;
    };
    // Has to exist before the run is begun, so its timer is already ticking when the question
    // appears. The timer is a child of the window, and the handler uses this object, so the
    // answerer must be destroyed before the window.
    explicit WarningAnswerer(WarningWindowController* window, std::vector<Answer> answers)
        : window_(window), answers_(std::move(answers)) {
        timer_ = new QTimer(window);
        timer_->setInterval(5);
        QObject::connect(timer_, &QTimer::timeout, window, [this] {
            // Ticks while the window is hidden do nothing, so a run that asks no question leaves
            // the count at 0.
            if (!window_->isVisible()) return;
            // The window waits (a bounded time) for what the test wants to see first.
            if (ready && !ready() && ++waited < 2000) return;
            waited = 0;
            // A showing beyond the prepared answers is continued and still counted, so an
            // unexpected second question appears in the count instead of blocking the test.
            const Answer a = shown < answers_.size() ? answers_[shown] : Answer{false, false};
            ++shown;
            // The box is set before the click, so the button's handler already finds the choice in
            // place.
            window_->doNotAskAgainBox()->setChecked(a.doNotAskAgain);
            (a.stop ? window_->stopButton() : window_->continueButton())->click();
        });
        timer_->start();
    }
    // Deleting the timer also removes it from its parent and ends the ticks, which would otherwise
    // go on using this destroyed object.
    ~WarningAnswerer() { delete timer_; }
    std::size_t shown = 0;
    // Optional. When set, it is asked on each tick with the window showing, and the answer is held
    // back until it returns true.
    std::function<bool()> ready;
    int waited = 0;

private:
    WarningWindowController* window_;
    std::vector<Answer> answers_;
    QTimer* timer_ = nullptr;
};

// The verification begun with the window's own button, as a user begins it: the
// question after the first failed file, answered in the warning window; the run
// asks it once and then stops or goes on as answered.
TEST_F(MainWindowTest, VerifyingADamagedCardAsksOnceAfterTheFirstFailedFile) {
    // One row per way the settings and the answer can combine. The failed count includes the
    // missing file, while the summary text names the two separately.
    struct Case {
        const char* name;
        bool alwaysFull;
        bool toldNotToAsk;
        std::vector<WarningAnswerer::Answer> answers;
        std::size_t questions;
        std::int64_t failed, notChecked;
        const char* summaryStart;
        bool doNotAskStored;
    };
    // Six clips: A002 and A004 changed, A006 gone, and the other three intact. The activity
    // therefore counts 2 + 1 = 3 failed where this text says 2 failed and 1 missing.
    const char* const fullRun = "2 files failed verification, 1 missing, 3 verified.";
    // Stopping after the first failure leaves A001 verified, A002 failed and four unchecked, 1 + 1
    // + 4 = 6, which is where the figures 1 and 4 of the first case come from.
    const std::vector<Case> cases{
        // The run never ends at a failed file unasked: with the settings as
        // they come, the question is asked once, and "continue" checks all.
        {"default settings, stop", false, false, {{true, false}}, 1, 1, 4, "1 file failed verification, 1 verified.",
         false},
        {"default settings, go on", false, false, {{false, false}}, 1, 3, 0, fullRun, false},
        {"do not ask again", false, false, {{false, true}}, 1, 3, 0, fullRun, true},
        {"told not to ask before", false, true, {}, 0, 3, 0, fullRun, true},
        // A full verification chosen: every file is checked, unasked.
        {"always run a full verification", true, false, {}, 0, 3, 0, fullRun, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case stores "do not ask again", which would silence the question in later
        // cases, so the settings are cleared for each one and not just once per test.
        testing::resetSettings();
        auto& defaults = outside::foundation::UserDefaults::standard();
        if (c.alwaysFull) defaults.setBool(true, SumwisePreferences::kMHLAlwaysRunFullMHLVerification);
        if (c.toldNotToAsk) defaults.setBool(true, SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors);
        DamagedCard card(testing::makeTempDir());
        auto services = launch();
        MainWindow* w = services->window();
        WarningAnswerer answerer(services->warningWindowController(), c.answers);
        w->tabButton(SumwiseTab::verify)->click();
        std::vector<std::string> alerts;
        // Alerts are collected and not shown, so an unexpected one fails the check on the empty
        // list below and cannot block the run.
        services->verifyTab()->presentAlert = [&](const AlertSpec& a) { alerts.push_back(a.message.toStdString()); };
        // Stands in for the file dialog, so the tab's own button can be clicked and its normal
        // path taken with the card's md5 list.
        services->verifyTab()->chooseVerificationFile = [&] { return std::optional<fs::path>(card.list); };
        services->verifyTab()->chooseButton()->click();
        ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
        w->beginButton()->click();
        QLabel* summary = services->verifyTab()->summaryLabel();
        // The summary being visible with text in it is taken as the sign that the run is over,
        // whether it was stopped or went to the end.
        ASSERT_TRUE(waitFor([&] { return summary->isVisible() && !summary->text().isEmpty(); }));
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(answerer.shown, c.questions);
        EXPECT_TRUE(summary->text().startsWith(QString::fromUtf8(c.summaryStart))) << summary->text().toStdString();
        // Compares two truth values, so the phrase has to be there when files were left out and
        // absent otherwise: "4 files not checked" for the stopped run, and no "0 files not
        // checked" after a full one.
        EXPECT_EQ(summary->text().contains(QString::number(c.notChecked) + " files not checked"), c.notChecked > 0);
        // The same words are found in the window a user sees.
        EXPECT_EQ(w->findChild<QLabel*>("verificationSummary"), summary);
        auto activity = services->verifyTab()->loadedVerifyActivity();
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->failedFileCount(), c.failed);
        EXPECT_EQ(activity->notCheckedFileCount(), c.notChecked);
        // Holds for the stopped run and the full ones alike: one failed file is enough for the run
        // to end as errored.
        EXPECT_EQ(activity->status(), RunStatus::errored);
        // Only the answer with the box ticked, or a setting stored beforehand, may leave this
        // true; a plain "continue" must not.
        EXPECT_EQ(defaults.boolForKey(SumwisePreferences::kMHLDoNotWarnWhenMHLVerificationErrors), c.doNotAskStored);
        testing::settleEvents();
    }
}

// Pixels of the grid's rendering inside rect that differ from its background.
int inkIn(const QImage& image, const QRect& rect) {
    const QRgb background = image.pixel(rect.right() + 1 < image.width() ? rect.right() + 1 : 0, rect.top());
    int ink = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) ink += image.pixel(x, y) != background;
    }
    return ink;
}

// The damaged card against each of its four lists, as a person runs it with
// the settings as they come: one question after the first failed file,
// answered "continue", and then every failed and missing file in the window,
// each icon saying why under its name (as the grid paints it), files the ASC
// MHL does not list shown apart as not in the list; the good card against
// its ASC MHL verifies every listed file and shows the other three lists as new.
TEST_F(MainWindowTest, EveryListOfADamagedCardReportsEveryFailedAndMissingFile) {
    struct Case {
        const char* name;
        bool damaged;
        // A pointer to member lets the table name a list before any card exists; it is applied to
        // the card built for the case.
        fs::path DamagedCard::*list;
        std::size_t questions;
        std::map<std::string, std::string> failed;
        std::size_t verified;
        std::vector<std::string> notListed;
        // Null for the two ASC MHL cases, whose text also mentions the unlisted files and is
        // chosen further down by whether the card is damaged.
        const char* summary;
    };
    const std::map<std::string, std::string> damage{
        {"A002.mov", "checksum mismatch"}, {"A004.mov", "checksum mismatch"}, {"A006.mov", "missing"}};
    // In alphabetical order, because the names found are read from a map, which yields its keys
    // sorted, and the vectors are compared element by element.
    const std::vector<std::string> otherLists{"card.md5", "card.mhl", "card.xxhash"};
    // The table keeps c_str() pointers into this string, so it has to outlive the cases and must
    // not be modified.
    const std::string damagedSummary = "2 files failed verification, 1 missing, 3 verified.";
    const std::string newFiles = " 3 files are in the folder but not in the list (new, not failed).";
    const std::vector<Case> cases{
        {"md5", true, &DamagedCard::md5, 1, damage, 3, {}, damagedSummary.c_str()},
        {"xxhash", true, &DamagedCard::xxhash, 1, damage, 3, {}, damagedSummary.c_str()},
        {"MHL 1.1", true, &DamagedCard::mhl, 1, damage, 3, {}, damagedSummary.c_str()},
        {"ASC MHL", true, &DamagedCard::ascmhl, 1, damage, 3, otherLists, nullptr},
        {"ASC MHL, good card", false, &DamagedCard::ascmhl, 0, {}, 6, otherLists, nullptr},
    };
    const std::string damagedAsc = damagedSummary + newFiles;
    const std::string goodAsc = "All 6 files verified." + newFiles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetSettings();
        DamagedCard card(testing::makeTempDir(), c.damaged);
        auto services = launch();
        MainWindow* w = services->window();
        // One "continue" without ticking the box. For the good card the window should never show,
        // and the count of 0 confirms that the answer went unused.
        WarningAnswerer answerer(services->warningWindowController(), {{false, false}});
        w->tabButton(SumwiseTab::verify)->click();
        VerifyFileViewController* tab = services->verifyTab();
        const fs::path list = card.*(c.list);
        tab->chooseVerificationFile = [&] { return std::optional<fs::path>(list); };
        tab->chooseButton()->click();
        ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
        w->beginButton()->click();
        QLabel* summary = tab->summaryLabel();
        ASSERT_TRUE(waitFor([&] { return summary->isVisible() && !summary->text().isEmpty(); }));
        EXPECT_EQ(answerer.shown, c.questions);
        const std::string expected = c.summary ? c.summary : (c.damaged ? damagedAsc : goodAsc);
        EXPECT_EQ(summary->text().toStdString(), expected);

        // Group title to file name to caption. Sections whose titles differ only after the last "
        // - " are merged, and a title without that separator is kept whole because substr accepts
        // npos as "to the end".
        std::map<std::string, std::map<std::string, std::string>> sections;
        const auto snapshot = tab->iconResultViewController()->model().snapshot();
        for (const auto& section : snapshot.sections) {
            const std::string title = section.title.value_or("");
            const std::string group = title.substr(0, title.rfind(" - "));
            for (const auto& item : section.items) sections[group][item->moniker] = item->caption;
        }
        // Indexing the map creates an empty group if there was no such section, so the good card
        // compares equal to its empty expectation.
        EXPECT_EQ(sections["Failed Files"], c.failed);
        EXPECT_EQ(sections["Verified Files"].size(), c.verified);
        std::vector<std::string> notListed;
        for (const auto& [name, caption] : sections["Not in the List"]) {
            notListed.push_back(name);
            EXPECT_EQ(caption, "not in the list");
        }
        EXPECT_EQ(notListed, c.notListed);

        // What the grid paints: a failed icon's second line carries its
        // reason, a verified icon's short name leaves that line blank.
        auto* grid = tab->iconResultViewController();
        // Layout and painting have to catch up with the new rows before the picture is taken, or
        // the rectangles computed below would not fit it.
        testing::settleEvents();
        const QImage shot = grid->collectionView()->viewport()->grab().toImage();
        EXPECT_TRUE(testing::saveScreenshotImage(
            shot, QString("window-as-seen/verify-%1.png").arg(QString::fromUtf8(c.name).replace(' ', '-').replace(',', ""))));
        // The view measures in logical units but the image is in device pixels, so every
        // coordinate is multiplied by this before pixels are read.
        const qreal ratio = shot.devicePixelRatio();
        const int lineHeight = grid->collectionView()->fontMetrics().lineSpacing();
        // Finds the icon by its displayed name and returns where the second line of its label is
        // painted, in image pixels. With a label at y = 100, a line height of 16 and a ratio of 2,
        // the line's top is (100 + 16) * 2 = 232. Headers are passed over, and a name that is not
        // shown gives no value.
        const auto secondLine = [&](const QString& name) -> std::optional<QRect> {
            for (int r = 0; r < grid->itemModel()->rowCount(); ++r) {
                const QModelIndex index = grid->itemModel()->index(r);
                if (index.data(SumwiseCollectionItemModel::IsHeaderRole).toBool() ||
                    index.data(Qt::DisplayRole).toString() != name)
                    continue;
                const QRect label = iconLabelRect(grid->collectionView()->visualRect(index));
                const QRect line(label.x(), label.y() + lineHeight, label.width(), lineHeight);
                return QRect(QPoint(int(line.left() * ratio), int(line.top() * ratio)),
                             QPoint(int(line.right() * ratio), int(line.bottom() * ratio)));
            }
            return std::nullopt;
        };
        if (c.damaged) {
            const auto failedLine = secondLine("A002.mov");
            ASSERT_TRUE(failedLine);
            // More than 20 differing pixels counts as text; a stray pixel or two from a border or
            // smoothing would not reach it.
            EXPECT_GT(inkIn(shot, *failedLine), 20) << "the reason is painted under the name";
        }
        const auto verifiedLine = secondLine("A001.mov");
        ASSERT_TRUE(verifiedLine);
        // The counterpart of the check above: it shows that the ink under A002 comes from the
        // reason and is not something the grid paints under any icon.
        EXPECT_EQ(inkIn(shot, *verifiedLine), 0);
        testing::settleEvents();
    }
}

// A long list whose first file is damaged: its failed row is in the verify tab
// while the run is still near its start (the question after that file holds
// the run until the row has been seen).
TEST_F(MainWindowTest, FailedEntryIsShownWhileTheRunGoesOn) {
    const fs::path card = testing::makeTempDir() / "CARD";
    fs::create_directories(card);
    std::vector<std::string> args{"md5sum"};
    // Many small files make the run long in steps. With 2000 entries, a failure in the first one
    // can be seen while progress is still low.
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "C%04d.wav", i);
        // The number makes the content unique, so the list holds a different checksum for every
        // file.
        std::ofstream(card / name, std::ios::binary) << "take " << i;
        args.push_back(name);
    }
    std::ofstream(card / "card.md5") << testing::toolOutput(args, card);
    // Written after the list, and only the first entry changes, so the failure comes as early as
    // the order of the list allows.
    std::ofstream(card / "C0000.wav", std::ios::binary) << "damaged";

    auto services = launch();
    MainWindow* w = services->window();
    VerifyFileViewController* tab = services->verifyTab();
    // Matches by the start of the title, since more text may follow the group name, and returns
    // the number of rows there, or 0 while the section does not exist.
    auto failedRows = [tab] {
        for (const auto& section : tab->iconResultViewController()->model().snapshot().sections) {
            if (section.title && section.title->rfind("Failed Files", 0) == 0) return section.items.size();
        }
        return std::size_t{0};
    };
    // Negative means the row was never seen while the question was open, which the check for at
    // least 0 tells apart from a real progress of 0.
    float progressWhenSeen = -1.0F;
    WarningAnswerer answerer(services->warningWindowController(), {{false, true}});
    // Holds the answer until the failed row is in the tab and notes the progress at that moment.
    // Since the run waits for the answer, the number describes the time of the question and not
    // some later point.
    answerer.ready = [&] {
        if (failedRows() == 0) return false;
        const auto& models = services->progressController()->controller()->viewModels();
        if (!models.empty()) progressWhenSeen = models.back()->percentComplete();
        return true;
    };
    w->tabButton(SumwiseTab::verify)->click();
    tab->chooseVerificationFile = [&] { return std::optional<fs::path>(card / "card.md5"); };
    tab->chooseButton()->click();
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    w->beginButton()->click();
    // Reading and listing 2000 files can outlast the usual wait, hence the longer limit.
    ASSERT_TRUE(waitFor([&] { return tab->summaryLabel()->isVisible(); }, std::chrono::seconds(60)));
    EXPECT_EQ(answerer.shown, 1U);
    EXPECT_GE(progressWhenSeen, 0.0F) << "the failed row was seen while the run waited";
    EXPECT_LT(progressWhenSeen, 0.5F);
    // Still a single row at the end: the entry shown early must not be added a second time when
    // the results are complete.
    EXPECT_EQ(failedRows(), 1U);
    EXPECT_EQ(tab->summaryLabel()->text(), "1 file failed verification, 1999 verified.");
}

// A checksum run begun from the window: the outline shows the files the pass
// has finished while a long file is still being read, and cancelling from
// the progress list ends the run.
TEST_F(MainWindowTest, ChecksumOutlineGrowsWhileTheRunGoesOn) {
    const fs::path card = testing::makeTempDir() / "ROLL";
    fs::create_directories(card);
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        names.push_back("a" + std::to_string(i) + ".mov");
        std::ofstream(card / names.back(), std::ios::binary) << "clip " << i;
    }
    // A second item, after the card in name order: long to read, but it takes
    // no room on the disk.
    const fs::path longFile = card.parent_path() / "ZZ-long.mov";
    std::ofstream(longFile).close();
    // Resizing an empty file to 64 GiB leaves a hole that file systems with sparse files do not
    // store, yet it must be read in full. That keeps the run going long after the five small clips
    // are done.
    fs::resize_file(longFile, 64ULL << 30);

    auto services = launch();
    MainWindow* w = services->window();
    w->tabButton(SumwiseTab::checksum)->click();
    ChecksumUtilityViewController* tab = services->checksumTab();
    tab->collection()->model().offerItemsToAdd({card, longFile});
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    w->beginButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->loadedActivity() != nullptr; }));
    auto activity = tab->loadedActivity();
    auto* model = tab->outlineView()->model();
    // Lists the card's children that already have a checksum. The outline must hold both top rows,
    // the card at 0 and the long file at 1; until then the result is empty. A 64-bit xxHash is 16
    // hex digits, so any other text in column 2 counts as not finished.
    const auto finishedChildren = [&] {
        std::vector<std::string> done;
        if (model->rowCount() != 2) return done;
        const QModelIndex root = model->index(0, 0);
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QString checksum = model->index(r, 2, root).data().toString();
            if (checksum.size() == 16) done.push_back(model->index(r, 0, root).data().toString().toStdString());
        }
        return done;
    };
    // Writes the outline as indented text for the failure message, so a timeout shows which rows
    // had arrived.
    const auto outlineText = [&] {
        std::string text;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex top = model->index(r, 0);
            text += top.data().toString().toStdString() + "\n";
            for (int c = 0; c < model->rowCount(top); ++c) {
                text += "  " + model->index(c, 0, top).data().toString().toStdString() + " | " +
                        model->index(c, 2, top).data().toString().toStdString() + "\n";
            }
        }
        return text;
    };
    ASSERT_TRUE(waitFor([&] { return finishedChildren().size() == names.size(); }, std::chrono::seconds(30)))
        << outlineText();
    // Shows that the rows came during the run: were the outline filled only at the end, the wait
    // above could not succeed with this status.
    EXPECT_EQ(activity->status(), RunStatus::running) << "the long file is still being read";
    auto shown = finishedChildren();
    // The order in which clips finish is not part of the check, so the names are sorted to match
    // the ascending list built above.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, names);
    // The checksums shown are those xxhsum computes.
    const QModelIndex root = model->index(0, 0);
    for (int r = 0; r < model->rowCount(root); ++r) {
        const std::string name = model->index(r, 0, root).data().toString().toStdString();
        // Rebuilds the line the tool prints, checksum, two spaces, path and newline, so the whole
        // output can be compared without parsing it.
        EXPECT_EQ(model->index(r, 2, root).data().toString().toStdString() + "  " + (card / name).string() + "\n",
                  testing::toolOutput({"xxhsum", "-H64", (card / name).string()}));
    }

    // The run would otherwise go on reading the long file, so it is canceled through the delegate
    // by its id. The end date is awaited first and the status read afterwards.
    services->appDelegate()->cancelActivities({activity->uniqueActivityId()});
    ASSERT_TRUE(waitFor([&] { return activity->endDate().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(activity->status(), RunStatus::canceled);
}

// Answers the next item chooser from a timer as a person does: shows the
// folder, selects the wanted items once they are listed, and accepts.
struct ChooserAnswerer {
    // The folder and the wanted paths are copied into the handler, which runs later, from the
    // event loop of the open dialog. Create this before the click or trigger that opens the
    // chooser, because that call does not hand control back until the dialog closes.
    ChooserAnswerer(QWidget* owner, const fs::path& folder, std::vector<fs::path> wanted) {
        timer_ = new QTimer(owner);
        timer_->setInterval(10);
        QObject::connect(timer_, &QTimer::timeout, owner, [this, folder, wanted] {
            // Until the chooser is the active modal widget there is nothing to answer, and the
            // next tick looks again.
            auto* dialog = qobject_cast<FileSystemItemsDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            dialog->setDirectory(QString::fromStdString(folder.string()));
            QAbstractItemView* view = dialog->itemView();
            auto* files = qobject_cast<QFileSystemModel*>(view->model());
            if (files == nullptr) return;
            std::vector<QModelIndex> indexes;
            for (const auto& path : wanted) {
                const QModelIndex index = files->index(QString::fromStdString(path.string()));
                // The file model fills in the background, so a path may have no index yet. Giving
                // up the tick here keeps the selection whole: it is made only when all wanted
                // paths are known.
                if (!index.isValid()) return;  // still being listed
                indexes.push_back(index);
            }
            // One answerer serves one chooser. Stopping before accept() prevents a further tick
            // from driving the dialog again while it closes.
            timer_->stop();
            // Whatever the dialog selected by itself when it opened is dropped, so that accept()
            // returns the wanted paths and nothing else.
            view->selectionModel()->clearSelection();
            for (const auto& index : indexes) {
                view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            // Tells the test that the dialog really opened and was answered, as opposed to the
            // command returning without one.
            driven = true;
            dialog->accept();
        });
        timer_->start();
    }
    ~ChooserAnswerer() { delete timer_; }
    // The handler holds a pointer to this object and the destructor deletes the timer, so a copy
    // would leave the timer deleted twice.
    ChooserAnswerer(const ChooserAnswerer&) = delete;
    ChooserAnswerer& operator=(const ChooserAnswerer&) = delete;
    bool driven = false;

private:
    QTimer* timer_ = nullptr;
};

// The browse command of a tab's collection, reached from the window: the open
// panel takes two files and a folder chosen together; remove-all empties it.
TEST_F(MainWindowTest, BrowseTakesFilesAndFoldersTogether) {
    const fs::path dir = testing::makeTempDir();
    std::ofstream(dir / "A001.mov") << "a";
    std::ofstream(dir / "A002.mov") << "b";
    // Never selected: it lies beside the wanted items to show that the chooser returns the
    // selection and not the folder's whole content.
    std::ofstream(dir / "notes.txt") << "c";
    fs::create_directory(dir / "Sound Roll");
    auto services = launch();
    MainWindow* w = services->window();
    w->tabButton(SumwiseTab::checksum)->click();
    // Every collection in the window carries them; this is the checksum tab's.
    EXPECT_GE(w->findChildren<QAction*>("browseForItemsToAdd").size(), 4);
    // Searched below the checksum tab and not below the window, where the same name would also
    // find the actions of the other collections.
    auto* browse = services->checksumTab()->findChild<QAction*>("browseForItemsToAdd");
    auto* removeAll = services->checksumTab()->findChild<QAction*>("removeAllItems");
    ASSERT_NE(browse, nullptr);
    ASSERT_NE(removeAll, nullptr);

    // Written in sorted order, since the names taken from the collection are sorted before they
    // are compared with it.
    const std::vector<std::string> wanted{"A001.mov", "A002.mov", "Sound Roll"};
    std::vector<fs::path> paths;
    for (const auto& name : wanted) paths.push_back(dir / name);
    ChooserAnswerer chooser(w, dir, paths);
    browse->trigger();
    EXPECT_TRUE(chooser.driven);
    auto* collection = services->checksumTab()->collection();
    ASSERT_TRUE(waitFor([&] { return collection->model().allItemURLs().size() == 3; }));
    std::vector<std::string> names;
    for (const auto& url : collection->model().allItemURLs()) names.push_back(url.filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, wanted);
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));

    removeAll->trigger();
    ASSERT_TRUE(waitFor([&] { return collection->model().allItemURLs().empty(); }));
    // The verify tab's results cannot be browsed into or removed.
    EXPECT_EQ(services->verifyTab()->iconResultViewController()->collectionView()->contextMenuPolicy(), Qt::NoContextMenu);
}

// The Add button of every tab that takes items, clicked while the tab still
// shows its drop picture: the real chooser opens, the chosen items appear in
// the tab's grid, and two folders of one name read apart by their tooltips.
TEST_F(MainWindowTest, TheAddButtonOfEveryTabOpensTheChooserAndShowsTheChosenPaths) {
    const fs::path dir = testing::makeTempDir();
    // Both folders are called CARD and only their parents differ, so a name alone cannot show
    // which one was chosen.
    fs::create_directories(dir / "Day 1" / "CARD");
    fs::create_directories(dir / "Day 2" / "CARD");
    auto services = launch();
    MainWindow* w = services->window();
    struct Case {
        const char* name;
        SumwiseTab tab;
        const char* button;
        // Fetched by a call after the chooser has closed and not when the table is built, so the
        // case checks the grid as it is then.
        std::function<SumwiseCollectionViewController*()> grid;
        fs::path folder;
    };
    const std::vector<Case> cases{
        {"checksum", SumwiseTab::checksum, "addItemsButton", [&] { return services->checksumTab()->collection(); },
         dir / "Day 1"},
        {"reports", SumwiseTab::reports, "addItemsButton",
         [&] { return services->reportsTab()->iconReportItemsController(); }, dir / "Day 2"},
        {"compare sources", SumwiseTab::compare, "addSourcesButton",
         [&] { return services->compareTab()->comparisonSourceItemsController(); }, dir / "Day 1"},
        {"compare items", SumwiseTab::compare, "addItemsToCompareButton",
         [&] { return services->compareTab()->comparisonTargetItemsController(); }, dir / "Day 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->tabButton(c.tab)->click();
        // Changing the tab has to take effect first, as the button's visibility is checked next.
        testing::settleEvents();
        // Each branch is cast to QWidget because the conditional operator needs one common type
        // for the three controllers.
        QWidget* page = c.tab == SumwiseTab::checksum  ? static_cast<QWidget*>(services->checksumTab())
                        : c.tab == SumwiseTab::reports ? static_cast<QWidget*>(services->reportsTab())
                                                       : static_cast<QWidget*>(services->compareTab());
        // The compare page holds two Add buttons, so the object name decides whether sources or
        // items to compare are filled.
        auto* button = page->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << "reachable while the tab is empty";
        const fs::path wanted = c.folder / "CARD";
        ChooserAnswerer chooser(w, c.folder, {wanted});
        button->click();
        EXPECT_TRUE(chooser.driven);
        SumwiseCollectionViewController* grid = c.grid();
        ASSERT_NE(grid, nullptr);
        // Comparing the whole list rejects a duplicate or an extra path as well as a missing one.
        // The item model is awaited separately, since the grid's rows can follow later.
        ASSERT_TRUE(waitFor([&] { return grid->model().allItemURLs() == std::vector<fs::path>{wanted}; }));
        ASSERT_TRUE(waitFor([&] { return grid->itemModel()->rowCount() > 0; }));
        bool found = false;
        for (int r = 0; r < grid->itemModel()->rowCount(); ++r) {
            const QModelIndex index = grid->itemModel()->index(r);
            if (index.data(SumwiseCollectionItemModel::IsHeaderRole).toBool()) continue;
            EXPECT_EQ(index.data(Qt::DisplayRole).toString(), "CARD");
            EXPECT_EQ(index.data(Qt::ToolTipRole).toString().toStdString(), wanted.string());
            found = true;
        }
        // Guards the loop above, which would pass without checking anything if the grid held
        // nothing but headers.
        EXPECT_TRUE(found);
    }
    // Two folders of one name in one grid read apart under their names.
    auto* grid = services->checksumTab()->collection();
    // This grid already has the CARD of Day 1 from the first case, so the offer produces two
    // entries of one name.
    grid->model().offerItemsToAdd({dir / "Day 2" / "CARD"});
    ASSERT_TRUE(waitFor([&] { return grid->model().allItemURLs().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return grid->itemModel()->rowCount() == 2; }));
    std::set<QString> places;
    for (int r = 0; r < grid->itemModel()->rowCount(); ++r)
        places.insert(grid->itemModel()->index(r).data(SumwiseCollectionItemModel::CaptionRole).toString());
    // A set of two different captions from two rows proves that each row names its own parent
    // folder.
    EXPECT_EQ(places, (std::set<QString>{"in Day 1", "in Day 2"}));
}

// Cancel All during a run, then Begin, as a person does it with the window's
// buttons, on every tab that empties its items at Begin: the canceled row says
// so instead of "Waiting", the run's items are the tab's queue again (the
// checksum tab's file says it was not checksummed), and Begin runs them again
// instead of answering that nothing could be built.
TEST_F(MainWindowTest, BeginAfterCancelAllRunsTheQueueAgain) {
    const fs::path dir = testing::makeTempDir();
    // Large enough that a run is still reading when Cancel All comes.
    for (const char* name : {"A/big.mov", "B/big.mov", "C/card/big.mov"}) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary);
        // 1 GiB made by resizing an empty file: long to read, quick to create, and without real
        // data where the file system supports holes.
        fs::resize_file(dir / name, 1ull << 30);
    }
    fs::create_directories(dir / "out");
    // Stored before launch, so whatever reads this setting during the runs is pointed into the
    // test's own temporary folder.
    outside::foundation::UserDefaults::standard().setObject(outside::foundation::DefaultsValue((dir / "out").string()),
                                                            outside::Paperlyn::kRPTCommonLogFolderKey);
    auto services = launch();
    MainWindow* w = services->window();
    using Grids = std::vector<std::pair<SumwiseCollectionViewController*, std::vector<fs::path>>>;
    struct Case {
        const char* name;
        SumwiseTab tab;
        std::function<Grids()> queue;  // each grid of the tab and what it is given
        // What the tab itself must show after the cancel, as opposed to the row in the progress
        // list: the checksum outline names the canceled file, compare is back on its split view,
        // and reports no longer shows the drop picture.
        std::function<bool()> showsCanceled;
    };
    ChecksumUtilityViewController* checksum = services->checksumTab();
    FileSystemCompareViewController* compare = services->compareTab();
    GenerateReportsViewController* reports = services->reportsTab();
    const std::vector<Case> cases{
        {"checksum", SumwiseTab::checksum, [&] { return Grids{{checksum->collection(), {dir / "A/big.mov"}}}; },
         [&] {
             auto* outline = checksum->outlineView()->model();
             return outline->rowCount() == 1 && outline->index(0, 2).data().toString() == "Not checksummed: canceled";
         }},
        {"compare", SumwiseTab::compare,
         [&] {
             return Grids{{compare->comparisonSourceItemsController(), {dir / "A/big.mov"}},
                          {compare->comparisonTargetItemsController(), {dir / "B/big.mov"}}};
         },
         [&] { return compare->contentView() == static_cast<QWidget*>(compare->splitView()); }},
        {"reports", SumwiseTab::reports, [&] { return Grids{{reports->iconReportItemsController(), {dir / "C/card"}}}; },
         [&] { return !reports->showsDropImage(); }},
    };
    auto* cancelAll = services->progressController()->findChild<QPushButton*>("cancelAllButton");
    ASSERT_NE(cancelAll, nullptr);
    // A live reference, so size() and back() in the waits below see rows added later.
    const auto& rows = services->progressController()->controller()->viewModels();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->tabButton(c.tab)->click();
        testing::settleEvents();
        const Grids grids = c.queue();
        for (const auto& [grid, urls] : grids) grid->model().offerItemsToAdd(urls);
        ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
        // Rows are counted relative to this, so it does not matter how many earlier cases left in
        // the list.
        const std::size_t before = rows.size();
        w->beginButton()->click();
        // Cancel must hit a run in progress, so both the new row and its running status are
        // awaited; clicking sooner would test a run that had not started.
        ASSERT_TRUE(waitFor([&] { return rows.size() == before + 1 && rows.back()->activityStatus() == RunStatus::running; }));
        cancelAll->click();
        ASSERT_TRUE(waitFor([&] { return rows.back()->activityStatus() == RunStatus::canceled; }));
        // A shared pointer to the row is kept so that it can be told apart from the second run's
        // row after the list has changed.
        const auto canceled = rows.back();
        const auto row = std::dynamic_pointer_cast<ActivityProgressViewModel>(canceled);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->statusDescription().rfind("Waiting", 0), std::string::npos) << row->statusDescription();
        EXPECT_TRUE(waitFor(c.showsCanceled));
        // The checksum tab is left out because it shows the canceled run in its outline, which its
        // own condition has already checked.
        if (c.tab != SumwiseTab::checksum) {
            for (const auto& [grid, urls] : grids)
                EXPECT_TRUE(waitFor([&] { return grid->model().allItemURLs() == urls; })) << "the run's items are back";
        }

        ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
        w->beginButton()->click();
        ASSERT_TRUE(waitFor([&] { return rows.size() == before + 2; }));
        // The second Begin has to create a row of its own and not revive the canceled one.
        EXPECT_NE(rows.back(), canceled);
        EXPECT_NE(rows.back()->activityStatus(), RunStatus::canceled);
        cancelAll->click();
        // Any final status will do here; the point is that the run has ended before the next case
        // starts. Reading may take a while to stop, hence the long limit.
        ASSERT_TRUE(waitFor([&] { return isFinalStatus(rows.back()->activityStatus()); }, std::chrono::seconds(60)));
        // The second run's items come back as well.
        if (c.tab != SumwiseTab::checksum) {
            for (const auto& [grid, urls] : grids)
                EXPECT_TRUE(waitFor([&] { return grid->model().allItemURLs() == urls; }));
        }
    }
}

// The checksum tab keeps what it computed: Save writes a list into the
// folder it checksummed, the window names the file written, and the peer tool
// checks the folder against it.
TEST_F(MainWindowTest, TheChecksumTabSavesItsListAndSaysWhereItWent) {
    const fs::path card = testing::makeTempDir() / "CARD";
    // One clip at the top and one in a subfolder, so the saved list has to carry a relative path
    // such as "Sound/take1.wav" to be usable from the card.
    fs::create_directories(card / "Sound");
    std::ofstream(card / "A001.mov", std::ios::binary) << "first clip";
    std::ofstream(card / "Sound" / "take1.wav", std::ios::binary) << "first take";
    auto services = launch();
    MainWindow* w = services->window();
    w->tabButton(SumwiseTab::checksum)->click();
    ChecksumUtilityViewController* tab = services->checksumTab();
    tab->collection()->model().offerItemsToAdd({card});
    ASSERT_TRUE(waitFor([&] { return w->beginButton()->isEnabled(); }));
    EXPECT_FALSE(tab->saveButton()->isVisible()) << "nothing to save before a run";
    w->beginButton()->click();
    // Appearing and becoming usable are both awaited, since a click on a disabled button does
    // nothing.
    ASSERT_TRUE(waitFor([&] { return tab->saveButton()->isVisible() && tab->saveButton()->isEnabled(); },
                        std::chrono::seconds(30)));
    tab->saveButton()->click();
    const QString said = tab->savedListsLabel()->text();
    // Fatal on failure, because the path is cut out of this text below and would be meaningless if
    // the wording differed.
    ASSERT_TRUE(said.startsWith("Saved 2 checksums to " + QString::fromStdString(card.string()) + "/CARD_"))
        << said.toStdString();
    ASSERT_TRUE(said.endsWith(".xxh64"));
    // What follows the fixed words is the full path of the file, so the label itself is the source
    // for the checks that the list exists and is valid.
    const fs::path list = said.mid(QString("Saved 2 checksums to ").size()).toStdString();
    ASSERT_TRUE(fs::is_regular_file(list));
    EXPECT_TRUE(tab->savedListsLabel()->isVisible());
    testsupport::ToolOptions inCard;
    // The tool runs in the card and is given only the list's file name, so the check succeeds only
    // if the names in the list are relative to that folder.
    inCard.workingDirectory = card;
    const auto checked = testsupport::runTool({"xxhsum", "-c", list.filename().string()}, inCard);
    EXPECT_TRUE(checked.succeeded()) << checked.describe();
    // Saving again never replaces the first list.
    tab->saveButton()->click();
    // The label has to name another file this time, and the first list must still be on disk next
    // to it.
    EXPECT_NE(tab->savedListsLabel()->text(), said);
    EXPECT_TRUE(fs::is_regular_file(list));
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheApplication) {
    auto services = launch();
    int terminated = 0;
    // Replaces the real ending of the application, which would take the test process with it, by a
    // counter; the expected 1 also rules out ending twice.
    services->terminate = [&] { ++terminated; };
    services->window()->close();
    EXPECT_EQ(terminated, 1);
}

TEST_F(MainWindowTest, Screenshot) {
    // 3 is the checksum tab, stored before launch so that the picture opens on the collection
    // filled below.
    outside::foundation::UserDefaults::standard().setInteger(3, SumwisePreferences::kSelectedTabViewIndex);
    auto services = launch();
    const fs::path dir = testing::makeTempDir();
    std::vector<fs::path> items;
    for (const char* name : {"A001C003_230412.mov", "A001C004_230412.mov", "A001C005_230412.mov", "Sound Roll 3"}) {
        // A name without a dot becomes a folder, so "Sound Roll 3" is the only directory among the
        // items.
        if (std::string(name).find('.') == std::string::npos) fs::create_directory(dir / name);
        else std::ofstream(dir / name) << "x";
        items.push_back(dir / name);
    }
    // A real picture, unlike the one-byte .mov files, so the grid has actual image content to show
    // for one item.
    QImage still(160, 90, QImage::Format_RGB32);
    still.fill(QColor(40, 90, 140));
    still.save(QString::fromStdString((dir / "frame_0001.png").string()));
    items.push_back(dir / "frame_0001.png");
    services->checksumTab()->collection()->model().offerItemsToAdd(items);

    auto delegate = services->appDelegate();
    struct Row {
        std::shared_ptr<FakeActivity> activity;
        RunStatus status;
        float progress;
    };
    auto comparison = std::make_shared<FakeMatchingActivity>("ComparisonTask-1", ActivityType::compare, MatchLevel::full);
    comparison->comparison = ComparisonRowDescription{ComparisonRowKind::directoryEquals, "2 folders", "2 folders", "names and sizes; contents not compared"};
    auto verify = std::make_shared<FakeActivity>("VerifyTask-1", ActivityType::verify);
    verify->verifyFile = "/media/crew/CARD A001/A001.mhl";
    auto search = std::make_shared<FakeMatchingActivity>("SearchTask-1", ActivityType::search, MatchLevel::partial);
    auto report = std::make_shared<FakeReportingActivity>("Report-1", ActivityType::report);
    report->reportTypes = {RPTReportType::PDF, RPTReportType::CSV, RPTReportType::MHL};
    auto waiting = std::make_shared<FakeActivity>("ChecksumTask-2", ActivityType::checksum);
    auto failed = std::make_shared<FakeActivity>("VerifyTask-2", ActivityType::verify);
    failed->verifyFile = "/media/crew/CARD A002/A002.md5";
    auto canceled = std::make_shared<FakeActivity>("ChecksumTask-3", ActivityType::checksum);
    // The rows appear in the order listed here. Together they cover completed, running, errored,
    // canceled and waiting, with partial progress where a run was cut short.
    const std::vector<Row> rows{{comparison, RunStatus::completed, 1.0F}, {verify, RunStatus::running, 0.62F},
                                {search, RunStatus::completed, 1.0F},     {report, RunStatus::completed, 1.0F},
                                {failed, RunStatus::errored, 0.4F},       {canceled, RunStatus::canceled, 0.25F},
                                {waiting, RunStatus::yetToBegin, 0.0F}};
    // Registered in one block on the activity queue and awaited as rows afterwards, so the reports
    // below refer to activities the list already knows.
    delegate->activityQueue().sync([&] {
        for (const auto& r : rows) delegate->registerActivity(r.activity, false);
    });
    ASSERT_TRUE(waitFor([&] { return rowIds(*services).size() == rows.size(); }));
    for (const auto& r : rows) {
        // State first, report second: the delegate is handed the activity and not the values.
        r.activity->setStatus(r.status);
        r.activity->setProgress(r.progress);
        delegate->activityStatusDidChange(r.activity);
        delegate->activityProgressDidChange(r.activity);
    }
    testing::settleEvents();
    // An empty block on the activity queue waits for the reports queued ahead of it, so the rows
    // are up to date before the window is grabbed.
    delegate->activityQueue().sync([] {});
    auto* grid = services->checksumTab()->collection();
    ASSERT_TRUE(waitFor([&] { return grid->itemModel()->rowCount() == 5; }));
    // Asking for each picture once lets the model begin to load them all, instead of the polling
    // below reaching the later ones only after the first has arrived.
    for (int r = 0; r < 5; ++r) (void)grid->itemModel()->index(r).data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] {
        for (int r = 0; r < 5; ++r) {
            // A null image means that item's picture is not there yet; a grab taken now would show
            // a blank icon.
            if (grid->itemModel()->index(r).data(Qt::DecorationRole).value<QImage>().isNull()) return false;
        }
        return true;
    }));
    testing::settleEvents();
    const QString folder = QStringLiteral(SUMWISE_SCREENSHOT_DIR);
    // Creates missing parent folders too, since save() does not make them and would fail.
    QDir().mkpath(folder);
    const QString file = folder + "/sumwise-main-window.png";
    const QImage shot = services->window()->grab().toImage();
    ASSERT_TRUE(shot.save(file));
    // An image's size is in device pixels and a window's is in logical units, so they agree at a
    // device pixel ratio of 1.
    EXPECT_EQ(shot.size(), services->window()->size());
}

}  // namespace
}  // namespace sumwise::ui
