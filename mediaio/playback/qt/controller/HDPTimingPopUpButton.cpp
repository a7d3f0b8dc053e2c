#include "controller/HDPTimingPopUpButton.hpp"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionComboBox>

#include "window/HDPSliderCellDrawing.hpp"

namespace mediorb {

namespace {

// A gradient from `top` at the top edge of r to `bottom` at its bottom edge.
void fillTopToBottom(QPainter& painter, const QRectF& r, double top, double bottom) {
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, slidercell::white(top));
    gradient.setColorAt(1, slidercell::white(bottom));
    painter.fillRect(r, gradient);
}

QStyleOptionComboBox optionFor(const QComboBox& box, const QRectF& frame) {
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.rect = frame.toAlignedRect();
    option.editable = false;
    option.currentText = box.currentText();
    option.currentIcon = box.itemIcon(box.currentIndex());
    return option;
}

// The chosen entry's text (and icon) inside frame.
void drawTitle(QPainter& painter, const QRectF& frame, const QComboBox& box) {
    const QStyleOptionComboBox option = optionFor(box, frame);
    box.style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, &box);
}

}  // namespace

void HDPTimingPopUpButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame,
                                                  const QComboBox& controlView) const {
    const QStyleOptionComboBox option = optionFor(controlView, frame);
    controlView.style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, &controlView);
    fillTopToBottom(painter, frame, 0.75, 0.9);
}

void HDPTimingPopUpButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, const QComboBox& controlView) const {
    drawBezelWithFrame(painter, frame, controlView);
    drawTitle(painter, frame, controlView);
}

HDPTimingPopUpButton::HDPTimingPopUpButton(QWidget* parent) : QComboBox(parent) {}

HDPTimingPopUpButton::~HDPTimingPopUpButton() = default;

void HDPTimingPopUpButton::paintEvent(QPaintEvent* /*event*/) {
    // The bezel (the cell's, or the style's pop-up button), the gradient over the bounds, and
    // the chosen entry's title last: the gradient is opaque, and laid over the title it would
    // hide the very text the control is there to show.
    QPainter painter(this);
    const QRectF bounds(rect());
    if (cell_) {
        cell_->drawBezelWithFrame(painter, bounds, *this);
    } else {
        const QStyleOptionComboBox option = optionFor(*this, bounds);
        style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);
    }
    fillTopToBottom(painter, bounds, 0.25, 1.0);
    drawTitle(painter, bounds, *this);
}

}  // namespace mediorb
