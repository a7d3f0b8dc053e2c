/*
 * Opens a file with FFmpeg, builds an output with its own decoder for each usable stream, and
 * marks the reader as started. The format context is the shared state: the factory hands it to the
 * reader, the outputs are built on its streams, and the destructor closes it. A reader without a
 * context relies on its asset reader instead. Reading the status asks the asset reader first,
 * while starting looks at the context first, so the two agree only on a reader that holds just one
 * of them.
 */
#include "conversion/assets/AVCMediaReader.hpp"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "conversion/assets/AVCFFMediaReaderOutput.hpp"
#include "conversion/assets/AVCMediaFileReader.hpp"

namespace mediorb {

namespace avf = outside::AVFoundation;

AVCMediaReader::~AVCMediaReader() {
    if (readerContext_) avformat_close_input(&readerContext_);
}

void AVCMediaReader::adoptReaderContext(AVFormatContext* context) {
    // Without this test, adopting the context already held would close it and then store the freed
    // pointer again.
    if (context == readerContext_) return;
    if (readerContext_) avformat_close_input(&readerContext_);
    readerContext_ = context;
}

std::shared_ptr<AVCMediaReader> AVCMediaReader::foreignMediaReaderForMediaFile(const std::string& mediaFile) {
    if (mediaFile.empty()) return nullptr;
    // "file:" keeps a name such as "concat:a|b" or "tcp://host" a file name; the allow-list
    // keeps playlists and references inside the file from opening anything but files.
    const std::string url = "file:" + mediaFile;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed before the result
    // is tested, on success and failure alike.
    av_dict_free(&options);
    // The context started as null, and a failed open leaves nothing to close.
    if (opened < 0) return nullptr;
    auto reader = std::make_shared<AVCMediaFileReader>();
    reader->adoptReaderContext(context);
    reader->setMediaFile(mediaFile);
    return reader;
}

std::vector<int> AVCMediaReader::ffmpegMediaTypesForAVMediaTypes(const std::vector<avf::AVMediaType>& mediaTypes) {
    const auto holds = [&](avf::AVMediaType type) {
        return std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end();
    };
    // Each type is tested once, so a list of audio, video, audio gives two entries: video, then
    // audio.
    std::vector<int> types;
    if (holds(avf::AVMediaTypeVideo)) types.push_back(AVMEDIA_TYPE_VIDEO);
    if (holds(avf::AVMediaTypeAudio)) types.push_back(AVMEDIA_TYPE_AUDIO);
    return types;
}

std::int64_t AVCMediaReader::status() const {
    if (const auto reader = assetReader()) return static_cast<std::int64_t>(reader->status());
    return foreignStatus();
}

std::vector<std::shared_ptr<AVCMediaReaderOutput>> AVCMediaReader::readerOutputsForMediaTypes(
    const std::vector<avf::AVMediaType>& mediaTypes) {
    std::vector<std::shared_ptr<AVCMediaReaderOutput>> outputs;
    if (!readerContext_) return outputs;
    const auto wanted = ffmpegMediaTypesForAVMediaTypes(mediaTypes);
    // A stream that cannot be used is skipped without ending the loop, so positions in the result
    // can differ from stream indexes: with video, data and audio streams, the audio stream at
    // index 2 can become output 1.
    for (unsigned index = 0; index < readerContext_->nb_streams; ++index) {
        AVStream* stream = readerContext_->streams[index];
        if (!stream || !stream->codecpar) continue;
        if (std::find(wanted.begin(), wanted.end(), static_cast<int>(stream->codecpar->codec_type)) == wanted.end()) continue;
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) continue;
        AVCodecContext* context = avcodec_alloc_context3(decoder);
        if (!context) continue;
        if (avcodec_parameters_to_context(context, stream->codecpar) < 0 || avcodec_open2(context, decoder, nullptr) < 0) {
            // No output owns the decoder context yet, so it has to be freed here.
            avcodec_free_context(&context);
            continue;
        }
        auto output = AVCForeignMediaReaderOutput::foreignMediaReaderOutputWithStream(stream);
        if (!output) {
            avcodec_free_context(&context);
            continue;
        }
        // From here on the output holds the decoder context, and this loop must not free it.
        output->adoptDecoderContext(context);
        // A reader that is not shared (a subclass on the stack) leaves its outputs unowned.
        output->setReader(weak_from_this().lock());
        outputs.push_back(std::move(output));
    }
    return outputs;
}

void AVCMediaReader::beginReading() {
    if (readerContext_) {
        setForeignStatus(1);
        return;
    }
    if (const auto reader = assetReader()) (void)reader->startReading();
}

}  // namespace mediorb
