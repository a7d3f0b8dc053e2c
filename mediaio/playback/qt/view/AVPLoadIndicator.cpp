/*
 * Draws a ring of spokes with the bright one moving round: each timer tick advances the step and
 * asks for a repaint, and painting works out every spoke's opacity from that step.
 */
#include "view/AVPLoadIndicator.hpp"

#include <QPainter>

namespace mediorb {

namespace {
constexpr int kSpokes = 12;
// Integer division gives 83 ms, so a full turn takes 996 ms.
constexpr int kStepMilliseconds = 1000 / kSpokes;  // one turn a second
}  // namespace

AVPLoadIndicator::AVPLoadIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kSide, kSide);
    timer_.setInterval(kStepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void AVPLoadIndicator::startAnimation() {
    if (timer_.isActive()) {
        return;
    }
    ++animationStarts_;
    timer_.start();
}

// The step is kept, so the next start goes on from the same spoke.
void AVPLoadIndicator::stopAnimation() {
    timer_.stop();
}

void AVPLoadIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0;
    QPen pen(Qt::white);
    pen.setWidthF(radius / 6.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is brightest; the ones behind it fade out.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor colour = Qt::white;
        // At step 2, spoke 2 has age 0 and alpha 1; spoke 3 has age 11 and alpha 1/12.
        colour.setAlphaF(1.0 - static_cast<double>(age) / kSpokes);
        pen.setColor(colour);
        painter.setPen(pen);
        // Without save and restore the rotations would add up from spoke to spoke.
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.restore();
    }
}

}  // namespace mediorb
