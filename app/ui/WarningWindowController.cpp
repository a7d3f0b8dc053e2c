#include "WarningWindowController.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace sumwise::ui {

WarningWindowController::WarningWindowController(QWidget* parent) : QDialog(parent) {
    setObjectName("WarningWindowController");
    setWindowTitle("Warning");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    labelMessage_ = new QLabel("Errors were found while verifying. Do you want to continue?", this);
    labelMessage_->setObjectName("labelMessage");
    labelMessage_->setWordWrap(true);
    labelMessage_->setMinimumWidth(320);
    top->addWidget(icon);
    top->addWidget(labelMessage_, 1);
    layout->addLayout(top);
    box_ = new QCheckBox("Do not ask again", this);
    layout->addWidget(box_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    stop_ = new QPushButton("Stop", this);
    continue_ = new QPushButton("Continue", this);
    continue_->setDefault(true);
    buttons->addWidget(stop_);
    buttons->addWidget(continue_);
    layout->addLayout(buttons);
    connect(continue_, &QPushButton::clicked, this, &WarningWindowController::continueChoiceSelected);
    connect(stop_, &QPushButton::clicked, this, &WarningWindowController::stopChoiceSelected);
}

bool WarningWindowController::doNotAskAgain() const { return box_->isChecked(); }

void WarningWindowController::continueChoiceSelected() {
    shouldContinue_ = true;
    shouldStop_ = false;
    done(kModalResponseContinue);
}

void WarningWindowController::stopChoiceSelected() {
    shouldContinue_ = false;
    shouldStop_ = true;
    done(kModalResponseStop);
}

void WarningWindowController::reject() { stopChoiceSelected(); }

int WarningWindowController::runModal(const QString& title, const QString& message) {
    labelMessage_->setText(message);
    setWindowTitle(title);
    exec();
    return shouldStop_ ? kModalResponseStop : kModalResponseContinue;
}

}  // namespace sumwise::ui
