#pragma once
// What the media road asks of the Canon RAW readers, answered by the decode queue and
// the reader of this folder.

#include <memory>

#include "mediorb/services/CanonRawServices.hpp"

namespace rawbench {

std::shared_ptr<mediorb::services::CanonRawServices> makeCanonRawServicesProvider();

}  // namespace rawbench
