/*
 * Ties a reader output to the writer input that takes its buffers, sharing ownership of both. Each
 * side sits in its own locked slot, so replacing both takes two steps and another thread may see a
 * new output beside an old input.
 */
#pragma once
// A reader output and the writer input its buffers go to.

#include <memory>
#include <utility>

#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriterInput.hpp"

namespace mediorb {

class AVCConversionPair {
public:
    using ReaderOutput = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMFoundationMediaReaderOutput>;
    using WriterInput = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaWriterInput>;

    // Virtual because subclasses are created through the factory below and handled as pairs of
    // this base.
    virtual ~AVCConversionPair() = default;

    // A new pair of class P holding both.
    template <class P = AVCConversionPair>
    static std::shared_ptr<P> conversionPairForReaderOutput(ReaderOutput readerOutput, WriterInput writerInput) {
        // P needs a default constructor and these two setters; the sides are filled in before the
        // pair is handed out.
        auto pair = std::make_shared<P>();
        pair->setReaderOutput(std::move(readerOutput));
        pair->setWriterInput(std::move(writerInput));
        return pair;
    }

    ReaderOutput readerOutput() const { return readerOutput_.get(); }
    void setReaderOutput(ReaderOutput output) { readerOutput_.set(std::move(output)); }
    WriterInput writerInput() const { return writerInput_.get(); }
    void setWriterInput(WriterInput input) { writerInput_.set(std::move(input)); }

private:
    outside::QuillonAVMediaFoundation::AVMLocked<ReaderOutput> readerOutput_;
    outside::QuillonAVMediaFoundation::AVMLocked<WriterInput> writerInput_;
};

}  // namespace mediorb
