/*
 * Wraps an FFmpeg stream in a reader output and keeps that output's decoder context, which it owns
 * and frees when another replaces it or the output goes away.
 */
#include "conversion/assets/AVCForeignMediaReaderOutput.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "conversion/assets/AVCFFMediaReaderOutput.hpp"

namespace mediorb {

std::shared_ptr<AVCFFMediaReaderOutput> AVCForeignMediaReaderOutput::foreignMediaReaderOutputWithStream(AVStream* stream) {
    if (!stream) return nullptr;
    auto output = std::make_shared<AVCFFMediaReaderOutput>();
    output->setReaderStream(stream);
    return output;
}

AVCFFMediaReaderOutput::~AVCFFMediaReaderOutput() { avcodec_free_context(&decoderContext_); }

// Takes ownership. Adopting the context already held must change nothing, since freeing it first
// would leave a dangling pointer.
void AVCFFMediaReaderOutput::adoptDecoderContext(AVCodecContext* context) {
    if (context == decoderContext_) return;
    avcodec_free_context(&decoderContext_);
    decoderContext_ = context;
}

}  // namespace mediorb
