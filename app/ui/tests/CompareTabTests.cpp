// The compare tab in the real window, headless: folders and files dropped on
// its two panes as drag events, begin pressed, the comparison awaited and its
// result read off the result panes; screenshots of both results.

#include <gtest/gtest.h>
#include <cstdlib>
#include <QColor>
#include <QIcon>
#include <QImage>
#include "progress/ActivityInspector.hpp"
#include <QEvent>

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QUrl>

#include <cstdio>
#include <fstream>

#include "MainWindow.hpp"
#include "ProgressViewController.hpp"
#include "QtApplicationServices.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "WidgetTestSupport.hpp"
#include "progress/ProgressViewModel.hpp"
#include "settings/SumwisePreferences.hpp"
#include "tabs/compare/FileSystemCompareTwoDirectoriesController.hpp"
#include "tabs/compare/FileSystemCompareTwoFilesViewController.hpp"
#include "tabs/compare/FileSystemCompareViewController.hpp"
#include "tabs/compare/FileSystemFileDetailsViewController.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// The enter and drop events of a real drag of these paths onto the widget.
bool dropPaths(QWidget* target, const std::vector<fs::path>& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

std::string xxhsumOf(const fs::path& file) {
    const std::string out = testsupport::toolOutput({"xxhsum", "-H1", file.string()});
    return out.substr(0, out.find(' '));
}

QString tableValue(const QTableWidget* table, const QString& label) {
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == label) return table->item(r, 1)->text();
    return {};
}

QModelIndex childNamed(const QAbstractItemModel* model, const QModelIndex& parent, const QString& name) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (i.data().toString() == name) return i;
    }
    return {};
}

void saveShot(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(SUMWISE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QImage shot = widget->grab().toImage();
    EXPECT_TRUE(shot.save(folder + "/" + name));
}

class CompareTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetSettings();
        // As the program's start sets it, so the rows read the real activities.
        savedInspector = ActivityInspector::shared();
        ActivityInspector::shared() = ActivityInspector::forSumwiseActivities();
        dir = testing::makeTempDir();
        services = std::make_unique<QtApplicationServices>();
        services->window()->resize(1280, 820);
        services->window()->show();
        services->appDelegate()->applicationDidFinishLaunching();
        testing::settleEvents();
        tab = services->compareTab();
        ASSERT_NE(tab, nullptr);
        tab->alertPresenter = [this](const std::string& m, const std::string&) { alerts.push_back(m); };
    }
    void TearDown() override {
        services.reset();
        testing::settleEvents();
        ActivityInspector::shared() = savedInspector;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string rowStatus() {
        const auto& rows = services->progressController()->controller()->viewModels();
        if (rows.empty()) return {};
        auto row = std::dynamic_pointer_cast<ActivityProgressViewModel>(rows.front());
        return row ? row->statusDescription() : std::string();
    }
    ActivityInspector savedInspector;
    fs::path dir;
    std::unique_ptr<QtApplicationServices> services;
    FileSystemCompareViewController* tab = nullptr;
    std::vector<std::string> alerts;
};

TEST_F(CompareTabTest, TwoFolderTreesShowPartialMatchAndTheDifferingFile) {
    const fs::path source = dir / "shoot" / "A001";
    const fs::path copy = dir / "backup" / "A001";
    for (const auto& root : {source, copy}) {
        writeFile(root / "A001C001.mov", "identical clip");
        writeFile(root / "Sound" / "take1.wav", "identical sound");
    }
    writeFile(source / "A001C002.mov", "the original frames");
    writeFile(copy / "A001C002.mov", "truncated");
    writeFile(source / "A001C003.mov", "only on the card");
    // A still on both sides: its row shows its thumbnail once it is made.
    QImage still(64, 36, QImage::Format_RGB32);
    still.fill(QColor(40, 90, 140));
    for (const auto& root : {source, copy}) ASSERT_TRUE(still.save(QString::fromStdString((root / "still.png").string())));

    EXPECT_TRUE(tab->dropSourcesHereImageView()->isVisibleTo(tab));
    ASSERT_TRUE(dropPaths(tab->splitViewTop(), {source}));
    ASSERT_TRUE(waitFor([&] { return !services->window()->clearButton()->isHidden() &&
                                     services->window()->clearButton()->isEnabled(); }));
    EXPECT_FALSE(services->window()->beginButton()->isEnabled()) << "one side only";
    ASSERT_TRUE(dropPaths(tab->splitViewBottom(), {copy}));
    ASSERT_TRUE(waitFor([&] { return services->window()->beginButton()->isEnabled(); }));
    EXPECT_FALSE(tab->dropSourcesHereImageView()->isVisibleTo(tab));
    EXPECT_EQ(tab->comparisonSourceItemsController()->model().allItemURLs(), std::vector<fs::path>{source});

    // The tab says what a comparison begun now compares, and follows the settings.
    const QString byNameAndSize = "names and sizes; contents not compared";
    EXPECT_EQ(tab->comparisonChoice()->text(),
              "Files: contents (xxHash64 checksum). Folders, equal: " + byNameAndSize + ".");
    EXPECT_TRUE(tab->comparisonChoice()->isVisible());
    auto& defaults = outside::foundation::UserDefaults::standard();
    defaults.setBool(true, SumwisePreferences::kCompareDirectoriesByChecksum);
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(tab, &activation);
    EXPECT_EQ(tab->comparisonChoice()->text(),
              "Files: contents (xxHash64 checksum). Folders, equal: contents (xxHash64 checksum).");
    defaults.setBool(false, SumwisePreferences::kCompareDirectoriesByChecksum);
    QCoreApplication::sendEvent(tab, &activation);

    services->window()->beginButton()->click();
    auto* pane = tab->compareTwoDirectoriesForEqualityController();
    ASSERT_TRUE(waitFor([&] { return tab->contentView() == pane; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitFor([&] { return rowStatus() == "Completed - Partial Match"; })) << rowStatus();
    // The result row says the contents were not compared.
    const auto& rows = services->progressController()->controller()->viewModels();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front()->activityInfo(),
              std::optional<std::string>("Compare 1 folder to 1 folder \u2014 " + byNameAndSize.toStdString()));
    EXPECT_TRUE(alerts.empty());

    auto* model = pane->sourceModel();
    const QModelIndex same = childNamed(model, {}, "A001C001.mov");
    const QModelIndex differing = childNamed(model, {}, "A001C002.mov");
    const QModelIndex onlySource = childNamed(model, {}, "A001C003.mov");
    const QModelIndex sound = childNamed(model, {}, "Sound");
    ASSERT_TRUE(same.isValid() && differing.isValid() && onlySource.isValid() && sound.isValid());
    EXPECT_EQ(same.data(DirectoryAssociationItemModel::MatchLevelRole).toInt(), static_cast<int>(MatchLevel::full));
    // Compared by name and size: the same name, another size is a partial match.
    EXPECT_EQ(differing.data(DirectoryAssociationItemModel::MatchLevelRole).toInt(),
              static_cast<int>(MatchLevel::partial));
    EXPECT_EQ(sound.data(DirectoryAssociationItemModel::MatchLevelRole).toInt(), static_cast<int>(MatchLevel::full));
    EXPECT_EQ(onlySource.data(DirectoryAssociationItemModel::MatchLevelRole).toInt(), -1);
    const QModelIndex stillRow = childNamed(model, {}, "still.png");
    ASSERT_TRUE(stillRow.isValid());
    (void)stillRow.data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] {
        const QImage shown = stillRow.data(Qt::DecorationRole).value<QIcon>().pixmap(QSize(75, 75)).toImage();
        if (shown.isNull()) return false;
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        return std::abs(centre.red() - 40) < 8 && std::abs(centre.green() - 90) < 8 && std::abs(centre.blue() - 140) < 8;
    })) << "the row shows the still's thumbnail, not only an icon";
    const QModelIndex missingOnCopy = childNamed(pane->comparisonModel(), {}, "A001C003.mov");
    EXPECT_FALSE(missingOnCopy.data(DirectoryAssociationItemModel::EnabledRole).toBool());
    EXPECT_TRUE(onlySource.data(DirectoryAssociationItemModel::EnabledRole).toBool());

    // Expanding and selecting on one side does the same on the other.
    pane->firstDirectoryOutlineView()->expand(sound);
    EXPECT_TRUE(pane->secondDirectoryOutlineView()->isExpanded(childNamed(pane->comparisonModel(), {}, "Sound")));
    pane->secondDirectoryOutlineView()->selectionModel()->select(
        childNamed(pane->comparisonModel(), {}, "A001C002.mov"),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto selected = pane->firstDirectoryOutlineView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data().toString(), "A001C002.mov");
    EXPECT_EQ(pane->viewModel().firstDirectorySelectionDetailsModel.fileSize, "19 bytes");
    EXPECT_EQ(pane->viewModel().secondDirectorySelectionDetailsModel.fileSize, "9 bytes");
    EXPECT_FALSE(services->window()->beginButton()->isEnabled());
    testing::settleEvents();
    saveShot(services->window(), "compare-tab-directories.png");

    // Clearing brings the empty panes back.
    services->window()->clearButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->contentView() == tab->splitView(); }));
    EXPECT_TRUE(tab->dropSourcesHereImageView()->isVisibleTo(tab));
    EXPECT_TRUE(tab->dropItemsToCompareHereImageView()->isVisibleTo(tab));
}

// The line over a result says what that result compared, not what the
// settings would compare now: a comparison by name and size stays one after
// the settings change to checksums.
TEST_F(CompareTabTest, TheResultShownKeepsTheBasisItRanWith) {
    const fs::path source = dir / "card" / "A003";
    const fs::path copy = dir / "shuttle" / "A003";
    writeFile(source / "A003C001.mov", "the original frames");
    writeFile(copy / "A003C001.mov", "the damaged frames!");
    ASSERT_TRUE(dropPaths(tab->splitViewTop(), {source}));
    ASSERT_TRUE(dropPaths(tab->splitViewBottom(), {copy}));
    ASSERT_TRUE(waitFor([&] { return services->window()->beginButton()->isEnabled(); }));
    services->window()->beginButton()->click();
    auto* pane = tab->compareTwoDirectoriesForEqualityController();
    ASSERT_TRUE(waitFor([&] { return tab->contentView() == pane; }, std::chrono::seconds(20)));
    const QString byNameAndSize = "Result shown: Compared names and sizes; contents not compared.";
    EXPECT_EQ(tab->comparisonChoice()->text(), byNameAndSize);

    // The settings change while the result is on screen.
    auto& defaults = outside::foundation::UserDefaults::standard();
    defaults.setBool(true, SumwisePreferences::kCompareDirectoriesByChecksum);
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(tab, &activation);
    EXPECT_EQ(tab->comparisonChoice()->text(), byNameAndSize);
    EXPECT_TRUE(tab->comparisonChoice()->isVisible());

    // Cleared, the tab collects again and says what the next run compares.
    services->window()->clearButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->contentView() == tab->splitView(); }));
    EXPECT_EQ(tab->comparisonChoice()->text(),
              "Files: contents (xxHash64 checksum). Folders, equal: contents (xxHash64 checksum).");
    defaults.setBool(false, SumwisePreferences::kCompareDirectoriesByChecksum);
}

TEST_F(CompareTabTest, TwoFilesShowTheirDetailsAndTheVerdict) {
    const fs::path first = dir / "card" / "A002C004_240101.mov";
    const fs::path second = dir / "shuttle" / "A002C004_240101.mov";
    writeFile(first, std::string(4096, 'a'));
    writeFile(second, std::string(4095, 'a') + "b");

    ASSERT_TRUE(dropPaths(tab->splitViewTop(), {first}));
    ASSERT_TRUE(dropPaths(tab->splitViewBottom(), {second}));
    // The same file again on the other pane is taken by neither.
    ASSERT_TRUE(dropPaths(tab->splitViewTop(), {second}));
    ASSERT_TRUE(waitFor([&] { return services->window()->beginButton()->isEnabled(); }));
    EXPECT_EQ(tab->comparisonSourceItemsController()->model().allItemURLs(), std::vector<fs::path>{first});

    services->window()->beginButton()->click();
    auto* pane = tab->compareTwoFilesViewController();
    ASSERT_TRUE(waitFor([&] { return tab->contentView() == pane; }, std::chrono::seconds(20)))
        << rowStatus() << " alerts " << alerts.size() << (alerts.empty() ? "" : alerts.front());
    EXPECT_EQ(pane->resultsMessage()->text(), "Files do not match");
    EXPECT_EQ(pane->viewModel().sourceItemsDescription, "1 file");
    auto* left = pane->firstFileDetailsController();
    auto* right = pane->secondFileDetailsController();
    EXPECT_EQ(left->textFileName()->text(), "A002C004_240101.mov");
    EXPECT_EQ(tableValue(left->tableFileDetails(), "Where:"), QString::fromStdString((dir / "card").string()));
    EXPECT_EQ(tableValue(right->tableFileDetails(), "Where:"), QString::fromStdString((dir / "shuttle").string()));
    EXPECT_EQ(tableValue(left->tableFileDetails(), "Size:"), "4 KB (4,096 bytes)");
    EXPECT_EQ(tableValue(left->tableFileDetails(), "Type:"), "xxHash64");
    EXPECT_EQ(tableValue(left->tableFileDetails(), "Value:").toStdString(), xxhsumOf(first));
    EXPECT_EQ(tableValue(right->tableFileDetails(), "Value:").toStdString(), xxhsumOf(second));
    EXPECT_TRUE(alerts.empty());
    testing::settleEvents();
    saveShot(services->window(), "compare-tab-two-files.png");
}

}  // namespace
}  // namespace sumwise::ui
