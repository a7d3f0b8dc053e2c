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

}  // namespace

void HDPTimingPopUpButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame,
                                                  const QComboBox& controlView) const {
    const QStyleOptionComboBox option = optionFor(controlView, frame);
    controlView.style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, &controlView);
    fillTopToBottom(painter, frame, 0.75, 0.9);
}

void HDPTimingPopUpButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, const QComboBox& controlView) const {
    drawBezelWithFrame(painter, frame, controlView);
    const QStyleOptionComboBox option = optionFor(controlView, frame);
    controlView.style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, &controlView);
}

HDPTimingPopUpButton::HDPTimingPopUpButton(QWidget* parent) : QComboBox(parent) {}

HDPTimingPopUpButton::~HDPTimingPopUpButton() = default;

void HDPTimingPopUpButton::paintEvent(QPaintEvent* event) {
    if (cell_) {
        QPainter painter(this);
        cell_->drawWithFrame(painter, QRectF(rect()), *this);
    } else {
        QComboBox::paintEvent(event);
    }
    QPainter painter(this);
    fillTopToBottom(painter, QRectF(rect()), 0.25, 1.0);
}

}  // namespace mediorb
