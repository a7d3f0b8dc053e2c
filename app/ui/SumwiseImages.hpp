#pragma once
// The application's images, looked up by the names the windows use
// ("Compare blue-1", "csv report icon gray-1", "Green Checkmark2-1", ...).

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>

namespace sumwise::ui {

bool hasSumwiseImage(const QString& name);
// An empty icon for a name without an image.
QIcon sumwiseIcon(const QString& name);
QIcon sumwiseIcon(const std::string& name);
QPixmap sumwisePixmap(const QString& name, QSize size);

// The match images, made once on first use; null when the resource is missing.
const QIcon* fullMatchImage();
const QIcon* partialMatchImage();
const QIcon* unmatchedImage();

}  // namespace sumwise::ui
