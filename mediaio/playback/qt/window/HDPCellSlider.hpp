#pragma once
// A horizontal slider whose look comes from a cell that draws it. The mouse moves the value
// straight to the point under it (the knob's centre follows the pointer), and the slider's
// action goes to its target on every change while the mouse is down and on release.

#include <QSizeF>
#include <QSlider>

#include <functional>

namespace mediorb {

class HDPCellSlider : public QSlider {
public:
    explicit HDPCellSlider(QWidget* parent = nullptr);

    // The target's action; the slider sends it through sendAction.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    // Sends the action; returns whether it was sent. isMouseUp: the event that causes it is
    // the release of the left mouse button.
    virtual bool sendAction(bool isMouseUp);

    // The slider value for a horizontal position in the slider's own coordinates.
    int valueForPoint(double x) const;

    // The value for x in a slider of the given width whose knob travels (width - knob width +
    // extra), over [minimum, maximum].
    static int valueForPoint(double x, double width, double knobWidth, double travelExtra, int minimum, int maximum);

protected:
    bool sendActionToTarget();

    virtual QSizeF knobSize() const = 0;
    virtual double knobTravelExtra() const { return 0.0; }
    virtual void trackingBegan(double /*relativeX*/) {}
    virtual void valueTracked() {}
    virtual void trackingEnded() {}
    virtual void drawCell(QPainter& painter) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void track(double x);

    std::function<void()> action_;
    bool tracking_ = false;
};

}  // namespace mediorb
