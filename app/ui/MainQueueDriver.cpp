#include "MainQueueDriver.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "outside/foundation/MainQueue.hpp"

namespace sumwise::ui {

void installMainQueueDriver(QCoreApplication& app) {
    auto& mainQueue = outside::foundation::MainQueue::shared();
    mainQueue.adoptCurrentThread();
    QPointer<QCoreApplication> appPointer(&app);
    mainQueue.setWakeUp([appPointer] {
        if (appPointer) {
            QMetaObject::invokeMethod(
                appPointer.data(), [] { outside::foundation::MainQueue::shared().drain(); }, Qt::QueuedConnection);
        }
    });
    // Anything queued before the hook was set.
    QMetaObject::invokeMethod(
        &app, [] { outside::foundation::MainQueue::shared().drain(); }, Qt::QueuedConnection);
}

void removeMainQueueDriver() { outside::foundation::MainQueue::shared().setWakeUp({}); }

}  // namespace sumwise::ui
