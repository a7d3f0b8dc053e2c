#pragma once
// The player window's position slider. While its knob is dragged it sends its action at most
// once every 0.2 seconds; the release of the mouse always reaches the target.

#include <chrono>
#include <functional>
#include <optional>

#include "HDPCellSlider.hpp"
#include "HDPPlaybackSliderCell.hpp"

namespace mediorb {

class HDPMediaCoordinationDelegate;

class HDPPlaybackSlider : public HDPCellSlider {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kActionInterval{200};

    explicit HDPPlaybackSlider(QWidget* parent = nullptr);

    void awakeFromNib();
    bool sendAction(bool isMouseUp) override;

    // The clock the throttle reads; the steady clock unless replaced.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Set from outside and kept for it; the slider does not call it.
    HDPMediaCoordinationDelegate* delegate() const { return delegate_; }
    void setDelegate(HDPMediaCoordinationDelegate* delegate) { delegate_ = delegate; }

    HDPPlaybackSliderCell& cell() { return cell_; }
    const HDPPlaybackSliderCell& cell() const { return cell_; }

protected:
    QSizeF knobSize() const override { return cell_.knobSize(); }
    void drawCell(QPainter& painter) override { cell_.drawInSlider(painter, *this); }

private:
    HDPMediaCoordinationDelegate* delegate_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> mNextSendTime;
    Clock clock_;
    HDPPlaybackSliderCell cell_;
};

}  // namespace mediorb
