/*
 * Turns left-button mouse events into slider values and sends the action after each one. Press,
 * move and release all go through track(), which maps the pointer to a value before the action is
 * sent, so the target reads the new value. The tracking_ flag links the three handlers: moves and
 * releases without a prior left press are ignored.
 */
#include "HDPCellSlider.hpp"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace mediorb {

HDPCellSlider::HDPCellSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

bool HDPCellSlider::sendAction(bool /*isMouseUp*/) { return sendActionToTarget(); }

bool HDPCellSlider::sendActionToTarget() {
    if (!action_) return false;
    action_();
    return true;
}

int HDPCellSlider::valueForPoint(double x, double width, double knobWidth, double travelExtra, int minimum,
                                 int maximum) {
    if (maximum <= minimum) return minimum;
    const double travel = width - knobWidth + travelExtra;
    if (!(travel > 0)) return minimum;
    // Half a knob is subtracted so the knob's centre sits under x: with width 110, knob 10, no
    // extra and range 0 to 100, x = 55 gives 50.
    const double f = std::clamp((x - knobWidth * 0.5) / travel, 0.0, 1.0);
    const double value = minimum + f * (double(maximum) - double(minimum));
    return int(std::clamp(std::lround(value), long(minimum), long(maximum)));
}

int HDPCellSlider::valueForPoint(double x) const {
    return valueForPoint(x, width(), knobSize().width(), knobTravelExtra(), minimum(), maximum());
}

void HDPCellSlider::track(double x) {
    setSliderPosition(valueForPoint(x));
    // With Qt's own tracking property off, setSliderPosition() leaves value() unchanged, so it is
    // committed here.
    setValue(sliderPosition());
    valueTracked();
    update();
}

void HDPCellSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    tracking_ = true;
    const double x = event->position().x();
    trackingBegan(width() > 0 ? x / width() : 0.0);
    setSliderDown(true);
    track(x);
    sendAction(false);
}

void HDPCellSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_) {
        event->ignore();
        return;
    }
    event->accept();
    track(event->position().x());
    sendAction(false);
}

void HDPCellSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    track(event->position().x());
    // Sent before the slider is marked up, so the target still sees isSliderDown() as true.
    sendAction(true);
    tracking_ = false;
    setSliderDown(false);
    trackingEnded();
    update();
}

void HDPCellSlider::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawCell(painter);
}

}  // namespace mediorb
