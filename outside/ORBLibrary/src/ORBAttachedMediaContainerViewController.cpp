#include "outside/ORBLibrary/ORBAttachedMediaContainerViewController.hpp"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include "outside/Volumery/DRVDiskArbiter.hpp"
#include "outside/Volumery/MountTable.hpp"

namespace outside::ORBLibrary {

ORBAttachedMediaContainerViewController::ORBAttachedMediaContainerViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("ORBAttachedMediaContainerViewController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* title = new QLabel("DRIVES", this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    title->setFont(font);
    title->setStyleSheet("color: palette(mid);");
    list_ = new QListWidget(this);
    list_->setObjectName("volumeList");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(28, 28));
    list_->setSpacing(2);
    list_->setStyleSheet("QListWidget { background: transparent; }");
    layout->addWidget(title);
    layout->addWidget(list_, 1);
    reloadVolumes();
    // Changes are posted on the arbiter's thread; the list is read on ours.
    QPointer<ORBAttachedMediaContainerViewController> self(this);
    observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
        Volumery::DRVDiskArbiterVolumesDidChangeNotification, nullptr, [self](const foundation::Notification&) {
            // The panel is only looked at on the GUI thread.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app, [self] { if (self) self->reloadVolumes(); }, Qt::QueuedConnection);
            }
        });
}

ORBAttachedMediaContainerViewController::~ORBAttachedMediaContainerViewController() {
    foundation::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void ORBAttachedMediaContainerViewController::reloadVolumes() {
    list_->clear();
    for (const auto& volume : Volumery::userVolumes(Volumery::currentMounts())) {
        const QString point = QString::fromStdString(volume.mountPoint.string());
        QString name = point == "/" ? QStringLiteral("System") : QString::fromStdString(volume.mountPoint.filename().string());
        QString detail = point;
        struct statvfs info {};
        if (::statvfs(volume.mountPoint.c_str(), &info) == 0 && info.f_blocks > 0) {
            const auto total = static_cast<qint64>(info.f_blocks * info.f_frsize);
            const auto available = static_cast<qint64>(info.f_bavail * info.f_frsize);
            detail = QStringLiteral("%1 free of %2")
                         .arg(QLocale().formattedDataSize(available, 1, QLocale::DataSizeSIFormat),
                              QLocale().formattedDataSize(total, 1, QLocale::DataSizeSIFormat));
        }
        auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DriveHDIcon), name + "\n" + detail, list_);
        item->setToolTip(point);
        item->setData(Qt::UserRole, point);
    }
}

}  // namespace outside::ORBLibrary
