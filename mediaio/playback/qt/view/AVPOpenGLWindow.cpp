/*
 * Flushing queues a repaint and clears the hold flag before painting happens.
 */
#include "view/AVPOpenGLWindow.hpp"

namespace mediorb {

AVPOpenGLWindow::AVPOpenGLWindow(QWidget* parent) : QWidget(parent) {}

void AVPOpenGLWindow::flushWindow() {
    update();
    needsEnableUpdate_ = false;
}

}  // namespace mediorb
