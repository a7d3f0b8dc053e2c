#pragma once
#include <QColor>

namespace outside::ORBLibrary {

struct ORBColors {
    // The colour of work that is running.
    static QColor offloadColor();
};

}  // namespace outside::ORBLibrary
