#include "outside/ORBLibrary/ORBViewPlacement.hpp"

#include <QGridLayout>
#include <QLayout>
#include <QWidget>

namespace outside::ORBLibrary {

namespace {

QGridLayout* takeOverLayout(QWidget* container) {
    auto* grid = qobject_cast<QGridLayout*>(container->layout());
    if (grid == nullptr) {
        delete container->layout();
        grid = new QGridLayout(container);
    }
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) w->hide();
        delete item;
    }
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

}  // namespace

void positionViewAsTheSolitarySubView(QWidget* view, QWidget* container, bool encompassTheParentView) {
    if (view == nullptr || container == nullptr) return;
    QGridLayout* grid = takeOverLayout(container);
    if (view->parentWidget() != container) view->setParent(container);
    if (encompassTheParentView) grid->addWidget(view, 0, 0);
    else grid->addWidget(view, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    view->show();
}

void positionViewAsTheSolitarySubViewCentered(QWidget* view, QWidget* container) {
    if (view == nullptr || container == nullptr) return;
    QGridLayout* grid = takeOverLayout(container);
    if (view->parentWidget() != container) view->setParent(container);
    grid->addWidget(view, 0, 0, Qt::AlignCenter);
    view->show();
}

}  // namespace outside::ORBLibrary
