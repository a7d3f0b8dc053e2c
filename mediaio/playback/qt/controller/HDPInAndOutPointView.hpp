#pragma once
// The view that holds the in and out point controls. A right mouse press is remembered (its
// place in the window) before the view handles it as any view does, so that a context menu
// opened by it knows where it was asked for.

#include <QPointF>
#include <QWidget>

#include <memory>
#include <mutex>

namespace mediorb {

class HDPPlayerWindowController;

class HDPInAndOutPointView : public QWidget {
public:
    explicit HDPInAndOutPointView(QWidget* parent = nullptr) : QWidget(parent) {}

    std::shared_ptr<HDPPlayerWindowController> windowController() const { return windowController_.lock(); }
    void setWindowController(const std::shared_ptr<HDPPlayerWindowController>& controller) {
        windowController_ = controller;
    }

    // In the coordinates of the window that holds the view.
    QPointF cachedRightMousePoint() const {
        std::lock_guard guard(pointMutex_);
        return cachedRightMousePoint_;
    }
    void setCachedRightMousePoint(QPointF point) {
        std::lock_guard guard(pointMutex_);
        cachedRightMousePoint_ = point;
    }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::weak_ptr<HDPPlayerWindowController> windowController_;
    mutable std::mutex pointMutex_;  // read from any thread, as an atomic property
    QPointF cachedRightMousePoint_;
};

}  // namespace mediorb
