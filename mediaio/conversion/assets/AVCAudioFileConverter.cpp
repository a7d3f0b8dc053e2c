/*
 * Decodes the first audio stream of a media file and writes it as integer PCM in a WAVE file,
 * keeping the sample rate and channel count. The bit depth picks an encoder, a partial file is
 * created beside the output, and one Conversion object pulls packets through decoder, resampler,
 * encoder and muxer into that file. At the end of input the same stages are drained in that order
 * before the trailer is written. The muxer writes through the partial file's I/O context, so the
 * Conversion has to be destroyed before the file is closed. A rename then puts the finished file
 * over the output.
 */
#include "conversion/assets/AVCAudioFileConverter.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/QuillonFFmpegToolbox/FFMOutputFile.hpp"
#include "outside/QuillonFFmpegToolbox/FFMPacketRouter.hpp"

namespace mediorb {

namespace {

using outside::foundation::Error;
using outside::foundation::Result;
using outside::foundation::Status;
namespace ffm = outside::QuillonFFmpegToolbox;

constexpr const char* kDomain = "AVCAudioFileConverter";

Error converterError(std::string description, std::string reason = {}) {
    return Error::make(kDomain, 0, std::move(description), std::move(reason));
}

// The encoder and the sample format it is fed. The two have to match, because the resampler
// produces this format and the encoder is opened with it.
struct Target {
    AVCodecID codec;
    AVSampleFormat sampleFormat;
};

std::optional<Target> targetForBitDepth(std::uint64_t bits) {
    switch (bits) {
        case 8: return Target{AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8};
        case 16: return Target{AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16};
        // FFmpeg has no packed 24-bit sample format: the 24-bit encoder takes 32-bit samples and
        // stores their upper 24 bits.
        case 24: return Target{AV_CODEC_ID_PCM_S24LE, AV_SAMPLE_FMT_S32};
        case 32: return Target{AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32};
        default: return std::nullopt;
    }
}

struct SwrDeleter {
    // swr_free wants the address of the pointer and nulls it; here that is the deleter's own copy.
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FormatDeleter {
    // Frees the muxer context but not its pb, which belongs to the output file that lent it.
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// A private name beside the output: the file the rename moves into place.
Result<std::unique_ptr<ffm::FFMOutputFile>> createPartialFile(const std::filesystem::path& output) {
    // Shared by all calls, so two threads of one process get different names; the process id keeps
    // processes apart.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For output "a.wav", process 41 and counter 0 the name is ".a.wav-41-0.partial". It lies
        // in the output's own directory so that the later rename stays within one file system.
        const auto name = "." + output.filename().string() + "-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1)) + ".partial";
        auto created = ffm::FFMOutputFile::createNewFile(output.parent_path() / name);
        // Only a name that is already taken is worth another try; a different error, such as a
        // missing directory, is returned at once.
        if (created.ok() || created.error().code != EEXIST) return created;
    }
    return converterError("The audio file cannot be created", output.string());
}

// Decodes the source's first audio stream into the muxer; the muxer's trailer is written here.
class Conversion {
public:
    // Runs the whole conversion once on a fresh object. The steps depend on each other: the output
    // is set up from the opened decoder's rate and layout, and the resampler from both codecs.
    Status run(const std::filesystem::path& source, AVIOContext* io, const Target& target) {
        auto opened = ffm::FFMFormatContext::openURL(source);
        if (!opened) return opened.error();
        input_ = *opened;
        AVFormatContext* in = input_->context();
        // The index only tells whether there is audio at all; once it is not negative, the loop
        // below is sure to find a stream.
        const int streamIndex = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0) return converterError("The media file has no audio stream", source.string());
        // av_find_best_stream picks by quality; the converter takes the first audio stream.
        for (unsigned i = 0; i < in->nb_streams; ++i)
            if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_ = in->streams[i];
                break;
            }
        decoder_ = ffm::openDecoderForStream(stream_);
        // The rate becomes the denominator of the encoder's time base and the channel count shapes
        // the output layout, so neither may be zero.
        if (!decoder_ || decoder_->sample_rate <= 0 || decoder_->ch_layout.nb_channels <= 0)
            return converterError("The audio stream cannot be decoded", source.string());
        if (auto status = openOutput(io, target); !status) return status;

        ffm::FFMPacketPtr packet(av_packet_alloc());
        ffm::FFMFramePtr frame(av_frame_alloc());
        if (!packet || !frame) return converterError("Out of memory");
        for (;;) {
            const int read = av_read_frame(in, packet.get());
            if (read == AVERROR_EOF) break;
            // A read error fails the conversion instead of passing for the end of the file, which
            // would leave a short file that looks complete.
            if (read < 0) return ffm::ffmError(read, "The media file cannot be read to its end");
            if (packet->stream_index != stream_->index) {
                av_packet_unref(packet.get());
                continue;
            }
            // The decoder was emptied by receiveFrames after the packet before, so it has room for
            // this one and a negative result is a real error.
            const int sent = avcodec_send_packet(decoder_.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0) return ffm::ffmError(sent, "The audio does not decode");
            if (auto status = receiveFrames(frame.get()); !status) return status;
        }
        // A null packet switches the decoder to draining, which releases the frames it was still
        // holding back.
        avcodec_send_packet(decoder_.get(), nullptr);
        if (auto status = receiveFrames(frame.get()); !status) return status;
        // The resampler can be emptied only after the last decoded frame went in, and the encoder
        // only after the resampler's remainder.
        if (auto status = writeConverted(nullptr); !status) return status;
        if (auto status = encode(nullptr); !status) return status;
        // The WAVE muxer goes back here to fill in the sizes it could not know when the header was
        // written.
        const int trailer = av_write_trailer(output_.get());
        if (trailer < 0) return ffm::ffmError(trailer, "The audio file cannot be finished");
        return {};
    }

private:
    Status openOutput(AVIOContext* io, const Target& target) {
        AVFormatContext* out = nullptr;
        if (avformat_alloc_output_context2(&out, nullptr, "wav", nullptr) < 0 || !out)
            return converterError("No WAVE muxer");
        output_.reset(out);
        // The muxer writes into the caller's I/O context; the flag tells FFmpeg that it must not
        // open or close that context itself.
        out->pb = io;
        out->flags |= AVFMT_FLAG_CUSTOM_IO;

        const AVCodec* codec = avcodec_find_encoder(target.codec);
        if (!codec) return converterError("No PCM encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) return converterError("Out of memory");
        encoder_->sample_fmt = target.sampleFormat;
        encoder_->sample_rate = decoder_->sample_rate;
        // One tick is one sample, so a pts in this time base is simply a sample count.
        encoder_->time_base = AVRational{1, decoder_->sample_rate};
        // Some decoders report a channel count without an order. The default layout of that count
        // is used then, for example stereo for 2 channels.
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&encoder_->ch_layout, decoder_->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&encoder_->ch_layout, &decoder_->ch_layout) < 0)
            return converterError("Out of memory");
        if (int status = avcodec_open2(encoder_.get(), codec, nullptr); status < 0)
            return ffm::ffmError(status, "The PCM encoder does not open");

        AVStream* stream = avformat_new_stream(out, nullptr);
        if (!stream) return converterError("Out of memory");
        // This is a wish: writing the header may set another time base, which is why encode
        // rescales each packet.
        stream->time_base = encoder_->time_base;
        if (avcodec_parameters_from_context(stream->codecpar, encoder_.get()) < 0) return converterError("Out of memory");
        if (int status = avformat_write_header(out, nullptr); status < 0)
            return ffm::ffmError(status, "The audio file header cannot be written");
        outStream_ = stream;

        SwrContext* swr = nullptr;
        // Rate and channel count are equal on both sides; the work is changing the decoder's
        // sample format, often planar float, into the packed integer one.
        if (swr_alloc_set_opts2(&swr, &encoder_->ch_layout, target.sampleFormat, encoder_->sample_rate,
                                &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr) < 0 ||
            !swr)
            return converterError("No sample conversion for the audio");
        resampler_.reset(swr);
        if (int status = swr_init(swr); status < 0) return ffm::ffmError(status, "No sample conversion for the audio");
        return {};
    }

    // Takes frames until the decoder wants more input (EAGAIN) or is fully drained (EOF). Both
    // count as success, so the same loop serves after a packet and at the end.
    Status receiveFrames(AVFrame* frame) {
        for (;;) {
            const int received = avcodec_receive_frame(decoder_.get(), frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
            if (received < 0) return ffm::ffmError(received, "The audio does not decode");
            // A stream whose layout changes midway cannot go on into one file.
            if (frame->ch_layout.nb_channels != decoder_->ch_layout.nb_channels || frame->sample_rate != decoder_->sample_rate) {
                av_frame_unref(frame);
                return converterError("The audio changes its format midway");
            }
            auto status = writeConverted(frame);
            av_frame_unref(frame);
            if (!status) return status;
        }
    }

    // Converts one decoded frame (null: what the resampler still holds) and encodes it.
    Status writeConverted(const AVFrame* decoded) {
        // A null frame becomes zero samples and a null data pointer, which is how swr_convert is
        // asked for its remainder.
        const int inputSamples = decoded ? decoded->nb_samples : 0;
        // An upper bound, not the exact count; the frame is allocated for it and shortened after
        // the conversion.
        const int capacity = swr_get_out_samples(resampler_.get(), inputSamples);
        if (capacity < 0) return converterError("The audio cannot be converted");
        if (capacity == 0) return {};
        ffm::FFMFramePtr converted(av_frame_alloc());
        if (!converted) return converterError("Out of memory");
        // Format, layout and sample count have to be set before av_frame_get_buffer, which
        // computes the buffer size from them.
        converted->format = encoder_->sample_fmt;
        converted->sample_rate = encoder_->sample_rate;
        converted->nb_samples = capacity;
        if (av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout) < 0 ||
            av_frame_get_buffer(converted.get(), 0) < 0)
            return converterError("Out of memory");
        // extended_data is used for the input because planar audio with more than eight channels
        // does not fit into data. The output formats are packed and need one plane.
        const int samples = swr_convert(resampler_.get(), converted->data, capacity,
                                        decoded ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr,
                                        inputSamples);
        if (samples < 0) return ffm::ffmError(samples, "The audio cannot be converted");
        // No output is no failure: the resampler may have kept the samples for a later call.
        if (samples == 0) return {};
        converted->nb_samples = samples;
        // Times count written samples from zero and ignore the source's timestamps: after two
        // frames of 1024 samples the next pts is 2048.
        converted->pts = samplesWritten_;
        samplesWritten_ += samples;
        return encode(converted.get());
    }

    // Sends one frame and writes out the packets it yields; a null frame flushes the encoder,
    // after which no frame may follow.
    Status encode(const AVFrame* frame) {
        if (int sent = avcodec_send_frame(encoder_.get(), frame); sent < 0)
            return ffm::ffmError(sent, "The audio cannot be encoded");
        ffm::FFMPacketPtr packet(av_packet_alloc());
        if (!packet) return converterError("Out of memory");
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
            if (received < 0) return ffm::ffmError(received, "The audio cannot be encoded");
            packet->stream_index = outStream_->index;
            av_packet_rescale_ts(packet.get(), encoder_->time_base, outStream_->time_base);
            const int written = av_interleaved_write_frame(output_.get(), packet.get());
            // The interleaving writer has already taken over the packet's data, so this just
            // leaves a blank packet for the next round.
            av_packet_unref(packet.get());
            if (written < 0) return ffm::ffmError(written, "The audio file cannot be written");
        }
    }

    // Declared first and so destroyed last: stream_ points into this context and must not outlive
    // it.
    ffm::FFMFormatContextRef input_;
    AVStream* stream_ = nullptr;
    ffm::FFMCodecContextPtr decoder_;
    std::unique_ptr<AVFormatContext, FormatDeleter> output_;
    // Owned by output_, like the stream_ above by input_.
    AVStream* outStream_ = nullptr;
    ffm::FFMCodecContextPtr encoder_;
    std::unique_ptr<SwrContext, SwrDeleter> resampler_;
    std::int64_t samplesWritten_ = 0;
};

}  // namespace

bool AVCAudioFileConverter::bitDepthIsSupported(std::uint64_t bitsPerSample) {
    return targetForBitDepth(bitsPerSample).has_value();
}

Status AVCAudioFileConverter::convertAudioOfMediaFileToIntegerWAVE(const std::filesystem::path& source,
                                                                  const std::filesystem::path& output,
                                                                  std::uint64_t bitsPerSample) {
    // The depth is checked before a file is created, so an unsupported one leaves no trace on
    // disk.
    const auto target = targetForBitDepth(bitsPerSample);
    if (!target) return converterError("No WAVE integer format of that bit depth", std::to_string(bitsPerSample));
    auto partial = createPartialFile(output);
    if (!partial) return partial.error();
    auto& file = **partial;
    Status status;
    {
        // The muxer and the decoders are gone before the file is closed.
        Conversion conversion;
        status = conversion.run(source, file.ioContext(), *target);
    }
    // Closing can still report a failed write, so it counts as part of the conversion; after an
    // earlier error the file goes straight to discard.
    if (status && !file.close()) status = converterError("The audio file cannot be written", output.string());
    if (!status) {
        file.discard();
        return status;
    }
    std::error_code error;
    // On POSIX systems the rename replaces an existing output in one step, so a reader sees either
    // the old file or the whole new one.
    std::filesystem::rename(file.path(), output, error);
    if (error) {
        // The text is taken first because the removal below reuses the same error object.
        const auto reason = error.message();
        std::filesystem::remove(file.path(), error);
        return converterError("The audio file cannot be put in place", output.string() + ": " + reason);
    }
    return {};
}

}  // namespace mediorb
