#include "dialogs/AlertBox.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QVariant>

#include <algorithm>

namespace sumwise::ui {

void runAlertBox(QMessageBox::Icon icon, const QString& message, const QString& informative, QWidget* parent,
                 const QString& button, const QString& objectName) {
    QMessageBox box(icon, message, message, QMessageBox::NoButton, parent);
    if (!objectName.isEmpty()) box.setObjectName(objectName);
    box.setInformativeText(informative);
    box.addButton(button, QMessageBox::AcceptRole);
    box.exec();
}

QFont windowTitleFont() {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    const QFont base = QApplication::font();
    if (font.pointSizeF() < base.pointSizeF()) font.setPointSizeF(base.pointSizeF());
    font.setBold(true);
    return font;
}

int windowTitleChromeWidth() {
    const int line = QFontMetrics(windowTitleFont()).height();
    // Icon and three buttons of about 1.6 lines each, and margins either side.
    return 4 * (line * 8 / 5) + 4 * line;
}

int windowWidthForTitle(const QString& title, const QWidget* window) {
    const int wanted = QFontMetrics(windowTitleFont()).horizontalAdvance(title) + windowTitleChromeWidth();
    const QScreen* screen = window != nullptr && window->screen() != nullptr ? window->screen() : QApplication::primaryScreen();
    if (screen == nullptr) return wanted;
    return std::min(wanted, screen->availableGeometry().width());
}

namespace {

constexpr const char* kTitleSpacerProperty = "sumwiseTitleSpacer";

void widen(QWidget* dialog) {
    const int needed = windowWidthForTitle(dialog->windowTitle(), dialog);
    if (dialog->width() >= needed) return;
    dialog->setMinimumWidth(needed);
    dialog->resize(needed, dialog->height());
}

class DialogTitleFitter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog != nullptr && dialog->isWindow()) {
                fitWindowToTitle(dialog);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void fitWindowToTitle(QWidget* dialog) {
    if (dialog == nullptr) return;
    auto* box = qobject_cast<QMessageBox*>(dialog);
    auto* grid = box != nullptr ? qobject_cast<QGridLayout*>(box->layout()) : nullptr;
    if (grid == nullptr) {
        widen(dialog);
        return;
    }
    // A message box works out its own fixed size from its layout each time it
    // is shown, so the room for the title goes into the layout: a spacer row
    // across every column, as wide as the title needs.
    const QMargins margins = grid->contentsMargins();
    const int width = std::max(0, windowWidthForTitle(box->windowTitle(), box) - margins.left() - margins.right());
    QSpacerItem* spacer = nullptr;
    for (int i = 0; i < grid->count(); ++i) {
        auto* item = grid->itemAt(i)->spacerItem();
        if (item != nullptr && item == box->property(kTitleSpacerProperty).value<void*>()) spacer = item;
    }
    if (spacer == nullptr) {
        spacer = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        grid->addItem(spacer, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
        box->setProperty(kTitleSpacerProperty, QVariant::fromValue(static_cast<void*>(spacer)));
    } else {
        spacer->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    grid->invalidate();
}

void installDialogTitleFitter() {
    static QPointer<DialogTitleFitter> fitter;
    if (fitter || qApp == nullptr) return;
    fitter = new DialogTitleFitter(qApp);
    qApp->installEventFilter(fitter);
}

}  // namespace sumwise::ui
