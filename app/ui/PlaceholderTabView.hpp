#pragma once
// A task tab that collects items in its icon grid but builds no activity yet.

#include <QWidget>

#include <memory>

#include "shell/SumwiseCollectionModel.hpp"
#include "shell/SumwiseQueueController.hpp"
#include "shell/SumwiseTabs.hpp"

class QLabel;
class QStackedLayout;

namespace sumwise::ui {

class SumwiseCollectionViewController;

class PlaceholderTabView : public QWidget {
    Q_OBJECT
public:
    PlaceholderTabView(SumwiseTab tab, QWidget* parent = nullptr);
    ~PlaceholderTabView() override;

    const std::shared_ptr<PlaceholderQueueController>& queueController() const { return controller_; }
    SumwiseCollectionViewController* collection() const { return collection_; }
    // The drop-here picture while the grid is empty, the grid otherwise.
    bool showsDropImage() const;

private:
    void updateContent();

    SumwiseTab tab_;
    std::shared_ptr<PlaceholderQueueController> controller_;
    std::shared_ptr<SumwiseFileSystemViewControllerDelegate> gridDelegate_;
    SumwiseCollectionViewController* collection_ = nullptr;
    QWidget* dropImage_ = nullptr;
    QStackedLayout* content_ = nullptr;
};

}  // namespace sumwise::ui
