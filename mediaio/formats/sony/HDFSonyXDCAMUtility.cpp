#include "formats/sony/HDFSonyXDCAMUtility.hpp"

namespace mediorb {

std::shared_ptr<HDFSonyXDCAMUtility> HDFSonyXDCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXDCAMUtility>();
}

}  // namespace mediorb
