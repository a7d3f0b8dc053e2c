#pragma once
// Makes a view the only child shown in a container.

class QWidget;

namespace outside::ORBLibrary {

// With encompass the view fills the container and follows its size. Any other
// child of the container is hidden and detached (not deleted: its owner keeps it).
void positionViewAsTheSolitarySubView(QWidget* view, QWidget* container, bool encompassTheParentView);
// The view keeps its own size and is centred in the container.
void positionViewAsTheSolitarySubViewCentered(QWidget* view, QWidget* container);

}  // namespace outside::ORBLibrary
