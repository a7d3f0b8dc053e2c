/*
 * Holds one replaceable set of options in a locked wrapper.
 */
#pragma once
// Free-form settings of a conversion that no option class holds.

#include <memory>
#include <utility>

#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class AVCMediaConversionMap {
public:
    // Hands out the same options object that was set, not a copy of its contents, so a change made
    // through the pointer is seen by its other holders.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMOptions> miscConversionOptions() const {
        return miscConversionOptions_.get();
    }
    void setMiscConversionOptions(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMOptions> options) {
        miscConversionOptions_.set(std::move(options));
    }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMOptions>>
        miscConversionOptions_;
};

}  // namespace mediorb
