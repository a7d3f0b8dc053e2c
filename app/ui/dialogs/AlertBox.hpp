#pragma once
// Alerts and small dialogs as the user sees them: every dialog window is made
// wide enough for the window manager to show its whole title, and a message
// box is built one way everywhere.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace sumwise::ui {

// Runs the alert modally over parent; the message is also the window title.
void runAlertBox(QMessageBox::Icon icon, const QString& message, const QString& informative, QWidget* parent,
                 const QString& button = QStringLiteral("OK"), const QString& objectName = {});

// The font a window manager is likely to draw titles in (bold, at least the
// application's size).
QFont windowTitleFont();
// The room a title bar takes besides the title: the window icon and the three
// buttons a window manager puts beside it, with their padding.
int windowTitleChromeWidth();
// The outer width a window needs so that its title bar shows the whole title,
// never wider than the screen.
int windowWidthForTitle(const QString& title, const QWidget* window);
// Widens a dialog to that width (before it is shown, or again when its title
// changed).
void fitWindowToTitle(QWidget* dialog);
// From now on every dialog is fitted to its title each time it is shown.
void installDialogTitleFitter();

}  // namespace sumwise::ui
