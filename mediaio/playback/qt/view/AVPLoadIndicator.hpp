#pragma once
// The spinning, indeterminate busy indicator the video view shows in its middle while the
// player is buffering.

#include <QTimer>
#include <QWidget>

namespace mediorb {

class AVPLoadIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 50;

    explicit AVPLoadIndicator(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }
    // How often the animation was started from a standstill.
    int animationStarts() const { return animationStarts_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
    int animationStarts_ = 0;
};

}  // namespace mediorb
