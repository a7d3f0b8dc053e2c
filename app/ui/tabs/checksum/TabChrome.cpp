#include "tabs/checksum/TabChrome.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "SumwiseCollectionViewController.hpp"
#include "SumwiseImages.hpp"

namespace sumwise::ui {

QWidget* makeDropHereView(const QString& hint, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName("dropFilesHereImageView");
    auto* layout = new QVBoxLayout(view);
    layout->addStretch(1);
    auto* picture = new QLabel(view);
    picture->setPixmap(sumwisePixmap("Drop Here", QSize(96, 96)));
    picture->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(hint, view);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet("color: palette(mid);");
    layout->addWidget(picture);
    layout->addWidget(text);
    layout->addStretch(1);
    // The picture never takes a drop itself; its tab does.
    view->setAcceptDrops(false);
    return view;
}

QPushButton* makeAddItemsButton(SumwiseCollectionViewController* grid, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName("addItemsButton");
    button->setToolTip("Choose files and folders to add");
    QObject::connect(button, &QPushButton::clicked, grid, &SumwiseCollectionViewController::browseForItemsToAdd);
    return button;
}

QWidget* makeTabTitle(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setBold(true);
    label->setFont(font);
    return label;
}

void runAlert(const AlertSpec& shown, QWidget* parent) {
    const QMessageBox::Icon icon = shown.style == AlertStyle::critical  ? QMessageBox::Critical
                                   : shown.style == AlertStyle::warning ? QMessageBox::Warning
                                                                       : QMessageBox::Information;
    QMessageBox box(icon, shown.message, shown.message, QMessageBox::NoButton, parent);
    box.setInformativeText(shown.informative);
    box.addButton(shown.button, QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace sumwise::ui
