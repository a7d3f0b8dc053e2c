// Developer routines: small runs of single readers, writers, encoders and the poster maker
// over sample media a developer names from a debugger. They write to the output they are
// given or to the log, and never report to a parent.

#include <chrono>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include "PeripheryState.hpp"
#include "conversion/ffmpeg/AVCFFAudioToAVAudioFileBridge.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/transcode/QAVTranscodeArguments.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioConversions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLWriter.hpp"
#include "outside/QuillonFFmpegToolbox/FFMVideoMediaFrameTransformer.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace keys = outside::Crossconst;
namespace log = outside::foundation::log;

namespace {

// An earlier output is replaced only when it is a regular file; a folder or a link there
// is left alone and the routine does not write.
bool clearOutputFile(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, not at its target, so a link to a regular file
    // shows up as a link and is refused below. With plain status the link would pass as a regular
    // file.
    const auto status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return true;
    if (!fs::is_regular_file(status)) {
        log::error("Framewell: {} is no regular file; it is not replaced", path.string());
        return false;
    }
    // The result is false when the file could not be removed, so callers stop on false and do not
    // open the output over what is still there.
    return fs::remove(path, ec);
}

// The FFmpeg URL of a local path, so no part of it is read as a protocol.
std::string ffmpegURL(const fs::path& path) { return "file:" + path.string(); }

// Owns one opened demuxer and closes it when the scope ends, on early returns too. A copy would
// close the same context twice, so objects stay where they were made, and each is opened once.
struct InputContext {
    AVFormatContext* context = nullptr;
    ~InputContext() { avformat_close_input(&context); }
    bool open(const fs::path& path) {
        // On failure FFmpeg frees the context and sets the pointer to null, which the destructor
        // accepts. When only the stream probing fails, the context stays open until the destructor
        // runs.
        if (avformat_open_input(&context, ffmpegURL(path).c_str(), nullptr, nullptr) < 0) return false;
        return avformat_find_stream_info(context, nullptr) >= 0;
    }
};

// Owns one codec context. Null is a normal state: it stands for a stream without a usable codec,
// and avcodec_free_context does nothing with it. As with the demuxer, a copy would free the
// context a second time.
struct CodecContext {
    AVCodecContext* context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};

// A platform picture as an FFmpeg buffer over the same pixels; other buffers as they are.
std::shared_ptr<avm::AVMMediaBuffer> ffmpegBufferOf(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
    // The cast gives null for a null buffer and for a buffer of another class. In both cases the
    // caller gets back the pointer it passed in, so a non-null buffer never comes out as null.
    const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get());
    const auto image = platform ? platform->imageBuffer() : nullptr;
    if (!image) return buffer;
    AVFrame* frame = image->makeFrameReference();
    if (!frame) return buffer;
    const avm::AVMTime pts = buffer->pts();
    // The time base is one tick of the platform time, so the time value is carried over without
    // rounding: value 1001 at timescale 24000 becomes pts 1001 in units of 1/24000 s. A timescale
    // of zero or less is replaced by 1 to keep the denominator valid.
    const AVRational timeBase{1, pts.timescale > 0 ? pts.timescale : 1};
    frame->pts = pts.value;
    std::shared_ptr<avm::AVMMediaBuffer> converted = ffm::FFMMediaBuffer::videoMediaBufferWithFrame(frame, timeBase);
    // This releases the local frame whether or not the wrapping worked. If it did not, the
    // platform buffer itself is handed back.
    av_frame_free(&frame);
    return converted ? converted : buffer;
}

// Interleaved 16-bit platform sound as an FFmpeg buffer (a copy of its bytes); none when
// the bytes do not hold whole frames of the channels.
std::shared_ptr<avm::AVMMediaBuffer> ffmpegSoundOf(const std::shared_ptr<avm::AVMMediaBuffer>& buffer, int channels,
                                                   int sampleRate) {
    const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get());
    const auto sample = platform ? platform->sampleBuffer() : nullptr;
    if (!sample || channels <= 0 || sampleRate <= 0) return nullptr;
    const auto bytes = sample->dataBytes();
    // Two bytes per sample times the channels gives one interleaved frame. For stereo that is 4
    // bytes, so 4096 bytes make 1024 frames, while 4098 bytes leave a remainder and are refused.
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
    if (bytes.empty() || bytes.size() % frameBytes != 0) return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    // Format, sample count and channel layout have to be set before av_frame_get_buffer, which
    // works out the size of the allocation from them.
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = sampleRate;
    frame->nb_samples = static_cast<int>(bytes.size() / frameBytes);
    av_channel_layout_default(&frame->ch_layout, channels);
    std::shared_ptr<avm::AVMMediaBuffer> converted;
    if (av_frame_get_buffer(frame, 0) >= 0) {
        // AV_SAMPLE_FMT_S16 is a packed format: all channels lie interleaved in plane 0, so one
        // copy moves the whole block. A planar format would need a copy for each channel.
        std::memcpy(frame->data[0], bytes.data(), bytes.size());
        // The time is rescaled to ticks of one sample, to agree with the 1/sampleRate time base
        // given below. Half a second at 48000 Hz becomes pts 24000. A time that is not numeric
        // becomes 0.
        const avm::AVMTime pts = avm::AVMTimeConvertScale(buffer->pts(), sampleRate);
        frame->pts = pts.isNumeric() ? pts.value : 0;
        converted = ffm::FFMMediaBuffer::audioMediaBufferWithFrame(frame, AVRational{1, sampleRate}, false);
    }
    av_frame_free(&frame);
    return converted;
}

// Turns the asynchronous finish into a blocking call. The promise lives on this stack, which holds
// because the function does not return before the handler has set it. The handler has to run
// exactly once: without a call the wait never ends, and a second set_value would throw.
void finishWriter(avm::AVMMediaWriter& writer) {
    std::promise<void> done;
    writer.finishMediaWritingWithCompletionHandler([&done](avm::AVMMediaWriterStatus) { done.set_value(); });
    done.get_future().wait();
}

// The same blocking pattern for a single writer input. Callers finish their inputs through this
// before they call finishWriter, so the writer is closed only after its inputs have reported back.
void finishInput(avm::AVMMediaWriterInput& input) {
    std::promise<void> done;
    input.markInputAsFinishedWithCompletionHandler([&done](avm::AVMMediaWriterInputStatus) { done.set_value(); });
    done.get_future().wait();
}

}  // namespace

// Asks the RED services for an OpenCL decode queue for the clip and logs whether one came back. No
// frame is decoded here.
void AppDelegate::testREDGPUDecoding(const std::string& redClip) {
    const auto queue = mediorb::services::RedServices::current()->decodeQueueForRedFileAtURL(
        redClip, {}, mediorb::services::RedServices::DecodeQueueClass::REDOpenCLDecodeQueue);
    log::info("Framewell: a RED OpenCL decode queue for {} {}", redClip, queue ? "was made" : "could not be made");
}

// Walks the folder tree and lets FFmpeg open and probe each regular file, with a warning for those
// that fail. A missing or unreadable start folder sets the error code, so the loop body never
// runs; an error during the walk ends it without a message.
void AppDelegate::dpxTest(const std::string& sequenceFolder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sequenceFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // Declared inside the loop so that each file is closed before the next is opened. A long
        // image sequence would otherwise use up the file handles of the process.
        InputContext input;
        if (!input.open(it->path())) log::warning("Framewell: {} does not probe", it->path().string());
    }
    log::info("");
}

// Opens a reader for each listed file, takes the audio description of the first file that has a
// suitable one, and gives the writer one audio input per accepted file, all with that same
// description. Files that cannot be opened or have no attachable audio output are left out.
void AppDelegate::testFFCombinedAudioFileForListOfAudioFiles(const std::vector<std::string>& audioFiles,
                                                             const std::string& outputFile) {
    struct Source {
        std::shared_ptr<ffm::FFMMediaURLReader> reader;
        AppDelegate::WriterInputPtr writerInput;
    };
    std::vector<Source> sources;
    std::shared_ptr<ffm::FFMAudioMediaEssence> essence;
    for (const auto& file : audioFiles) {
        auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file, {{keys::kAVMBufferSupplyParadigmKey, std::int64_t{1}}});
        if (!reader) continue;
        bool attached = false;
        // addOutput stands on the left of the or, so it is called for each output. With the
        // operands swapped, the short circuit would skip the remaining outputs after the first
        // success.
        for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, {}))
            attached = reader->addOutput(output) || attached;
        if (!attached) continue;
        // Once an essence is found, later files are not asked for theirs. The cast gives null for
        // an essence of another class, and then stop stays false and the enumeration goes on.
        if (!essence)
            reader->enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeAudio, {},
                                                           [&](avm::AVMMediaType, const avm::AVMEssenceList& list, bool& stop) {
                                                               if (list.empty()) return;
                                                               essence = std::dynamic_pointer_cast<ffm::FFMAudioMediaEssence>(list.front());
                                                               stop = essence != nullptr;
                                                           });
        sources.push_back({reader, nullptr});
    }
    // The check for an essence comes first, so that an earlier output file is not deleted when
    // there is nothing to describe the new one with.
    if (!essence || !clearOutputFile(outputFile)) return;
    auto writer = ffm::FFMMediaURLWriter::mediaWriterWithURL(outputFile, {{keys::kAVMAudioFormatKey, std::int64_t(essence->codecId())}});
    if (!writer) return;
    for (auto& source : sources) {
        source.writerInput = ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
            avm::kAVMMediaTypeAudio, {{keys::kAVMOutputEssenceKey, essence}});
        if (source.writerInput) writer->addInput(source.writerInput);
    }
    writer->beginWritingMedia();
    // Each input is finished and waited for in turn before the writer itself is finished.
    for (auto& source : sources)
        if (source.writerInput) finishInput(*source.writerInput);
    finishWriter(*writer);
    log::info("Done writing to {}", outputFile);
}

// Sets up a DNxHD video encoder and a 16-bit PCM audio encoder with a stream for each, then
// push-reads the source and feeds its pictures to the video encoder. The container format is
// guessed by FFmpeg from the extension of the output file. Pictures of another size or format pass
// through a scaler first.
void AppDelegate::testAvid(const std::string& sourceFile, const std::string& outputFile) {
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, outputFile.c_str()) < 0 || !output) return;
    // The guard refers to the pointer, not a copy of it, so at exit it sees the I/O context that
    // avio_open stores later. The I/O has to be closed first, since avformat_free_context does not
    // close it. Because the guard is declared before the codec contexts, it runs after they are
    // freed.
    struct OutputGuard {
        AVFormatContext*& context;
        ~OutputGuard() {
            if (context && context->pb) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    } guard{output};
    CodecContext video, audio;
    const AVCodec* videoCodec = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (!videoCodec || !audioCodec) return;
    video.context = avcodec_alloc_context3(videoCodec);
    // The DNxHD encoder accepts only certain combinations of size, pixel format, bit rate and
    // frame rate. Change one of these values alone and avcodec_open2 may refuse the set.
    video.context->width = 1920;
    video.context->height = 1080;
    video.context->pix_fmt = AV_PIX_FMT_YUV422P;
    // 1000/25000 s is 1/25 s, the inverse of the frame rate on the next line. The two have to be
    // changed together.
    video.context->time_base = {1000, 25000};
    video.context->framerate = {25000, 1000};
    video.context->bit_rate = 120000000;
    audio.context = avcodec_alloc_context3(audioCodec);
    audio.context->sample_rate = 48000;
    av_channel_layout_default(&audio.context->ch_layout, 1);
    audio.context->sample_fmt = AV_SAMPLE_FMT_S16;
    audio.context->time_base = {1, 48000};
    AVStream* videoStream = avformat_new_stream(output, videoCodec);
    AVStream* audioStream = avformat_new_stream(output, audioCodec);
    if (!videoStream || !audioStream) return;
    if (avcodec_open2(video.context, videoCodec, nullptr) < 0) {
        log::error("video open error");
        return;
    }
    if (avcodec_open2(audio.context, audioCodec, nullptr) < 0) {
        log::error("audio open error");
        return;
    }
    // The parameters are copied only after both encoders are open, because opening can fill in
    // fields, such as extra data, that the stream header needs.
    avcodec_parameters_from_context(videoStream->codecpar, video.context);
    avcodec_parameters_from_context(audioStream->codecpar, audio.context);
    videoStream->time_base = video.context->time_base;
    audioStream->time_base = audio.context->time_base;
    // The old output is removed only after both encoders have opened, so a failed encoder set-up
    // leaves it in place. The new file has to be open before avformat_write_header, which writes
    // through this I/O context.
    if (!clearOutputFile(outputFile)) return;
    if (avio_open(&output->pb, ffmpegURL(outputFile).c_str(), AVIO_FLAG_WRITE) < 0) {
        log::error("error");
        return;
    }
    auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(sourceFile);
    if (!reader) return;
    // Outputs are attached before push reading begins, for both media types, although the supply
    // block below makes use of the video buffers only.
    for (auto type : {avm::kAVMMediaTypeVideo, avm::kAVMMediaTypeAudio})
        for (const auto& readerOutput : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(readerOutput);
    if (avformat_write_header(output, nullptr) < 0) {
        log::error("could not write header");
        return;
    }
    // The encoder takes only pictures of its own size and format: every other picture is
    // converted first, and one that cannot be is not sent.
    auto encoderEssence = ffm::FFMVideoMediaEssence::mediaEssence();
    encoderEssence->setDimensions({1920, 1080});
    encoderEssence->setFFPixelFormat(AV_PIX_FMT_YUV422P);
    const auto sourceEssences = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
    // Without a video essence in the source there is no scaler. Any picture that would need
    // converting is then logged and dropped in the supply block.
    const auto scaler = sourceEssences.empty() ? nullptr
                                               : ffm::FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
                                                     sourceEssences.front(), encoderEssence, {});
    AVPacket* packet = av_packet_alloc();
    reader->beginPushReadingWithMediaBufferSupplyBlock([&](const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
        // A null buffer gives a null cast, so the test below returns before buffer is
        // dereferenced. Sound, buffers of other classes and buffers without a decoded frame are
        // passed over as well.
        const auto* ffBuffer = dynamic_cast<const ffm::FFMMediaBuffer*>(buffer.get());
        if (!ffBuffer || buffer->mediaType() != avm::kAVMMediaTypeVideo || !ffBuffer->bufferFrame()) return;
        const AVFrame* source = ffBuffer->bufferFrame();
        AVFrame* converted = nullptr;
        if (source->width != 1920 || source->height != 1080 || source->format != AV_PIX_FMT_YUV422P) {
            converted = scaler ? scaler->transformedFrame(source) : nullptr;
            // The scaler's result is checked against the encoder's format again before it is used.
            // A 1280x720 source picture, for example, is sent only if it really came back as
            // 1920x1080 in YUV 4:2:2; otherwise it is freed and skipped.
            if (!converted || converted->width != 1920 || converted->height != 1080 || converted->format != AV_PIX_FMT_YUV422P) {
                log::error("Problem");
                av_frame_free(&converted);
                return;
            }
            // The timestamp is copied from the source picture, so that a converted picture keeps
            // its place in time.
            converted->pts = source->pts;
        }
        int result = avcodec_send_frame(video.context, converted ? converted : source);
        if (result >= 0) result = avcodec_receive_packet(video.context, packet);
        // AVERROR(EAGAIN) only means that the encoder wants more pictures before it gives out a
        // packet, and AVERROR_EOF that it has no more to give. Neither is logged as an error.
        if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) log::error("Problem");
        av_packet_unref(packet);
        // converted is null when the source picture was sent directly, and av_frame_free accepts
        // that. The source frame belongs to the buffer and is not freed here.
        av_frame_free(&converted);
    });
    // The supply block uses the packet, the scaler and the encoder by reference, so reading has to
    // be over before any of them is released.
    reader->waitUntilPushReadingHasFinished();
    av_packet_free(&packet);
    if (av_write_trailer(output) < 0) log::error("Could not write trailer");
    log::info("Done with avid");
}

// Decodes all video streams of a file with FFmpeg and logs the number of frames. Decoders are
// opened for the other streams as well, but their packets are not decoded.
void AppDelegate::testFFmpegReaderRewrite(const std::string& mp4File) {
    InputContext input;
    if (!input.open(mp4File)) return;
    // One slot per stream, so that a packet's stream index finds its decoder directly. The vector
    // gets its full size at once and must not grow, because moving its elements would copy the
    // owning pointers and free them twice.
    std::vector<CodecContext> decoders(input.context->nb_streams);
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        const auto* parameters = input.context->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) continue;
        decoders[i].context = avcodec_alloc_context3(codec);
        // A decoder that cannot be set up is freed, which also sets the slot to null. The read
        // loop takes null as the sign to skip that stream.
        if (avcodec_parameters_to_context(decoders[i].context, parameters) < 0 || avcodec_open2(decoders[i].context, codec, nullptr) < 0)
            avcodec_free_context(&decoders[i].context);
    }
    std::int64_t frames = 0;
    const auto count = [&frames](AVFrame*) { ++frames; };
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.context, packet) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        // Some containers reveal further streams while they are read, so an index can lie beyond
        // the decoders made at the start. The cast to unsigned turns a negative index into a large
        // one, which the same test rejects.
        if (index < decoders.size() && decoders[index].context && decoders[index].context->codec_type == AVMEDIA_TYPE_VIDEO)
            ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(packet, decoders[index].context, count);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Decoders can hold pictures back, for instance to reorder B-frames. The null packet, FFmpeg's
    // signal to drain, is passed after the last real packet so that those pictures are counted
    // too.
    for (auto& decoder : decoders)
        if (decoder.context && decoder.context->codec_type == AVMEDIA_TYPE_VIDEO)
            ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder.context, count);
    log::info("Framewell: {} frames decoded", frames);
    log::info("");
}

// Runs the audio extraction bridge on the file, then decodes one audio stream and writes it as
// headerless 16-bit stereo samples at 44100 Hz. The outcome of the bridge call does not affect the
// second part, which opens the media file afresh.
void AppDelegate::testFFmpegAudioResample(const std::string& mediaFile, const std::string& outputFile) {
    std::optional<outside::foundation::Error> extractionError;
    mediorb::AVCFFAudioToAVAudioFileBridge::demuxedAndExtractedAudioURLsFromSequentiallyMultiplexedAudioStreamsInMediaFile(
        mediaFile, 4, fs::path(mediaFile).parent_path(), {}, &extractionError);
    InputContext input;
    if (!input.open(mediaFile)) return;
    CodecContext decoder;
    int streamIndex = -1;
    // The loop ends at the first audio stream whose decoder opens. If one fails, its context is
    // freed and the next audio stream is tried, so streamIndex stays -1 only when none works.
    for (unsigned i = 0; i < input.context->nb_streams && streamIndex < 0; ++i) {
        const auto* parameters = input.context->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) continue;
        decoder.context = avcodec_alloc_context3(codec);
        if (avcodec_parameters_to_context(decoder.context, parameters) >= 0 && avcodec_open2(decoder.context, codec, nullptr) >= 0)
            streamIndex = static_cast<int>(i);
        else
            avcodec_free_context(&decoder.context);
    }
    if (streamIndex < 0 || !clearOutputFile(outputFile)) return;
    SwrContext* resampler = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    constexpr int kOutputRate = 44100;
    // The input side is taken from the opened decoder, so its layout, sample format and rate have
    // to be known by now. Output is packed stereo, which is why a single sample pointer is enough
    // in the converter below.
    if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kOutputRate, &decoder.context->ch_layout,
                            decoder.context->sample_fmt, decoder.context->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
        std::fputs("Failed to initialize the resampling context\n", stderr);
        swr_free(&resampler);
        return;
    }
    // The x in the mode makes fopen fail if the path exists. A file or link that turns up after
    // clearOutputFile is thus not overwritten. On failure the read loop is skipped and control
    // runs through to the clean-up.
    std::FILE* out = std::fopen(outputFile.c_str(), "wbx");
    bool failed = !out;
    AVPacket* packet = av_packet_alloc();
    const auto convert = [&](AVFrame* frame) {
        // One packet can yield several frames, so the block may be called again after an error.
        // This test keeps it from writing on, or from using a null file.
        if (failed) return;
        // Room for the resampled frame, rounded up so that a fraction still gets a place: 1024
        // samples at 48000 Hz give 940.8 at 44100 Hz, so 941 are allocated.
        const int count = static_cast<int>(av_rescale_rnd(frame->nb_samples, kOutputRate, decoder.context->sample_rate, AV_ROUND_UP));
        std::uint8_t* samples = nullptr;
        if (av_samples_alloc(&samples, nullptr, 2, count, AV_SAMPLE_FMT_S16, 0) < 0) {
            std::fputs("Could not allocate destination samples\n", stderr);
            failed = true;
            return;
        }
        // The return value is the number of samples per channel really produced, which can be
        // below count. The write below goes by this number, not by the allocated size.
        const int converted = swr_convert(resampler, &samples, count, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted < 0) {
            std::fputs("Error while converting\n", stderr);
            failed = true;
        } else {
            // Alignment 1 means no padding in the size. For 940 converted samples it is 940 x 2
            // channels x 2 bytes = 3760 bytes; a larger alignment could put filler bytes into the
            // file.
            const int size = av_samples_get_buffer_size(nullptr, 2, converted, AV_SAMPLE_FMT_S16, 1);
            if (size < 0) {
                std::fputs("Could not get sample buffer size\n", stderr);
                failed = true;
            } else {
                std::fwrite(samples, 1, static_cast<std::size_t>(size), out);
            }
        }
        // Reached after a conversion error as well as after success, so the buffer allocated for
        // each frame is freed either way.
        av_freep(&samples);
    };
    while (!failed && av_read_frame(input.context, packet) >= 0) {
        if (packet->stream_index == streamIndex) ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(packet, decoder.context, convert);
        av_packet_unref(packet);
    }
    // Drains the decoder for the frames it still holds, through the same converter. After a
    // failure this is skipped and only the clean-up remains.
    if (!failed) ffm::FFMBase::enumerateDecodedMediaFramesFromPacket(nullptr, decoder.context, convert);
    av_packet_free(&packet);
    swr_free(&resampler);
    if (out) std::fclose(out);
}

// Reads pictures with the platform reader and writes them as ProRes 422 at 1920x1080 through a
// pixel buffer adaptor. Reading pushes and writing pulls, so a bounded queue joins the two. All
// steps that can refuse the set-up come before the reader starts, so those returns leave no thread
// running.
void AppDelegate::testProResPixelBufferAdapter(const std::string& sourceMovie, const std::string& outputMovie) {
    const auto started = std::chrono::steady_clock::now();
    auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(sourceMovie);
    if (!reader) return;
    const auto listed = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
    if (listed.empty()) return;
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setPixelFormat(periphery::kARGB32);
    essence->updateUninitializedAttributesToMatchEssence(*listed.front());
    const auto frameDuration = avm::AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(essence->frameRate());
    avm::AVMOptions outputOptions;
    outputOptions.set(keys::kAVMOutputEssenceKey, essence);
    for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, outputOptions))
        reader->addOutput(output);
    if (!clearOutputFile(outputMovie)) return;
    auto made = avf::AVAssetWriter::assetWriterWithURL(outputMovie, avf::AVFileTypeQuickTimeMovie);
    if (!made) return;
    auto writer = *made;
    auto input = avf::AVAssetWriterInput::assetWriterInputWithMediaType(
        avf::AVMediaTypeVideo, avm::AVMOptions{{avf::AVVideoCodecKey, std::string(avf::AVVideoCodecAppleProRes422)},
                                               {avf::AVVideoWidthKey, std::int64_t{1920}},
                                               {avf::AVVideoHeightKey, std::int64_t{1080}}});
    if (!input || !writer->canAddInput(input)) return;
    writer->addInput(input);
    auto adaptor = avf::AVAssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(input);
    if (!writer->startWriting()) return;
    // The session starts at zero because the first picture is appended at time zero below. The two
    // have to agree.
    writer->startSessionAtSourceTime(avm::kAVMTimeZero);

    // The reader pushes; each picture is taken off its thread on "trans queue" and queued,
    // and the reader blocks while five wait. The writer input pulls on "mediaInputQueue".
    struct Flow {
        // Guards waiting, ended and finished, which the blocks on both queues use.
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<avm::AVMPixelBufferRef> waiting;
        // Set when the reader has delivered its null buffer. Pictures may still be waiting then,
        // so on its own it does not mean that writing is done.
        bool ended = false;
        // Set when the input has been marked as finished, so that later calls of the pull block do
        // not do it again.
        bool finished = false;
        std::promise<void> inputFinished;
    };
    // Shared ownership, because blocks on two queues hold the state as well as this function. The
    // semaphore below is only borrowed by reference, so the function has to outlast the blocks
    // that use it.
    auto flow = std::make_shared<Flow>();
    outside::foundation::DispatchSemaphore slots(5);
    outside::foundation::SerialQueue transQueue("trans queue");
    outside::foundation::SerialQueue mediaInputQueue("mediaInputQueue");
    reader->beginPushReadingWithMediaBufferSupplyBlock([&, flow](const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
        // A null buffer marks the end. The flag is set through the same serial queue as the
        // pictures, so it takes effect only after every picture posted before it has been queued.
        if (!buffer) {
            transQueue.async([flow] {
                std::lock_guard lock(flow->mutex);
                flow->ended = true;
                flow->changed.notify_all();
            });
            return;
        }
        // Takes one of the five slots on the reader's thread, before the picture is posted. Each
        // slot has to be given back exactly once, by the pull block or by the branch for a buffer
        // without a picture; a lost slot would in time block the reader for good.
        slots.wait();
        transQueue.async([flow, buffer, &slots] {
            const auto* platform = dynamic_cast<const avm::AVMFoundationMediaBuffer*>(buffer.get());
            auto image = platform ? platform->imageBuffer() : avm::AVMPixelBufferRef();
            if (!image) {
                slots.signal();
                return;
            }
            std::lock_guard lock(flow->mutex);
            flow->waiting.push_back(std::move(image));
            flow->changed.notify_all();
        });
    });
    // Kept outside the block because it must carry over from one call to the next. Only the pull
    // block touches it, on one serial queue, so it needs no lock.
    auto presentation = std::make_shared<avm::AVMTime>(avm::kAVMTimeZero);
    // Each call writes at most one picture and then returns; the input calls again while it can
    // take more.
    input->requestMediaDataWhenReadyOnQueue(mediaInputQueue, [flow, input, adaptor, presentation, frameDuration, &slots] {
        avm::AVMPixelBufferRef image;
        {
            std::unique_lock lock(flow->mutex);
            // Waits for a picture or for the end, whichever comes first. If the queue is empty
            // after this, the reader must have ended, and that is what the next test relies on.
            flow->changed.wait(lock, [&] { return flow->ended || !flow->waiting.empty(); });
            if (flow->waiting.empty()) {
                // The reader has ended and everything is written: the input is finished once.
                if (!flow->finished) {
                    flow->finished = true;
                    input->markAsFinished();
                    flow->inputFinished.set_value();
                }
                return;
            }
            image = std::move(flow->waiting.front());
            flow->waiting.pop_front();
        }
        // The slot is given back once the picture is off the queue and before it is appended. The
        // reader can therefore fetch the next picture while this one is being encoded.
        slots.signal();
        // Times are counted up from zero rather than taken from the source: a duration of 1/25 s
        // gives 0, 1/25, 2/25 and so on. Gaps or uneven spacing in the source do not carry over.
        adaptor->appendPixelBuffer(image, *presentation);
        *presentation = avm::AVMTimeAdd(*presentation, frameDuration);
    });
    // The order matters: first the input has taken the last picture, then the reader is done, and
    // only then is the writer closed.
    flow->inputFinished.get_future().wait();
    reader->waitUntilPushReadingHasFinished();
    std::promise<void> finished;
    writer->finishWritingWithCompletionHandler([&finished] { finished.set_value(); });
    finished.get_future().wait();
    log::info("Elapsed seconds {:.2f}", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Builds a complete conversion task in memory, archives it and hands the archive to the encoding
// entry point. All clips go into one source group, while the flags and the track list name only
// the first, which is why an empty list returns at once.
void AppDelegate::universalConversionTest(const std::vector<std::string>& inputClips, const std::string& outputFolder,
                                          const std::string& progressFile, const std::string& outputFile) {
    if (inputClips.empty()) return;
    if (!createCleanFolderAtPath(outputFolder)) log::info("Framewell: {} is used as it is", outputFolder);
    relaywick::RCSFileConversionSourceGroup group;
    for (const auto& clip : inputClips)
        group.push_back(relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
            relaywick::mediaFileDetailForFileAtPath(clip), nullptr, nullptr));
    const std::vector<std::string> flags{"-input", inputClips.front(), "-output_file", outputFile, "-progress_file", progressFile,
                                         "-overwrite_existing", "-status_signature", "universalConversionTest", "-transcode_id",
                                         "universalConversionTest", "-file_format", "mp4", "-video_format", "h264",
                                         "-dimensions", "960x540", "-aspect_scaling", "match", "-video_bit_rate", "1",
                                         "-prepare_for_web", "-audio_format", "aac", "-audio_sample_rate", "48000",
                                         "-audio_track_merged", "-audio_channel_layout", "stereo"};
    // The flags name the task and its signature; the conversion itself is built here.
    const auto arguments = mediorb::QAVTranscodeArguments::transcodeArguments(flags);
    auto video = mediorb::AVCVideoConversionOptions::videoConversionOptions();
    // The block runs before the call returns, and runs once, so the video options have their
    // 480x270 H.264 essence from here on. The dimensions in the flags above do not reach these
    // options.
    enumerateAVFoundationVideoEssences([&](const MediaEssencePtr& essence) {
        video->setOutputEssence(essence);
    });
    video->setResizeType(4);
    video->setCropAnchor(18);
    auto audio = appleLosslessMonoAudioOptions();
    // The registry is keyed by the clip's path, so the tracks 1 and 9 are listed for the first
    // clip alone.
    audio->setAudioTrackOmissionRegistry(std::map<std::string, std::vector<std::int64_t>>{{inputClips.front(), {1, 9}}});
    auto options = mediorb::AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
        std::string(avf::AVFileTypeAppleM4A), video, audio, nullptr);
    auto other = std::make_shared<avm::AVMOptions>();
    other->set(keys::kAVMMaintainComponentTimecodesKey, true);
    other->set(keys::kAVMPreferredExtensionKey, "m4a");
    options->setOtherConversionOptions(other);
    options->setExplicitOutputFile(outputFile);
    relaywick::Json archived = outside::foundation::archiveObject(mediorb::AVCMediaConversionOptions::kArchiveClassName);
    // This writes the options into the archive that the task carries. Options have to be set
    // before this line; a later change to the object would not reach the archive.
    options->encodeWithCoder(archived);
    auto task = relaywick::RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        arguments.uniqueIdentifierOfTranscodeTask().value_or("taskId"), arguments.signatureOfAppRequestingTranscodeUpdates(),
        {std::make_shared<relaywick::RCSFileConversionSourceGroup>(std::move(group))}, outputFolder, archived);
    const auto data = task->archivedData();
    new_invokeEncodeVideoConversionForTask(data, avm::kAVMTimeInvalid, avm::kAVMTimeInvalid);
}

// Calls the block once, during the call, with a new 480x270 H.264 essence. Without a block there
// is nothing to do, and it returns at once.
void AppDelegate::enumerateAVFoundationVideoEssences(const DiagnosticEssenceBlock& block) {
    if (!block) return;
    auto essence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setDimensions({480, 270});
    essence->setVideoCodec(avf::AVVideoCodecH264);
    essence->setVideoCodecType(avm::makeFourCharCode('a', 'v', 'c', '1'));
    block(essence);
}

// Logs the file extensions of the FFmpeg muxers whose default video codec is MPEG-2, then hands
// over an MP2 audio and an MPEG-2 video essence, audio first. The block is optional: the
// extensions are logged even without one.
void AppDelegate::enumerateFFVideoEssences(const DiagnosticEssencePairBlock& block) {
    auto video = ffm::FFMVideoMediaEssence::mediaEssence();
    video->setCodecId(AV_CODEC_ID_MPEG2VIDEO);
    ffm::FFMBase::populateOutputVideoEssence(*video, AV_CODEC_ID_MPEG2VIDEO);
    // The muxer iterator keeps its position in this pointer. It has to start as null and keep its
    // value between calls, or the listing would start over.
    void* opaque = nullptr;
    while (const AVOutputFormat* format = av_muxer_iterate(&opaque)) {
        if (format->video_codec != AV_CODEC_ID_MPEG2VIDEO) continue;
        for (const auto& extension : ffm::FFMBase::validExtensionsForOutputFormat(format)) log::info("{}", extension);
    }
    auto audio = ffm::FFMAudioMediaEssence::mediaEssence();
    audio->setCodecId(AV_CODEC_ID_MP2);
    if (block) block(audio, video);
}

// Extracts the movie's audio channels as LPCM into the task's conversion folder. It does nothing
// without a task or a folder, and the list of files given to the completion block is not used.
void AppDelegate::blash(const ReportListTaskPtr& task, const std::string& sourceMovie) {
    if (!task || !task->conversionFolder()) return;
    avm::AVMAudioConversions::extractLPCMAudioChannelsFromFile(sourceMovie, *task->conversionFolder(),
                                                              [](std::vector<fs::path>) {});
}

void AppDelegate::ffSourceToAVOutputWithoutIntermediateAudioFiles(const ReportListTaskPtr& task, const std::string& sourceFile) {
    const auto transcoder = pumpTranscoderForTask(task);
    if (!transcoder) return;
    // This comes before the audio options are read further down, so that the writer input is made
    // from the configured output essence.
    transcoder->configureTranscodeAudioOutputEssence();
    auto reader = ffm::FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(sourceFile);
    if (!reader) return;
    for (auto type : {avm::kAVMMediaTypeVideo, avm::kAVMMediaTypeAudio})
        for (const auto& output : reader->unattachedReaderOutputForMediaType(type, {})) reader->addOutput(output);
    const auto options = transcoder->conversionOptions();
    const auto other = options->otherConversionOptions();
    const auto writer =
        transcoder->mediaWriterWithDesiredFileName("outFile", other ? other->stringValue(keys::kAVMPreferredExtensionKey) : std::nullopt);
    if (!writer) return;
    // Offers the essence to the writer and adds the first input it proposes for that type. No
    // essence or no proposal means that the type is left out without an error.
    const auto addInput = [&](avm::AVMMediaType type, const MediaEssencePtr& essence) {
        if (!essence) return;
        avm::AVMOptions settings;
        periphery::setEssenceOption(settings, keys::kAVMOutputEssenceKey, essence);
        auto inputs = writer->unattachedWriterInputsForMediaType(type, settings);
        if (!inputs.empty()) writer->addInput(inputs.front());
    };
    if (const auto video = options->videoConversionOptions()) addInput(avm::kAVMMediaTypeVideo, video->outputEssence());
    if (const auto audio = options->audioConversionOptions()) addInput(avm::kAVMMediaTypeAudio, audio->outputEssence());
    writer->beginWritingMedia();
    log::info("");
    // Nothing is copied: the set-up is what is exercised. The unfinished file is not kept.
    writer->cancelWriting();
}

// Reads a movie with the platform reader and writes an MP4 with FFmpeg, using MPEG-4 video at
// 480x270 and AAC sound. Each accepted reader output is paired with a writer input, and one thread
// per pair moves the buffers, converting each on the way.
void AppDelegate::avInputToFFmpegOutputTest(const std::string& sourceMovie, const std::string& outputFolder) {
    if (!createCleanFolderAtPath(outputFolder)) log::info("Framewell: {} is used as it is", outputFolder);
    auto reader = avf::AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(sourceMovie);
    if (!reader) return;
    const auto sourceVideo = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {});
    auto videoEssence = ffm::FFMVideoMediaEssence::mediaEssence();
    videoEssence->setDimensions({480, 270});
    videoEssence->setCodecId(AV_CODEC_ID_MPEG4);
    ffm::FFMBase::populateOutputVideoEssence(*videoEssence, AV_CODEC_ID_MPEG4);
    if (!sourceVideo.empty()) videoEssence->updateUninitializedAttributesToMatchEssence(*sourceVideo.front());
    auto audioEssence = ffm::FFMAudioMediaEssence::mediaEssence();
    audioEssence->setCodecId(AV_CODEC_ID_AAC);
    const auto sourceAudio = reader->mediaEssencesOfType(avm::kAVMMediaTypeAudio, {});
    if (!sourceAudio.empty()) audioEssence->updateUninitializedAttributesToMatchEssence(*sourceAudio.front());
    // The channel count and sample rate used below are read after this call, so that the PCM
    // request and the encoder work from the same final values.
    ffm::FFMBase::ensureAudioMediaEssenceIsValid(*audioEssence);

    avm::AVMOptions videoRead;
    auto yuvs = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    yuvs->setPixelFormat(periphery::kYuvs);
    if (!sourceVideo.empty()) yuvs->updateUninitializedAttributesToMatchEssence(*sourceVideo.front());
    videoRead.set(keys::kAVMOutputEssenceKey, yuvs);
    std::vector<avm::AVMReaderOutputPointer> outputs;
    // The FFmpeg inputs take FFmpeg buffers: pictures are handed over as frames over the
    // same pixels, sound is read as interleaved 16-bit PCM and copied into frames.
    for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, videoRead))
        if (reader->addOutput(output)) outputs.push_back(output);
    const int channels = static_cast<int>(audioEssence->channels());
    const int sampleRate = static_cast<int>(audioEssence->sampleRate());
    // Sound is requested only with a usable channel count and rate. Otherwise the PCM description
    // would hold zero sizes, and ffmpegSoundOf would refuse each buffer.
    if (!sourceAudio.empty() && channels > 0 && sampleRate > 0) {
        avm::AVMAudioStreamBasicDescription pcm;
        pcm.sampleRate = sampleRate;
        pcm.formatID = avm::kAVMAudioFormatLinearPCM;
        pcm.formatFlags = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked;
        pcm.channelsPerFrame = static_cast<std::uint32_t>(channels);
        pcm.bitsPerChannel = 16;
        // One interleaved frame: 4 bytes for stereo, 2 for mono. ffmpegSoundOf computes the same
        // size from the channels, so a change of the sample width has to be made in both places.
        pcm.bytesPerFrame = pcm.bytesPerPacket = static_cast<std::uint32_t>(2 * channels);
        pcm.framesPerPacket = 1;
        const avm::AVMOptions soundRead{
            {keys::kAVMOutputEssenceKey,
             std::shared_ptr<avm::AVMMediaEssence>(avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(pcm))}};
        for (const auto& output : reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeAudio, soundRead))
            if (reader->addOutput(output)) outputs.push_back(output);
    }

    const avm::AVMOptions writerOptions{{keys::kAVMPreferredExtensionKey, std::string("mp4")},
                                        {keys::kAVMVideoFormatKey, std::int64_t{AV_CODEC_ID_MPEG4}},
                                        {keys::kAVMAudioFormatKey, std::int64_t(audioEssence->codecId())}};
    const auto url = ffm::FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(outputFolder, "testOutput", writerOptions);
    auto writer = ffm::FFMMediaURLWriter::mediaWriterWithURL(url, writerOptions);
    if (!writer) return;
    std::vector<std::pair<avm::AVMReaderOutputPointer, AppDelegate::WriterInputPtr>> pairs;
    for (const auto& output : outputs) {
        const bool video = output->mediaType() == avm::kAVMMediaTypeVideo;
        AppDelegate::WriterInputPtr input =
            video ? AppDelegate::WriterInputPtr(ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
                        avm::kAVMMediaTypeVideo, {{keys::kAVMOutputEssenceKey, videoEssence}}))
                  : AppDelegate::WriterInputPtr(ffm::FFMMediaWriterInput::mediaWriterInputWithMediaType<ffm::FFMMediaWriterInput>(
                        avm::kAVMMediaTypeAudio, {{keys::kAVMOutputEssenceKey, audioEssence}}));
        // Only outputs with an accepted input are paired. An output whose input is refused gets no
        // thread, and its buffers are not pulled.
        if (input && writer->addInput(input)) {
            log::info("input added");
            pairs.emplace_back(output, input);
        }
    }
    if (!writer->beginWritingMedia()) return;
    // One mover per output and its input, each on a thread of its own.
    std::vector<std::thread> movers;
    // The lambda copies the output and input pointers by init-capture, so each thread holds its
    // own share and does not depend on the loop variables.
    for (const auto& [output, input] : pairs)
        movers.emplace_back([output = output, input = input, channels, sampleRate] {
            const bool sound = output->mediaType() == avm::kAVMMediaTypeAudio;
            while (auto buffer = output->nextMediaBuffer()) {
                const auto converted = sound ? ffmpegSoundOf(buffer, channels, sampleRate) : ffmpegBufferOf(buffer);
                // Stops this mover when a sound buffer cannot be converted or the input refuses
                // one. The other movers carry on.
                if (!converted || !input->consumeMediaBuffer(converted)) break;
            }
            // Runs after a normal end and after the break alike, so each input is finished before
            // its thread ends.
            finishInput(*input);
        });
    // All movers are joined before the writer is finished, so no thread can still be feeding an
    // input by then. The join is also required because destroying a running std::thread ends the
    // program.
    for (auto& mover : movers) mover.join();
    finishWriter(*writer);
    log::info("Done writing");
}

// Walks a folder tree, looks for video files and makes poster images of them, timing the whole
// run. The walk only collects folders; files are looked at in a second pass. Returns the number of
// posters made.
std::size_t AppDelegate::testMetadataAndImageProcessingSpeeds(const std::string& folderTree, const std::string& imageFolder) {
    const auto started = std::chrono::steady_clock::now();
    const auto aggregate = mediorb::HDFFormatAggregate::sharedInstance();
    // The start folder is put in by hand because the iterator yields only what lies below it.
    // Files directly in it would otherwise be missed.
    std::vector<fs::path> keptFolders{folderTree};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folderTree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links to folders are left out, so a folder is not visited a second time by way of a
        // link.
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        const auto decoders = aggregate->videoDirectoryDecodersIdentifyingAVideoTrackInFileAtURL(it->path());
        if (decoders.empty()) keptFolders.push_back(it->path());
        else it.disable_recursion_pending();  // an image sequence: its frames are no separate files
    }
    if (!createCleanFolderAtPath(imageFolder)) log::info("Framewell: {} is used as it is", imageFolder);
    std::size_t posters = 0;
    for (const auto& folder : keptFolders) {
        // This listing does not descend, since each subfolder that was kept has its own entry in
        // keptFolders. A recursive one would make posters of the same file several times.
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            const auto decoders = aggregate->videoFileDecodersIdentifyingAVideoTrackInFileAtURL(entry.path());
            if (decoders.empty()) continue;
            const auto own = mediorb::HDFFormatAggregate::aggregate();
            // The decoders found by the shared aggregate are passed to a new aggregate made for
            // this file. Four positions are requested, along with 2 x 176 = 352 and a size of
            // 176x98. The count grows by the number of results returned, not by the number
            // requested.
            posters += own->createImageTiffDataForVideoFile(entry.path().string(), decoders, {0, 0.25, 0.5, 0.75}, imageFolder,
                                                            2 * 176, avm::AVMSize{176, 98})
                           .size();
        }
    }
    log::info("Framewell: {} posters made", posters);
    log::info("Elapsed Time: {:.2f}", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return posters;
}

}  // namespace framewell
