/*
 * Ties a reader output to the shared track reader of an image volume, which is set from outside
 * and fetched later; no frames are read here.
 */
#pragma once
// A reader output over the track reader of an image-sequence volume.

#include <memory>
#include <utility>

#include "conversion/assets/AVCForeignMediaReaderOutput.hpp"
#include "mediorb/services/ImageVolumeServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCImageSequenceMediaReaderOutput : public AVCForeignMediaReaderOutput {
public:
    // Returned by value, so a caller keeps its reader alive even when another one is set
    // meanwhile.
    std::shared_ptr<services::AVPImageVolumeTrackReader> volumeReader() const { return volumeReader_.get(); }
    void setVolumeReader(std::shared_ptr<services::AVPImageVolumeTrackReader> reader) { volumeReader_.set(std::move(reader)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<services::AVPImageVolumeTrackReader>> volumeReader_;
};

}  // namespace mediorb
