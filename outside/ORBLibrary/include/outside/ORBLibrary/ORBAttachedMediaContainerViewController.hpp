#pragma once
// The drives panel: the mounted volumes a user works with, refreshed when the
// disk arbiter reports a change.

#include <QWidget>

#include "outside/foundation/NotificationCenter.hpp"

class QListWidget;

namespace outside::ORBLibrary {

class ORBAttachedMediaContainerViewController : public QWidget {
    Q_OBJECT
public:
    explicit ORBAttachedMediaContainerViewController(QWidget* parent = nullptr);
    ~ORBAttachedMediaContainerViewController() override;

    QWidget* view() { return this; }
    QListWidget* volumeList() const { return list_; }
    // Reads the mount table again (main thread).
    void reloadVolumes();

private:
    QListWidget* list_ = nullptr;
    foundation::NotificationCenter::Token observer_ = 0;
};

}  // namespace outside::ORBLibrary
