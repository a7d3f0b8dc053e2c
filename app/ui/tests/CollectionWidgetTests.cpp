// The icon grid as a widget: its item model under QAbstractItemModelTester,
// real drop events, the Delete key, and the shared drop targets.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <memory>

#include <fstream>

#include "SharedInterface.hpp"
#include "SumwiseCollectionViewController.hpp"
#include "WidgetTestSupport.hpp"
#include "activity/SumwiseActivity.hpp"
#include "outside/foundation/NotificationCenter.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
using testing::makeTempDir;
using testing::waitFor;

QMimeData* urlsMime(const std::vector<fs::path>& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    mime->setUrls(urls);
    return mime;
}

// Sends the enter and drop events a real drag sends; answers whether the drop
// was taken. Takes the drag's data.
bool dropOn(QWidget* target, QMimeData* data, bool* enterAccepted = nullptr) {
    std::unique_ptr<QMimeData> owned(data);
    QMimeData* mime = owned.get();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (enterAccepted != nullptr) *enterAccepted = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

std::vector<QString> shownNames(const SumwiseCollectionItemModel& model) {
    std::vector<QString> names;
    for (int r = 0; r < model.rowCount(); ++r) names.push_back(model.index(r).data().toString());
    return names;
}

struct RefusingTab : SumwiseFileSystemViewControllerDelegate {
    int added = 0;
    bool fileSystemViewControllerShouldAdd(SumwiseCollectionModel&, const fs::path& url) override {
        return url.extension() != ".txt";
    }
    void fileSystemViewControllerDidAdd(SumwiseCollectionModel&, const std::vector<fs::path>& urls) override {
        added += static_cast<int>(urls.size());
    }
};

TEST(CollectionWidget, ItemModelPassesTheModelTesterThroughAddSortGroupsAndRemove) {
    SumwiseCollectionViewController grid;
    QAbstractItemModelTester tester(grid.itemModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto& model = grid.model();
    model.addItems({"/x/b.mov", "/x/A.mov", "/x/a.mov"}, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 3; }));
    EXPECT_EQ(shownNames(*grid.itemModel()), (std::vector<QString>{"A.mov", "a.mov", "b.mov"}));

    model.addItems({"/v/ok.mov"}, std::string("Verified Files"));
    model.addItems({"/v/bad.mov", "/v/worse.mov"}, std::string("Failed Files"));
    grid.setShowItemCountInGroupHeadings(true);
    grid.setShowGroupings(true);
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 5; }));
    EXPECT_EQ(shownNames(*grid.itemModel()),
              (std::vector<QString>{"Verified Files - 1", "ok.mov", "Failed Files - 2", "bad.mov", "worse.mov"}));
    EXPECT_TRUE(grid.itemModel()->index(0).data(SumwiseCollectionItemModel::IsHeaderRole).toBool());
    EXPECT_FALSE(grid.itemModel()->flags(grid.itemModel()->index(0)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(grid.itemModel()->index(2).data(SumwiseCollectionItemModel::ShowsSeparatorRole).toBool());

    grid.setShowGroupings(false);
    model.removeItems({"/x/a.mov", "/v/ok.mov"});
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 4; }));
    EXPECT_EQ(shownNames(*grid.itemModel()), (std::vector<QString>{"A.mov", "b.mov", "bad.mov", "worse.mov"}));
    grid.removeAllItems();
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 0; }));
    EXPECT_FALSE(grid.viewModelsExist());
}

TEST(CollectionWidget, ThumbnailsArriveForTheirRows) {
    const fs::path dir = makeTempDir();
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "red.png").string())));
    SumwiseCollectionViewController grid;
    grid.model().addItems({dir / "red.png", dir}, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 2; }));
    for (int r = 0; r < 2; ++r) (void)grid.itemModel()->index(r).data(Qt::DecorationRole);
    ASSERT_TRUE(waitFor([&] {
        return !grid.itemModel()->index(0).data(Qt::DecorationRole).value<QImage>().isNull() &&
               !grid.itemModel()->index(1).data(Qt::DecorationRole).value<QImage>().isNull();
    }));
    ASSERT_EQ(grid.itemModel()->index(0).data().toString(), "red.png");
    const QImage thumb = grid.itemModel()->index(0).data(Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(thumb.size(), QSize(75, 75));
    // The picture keeps its shape, centred in the square.
    EXPECT_EQ(QColor(thumb.pixel(37, 37)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(thumb.pixel(37, 2)), 0);
}

TEST(CollectionWidget, RealDropsGoThroughTheTab) {
    const fs::path dir = makeTempDir();
    for (const char* name : {"clip.mov", "notes.txt"}) std::ofstream(dir / name) << "x";
    SumwiseCollectionViewController grid;
    grid.resize(400, 300);
    grid.show();
    auto tab = std::make_shared<RefusingTab>();
    grid.setDelegate(tab);
    QWidget* target = grid.collectionView()->viewport();

    bool entered = false;
    EXPECT_TRUE(dropOn(target, urlsMime({dir / "clip.mov", dir / "notes.txt"}), &entered));
    EXPECT_TRUE(entered);
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 1; }));
    EXPECT_EQ(grid.itemModel()->index(0).data().toString(), "clip.mov");
    EXPECT_EQ(tab->added, 1);

    // Everything refused: the drop is still taken, nothing is added.
    EXPECT_TRUE(dropOn(target, urlsMime({dir / "notes.txt"})));
    testing::settleEvents();
    EXPECT_EQ(grid.itemModel()->rowCount(), 1);

    // No file URL: refused when it enters and when it drops.
    auto* text = new QMimeData;
    text->setText("not a file");
    EXPECT_FALSE(dropOn(target, text, &entered));
    EXPECT_FALSE(entered);

    // Delete removes the selection, also when nothing is on screen for it.
    grid.collectionView()->selectionModel()->select(grid.itemModel()->index(0), QItemSelectionModel::Select);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.collectionView(), &key);
    ASSERT_TRUE(waitFor([&] { return grid.itemModel()->rowCount() == 0; }));
}

TEST(SingleFilePathTextField, DropsTakeOneExistingPathOfAPermittedKind) {
    const fs::path dir = makeTempDir();
    for (const char* name : {"A.MHL", "b.mhl", "x.txt"}) std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "folder");

    struct Case {
        std::optional<QStringList> extensions;
        bool allowDirectories;
        std::vector<fs::path> items;
        bool accepted;
    };
    const std::vector<Case> cases{
        {QStringList{"mhl"}, true, {dir / "A.MHL", dir / "b.mhl"}, true},
        {QStringList{"mhl"}, true, {dir / "x.txt"}, false},
        {QStringList{}, true, {dir / "b.mhl"}, false},
        {std::nullopt, true, {dir / "x.txt"}, true},
        {std::nullopt, true, {dir / "folder"}, true},
        {QStringList{}, true, {dir / "folder"}, true},
        {QStringList{"mhl"}, true, {dir / "folder"}, false},
        {std::nullopt, false, {dir / "folder"}, false},
        {std::nullopt, true, {dir / "gone.mhl"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SingleFilePathTextField field;
        field.permittedFilePathExtensions = cases[i].extensions;
        field.allowDirectories = cases[i].allowDirectories;
        bool entered = false;
        QMimeData* mime = urlsMime(cases[i].items);
        const QPoint at(5, 5);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &enter);
        entered = enter.isAccepted();
        EXPECT_EQ(entered, cases[i].accepted) << "case " << i;
        delete mime;
    }

    // The drop takes the first path and posts the notification with the field.
    SingleFilePathTextField field;
    field.registerForDraggedTypes({"text/uri-list"});
    EXPECT_EQ(field.dragTypes(), QStringList{"text/uri-list"});
    int posted = 0;
    auto token = outside::foundation::NotificationCenter::defaultCenter().addObserver(
        FilePathWasDroppedNotification, &field, [&](const outside::foundation::Notification&) { ++posted; });
    QMimeData* mime = urlsMime({dir / "b.mhl", dir / "A.MHL"});
    EXPECT_TRUE(dropOn(&field, mime));
    outside::foundation::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(field.text(), QString::fromStdString((dir / "b.mhl").string()));
    EXPECT_EQ(posted, 1);
}

TEST(DragAndDropView, ForwardsToItsDelegateOrRefuses) {
    struct Destination : DragDestination {
        std::vector<std::string> calls;
        bool draggingEntered(QDragEnterEvent*) override { calls.push_back("entered"); return true; }
        bool prepareForDragOperation(QDropEvent*) override { calls.push_back("prepare"); return true; }
        bool performDragOperation(QDropEvent*) override { calls.push_back("perform"); return true; }
    };
    const fs::path dir = makeTempDir();
    DragAndDropView view;
    view.resize(100, 100);
    EXPECT_FALSE(dropOn(&view, urlsMime({dir}))) << "no delegate: refused";
    Destination destination;
    auto* lifetime = new QObject;
    view.setDelegate(&destination, lifetime);
    EXPECT_TRUE(dropOn(&view, urlsMime({dir})));
    EXPECT_EQ(destination.calls, (std::vector<std::string>{"entered", "prepare", "perform"}));
    delete lifetime;
    EXPECT_EQ(view.delegate(), nullptr) << "held weakly";
}

TEST(SharedInterface, ByteCountsAndThumbnails) {
    EXPECT_EQ(byteCountText(1234567, true), "1,234,567 bytes");
    EXPECT_EQ(byteCountText(0, true), "0 bytes");
    EXPECT_EQ(byteCountText(1234567, false), "1,234,567");
    const fs::path dir = makeTempDir();
    std::ofstream(dir / "data.bin") << "not an image";
    for (const auto& p : {dir / "data.bin", dir, dir / "missing"}) {
        const QImage icon = thumbnailImage(p, QSize(32, 48));
        EXPECT_FALSE(icon.isNull());
        EXPECT_LE(icon.width(), 32);
        EXPECT_LE(icon.height(), 48);
    }
}

}  // namespace
}  // namespace sumwise::ui
