#pragma once
// Lets the Qt event loop run the foundation's main queue: the GUI thread
// becomes the main thread and every queued closure is drained from the loop.

class QCoreApplication;

namespace sumwise::ui {

void installMainQueueDriver(QCoreApplication& app);
void removeMainQueueDriver();

}  // namespace sumwise::ui
