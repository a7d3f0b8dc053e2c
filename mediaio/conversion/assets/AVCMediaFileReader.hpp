/*
 * Adds to the base reader the path of its file, which the FFmpeg factory stores without the
 * "file:" prefix it opens with.
 */
#pragma once
// The FFmpeg-opened reader of one file.

#include <string>
#include <utility>

#include "conversion/assets/AVCMediaReader.hpp"

namespace mediorb {

class AVCMediaFileReader : public AVCMediaReader {
public:
    std::string mediaFile() const { return mediaFile_.get(); }
    void setMediaFile(std::string path) { mediaFile_.set(std::move(path)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::string> mediaFile_;
};

}  // namespace mediorb
