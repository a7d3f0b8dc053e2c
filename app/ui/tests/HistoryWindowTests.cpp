// The history window over a real history cache: the five types with their
// texts, rows newest first, reopening into the tab through the application
// delegate, clears, export through the window, and a screenshot.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QDir>
#include <QPainter>
#include <QLabel>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "support/DateText.hpp"
#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "QtApplicationServices.hpp"
#include "HistoryCacheSupport.hpp"
#include "TabsTestHarness.hpp"
#include "WidgetTestSupport.hpp"
#include "activity/SumwiseActivityBase.hpp"
#include "history/CachedActivitiesViewController.hpp"
#include "history/ReportRunDescription.hpp"
#include "menus/ApplicationMenuController.hpp"
#include "settings/SumwisePreferences.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using testing::waitFor;

// A finished activity that saves itself under its own key.
class PastActivity : public SumwiseActivityBase {
public:
    PastActivity(ActivityType type, SumwiseActivityCommonFields fields)
        : SumwiseActivityBase(type, fields, "Past Work Queue", "Past Status Queue") {}
    void begin() override {}
    void cancel(std::function<void()> completion) override {
        if (completion) completion();
    }
};

CachedActivityCoder pastCoder() {
    CachedActivityCoder coder;
    coder.encode = [](const SumwiseActivity& activity) -> std::optional<fnd::Json> {
        const auto* past = dynamic_cast<const PastActivity*>(&activity);
        if (!past) return std::nullopt;
        fnd::Json json = fnd::Json::object();
        past->encodeCommonFields(json);
        json["pastType"] = static_cast<int>(past->activityType());
        return json;
    };
    coder.decode = [](const fnd::Json& json) -> fnd::Result<std::shared_ptr<SumwiseActivity>> {
        fnd::JsonReader reader(json, "PastActivity");
        const int type = reader.required<int>("pastType");
        auto fields = SumwiseActivityBase::decodeCommonFields(reader);
        if (!reader.ok()) return reader.error();
        return std::shared_ptr<SumwiseActivity>(std::make_shared<PastActivity>(static_cast<ActivityType>(type), fields));
    };
    return coder;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        home_ = testing::makeTempDir();
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        auto& defaults = fnd::UserDefaults::standard();
        defaults.setBool(false, SumwisePreferences::kEnableDesktopNotifications);
        defaults.setBool(false, SumwisePreferences::kPlaySoundUponActivityCompletion);
        defaults.setInteger(50, SumwisePreferences::kAllowedCachedActivitiesRecords);
        for (auto slot : {CachedActivitySlot::fileVerification, CachedActivitySlot::criteriaSearch,
                          CachedActivitySlot::reportGeneration, CachedActivitySlot::singleFileComparison,
                          CachedActivitySlot::checksum})
            coders_.registerCoder(slot, pastCoder());
        manager_ = testing::makeWindowHistoryCache(coders_);
        services_ = std::make_unique<QtApplicationServices>();
        services_->historySink = [this](const std::shared_ptr<SumwiseActivity>& a) { manager_->cacheCompletedActivity(a); };
        services_->window()->show();
        services_->appDelegate()->applicationDidFinishLaunching();
        menus_ = new ApplicationMenuController(*services_, *manager_);
        menus_->alert = [this](const QString& m, const QString& i) { alerts_.emplace_back(m, i); };
        history_ = menus_->cachedActivitiesController();
        history_->alert = [this](const QString& m, const QString& i) { alerts_.emplace_back(m, i); };
        history_->confirm = [this](const std::string&, const std::string&) {
            ++asked_;
            return historyview::ClearConfirmation{true, false};
        };
        testing::settleEvents();
    }
    void TearDown() override {
        registerReportRunDescriber(nullptr);
        testing::settleEvents();
        services_.reset();
        manager_.reset();
        testing::settleEvents();
    }

    void past(ActivityType type, const std::string& id, double end) {
        SumwiseActivityCommonFields fields;
        fields.status = RunStatus::completed;
        fields.progress = 1.0f;
        fields.activityId = id;
        fields.beginDate = fnd::Date::fromReferenceSeconds(end - 10);
        fields.endDate = fnd::Date::fromReferenceSeconds(end);
        manager_->cacheCompletedActivity(std::make_shared<PastActivity>(type, fields));
        manager_->waitUntilIdle();
    }

    void pastReport(const std::string& name) {
        const fs::path work = *manager_->newReportCacheDirectoryURL(fnd::Date::now());
        const fs::path folder = work / name;
        fs::create_directories(folder);
        const fs::path made = home_ / ("made-" + name);
        fs::create_directories(made);
        std::ofstream(made / (name + ".pdf")) << std::string(1000, 'p');
        std::ofstream(made / (name + ".csv")) << std::string(536, 'c');
        SumwiseActivityCommonFields fields;
        fields.status = RunStatus::completed;
        fields.activityId = "Report-" + name;
        fields.endDate = fnd::Date::now();
        auto run = std::make_shared<PastActivity>(ActivityType::report, fields);
        const void* key = run.get();
        registerReportRunDescriber([=](const SumwiseActivity& activity) -> std::optional<ReportRunDescription> {
            if (&activity != key) return std::nullopt;
            ReportRunDescription description;
            description.reportName = name;
            description.workFolder = work;
            description.generatedReportLookup = {{1, made / (name + ".pdf")}, {4, made / (name + ".csv")}};
            description.totalFiles = 12;
            description.totalVideoFiles = 3;
            description.sourceInspector = ReportRunInspection{folder, 5ull << 30, 2, 1};
            return description;
        });
        manager_->cacheCompletedActivity(run);
        manager_->waitUntilIdle();
        registerReportRunDescriber(nullptr);
    }

    // Shows a type through its button and waits for the load to appear.
    void show(ActivityType type) {
        const int before = history_->displayCount();
        history_->typeButton(type)->click();
        ASSERT_TRUE(waitFor([&] { return history_->displayCount() > before; }));
        testing::settleEvents();
    }

    QString rowTitle(int row) {
        QWidget* cell = history_->cachedLogsTableView()->cellWidget(row, 0);
        if (auto* generic = qobject_cast<CachedActivityTableCellView*>(cell)) return generic->textField()->fullText();
        if (auto* report = qobject_cast<CachedReportTableCellView*>(cell)) return report->labelReportTitle()->text();
        return {};
    }

    void select(std::initializer_list<int> rows) {
        auto* table = history_->cachedLogsTableView();
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    fs::path home_;
    CachedActivityCoders coders_;
    std::unique_ptr<CachedActivitiesManager> manager_;
    std::unique_ptr<QtApplicationServices> services_;
    ApplicationMenuController* menus_ = nullptr;
    CachedActivitiesViewController* history_ = nullptr;
    std::vector<std::pair<QString, QString>> alerts_;
    int asked_ = 0;
};

TEST_F(HistoryWindowTest, FiveTypesWithTheirTextsAndRowsNewestFirst) {
    past(ActivityType::compare, "ComparisonTask-1", 700000100);
    past(ActivityType::compare, "ComparisonTask-2", 700000300);
    past(ActivityType::compare, "ComparisonTask-3", 700000200);
    past(ActivityType::checksum, "ChecksumTask-1", 700000100);
    struct Case {
        ActivityType type;
        int rows;
        const char* clearAll;
        const char* empty;
        const char* blue;
    };
    const Case cases[] = {
        {ActivityType::compare, 3, "Clear All Comparison History", "", "Compare blue-1"},
        {ActivityType::report, 0, "Clear All Reports History", "No Saved Report Details", "Generate blue-1"},
        {ActivityType::search, 0, "Clear All Search History", "No Saved Search Details", "Search blue-1"},
        {ActivityType::checksum, 1, "Clear All Checksum History", "", "View blue-1"},
        {ActivityType::verify, 0, "Clear All Validation History", "No Saved MHL Details", "Verify blue-1"},
    };
    for (const auto& c : cases) {
        show(c.type);
        EXPECT_EQ(history_->loadedActivityType(), c.type);
        EXPECT_EQ(history_->cachedLogsTableView()->rowCount(), c.rows);
        EXPECT_EQ(history_->menuItemClearAllLoadedHistory()->text(), c.clearAll);
        EXPECT_EQ(history_->typeButtonImageName(c.type), c.blue);
        if (c.rows == 0) {
            EXPECT_EQ(history_->tabView()->currentWidget(), history_->tabViewItemNoResults());
            EXPECT_EQ(history_->labelNoCachedDetails()->text(), c.empty);
        } else {
            EXPECT_EQ(history_->tabView()->currentWidget(), history_->tabViewItemResults());
        }
    }
    // The three comparisons, newest first, each with its status.
    show(ActivityType::compare);
    std::vector<double> dates;
    for (const auto& row : history_->viewModel().loadedActivityItems())
        dates.push_back(historyview::rowDate(row).timeIntervalSinceReferenceDate());
    EXPECT_EQ(dates, (std::vector<double>{700000300, 700000200, 700000100}));
    auto* cell = qobject_cast<CachedActivityTableCellView*>(history_->cachedLogsTableView()->cellWidget(0, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->labelActivityStatus()->text(), "Completed");
    // The row's date in the medium date and time form.
    EXPECT_EQ(cell->labelActivityDate()->text().toStdString(),
              mediumDateTimeText(outside::foundation::Date::fromReferenceSeconds(700000300)));

    // Commands follow the selection; export only for reports.
    EXPECT_FALSE(history_->menuItemClearSelectedItems()->isVisible());
    select({0});
    EXPECT_TRUE(history_->menuItemClearSelectedItems()->isVisible());
    EXPECT_TRUE(history_->menuItemImportSelectedItems()->isVisible());
    EXPECT_FALSE(history_->menuItemExportSelectedItems()->isVisible());
}

// Entries the limit removed do not go without a word: the window says how
// many older ones went and what the limit is.
TEST_F(HistoryWindowTest, TheWindowSaysWhenOlderEntriesWereRemoved) {
    show(ActivityType::compare);
    EXPECT_TRUE(history_->labelPrunedEntries()->isHidden());
    fnd::UserDefaults::standard().setInteger(2, SumwisePreferences::kAllowedCachedActivitiesRecords);
    for (int i = 1; i <= 4; ++i) past(ActivityType::compare, "ComparisonTask-" + std::to_string(i), 700000000 + 100 * i);
    show(ActivityType::compare);
    EXPECT_FALSE(history_->labelPrunedEntries()->isHidden());
    EXPECT_EQ(history_->labelPrunedEntries()->text().toStdString(),
              "2 older entries were removed from the history folder: the history keeps the newest 2 of each kind "
              "(Preferences, History entries kept per kind).");
    // Another kind lost nothing.
    show(ActivityType::checksum);
    EXPECT_TRUE(history_->labelPrunedEntries()->isHidden());
}

TEST_F(HistoryWindowTest, NewEntriesReloadTheWindow) {
    show(ActivityType::verify);
    EXPECT_EQ(history_->cachedLogsTableView()->rowCount(), 0);
    // The cache posts on its writing queue once the entry is written.
    const int before = history_->displayCount();
    past(ActivityType::verify, "VerifyTask-1", 700000100);
    ASSERT_TRUE(waitFor([&] { return history_->displayCount() > before && history_->cachedLogsTableView()->rowCount() == 1; }));
}

TEST_F(HistoryWindowTest, ReopeningHandsTheEntriesToTheDelegateInRowOrder) {
    past(ActivityType::checksum, "ChecksumTask-old", 700000100);
    past(ActivityType::checksum, "ChecksumTask-new", 700000200);
    services_->appDelegate()->selectTab(SumwiseTab::compare);
    show(ActivityType::checksum);
    select({0, 1});
    history_->menuItemImportSelectedItems()->trigger();
    auto delegate = services_->appDelegate();
    ASSERT_TRUE(waitFor([&] { return delegate->registeredActivityIds().size() == 2; }));
    // Rows go in row order (newest first); loading into the tab itself is
    // shown with real checksum runs in the restart test.
    EXPECT_TRUE(alerts_.empty());
    const auto& rows = services_->progressController()->controller()->viewModels();
    ASSERT_TRUE(waitFor([&] { return rows.size() == 2; }));
    EXPECT_EQ(rows[0]->activityId(), "ChecksumTask-new");
    EXPECT_EQ(rows[1]->activityId(), "ChecksumTask-old");
}

TEST_F(HistoryWindowTest, ClearSelectedThroughTheWindowDeletesThoseEntries) {
    past(ActivityType::search, "SearchTask-1", 700000100);
    past(ActivityType::search, "SearchTask-2", 700000200);
    past(ActivityType::search, "SearchTask-3", 700000300);
    show(ActivityType::search);
    select({0, 2});
    const int before = history_->displayCount();
    history_->menuItemClearSelectedItems()->trigger();
    ASSERT_TRUE(waitFor([&] { return history_->displayCount() > before; }));
    EXPECT_EQ(asked_, 1);
    ASSERT_EQ(history_->cachedLogsTableView()->rowCount(), 1);
    EXPECT_DOUBLE_EQ(historyview::rowDate(history_->viewModel().loadedActivityItems()[0]).timeIntervalSinceReferenceDate(),
                     700000200);
    // Stop deletes nothing and does not reload.
    history_->confirm = [this](const std::string&, const std::string&) {
        ++asked_;
        return historyview::ClearConfirmation{false, true};
    };
    const int shown = history_->displayCount();
    history_->menuItemClearAllLoadedHistory()->trigger();
    testing::settleEvents();
    EXPECT_EQ(asked_, 2);
    EXPECT_EQ(history_->displayCount(), shown);
    EXPECT_EQ(manager_->cachedActivityViewModels(ActivityType::search)->size(), 1u);
}

TEST_F(HistoryWindowTest, ReportRowsExportAndScreenshot) {
    pastReport("Day 1");
    pastReport("Day 2");
    show(ActivityType::report);
    ASSERT_EQ(history_->cachedLogsTableView()->rowCount(), 2);
    testing::settleEvents();
    auto* cell = qobject_cast<CachedReportTableCellView*>(history_->cachedLogsTableView()->cellWidget(0, 0));
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(waitFor([&] { return cell->report().has_value(); }));
    EXPECT_EQ(cell->labelReportDetails()->property("detailsText").toString(),
              "Total size 5 GB\tTotal files 12\tVideo files 3");  // the card's size, not the reports'.
    EXPECT_EQ(cell->imageView(0)->property("imageName").toString(), "csv report icon white-1");
    EXPECT_EQ(cell->imageView(1)->property("imageName").toString(), "PDF report icon white-1");
    EXPECT_TRUE(cell->imageView(2)->isHidden());

    select({0, 1});
    EXPECT_TRUE(history_->menuItemExportSelectedItems()->isVisible());
    const fs::path out = home_ / "export";
    fs::create_directories(out);
    history_->exportPanel = [&] { return CachedActivitiesViewController::ExportChoice{out, std::string("x")}; };
    history_->menuItemExportSelectedItems()->trigger();
    for (const char* name : {"x.csv", "x.pdf", "x-2.csv", "x-2.pdf"}) EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    EXPECT_TRUE(alerts_.empty());
    // Into a plain file where the folder should be: every copy fails, and the user hears of it.
    const fs::path plain = home_ / "plain";
    std::ofstream(plain) << "x";
    history_->exportPanel = [&] { return CachedActivitiesViewController::ExportChoice{plain, std::string("x")}; };
    history_->menuItemExportSelectedItems()->trigger();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "Export Failed");

    // The popover as the user sees it.
    services_->appDelegate()->selectTab(SumwiseTab::reports);
    menus_->openHistoryClicked(menus_->historyButton());
    ASSERT_TRUE(waitFor([&] { return menus_->historyPopover()->isVisible(); }));
    testing::settleEvents();
    HistoryPopover* popover = menus_->historyPopover();
    const QImage shot = popover->grab().toImage();
    ASSERT_TRUE(testing::saveScreenshotImage(shot, "sumwise-history-popover.png"));

    // The window with the popover over it, as the user sees the two: the
    // popover's own picture laid over the window's at its place.
    MainWindow* window = services_->window();
    QImage seen = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint at = window->mapFromGlobal(popover->mapToGlobal(QPoint(0, 0)));
    {
        QPainter painter(&seen);
        painter.setClipRegion(popover->mask().isEmpty() ? QRegion(popover->rect().translated(at))
                                                         : popover->mask().translated(at));
        painter.drawImage(at, shot);
    }
    ASSERT_TRUE(testing::saveScreenshotImage(seen, "window-as-seen/main-window-history-popover.png"));

    // A frame line runs along the popover's left, right and bottom edges, in
    // a colour neither the window behind nor the panel inside has.
    const QColor frame = HistoryPopover::frameColor();
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
    };
    const int w = popover->width();
    const int h = popover->height();
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    for (int y = h / 4; y < h * 3 / 4; y += h / 8) {
        EXPECT_TRUE(near(seen.pixelColor(at.x(), at.y() + y), frame)) << "left edge at " << y;
        EXPECT_TRUE(near(seen.pixelColor(at.x() + w - 1, at.y() + y), frame)) << "right edge at " << y;
        // One pixel inside: the panel, not the line.
        EXPECT_FALSE(near(seen.pixelColor(at.x() + 2, at.y() + y), frame)) << "inside at " << y;
    }
    for (int x = w / 4; x < w * 3 / 4; x += w / 8)
        EXPECT_TRUE(near(seen.pixelColor(at.x() + x, at.y() + h - 1), frame)) << "bottom edge at " << x;
    // Just outside, the window shows through unchanged.
    if (at.x() > 2) {
        EXPECT_FALSE(near(seen.pixelColor(at.x() - 2, at.y() + h / 2), frame));
    }
    // The arrow: its tip on the top edge above the button, the frame colour there.
    const int tip = popover->arrowTipX();
    bool tipDrawn = false;
    for (int y = 0; y <= 4; ++y)
        for (int x = tip - 1; x <= tip + 1; ++x) tipDrawn = tipDrawn || near(seen.pixelColor(at.x() + x, at.y() + y), frame);
    EXPECT_TRUE(tipDrawn);
    // Beside the arrow, above the panel, the window shows through.
    EXPECT_FALSE(near(seen.pixelColor(at.x() + tip - HistoryPopover::kArrowHalfWidth - 6, at.y() + 2), frame))
        << "no frame beside the arrow";
    // It points at the button, unless the screen is too narrow to put the
    // popover under it (the test screen is narrower than the window): then
    // the popover keeps to the screen and the arrow to the side nearest the button.
    const QPoint buttonCentre = menus_->historyButton()->mapToGlobal(menus_->historyButton()->rect().center());
    const QRect screen = popover->screen()->availableGeometry();
    if (buttonCentre.x() + w / 2 <= screen.right() && buttonCentre.x() - w / 2 >= screen.left()) {
        EXPECT_LE(std::abs(popover->mapToGlobal(QPoint(tip, 0)).x() - buttonCentre.x()), 2);
    } else {
        EXPECT_GT(tip, w * 3 / 4) << "the button lies to the right";
        EXPECT_LE(popover->geometry().right(), screen.right());
    }
    // The panel's fill is the base colour, unlike the window's background.
    EXPECT_NE(popover->palette().color(QPalette::Base), window->palette().color(QPalette::Window));
}

}  // namespace
}  // namespace sumwise::ui
