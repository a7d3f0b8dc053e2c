#include "dialogs/AlertBox.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QTimer>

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

void widen(QWidget* dialog) {
    const int needed = windowWidthForTitle(dialog->windowTitle(), dialog);
    if (dialog->width() >= needed) return;
    if (dialog->minimumWidth() == dialog->maximumWidth()) dialog->setFixedWidth(needed);  // a message box
    else dialog->setMinimumWidth(needed);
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
    if (qobject_cast<QMessageBox*>(dialog) == nullptr) {
        widen(dialog);
        return;
    }
    // A message box sets its own fixed size while it is being shown; widen it
    // right after that, before the user sees it.
    QPointer<QWidget> guard(dialog);
    QTimer::singleShot(0, dialog, [guard] {
        if (guard) widen(guard);
    });
}

void installDialogTitleFitter() {
    static QPointer<DialogTitleFitter> fitter;
    if (fitter || qApp == nullptr) return;
    fitter = new DialogTitleFitter(qApp);
    qApp->installEventFilter(fitter);
}

}  // namespace sumwise::ui
