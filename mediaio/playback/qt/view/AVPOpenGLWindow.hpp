#pragma once
// The window that hosts video views. A view being resized asks it to hold screen updates
// until its next flush (needsEnableUpdate); the flush after the view's next frame clears
// the request, so the window never shows a half-resized picture.

#include <QWidget>

namespace mediorb {

class AVPOpenGLWindow : public QWidget {
    Q_OBJECT
public:
    explicit AVPOpenGLWindow(QWidget* parent = nullptr);

    bool needsEnableUpdate() const { return needsEnableUpdate_; }
    void setNeedsEnableUpdate(bool needs) { needsEnableUpdate_ = needs; }
    // Asks for updates to be held until the next flushWindow.
    void disableScreenUpdatesUntilFlush() { needsEnableUpdate_ = true; }
    // Flushes through the base class (schedules a repaint), then clears the flag.
    void flushWindow();

private:
    bool needsEnableUpdate_ = false;
};

}  // namespace mediorb
