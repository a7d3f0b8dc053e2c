#pragma once
// The player window: black under a gradient from dark grey at the top to black at the
// bottom, the background the transport bar has too (the window draws as that view does). An aspect ratio set on it (the controller's setWindowAspectRatio) holds its
// proportions when its size is changed from outside, as when the user drags an edge; sizes
// the controller places (placeGeometry, through setWindowFrame) are taken as they are.

#include <QSize>
#include <QWidget>

#include "window/HDPPlaybackControllerView.hpp"

namespace mediorb {

class HDPPlayerWindow : public HDPPlaybackControllerView {
public:
    explicit HDPPlayerWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

    // The size a resize from outside to `proposed` ends at: the width kept and the height
    // following the ratio (at least 1), or `proposed` without a ratio.
    QSize sizeForUserResize(QSize proposed) const;

    // Places the window at `geometry` as the controller's own frame: its size is kept. A
    // hidden window is told of the new size only when it shows, so the placed size is kept
    // then too.
    void placeGeometry(const QRect& geometry);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool placingFrame_ = false;
    QSize placedSize_;
};

}  // namespace mediorb
