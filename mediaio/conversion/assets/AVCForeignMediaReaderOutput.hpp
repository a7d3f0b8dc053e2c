#pragma once
// The base of the reader outputs over streams that AVFoundation does not read. They give
// no buffers of their own.

#include <memory>

#include "conversion/assets/AVCMediaReaderOutput.hpp"

struct AVStream;

namespace mediorb {

class AVCFFMediaReaderOutput;

class AVCForeignMediaReaderOutput : public AVCMediaReaderOutput {
public:
    // An FFmpeg stream output with the stream set; null for a null stream.
    static std::shared_ptr<AVCFFMediaReaderOutput> foreignMediaReaderOutputWithStream(AVStream* stream);
};

}  // namespace mediorb
