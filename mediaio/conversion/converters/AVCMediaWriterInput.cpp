/*
 * Gives writer inputs a default that takes no image and answers false.
 */
#include "conversion/converters/AVCMediaWriterInput.hpp"

namespace mediorb {

bool AVCMediaWriterInput::encodeImageAndAddToOutputStream(const std::shared_ptr<AVCImage>&, std::uint64_t, std::uint64_t) {
    return false;
}

}  // namespace mediorb
