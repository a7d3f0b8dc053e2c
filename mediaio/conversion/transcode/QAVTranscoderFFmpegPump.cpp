// The output pump of jobs that FFmpeg writes.

#include "conversion/transcode/QAVTranscoder.hpp"

namespace mediorb {

void QAVTranscoder::executeFFmpegOutputConversionForOrderedVideoReaders(std::vector<ReaderPtr>& orderedVideoReaders,
                                                                        std::vector<ReaderPtr>& orderedAudioReaders,
                                                                        const WriterInputPtr&, const WriterInputPtr&,
                                                                        const AVMOptions&, const PumpProgressBlock&) {
    orderedVideoReaders.clear();
    orderedAudioReaders.clear();
}

QAVTranscoder::TransformerList QAVTranscoder::videoTransformersThatProduceFFmpegBuffersFromReaderOutput(
    const ReaderOutputPtr&, const BufferPtr&, const AVMOptions&) {
    return {};
}

}  // namespace mediorb
