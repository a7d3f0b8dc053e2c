#include "PlaceholderTabView.hpp"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "SumwiseCollectionViewController.hpp"
#include "SumwiseImages.hpp"
#include "outside/foundation/MainQueue.hpp"

namespace sumwise::ui {

namespace {

const char* tabHint(SumwiseTab tab) {
    switch (tab) {
        case SumwiseTab::compare: return "Drop the files or folders to compare";
        case SumwiseTab::reports: return "Drop the folders to report on";
        case SumwiseTab::search: return "Drop the folders to search";
        case SumwiseTab::checksum: return "Drop files or folders to checksum";
        case SumwiseTab::verify: return "Drop an MHL or checksum file to verify";
    }
    return "";
}

// Tells the application delegate whenever the grid's items change.
class GridDelegate : public SumwiseFileSystemViewControllerDelegate {
public:
    explicit GridDelegate(std::weak_ptr<SumwiseQueueController> controller) : controller_(std::move(controller)) {}
    void fileSystemViewControllerDidAdd(SumwiseCollectionModel&, const std::vector<std::filesystem::path>&) override {
        changed();
    }
    void fileSystemViewControllerDidRemove(SumwiseCollectionModel&, const std::vector<std::filesystem::path>&) override {
        changed();
    }

private:
    void changed() {
        if (auto c = controller_.lock()) {
            if (auto d = c->queueControllerDelegate()) d->queueStateDidChange();
        }
    }
    std::weak_ptr<SumwiseQueueController> controller_;
};

}  // namespace

PlaceholderTabView::PlaceholderTabView(SumwiseTab tab, QWidget* parent) : QWidget(parent), tab_(tab) {
    setObjectName(descriptor(tab).interfaceName);
    collection_ = new SumwiseCollectionViewController(this);
    auto* model = &collection_->model();
    controller_ = std::make_shared<PlaceholderQueueController>(descriptor(tab).activityType,
                                                               outside::foundation::MainQueue::shared(),
                                                               [model] { return model->allItemURLs().size(); });
    controller_->setClearHandler([model] { model->removeEverything(); });
    gridDelegate_ = std::make_shared<GridDelegate>(controller_);
    collection_->setDelegate(gridDelegate_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* title = new QLabel(descriptor(tab).title, this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);

    auto* area = new QWidget(this);
    content_ = new QStackedLayout(area);
    dropImage_ = new QWidget(area);
    dropImage_->setObjectName("dropImage");
    auto* dropLayout = new QVBoxLayout(dropImage_);
    dropLayout->addStretch(1);
    auto* picture = new QLabel(dropImage_);
    picture->setPixmap(sumwisePixmap("Drop Here", QSize(96, 96)));
    picture->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(tabHint(tab), dropImage_);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet("color: palette(mid);");
    dropLayout->addWidget(picture);
    dropLayout->addWidget(hint);
    dropLayout->addStretch(1);
    dropImage_->setAcceptDrops(false);
    content_->addWidget(collection_);
    content_->addWidget(dropImage_);
    content_->setStackingMode(QStackedLayout::StackAll);
    layout->addWidget(area, 1);
    connect(collection_, &SumwiseCollectionViewController::contentsChanged, this, &PlaceholderTabView::updateContent);
    updateContent();
}

PlaceholderTabView::~PlaceholderTabView() = default;

bool PlaceholderTabView::showsDropImage() const { return dropImage_->isVisibleTo(this); }

void PlaceholderTabView::updateContent() {
    // The picture lies over the empty grid and lets drops through to it.
    dropImage_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    dropImage_->setVisible(!collection_->model().viewModelsExist());
    dropImage_->raise();
}

}  // namespace sumwise::ui
