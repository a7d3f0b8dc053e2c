#include "formats/arri/HDFArriVideoFileUtility.hpp"

namespace mediorb {

std::shared_ptr<HDFArriVideoFileUtility> HDFArriVideoFileUtility::sharedInstance() {
    return sharedInstanceOf<HDFArriVideoFileUtility>();
}

}  // namespace mediorb
