// Sumwise program entry: the Qt loop drains the foundation's main queue.

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>

#include "outside/foundation/MainQueue.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sumwise");
    QApplication::setOrganizationName("QuillonWorks");

    auto& mainQueue = outside::foundation::MainQueue::shared();
    mainQueue.adoptCurrentThread();
    QPointer<QApplication> appPointer(&app);
    mainQueue.setWakeUp([appPointer] {
        if (appPointer) {
            QMetaObject::invokeMethod(appPointer.data(), [] { outside::foundation::MainQueue::shared().drain(); },
                                      Qt::QueuedConnection);
        }
    });

    QMainWindow window;
    window.setWindowTitle("Sumwise");
    window.resize(1100, 720);
    window.show();

    const int code = QApplication::exec();
    mainQueue.setWakeUp({});
    return code;
}
