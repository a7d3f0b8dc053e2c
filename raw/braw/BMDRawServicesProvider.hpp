#pragma once
// What the media road asks of the Blackmagic RAW readers, answered by the decode queue
// and the reader of this folder.

#include <memory>

#include "mediorb/services/BlackmagicRawServices.hpp"

namespace rawbench {

std::shared_ptr<mediorb::services::BlackmagicRawServices> makeBlackmagicRawServicesProvider();

}  // namespace rawbench
