#pragma once
// The base of the suppliers that hand a conversion the media of one source.

#include <memory>
#include <utility>

#include "conversion/transcode/AVCMediaSource.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCMediaSupplier {
public:
    virtual ~AVCMediaSupplier() = default;

    std::shared_ptr<AVCMediaSource> supplySource() const { return supplySource_.get(); }
    void setSupplySource(std::shared_ptr<AVCMediaSource> source) { supplySource_.set(std::move(source)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVCMediaSource>> supplySource_;
};

}  // namespace mediorb
