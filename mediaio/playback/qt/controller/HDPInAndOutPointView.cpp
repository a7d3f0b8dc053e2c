/*
 * Maps a right press into window coordinates before QWidget handles it; other buttons leave the
 * stored point untouched.
 */
#include "controller/HDPInAndOutPointView.hpp"

#include <QMouseEvent>

namespace mediorb {

void HDPInAndOutPointView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) setCachedRightMousePoint(mapTo(window(), event->position()));
    QWidget::mousePressEvent(event);
}

}  // namespace mediorb
