// The window as a person sees it: every alert the program shows, with its
// whole title; an icon grid of long names; the window before the licence is
// agreed; the five tab headings. Each is checked by what it shows, and saved
// under screenshots/window-as-seen/.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "HistoryCacheSupport.hpp"
#include "MainWindow.hpp"
#include "QtApplicationServices.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "TabsTestHarness.hpp"
#include "WarningWindowController.hpp"
#include "WidgetTestSupport.hpp"
#include "dialogs/AlertBox.hpp"
#include "history/CachedActivitiesManager.hpp"
#include "menus/ApplicationMenuController.hpp"
#include "preferences/ApplicationMenuCommands.hpp"
#include "tabs/compare/FileSystemCompareTabController.hpp"
#include "tabs/compare/FileSystemCompareViewController.hpp"
#include "tabs/reports/GenerateReportsViewController.hpp"
#include "tabs/reports/GenerateReportsViewModel.hpp"
#include "tabs/search/FileCriteriaViewController.hpp"
#include "tabs/verify/VerifyFileViewController.hpp"
#include "outside/ORBLibrary/ORBLicenseAgreementWindowController.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace pf = preferences;
using testing::waitFor;

// What a shown dialog looked like.
struct Seen {
    bool shown = false;
    QString title;
    int width = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QImage shot;
};

// Starts trigger; once a modal dialog shows and has settled, records it and closes it.
Seen seeModal(const std::function<void()>& trigger) {
    Seen seen;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        if (++ticks < 4) return;  // the events that follow showing have run
        timer.stop();
        seen.shown = true;
        seen.title = dialog->windowTitle();
        seen.width = dialog->width();
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) seen.icon = box->icon();
        seen.shot = dialog->grab().toImage();
        dialog->done(QDialog::Rejected);
    });
    timer.start();
    trigger();
    waitFor([&] { return seen.shown; }, std::chrono::seconds(10));
    return seen;
}

QString fileSlug(const QString& title) {
    QString slug;
    for (QChar c : title) slug += c.isLetterOrNumber() ? c : QChar('-');
    return slug;
}

// The whole title fits the window's title bar: its text, measured in the
// title font, with the title bar's icon and buttons beside it.
void expectWholeTitle(const Seen& seen, const QString& expected) {
    ASSERT_TRUE(seen.shown) << expected.toStdString();
    EXPECT_EQ(seen.title, expected);
    const int text = QFontMetrics(windowTitleFont()).horizontalAdvance(seen.title);
    EXPECT_GE(seen.width, text + windowTitleChromeWidth())
        << "\"" << seen.title.toStdString() << "\" needs " << text << " px of title, the dialog is " << seen.width;
    EXPECT_TRUE(testing::saveScreenshotImage(seen.shot, "window-as-seen/alerts/" + fileSlug(seen.title) + ".png"));
}

class WindowAsSeenTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        home_ = testing::makeTempDir();
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        manager_ = testing::makeWindowHistoryCache(coders_);
        services_ = std::make_unique<QtApplicationServices>();
        services_->window()->show();
        services_->appDelegate()->applicationDidFinishLaunching();
        menus_ = new ApplicationMenuController(*services_, *manager_);
        menus_->resourceFolders = {QString::fromStdString((home_ / "no-resources").string())};
        testing::settleEvents();
    }
    void TearDown() override {
        testing::settleEvents();
        services_.reset();
        manager_.reset();
        testing::settleEvents();
    }

    fs::path home_;
    CachedActivityCoders coders_;
    std::unique_ptr<CachedActivitiesManager> manager_;
    std::unique_ptr<QtApplicationServices> services_;
    ApplicationMenuController* menus_ = nullptr;
};

TEST_F(WindowAsSeenTest, EveryAlertShowsItsWholeTitle) {
    auto* search = services_->searchTab();
    auto* verify = services_->verifyTab();
    auto* reports = services_->reportsTab();
    auto compare = services_->compareTab()->queueController();
    struct Case {
        QString title;
        std::function<void()> trigger;
    };
    const auto reportAlert = [reports](AlertStyle style, const char* message, const char* informative) {
        return [=] { reports->presentAlert(AlertSpec{style, message, informative, "OK"}); };
    };
    const std::vector<Case> cases = {
        {shell::kInvalidOperationMessage, [&] { services_->presentInvalidOperationAlert(); }},
        {tabs::kNoMatchesFoundMessage, [&] { search->presentNoMatchesFoundAlert(); }},
        {tabs::kVerificationFileMissingMessage,
         [&] { verify->queueController()->beginLoadedTaskQueue([](std::shared_ptr<SumwiseActivity>) {}); }},
        {kUnspecifiedComparisonErrorMessage,
         [&] { compare->presentCriticalAlert(kUnspecifiedComparisonErrorMessage, kUnspecifiedComparisonErrorInformation); }},
        {kNoMatchesFoundMessage, [&] { compare->presentCriticalAlert(kNoMatchesFoundMessage, kNoMatchesFoundInformation); }},
        {tabs::kCannotProduceReportsMessage,
         reportAlert(AlertStyle::critical, tabs::kCannotProduceReportsMessage, tabs::kFolderOnlyReportsInformative)},
        {tabs::kReportOutputWarningMessage, reportAlert(AlertStyle::warning, tabs::kReportOutputWarningMessage, "")},
        {tabs::kReportGenerationFailureMessage, reportAlert(AlertStyle::critical, tabs::kReportGenerationFailureMessage, "")},
        {pf::kHelpNotFoundMessage, [&] { menus_->openHelp(); }},
        {pf::kFAQNotFoundMessage, [&] { menus_->openFAQ(); }},
        {pf::kFeedbackNotFoundMessage, [&] { menus_->openFeedback(); }},
        {pf::kAcknowledgementsNotFoundMessage, [&] { menus_->openFFmpegAcknowledgements(); }},
        {"Check for Updates", [&] { menus_->checkForUpdates(); }},
        {"Warning", [&] { (void)services_->runVerificationWarning(); }},
        // The history and preferences windows hand their texts to the same box.
        {"Export Failed", [&] { runAlertBox(QMessageBox::Warning, "Export Failed", "(x)", services_->window()); }},
        {"Import Failed", [&] { runAlertBox(QMessageBox::Warning, "Import Failed", "(x)", services_->window()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const Seen seen = seeModal(c.trigger);
        expectWholeTitle(seen, c.title);
    }
    // No matches is the outcome of a search that ran to its end: the caution
    // sign of a critical alert, not the error cross.
    EXPECT_EQ(seeModal([&] { search->presentNoMatchesFoundAlert(); }).icon, QMessageBox::Warning);

    // The about window is not modal.
    menus_->openCustomAbout();
    QWidget* about = menus_->aboutWindow();
    ASSERT_TRUE(about);
    ASSERT_TRUE(waitFor([&] { return about->isVisible(); }));
    testing::settleEvents();
    Seen seen{true, about->windowTitle(), about->width(), QMessageBox::NoIcon, about->grab().toImage()};
    expectWholeTitle(seen, "About Sumwise");
    about->close();
}

TEST_F(WindowAsSeenTest, LicenceWindowShowsItsWholeTitle) {
    fnd::UserDefaults::standard().setBool(false, outside::ORBLibrary::kORBLicenseAgreementAcceptedKey);
    outside::ORBLibrary::ORBLicenseAgreementWindowController license;
    bool agreed = true;
    const Seen seen = seeModal([&] {
        QTimer::singleShot(0, [&] { agreed = license.runIfRequired(); });
    });
    expectWholeTitle(seen, license.windowTitle());
    EXPECT_FALSE(agreed);
}

TEST_F(WindowAsSeenTest, EveryTabHasItsHeading) {
    for (const auto& d : sumwiseTabTable()) {
        services_->appDelegate()->selectTab(d.tab);
        testing::settleEvents();
        QWidget* tab = services_->tabView(d.tab);
        ASSERT_TRUE(tab->isVisible()) << d.title;
        bool headed = false;
        for (auto* label : tab->findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8(d.title) && label->isVisible() && label->font().bold()) {
                // Near the top left of the tab, and wholly drawn.
                const QPoint at = label->mapTo(tab, QPoint(0, 0));
                headed = at.y() < 40 && label->width() >= QFontMetrics(label->font()).horizontalAdvance(label->text());
            }
        }
        EXPECT_TRUE(headed) << d.title;
    }
    services_->appDelegate()->selectTab(SumwiseTab::compare);
    testing::settleEvents();
    EXPECT_TRUE(testing::saveScreenshot(services_->window(), "window-as-seen/compare-tab.png"));
}

TEST(WindowBeforeTheLicence, ShowsNothingAtItsCorner) {
    testing::resetSettings();
    QtApplicationServices services;
    services.window()->show();
    testing::settleEvents();
    // Nothing embedded yet: no tab, list or drives panel shows loose in the window.
    for (const auto& d : sumwiseTabTable()) EXPECT_FALSE(services.tabView(d.tab)->isVisible()) << d.title;
    for (QWidget* child : services.window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || child == services.window()->centralWidget()) continue;
        EXPECT_TRUE(child->inherits("QMenuBar") || child->inherits("QStatusBar") || child->inherits("QToolBar") ||
                    child->isWindow())
            << child->metaObject()->className() << " " << child->objectName().toStdString();
    }
    EXPECT_TRUE(testing::saveScreenshot(services.window(), "window-as-seen/before-the-licence.png"));
    services.appDelegate()->applicationDidFinishLaunching();
    testing::settleEvents();
    EXPECT_TRUE(services.tabView(services.selectedTab().value_or(SumwiseTab::compare))->isVisible());
}

TEST(IconGrid, LongNamesKeepTheirStartAndEndAndFitTheirCells) {
    const fs::path dir = testing::makeTempDir();
    const std::vector<std::string> names = {
        "A001C002_230411_R1AB_a_very_long_clip_name_from_the_second_camera_unit.mov",
        "short.wav",
        "Interview with the director, take 12 (backup copy) final FINAL.mxf",
        "0123456789012345678901234567890123456789.r3d",
        "exactly.mov",
    };
    std::vector<fs::path> files;
    for (const auto& n : names) {
        std::ofstream(dir / n) << n;
        files.push_back(dir / n);
    }
    SumwiseCollectionViewController grid;
    grid.resize(560, 420);
    grid.show();
    grid.model().addItems(files, std::nullopt);
    auto* view = grid.collectionView();
    ASSERT_TRUE(waitFor([&] { return view->model() != nullptr && view->model()->rowCount() == static_cast<int>(names.size()); }));
    testing::settleEvents();
    const QFontMetrics fm = view->fontMetrics();
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        const QString name = index.data(Qt::DisplayRole).toString();
        SCOPED_TRACE(name.toStdString());
        const QRect cell = view->visualRect(index);
        const QRect label = iconLabelRect(cell);
        const QStringList lines = iconLabelLines(name, fm, label.width());
        ASSERT_FALSE(lines.isEmpty());
        ASSERT_LE(lines.size(), 2);
        // Not cut at the bottom: every line lies inside the label and the cell.
        EXPECT_LE(lines.size() * fm.lineSpacing(), label.height());
        EXPECT_LE(label.bottom(), cell.bottom());
        for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), label.width()) << line.toStdString();
        // Shortened only in the middle: the start and the end of the name show.
        EXPECT_TRUE(name.startsWith(lines.first()));
        const QString last = lines.last();
        const qsizetype dots = last.indexOf(QChar(0x2026));
        const QString tail = dots < 0 ? last : last.mid(dots + 1);
        EXPECT_TRUE(name.endsWith(tail)) << last.toStdString();
        if (fm.horizontalAdvance(name) <= 2 * label.width() - fm.horizontalAdvance(QChar(0x2026)) * 2) {
            EXPECT_EQ(lines.join(""), name) << "a name that fits two lines is shown whole";
        }
    }
    EXPECT_TRUE(testing::saveScreenshot(&grid, "window-as-seen/icon-grid-long-names.png"));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace sumwise::ui
