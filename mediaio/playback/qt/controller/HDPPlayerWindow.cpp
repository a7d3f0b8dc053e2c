#include "controller/HDPPlayerWindow.hpp"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "controller/HDPPlayerWindowController.hpp"

namespace mediorb {

HDPPlayerWindow::HDPPlayerWindow(QWidget* parent, Qt::WindowFlags flags) : HDPPlaybackControllerView(parent) {
    setWindowFlags(flags);
}

QSize HDPPlayerWindow::sizeForUserResize(QSize proposed) const {
    const QSizeF ratio = HDPPlayerWindowController::windowAspectRatio(this);
    if (!(ratio.width() > 0) || !(ratio.height() > 0)) return proposed;
    const double h = proposed.width() * ratio.height() / ratio.width();
    return QSize(proposed.width(), std::max(1, int(std::lround(h))));
}

void HDPPlayerWindow::placeGeometry(const QRect& geometry) {
    placedSize_ = geometry.size();
    placingFrame_ = true;
    setGeometry(geometry);
    placingFrame_ = false;
}

void HDPPlayerWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (placingFrame_ || event->size() == placedSize_) return;
    const QSize wanted = sizeForUserResize(event->size());
    if (wanted != event->size()) {
        placingFrame_ = true;
        resize(wanted);
        placingFrame_ = false;
    }
}

}  // namespace mediorb
