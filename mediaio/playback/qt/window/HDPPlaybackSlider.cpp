/*
 * Limits how often drag actions reach the target, using a next-send time that is empty until the
 * first send.
 */
#include "HDPPlaybackSlider.hpp"

namespace mediorb {

HDPPlaybackSlider::HDPPlaybackSlider(QWidget* parent)
    : HDPCellSlider(parent), clock_([] { return std::chrono::steady_clock::now(); }) {
    awakeFromNib();
}

void HDPPlaybackSlider::awakeFromNib() {
    mNextSendTime.reset();
    cell_.awakeFromNib();
}

bool HDPPlaybackSlider::sendAction(bool isMouseUp) {
    if (isMouseUp) {
        mNextSendTime.reset();
        const bool sent = sendActionToTarget();
        mNextSendTime = clock_() + kActionInterval;
        return sent;
    }
    const auto now = clock_();
    // After a send that ends at 1000 ms, a move at 1200 is still dropped and one at 1201 goes out.
    if (mNextSendTime && *mNextSendTime >= now) return false;
    const bool sent = sendActionToTarget();
    // Counted from after the target has handled the action.
    mNextSendTime = clock_() + kActionInterval;
    return sent;
}

}  // namespace mediorb
