#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"

namespace mediorb {

std::shared_ptr<HDFBlackMagicURSAUtility> HDFBlackMagicURSAUtility::sharedInstance() {
    return sharedInstanceOf<HDFBlackMagicURSAUtility>();
}

}  // namespace mediorb
