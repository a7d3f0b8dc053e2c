#include "StatusColors.hpp"

#include "outside/ORBLibrary/ORBColors.hpp"

namespace sumwise::ui {

namespace {
QColor rgb(int r, int g, int b, double alpha) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
}  // namespace

// Function-local statics: made once, thread-safe, on first use.
const QColor& statusGreenColor() { static const QColor c = rgb(7, 160, 7, 0.9); return c; }
const QColor& statusRedColor() { static const QColor c = rgb(175, 2, 2, 0.9); return c; }
const QColor& statusYellowColor() { static const QColor c = rgb(239, 226, 65, 0.9); return c; }
const QColor& statusOrangeColor() { static const QColor c = rgb(247, 182, 0, 0.9); return c; }
const QColor& statusGreenSolidColor() { static const QColor c = rgb(7, 160, 7, 1.0); return c; }
const QColor& statusRedSolidColor() { static const QColor c = rgb(175, 2, 2, 1.0); return c; }
const QColor& statusYellowSolidColor() { static const QColor c = rgb(239, 226, 65, 1.0); return c; }
const QColor& statusOrangeSolidColor() { static const QColor c = rgb(247, 182, 0, 1.0); return c; }
const QColor& statusPurpleColor() { static const QColor c = rgb(124, 77, 196, 0.9); return c; }
const QColor& statusPurpleSolidColor() { static const QColor c = rgb(124, 77, 196, 1.0); return c; }

QColor progressBarFillColor(ProgressBarColor color) {
    switch (color) {
        case ProgressBarColor::offload: return outside::ORBLibrary::ORBColors::offloadColor();
        case ProgressBarColor::clear: return Qt::transparent;
        case ProgressBarColor::green: return statusGreenColor();
        case ProgressBarColor::yellow: return statusYellowColor();
        case ProgressBarColor::red: return statusRedColor();
        case ProgressBarColor::orange: return statusOrangeColor();
        case ProgressBarColor::purple: return statusPurpleColor();
    }
    return Qt::transparent;
}

QColor progressBarBorderColor(ProgressBarColor color) {
    switch (color) {
        case ProgressBarColor::offload: return outside::ORBLibrary::ORBColors::offloadColor();
        case ProgressBarColor::clear: return Qt::transparent;
        case ProgressBarColor::green: return statusGreenSolidColor();
        case ProgressBarColor::yellow: return statusYellowSolidColor();
        case ProgressBarColor::red: return statusRedSolidColor();
        case ProgressBarColor::orange: return statusOrangeSolidColor();
        case ProgressBarColor::purple: return statusPurpleSolidColor();
    }
    return Qt::transparent;
}

}  // namespace sumwise::ui
