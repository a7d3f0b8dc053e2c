#pragma once
// The main window: the drives panel, the five tab buttons over the tab view
// with the clear and begin controls, and the progress list.

#include <QMainWindow>

#include <array>
#include <functional>

#include "shell/SumwiseTabs.hpp"

class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace sumwise::ui {

class ProgressViewController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    QWidget* drivesView() const { return drivesView_; }
    QWidget* tabViewContainer() const { return tabViewContainer_; }
    QWidget* progressViewContainer() const { return progressViewContainer_; }
    QWidget* tabContainer(SumwiseTab tab) const { return containers_[static_cast<std::size_t>(tab)]; }
    QStackedWidget* tabView() const { return tabView_; }
    QToolButton* tabButton(SumwiseTab tab) const { return buttons_[static_cast<std::size_t>(tab)]; }
    QPushButton* beginButton() const { return begin_; }
    QPushButton* clearButton() const { return clear_; }
    QSplitter* drivesSplitView() const { return drivesSplit_; }
    QSplitter* taskProgressSplitView() const { return taskSplit_; }
    // The image name each button shows now.
    QString tabButtonImageName(SumwiseTab tab) const;
    void setTabButtonImage(SumwiseTab tab, const QString& imageName);

    std::function<void(SumwiseTab)> onTabButton;
    std::function<void()> onBegin;
    std::function<void()> onClear;
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* drivesView_ = nullptr;
    QWidget* tabViewContainer_ = nullptr;
    QWidget* progressViewContainer_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    std::array<QWidget*, 5> containers_{};
    std::array<QToolButton*, 5> buttons_{};
    QPushButton* begin_ = nullptr;
    QPushButton* clear_ = nullptr;
    QSplitter* drivesSplit_ = nullptr;
    QSplitter* taskSplit_ = nullptr;
};

}  // namespace sumwise::ui
