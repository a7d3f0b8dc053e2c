#pragma once
// The audio member of the media transformers; it adds nothing yet.

#include "conversion/converters/AVCMediaTransformer.hpp"

namespace mediorb {

class AVCAudioMediaTransformer : public AVCMediaTransformer {};

}  // namespace mediorb
