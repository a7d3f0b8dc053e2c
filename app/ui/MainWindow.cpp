#include "MainWindow.hpp"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "SumwiseImages.hpp"

namespace sumwise::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("SumwiseMainWindow");
    setWindowTitle("Sumwise");
    setWindowIcon(sumwiseIcon(QStringLiteral("Sumwise")));

    drivesSplit_ = new QSplitter(Qt::Horizontal, this);
    drivesSplit_->setObjectName("drivesSplitView");
    drivesSplit_->setChildrenCollapsible(false);
    drivesView_ = new QWidget(drivesSplit_);
    drivesView_->setObjectName("drivesView");
    drivesView_->setMinimumWidth(180);
    drivesView_->setAutoFillBackground(true);
    QPalette side = drivesView_->palette();
    side.setColor(QPalette::Window, side.color(QPalette::Window).darker(106));
    drivesView_->setPalette(side);

    taskSplit_ = new QSplitter(Qt::Horizontal, drivesSplit_);
    taskSplit_->setObjectName("taskProgressSplitView");
    taskSplit_->setChildrenCollapsible(false);

    auto* tasks = new QWidget(taskSplit_);
    auto* tasksLayout = new QVBoxLayout(tasks);
    tasksLayout->setContentsMargins(0, 0, 0, 0);
    tasksLayout->setSpacing(0);

    auto* buttonBar = new QWidget(tasks);
    buttonBar->setObjectName("tabButtonBar");
    auto* buttonLayout = new QHBoxLayout(buttonBar);
    buttonLayout->setContentsMargins(12, 10, 12, 6);
    buttonLayout->setSpacing(6);
    buttonLayout->addStretch(1);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const auto& d : sumwiseTabTable()) {
        auto* button = new QToolButton(buttonBar);
        button->setObjectName(QString::fromUtf8(d.title).toLower() + "TabButton");
        button->setText(QString::fromUtf8(d.title));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(36, 36));
        button->setMinimumWidth(78);
        button->setAutoRaise(true);
        button->setCheckable(true);
        group->addButton(button);
        const SumwiseTab tab = d.tab;
        connect(button, &QToolButton::clicked, this, [this, tab] {
            if (onTabButton) onTabButton(tab);
        });
        buttons_[static_cast<std::size_t>(tab)] = button;
        setTabButtonImage(tab, QString::fromUtf8(d.image));
        buttonLayout->addWidget(button);
    }
    buttonLayout->addStretch(1);
    tasksLayout->addWidget(buttonBar);
    auto* line = new QFrame(tasks);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    tasksLayout->addWidget(line);

    tabViewContainer_ = new QWidget(tasks);
    tabViewContainer_->setObjectName("tabViewContainer");
    tasksLayout->addWidget(tabViewContainer_, 1);
    tabView_ = new QStackedWidget(tabViewContainer_);
    tabView_->setObjectName("tabView");
    for (const auto& d : sumwiseTabTable()) {
        auto* container = new QWidget(tabView_);
        container->setObjectName(QString::fromUtf8(d.title).toLower() + "View");
        tabView_->addWidget(container);
        containers_[static_cast<std::size_t>(d.tab)] = container;
    }

    auto* actions = new QWidget(tasks);
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(16, 6, 16, 12);
    clear_ = new QPushButton("Clear", actions);
    clear_->setObjectName("clearButton");
    begin_ = new QPushButton("Begin", actions);
    begin_->setObjectName("beginButton");
    begin_->setDefault(true);
    begin_->setMinimumWidth(110);
    clear_->setEnabled(false);
    begin_->setEnabled(false);
    actionsLayout->addWidget(clear_);
    actionsLayout->addStretch(1);
    actionsLayout->addWidget(begin_);
    tasksLayout->addWidget(actions);
    connect(begin_, &QPushButton::clicked, this, [this] {
        if (onBegin) onBegin();
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (onClear) onClear();
    });

    progressViewContainer_ = new QWidget(taskSplit_);
    progressViewContainer_->setObjectName("progressViewContainer");
    progressViewContainer_->setMinimumWidth(240);

    taskSplit_->addWidget(tasks);
    taskSplit_->addWidget(progressViewContainer_);
    taskSplit_->setStretchFactor(0, 1);
    taskSplit_->setStretchFactor(1, 0);
    drivesSplit_->addWidget(drivesView_);
    drivesSplit_->addWidget(taskSplit_);
    drivesSplit_->setStretchFactor(0, 0);
    drivesSplit_->setStretchFactor(1, 1);
    setCentralWidget(drivesSplit_);
    auto* closeAction = new QAction("Close Window", this);
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
    resize(1180, 720);
    drivesSplit_->setSizes({220, 960});
    taskSplit_->setSizes({660, 300});
}

MainWindow::~MainWindow() = default;

QString MainWindow::tabButtonImageName(SumwiseTab tab) const {
    return tabButton(tab)->property("imageName").toString();
}

void MainWindow::setTabButtonImage(SumwiseTab tab, const QString& imageName) {
    QToolButton* button = tabButton(tab);
    if (button == nullptr) return;
    button->setProperty("imageName", imageName);
    button->setIcon(sumwiseIcon(imageName));
    button->setChecked(imageName.contains(QStringLiteral("blue")));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && onClose) onClose();
}

}  // namespace sumwise::ui
