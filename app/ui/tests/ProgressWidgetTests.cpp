// The progress list as a widget: rows, texts, bar colours and geometry as
// drawn, and the commands on selected rows.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "../../core/tests/ui/FakeActivity.hpp"
#include "ProgressViewController.hpp"
#include "TabsTestHarness.hpp"
#include "WidgetTestSupport.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace sumwise::ui {
namespace {

using sumwise::testing::FakeActivity;
using sumwise::testing::FakeInspectorScope;
using sumwise::testing::FakeMatchingActivity;
using sumwise::testing::FakeReportingActivity;
using testing::waitFor;
namespace fnd = outside::foundation;

// Feeds fake activities to the progress list and checks what comes out: status texts, pixels of
// the drawn rows, menu commands and opened reports. An activity goes to the controller, which
// gives it a row after those added before it; later changes are announced through the notification
// center and read after pending events have run. Commands leave through a delegate, and the one
// here records a short name with the ids. Comparing the whole list of calls therefore checks their
// order and that nothing extra was sent.
struct RecordingDelegate : ProgressViewControllerDelegate {
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    void cancelActivities(const std::vector<std::string>& ids) override { calls.emplace_back("cancel", ids); }
    void showActivity(const std::string& id) override { calls.emplace_back("show", std::vector<std::string>{id}); }
    void forgetActivities(const std::vector<std::string>& ids) override { calls.emplace_back("forget", ids); }
    void createReports(const std::vector<std::string>& ids) override { calls.emplace_back("reports", ids); }
};

class ProgressWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<ProgressViewController>();
        // A fixed size keeps the sampled points and the number of visible rows the same from run
        // to run.
        view->resize(360, 560);
        view->show();
        delegate = std::make_shared<RecordingDelegate>();
        view->controller()->setDelegate(delegate);
    }
    void TearDown() override {
        // Ends the view while the delegate and the kept activities still exist; both are released
        // later with the fixture.
        view.reset();
        testing::settleEvents();
    }

    template <class A>
    std::shared_ptr<A> add(std::shared_ptr<A> a, float progress) {
        // Set before the activity is handed over, so its row starts with this progress and needs
        // no notification for it.
        a->setProgress(progress);
        view->controller()->addActivity(a);
        // Counted after addActivity() returns, so this relies on the row arriving later, while
        // waitFor() runs. With two rows present it waits for three.
        const std::size_t rows = view->controller()->viewModels().size() + 1;
        EXPECT_TRUE(waitFor([&] { return view->controller()->viewModels().size() == rows; }));
        // Keeps the activity alive for the whole test even when the caller drops the returned
        // pointer, and lets a test reach old rows by position.
        keep.push_back(a);
        return a;
    }
    // Posts the activity's status as the application delegate does.
    void post(const std::shared_ptr<SumwiseActivity>& a) {
        // The activity itself is the sender, which ties the message to its row. Status and
        // progress are announced separately, and events are settled so callers can read the result
        // at once.
        fnd::NotificationCenter::defaultCenter().post(activityStatusDidUpdateNotification, a.get());
        fnd::NotificationCenter::defaultCenter().post(activityProgressDidUpdateNotification, a.get());
        testing::settleEvents();
    }
    // In viewport coordinates, so the result changes whenever the list scrolls. Fetch it again
    // after scrolling or removing rows.
    QRect rowRect(int row) const { return view->tableProgress()->visualRect(view->listModel()->index(row)); }
    // fx is a fraction of the row's width and y is in pixels from its top: in a row 300 wide, 0.2
    // samples 60 pixels from the left.
    QColor pixel(int row, double fx, int y) {
        // The list follows its newest row; bring the row asked about into view.
        view->tableProgress()->scrollTo(view->listModel()->index(row));
        testing::settleEvents();
        // The whole list, so that what shows through transparent parts is drawn too.
        const QImage image = view->grab().toImage();
        // Taken after the scroll above, then moved from viewport to view coordinates, because the
        // image covers the whole view and not just the list's viewport.
        const QRect r = rowRect(row).translated(view->tableProgress()->viewport()->mapTo(view.get(), QPoint(0, 0)));
        return QColor(image.pixel(r.left() + static_cast<int>(fx * r.width()), r.top() + y));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    FakeInspectorScope scope;
    std::unique_ptr<ProgressViewController> view;
    std::shared_ptr<RecordingDelegate> delegate;
    std::vector<std::shared_ptr<SumwiseActivity>> keep;
};

TEST_F(ProgressWidgetTest, EveryStatusIsDrawnInItsColour) {
    struct Case {
        RunStatus status;
        // Without a level the row uses a plain activity of type verify, and the type field below
        // is not read.
        std::optional<MatchLevel> level;
        const char* text;
        std::function<bool(const QColor&)> looksRight;
        ActivityType type = ActivityType::search;
    };
    // Asks for a clear lead instead of an exact colour, because the bar is translucent and mixes
    // with what lies beneath. (40, 160, 60) passes: 160 is above both 120 and 140.
    const auto green = [](const QColor& c) { return c.green() > c.red() + 80 && c.green() > c.blue() + 80; };
    const auto red = [](const QColor& c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; };
    // Rows with similar colours are told apart by limits. Canceled and partial both need strong
    // red, but a green of 170 fits only canceled and 220 only partial. Waiting and paused are both
    // gray, and paused must also be lighter than 150.
    const std::vector<Case> cases{
        {RunStatus::running, std::nullopt, "Active", [](const QColor& c) { return c.blue() > c.red() + 80; }},
        {RunStatus::yetToBegin, std::nullopt, "Waiting",
         [](const QColor& c) { return std::abs(c.red() - c.blue()) < 12 && std::abs(c.green() - c.blue()) < 12; }},
        {RunStatus::paused, std::nullopt, "Paused",
         [](const QColor& c) { return std::abs(c.red() - c.blue()) < 12 && c.red() > 150; }},
        {RunStatus::canceled, MatchLevel::full, "Canceled - Matches Found",
         [](const QColor& c) { return c.red() > 200 && c.green() > 130 && c.green() < 210 && c.blue() < 80; }},
        {RunStatus::completed, std::nullopt, "Completed", green},
        {RunStatus::errored, std::nullopt, "Error", red},
        {RunStatus::completed, MatchLevel::partial, "Completed - Partial Match",
         [](const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 120; }},
        // A comparison that matched nothing is red; a search that found
        // nothing ran to its end and is not drawn as an error.
        {RunStatus::completed, MatchLevel::unmatched, "Completed - No Matches Found", red, ActivityType::compare},
        {RunStatus::completed, MatchLevel::unmatched, "Completed - No Matches Found", green},
        {RunStatus::completed, MatchLevel::full, "Completed - Matches Found", green},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::shared_ptr<FakeActivity> a;
        if (c.level) a = std::make_shared<FakeMatchingActivity>("A" + std::to_string(i), c.type, *c.level);
        else a = std::make_shared<FakeActivity>("A" + std::to_string(i), ActivityType::verify);
        // Full progress for every status, even waiting, so the bar reaches the point sampled near
        // the right edge.
        add(a, 1.0F);
        // The status changes after the row exists, so the colour has to arrive through the posted
        // update and not from the first drawing.
        a->setStatus(c.status);
        post(a);
    }
    // Rows stand in the order added, so row i belongs to case i. The loop below depends on the two
    // counts being equal.
    ASSERT_EQ(view->listModel()->rowCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int row = static_cast<int>(i);
        const auto* model = dynamic_cast<const ActivityProgressViewModel*>(view->listModel()->viewModel(row));
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->statusDescription(), cases[i].text) << i;
        // The rectangle is read before pixel() scrolls, which does no harm because only its height
        // is used.
        const QColor c = pixel(row, 0.97, rowRect(row).height() / 2);
        EXPECT_TRUE(cases[i].looksRight(c)) << cases[i].text << " drawn as " << c.name().toStdString();
    }
}

TEST_F(ProgressWidgetTest, BarGrowsWithProgressAndLaterRowsCarryABorder) {
    auto first = add(std::make_shared<FakeActivity>("first", ActivityType::verify, RunStatus::completed), 1.0F);
    auto second = add(std::make_shared<FakeActivity>("second", ActivityType::verify, RunStatus::completed), 0.5F);
    post(first);
    post(second);
    const int h = rowRect(0).height();
    // Keeps the two sample heights apart: y = 1 lies at the top edge, while h / 2 is at least 10.
    ASSERT_GT(h, 20);
    // First row: the bar fills the height, no border line.
    const QColor firstTop = pixel(0, 0.97, 1);
    // An exact match between top and middle rules out a border line and any shading from top to
    // bottom.
    const QColor firstMiddle = pixel(0, 0.97, h / 2);
    EXPECT_EQ(firstTop.rgb(), firstMiddle.rgb());
    // Second row: an opaque line along the top over the translucent bar.
    const QColor border = pixel(1, 0.2, 1);
    const QColor bar = pixel(1, 0.2, h / 2);
    // The same limit of 18 separates the two samples: the border has to be darker than it and the
    // bar lighter.
    EXPECT_LT(border.red(), 18) << border.name().toStdString();
    EXPECT_GT(bar.red(), 18) << bar.name().toStdString();
    EXPECT_GT(bar.green(), bar.red() + 80);
    // Half done: the bar ends near the middle (it starts 5 points left of the cell).
    const QColor beyond = pixel(1, 0.6, h / 2);
    EXPECT_LT(std::abs(beyond.green() - beyond.red()), 12) << "nothing drawn past the fraction";
}

TEST_F(ProgressWidgetTest, CommandsOnSelectedRows) {
    auto running = add(std::make_shared<FakeReportingActivity>("run", ActivityType::verify, RunStatus::running), 0.3F);
    auto done = add(std::make_shared<FakeReportingActivity>("done", ActivityType::verify, RunStatus::completed), 1.0F);
    auto failed = add(std::make_shared<FakeActivity>("failed", ActivityType::verify, RunStatus::errored), 1.0F);
    auto* selection = view->tableProgress()->selectionModel();
    selection->select(view->listModel()->index(0), QItemSelectionModel::Select);
    selection->select(view->listModel()->index(1), QItemSelectionModel::Select);

    // Sent by hand because the entries are enabled or disabled when the menu is about to show.
    // This updates them without opening a popup.
    emit view->menu()->aboutToShow();
    std::map<QString, bool> enabled;
    for (QAction* action : view->menu()->actions()) {
        if (!action->isSeparator()) enabled[action->text()] = action->isEnabled();
    }
    EXPECT_TRUE(enabled["Cancel Selected"]);
    EXPECT_TRUE(enabled["Clear Selected"]);
    EXPECT_TRUE(enabled["Create Reports for Selected"]);
    // QAction::trigger() does nothing on a disabled action, so a command that is wrongly disabled
    // shows up as a call lacking from the list.
    auto trigger = [&](const QString& text) {
        for (QAction* action : view->menu()->actions()) {
            if (action->text() == text) action->trigger();
        }
    };
    trigger("Cancel Selected");
    trigger("Create Reports for Selected");
    trigger("Create Reports for All");
    // Comes last because it removes rows that the commands before it work on.
    trigger("Clear All Completed");
    using Calls = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // Commands filter what they are given. Two rows are selected, but cancel takes just the
    // running one and reports just the completed one. Clearing counts the failed activity as
    // completed too and lists the later row first.
    EXPECT_EQ(delegate->calls, (Calls{{"cancel", {"run"}}, {"reports", {"done"}}, {"reports", {"done"}},
                                      {"forget", {"failed", "done"}}}));
    // The delegate here only records calls, so the rows disappear without its help. Just the
    // running activity is left, now in row 0.
    EXPECT_EQ(view->listModel()->rowCount(), 1);

    // A double-click asks to show that row's activity.
    delegate->calls.clear();
    const QRect r = rowRect(0);
    // A single click comes first. The one expected call shows that it opens nothing by itself and
    // that the double-click asks once.
    QTest::mouseClick(view->tableProgress()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(view->tableProgress()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(delegate->calls, (Calls{{"show", {"run"}}}));
}

TEST_F(ProgressWidgetTest, ReportButtonsOpenTheWrittenReports) {
    auto report = std::make_shared<FakeActivity>("Report-1", ActivityType::report, RunStatus::running);
    report->reportTypes = {RPTReportType::PDF, RPTReportType::CSV};
    // The paths are known even while the activity is running, so the first click is ignored
    // because of the status and not for want of a file.
    report->writtenReports = {{RPTReportType::PDF, "/out/Day.pdf"}, {RPTReportType::CSV, "/out/Day.csv"}};
    add(report, 0.4F);
    std::vector<std::filesystem::path> opened;
    // Collects paths instead of opening them, so no outside program is needed.
    view->setReportOpener([&](const std::filesystem::path& p) { opened.push_back(p); });
    const QRect r = rowRect(0);
    const auto click = [&](int slot) {
        QTest::mouseClick(view->tableProgress()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          ProgressTableView::reportSlotRect(r, slot).center());
    };
    click(1);
    EXPECT_TRUE(opened.empty()) << "gray slots cannot be pressed while running";
    report->setStatus(RunStatus::completed);
    post(report);
    click(1);
    click(0);
    click(3);
    // Paths follow the clicks: slot 1 gives the PDF, slot 0 the CSV, and slot 3, which has no
    // written report here, adds nothing.
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{"/out/Day.pdf", "/out/Day.csv"}));
}

}  // namespace
}  // namespace sumwise::ui

namespace sumwise::ui {
namespace {

// Uses the fixture from above: within one source file the reopened unnamed namespace is the same
// namespace.
TEST_F(ProgressWidgetTest, NewestRowStaysInViewWhenRowsOutgrowTheList) {
    view->resize(360, 300);
    testing::settleEvents();
    auto* table = view->tableProgress();
    const int rows = 12;  // about four fit
    for (int i = 0; i < rows; ++i) {
        // Rows 0 to 10 are completed, and the last, row 11, is still running at 0.4.
        add(std::make_shared<FakeActivity>("row-" + std::to_string(i), ActivityType::checksum,
                                           i + 1 < rows ? RunStatus::completed : RunStatus::running),
            i + 1 < rows ? 1.0F : 0.4F);
        testing::settleEvents();
        const QRect newest = table->visualRect(view->listModel()->index(i));
        // Checked after every addition, so the list has to follow from the first row on and not
        // just jump to the end once. The whole row must be visible.
        ASSERT_TRUE(table->viewport()->rect().contains(newest)) << "row " << i << " at " << newest.y() << " of "
                                                                 << table->viewport()->height();
    }
    // More rows than fit: the first is out of view, the list scrolled to the last.
    EXPECT_FALSE(table->viewport()->rect().intersects(table->visualRect(view->listModel()->index(0))));
    // Scrolled fully to the end, which is stricter than having the last row in view.
    EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
    // A status change of an old row does not pull the list back.
    post(keep.front());
    // The update went to the first activity, whose row is far above the visible part; the last row
    // must still be fully in view.
    EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(view->listModel()->index(rows - 1))));
    ASSERT_TRUE(testing::saveScreenshot(view.get(), "window-as-seen/activities-list-overflowing.png"));
}

}  // namespace
}  // namespace sumwise::ui
