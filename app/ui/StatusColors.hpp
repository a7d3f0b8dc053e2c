#pragma once
// The status colours: each in a translucent form (alpha 0.9) that fills
// progress bars and a solid form (alpha 1.0) for lines and verdict texts.

#include <QColor>
#include <QSize>

#include "progress/ProgressListController.hpp"

namespace sumwise::ui {

const QColor& statusGreenColor();
const QColor& statusRedColor();
const QColor& statusYellowColor();
const QColor& statusOrangeColor();
const QColor& statusGreenSolidColor();
const QColor& statusRedSolidColor();
const QColor& statusYellowSolidColor();
const QColor& statusOrangeSolidColor();
// A verification that found files its list does not name.
const QColor& statusPurpleColor();
const QColor& statusPurpleSolidColor();

// The shared thumbnail size of the icon views.
inline constexpr QSize iconThumbnailSize{75, 75};
inline constexpr QSize defaultThumbnailSize = iconThumbnailSize;

// The bar (translucent) and border (solid) colours of a bar colour.
QColor progressBarFillColor(ProgressBarColor color);
QColor progressBarBorderColor(ProgressBarColor color);

}  // namespace sumwise::ui
