/*
 * Ties together the two ends of an image's path and shares ownership of both. Each end starts as
 * null and is set on its own, so a user must check both before moving images.
 */
#pragma once
// A reader output and the writer input its images go to.

#include <memory>
#include <utility>

#include "conversion/assets/AVCMediaReaderOutput.hpp"
#include "conversion/converters/AVCMediaWriterInput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"

namespace mediorb {

class AVCMediaReaderOutputWriterInputPair {
public:
    std::shared_ptr<AVCMediaReaderOutput> readerOutput() const { return readerOutput_.get(); }
    void setReaderOutput(std::shared_ptr<AVCMediaReaderOutput> output) { readerOutput_.set(std::move(output)); }
    std::shared_ptr<AVCMediaWriterInput> writerInput() const { return writerInput_.get(); }
    void setWriterInput(std::shared_ptr<AVCMediaWriterInput> input) { writerInput_.set(std::move(input)); }

private:
    // Replacing one end leaves the other as it was; no lock spans the two.
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVCMediaReaderOutput>> readerOutput_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::shared_ptr<AVCMediaWriterInput>> writerInput_;
};

}  // namespace mediorb
