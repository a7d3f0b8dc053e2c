#pragma once
// Pieces the checksum, verify, reports and search tabs share: the drop-here
// picture with its hint, a bold tab title, and the modal alert with one button.

#include <QString>
#include <QPushButton>
#include <QWidget>

namespace sumwise::ui {

QWidget* makeDropHereView(const QString& hint, QWidget* parent);
// A button that opens the grid's chooser and adds what is chosen: the way in
// for a person who does not drag, reachable also while the drop picture hides
// the (empty) grid and its context menu.
class SumwiseCollectionViewController;
QPushButton* makeAddItemsButton(SumwiseCollectionViewController* grid, const QString& title, QWidget* parent);
QWidget* makeTabTitle(const QString& title, QWidget* parent);

enum class AlertStyle { informational, warning, critical };
struct AlertSpec {
    AlertStyle style = AlertStyle::critical;
    QString message;
    QString informative;
    QString button = QStringLiteral("OK");
};
// Runs the alert modally over parent.
void runAlert(const AlertSpec& shown, QWidget* parent);

}  // namespace sumwise::ui
