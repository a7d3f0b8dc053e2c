#include "outside/ORBLibrary/ORBColors.hpp"

namespace outside::ORBLibrary {

QColor ORBColors::offloadColor() { return QColor(38, 126, 212); }

}  // namespace outside::ORBLibrary
