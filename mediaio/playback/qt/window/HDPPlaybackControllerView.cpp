/*
 * Paints a widget's background afresh on each paint event, keeping no state.
 */
#include "HDPPlaybackControllerView.hpp"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include "HDPSliderCellDrawing.hpp"

namespace mediorb {

void HDPPlaybackControllerView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    // Spans the full height, not the exposed rect, so partial repaints match.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, slidercell::white(0.25));
    gradient.setColorAt(1, Qt::black);
    painter.fillRect(rect(), gradient);
}

}  // namespace mediorb
