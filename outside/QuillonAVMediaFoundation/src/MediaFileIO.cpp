/*
 * Writes audio through FFmpeg into newly created files and reads audio files back as planar float.
 * On the writing side an output file is created, encoder streams are added to it, the header is
 * written, samples are pushed through a FIFO into the encoder, each stream is flushed, and the
 * file is finished last. Packets leave the encoder through one shared drain function that hands
 * them to the muxer. On the reading side packets are decoded, resampled and collected in a FIFO
 * until a request can be met. Every fallible step reports an error value, and destructors release
 * whatever had been set up by then.
 */
#include "MediaFileIO.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unistd.h>

#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/foundation/FileSystem.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace outside::QuillonAVMediaFoundation::detail {

using foundation::Error;
using foundation::Result;
using foundation::Status;

namespace {

constexpr const char* kDomain = "AVMMediaFile";
// Samples per channel: the starting size of the FIFOs, the frame length for encoders that set
// none, and the largest step of written silence.
constexpr int kChunk = 4096;
// This limit and the rate below are checked both for streams to be written and for files being
// read, before buffers are sized from them.
constexpr int kMostChannels = 64;
constexpr int kHighestRate = 768000;
// Consecutive undecodable packets after which an input counts as damaged.
constexpr int kMostBadPackets = 64;

}  // namespace

// Puts FFmpeg's own text for the code in as the detail, beside the caller's description of what
// failed.
Error ffmpegError(const char* domain, std::int64_t code, const std::string& what, int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, text, sizeof text);
    return Error::make(domain, code, what, text);
}

// Tries the wanted name first and then numbered ones: for "clip.mov" that is "clip.mov",
// "clip-1.mov", and so on up to "clip-9999.mov". The number goes before the extension because the
// container is later guessed from the file name.
Result<std::filesystem::path> reserveOutputFile(const std::filesystem::path& path) {
    const auto stem = path.stem().string();
    const auto extension = path.extension().string();
    for (int n = 0; n < 10000; ++n) {
        const auto candidate = n == 0 ? path : path.parent_path() / (stem + "-" + std::to_string(n) + extension);
        auto fd = foundation::createFileExclusively(candidate);
        // The descriptor only proves that the name is ours; the muxer opens the file again by its
        // path, so this one is closed at once.
        if (fd) {
            ::close(fd.value());
            return candidate;
        }
        // Only a name already taken is worth another try. A missing directory or a refused
        // permission would fail the same way for each number.
        if (fd.error().code != EEXIST) return fd.error();
    }
    return Error::make(kDomain, 1, "No free file name beside " + path.string());
}

// Reserves the name before anything else, so the path inside the result may differ from the
// requested one. The container format follows from the extension.
Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& requested) {
    auto reserved = reserveOutputFile(requested);
    if (!reserved) return reserved.error();
    const auto& path = reserved.value();
    AVFormatContext* context = nullptr;
    int rc = avformat_alloc_output_context2(&context, nullptr, nullptr, path.c_str());
    if (rc < 0 || !context) {
        // No OutputFile exists yet whose destructor would remove the reserved file, so it is
        // removed by hand here.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return ffmpegError(kDomain, 2, "No container for the file name " + path.filename().string(), rc);
    }
    // From here the object owns both the context and the reserved file: the failure below frees
    // the one and removes the other through the destructor.
    auto file = std::make_unique<OutputFile>(path, context);
    // The "file:" prefix keeps FFmpeg from reading a name with a colon in it as a protocol.
    rc = avio_open(&context->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return ffmpegError(kDomain, 3, "Cannot write " + path.string(), rc);
    return file;
}

// Closes the I/O before freeing the context that points to it, and before the unfinished file is
// removed.
OutputFile::~OutputFile() {
    if (context_) {
        if (context_->pb) avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
    if (!finished_) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);  // our own half-written file
    }
}

// Needs all streams to be added already, and must come before the first packet. The muxer may
// change a stream's time base here, which is why packets are rescaled only when they are written.
Status OutputFile::writeHeader() {
    const int rc = avformat_write_header(context_, nullptr);
    if (rc < 0) return ffmpegError(kDomain, 4, "The container does not take these streams", rc);
    return {};
}

// The muxer may hold packets back to interleave the streams by time, so an error here can stem
// from an earlier packet. The packet is left blank and can be reused.
Status OutputFile::writePacket(AVPacket* packet) {
    const int rc = av_interleaved_write_frame(context_, packet);
    if (rc < 0) return ffmpegError(kDomain, 5, "Cannot write to " + path_.string(), rc);
    return {};
}

// Call it after the header has been written and each encoder stream has been flushed, since no
// packet can follow the trailer.
Status OutputFile::finish() {
    const int rc = av_write_trailer(context_);
    // Closed even when the trailer failed. Closing also writes out what is still buffered, so its
    // result counts as much as the trailer's.
    const int closed = avio_closep(&context_->pb);
    if (rc < 0 || closed < 0) return ffmpegError(kDomain, 6, "Cannot finish " + path_.string(), rc < 0 ? rc : closed);
    // Set only after both steps succeeded; until then the destructor still removes the file.
    finished_ = true;
    return {};
}

// ---------------------------------------------------------------------------------------

AudioEncoderStream::AudioEncoderStream(OutputFile& file, AVStream* stream, AVCodecContext* codec)
    : file_(file), stream_(stream), codec_(codec) {}

// Frees the encoder and the FIFO but not the stream, which belongs to the output file's context.
AudioEncoderStream::~AudioEncoderStream() {
    avcodec_free_context(&codec_);
    if (fifo_) av_audio_fifo_free(fifo_);
}

int AudioEncoderStream::channels() const { return codec_->ch_layout.nb_channels; }

// Builds the encoder in an order that matters: settings first, then opening, then copying the
// parameters to the stream, as opening fills in values that the copy needs. Call it before the
// file's header is written.
Result<std::unique_ptr<AudioEncoderStream>> AudioEncoderStream::add(OutputFile& file, std::uint32_t formatId,
                                                                   int sampleRate, int channels, int bitDepth,
                                                                   std::int64_t bitRate) {
    if (sampleRate <= 0 || sampleRate > kHighestRate || channels <= 0 || channels > kMostChannels)
        return Error::make(kDomain, 7, "Unusable sample rate or channel count");
    AVCodecID id = AV_CODEC_ID_NONE;
    if (formatId == kAVMAudioFormatLinearPCM) {
        // Any depth other than 16 or 32 becomes 24-bit integer PCM; 32 means float, not integer.
        id = bitDepth == 16 ? AV_CODEC_ID_PCM_S16LE : bitDepth == 32 ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S24LE;
    } else if (formatId == kAVMAudioFormatMPEG4AAC) {
        id = AV_CODEC_ID_AAC;
    } else if (formatId == kAVMAudioFormatAppleLossless) {
        id = AV_CODEC_ID_ALAC;
    } else {
        return Error::make(kDomain, 8, "No encoder for the audio format " + fourCharCodeString(formatId));
    }
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder) return Error::make(kDomain, 8, "No encoder for the audio format " + fourCharCodeString(formatId));
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    AVStream* stream = avformat_new_stream(file.context(), nullptr);
    if (!codec || !stream) {
        // The context may be null here, which FFmpeg accepts. A stream that was made stays with
        // the file's context and is freed with it.
        avcodec_free_context(&codec);
        return Error::make(kDomain, 9, "Out of memory");
    }
    // The result owns the codec context from here on, so the error returns below need no cleanup
    // of their own.
    auto result = std::make_unique<AudioEncoderStream>(file, stream, codec);
    // Takes the first format the encoder lists; sendFrame converts the float samples to whichever
    // one is chosen here.
    codec->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (id == AV_CODEC_ID_ALAC) {
        // Apple Lossless keeps 16-bit sound at 16 bits, anything deeper at 24.
        codec->sample_fmt = bitDepth == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
        codec->bits_per_raw_sample = bitDepth == 16 ? 16 : 24;
    }
    codec->sample_rate = sampleRate;
    av_channel_layout_default(&codec->ch_layout, channels);
    // One tick is one sample, so a frame's timestamp is simply the number of samples sent before
    // it.
    codec->time_base = AVRational{1, sampleRate};
    // Without a requested rate, mono gets 128000 bits per second and stereo 256000; more channels
    // than two stay at 256000.
    if (id == AV_CODEC_ID_AAC) codec->bit_rate = bitRate > 0 ? bitRate : 128000 * std::min(channels, 2);
    // Some containers keep the codec's setup data in their header instead of in the packets. The
    // flag must be set before the encoder opens, so that the data exists when the parameters are
    // copied to the stream.
    if (file.context()->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(codec, encoder, nullptr);
    if (rc < 0) return ffmpegError(kDomain, 10, "The audio encoder does not open", rc);
    rc = avcodec_parameters_from_context(stream->codecpar, codec);
    if (rc < 0) return ffmpegError(kDomain, 10, "The audio encoder does not open", rc);
    stream->time_base = codec->time_base;
    // The FIFO holds planar float whatever the encoder takes, and grows when a write exceeds its
    // starting size.
    result->fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, kChunk);
    if (!result->fifo_) return Error::make(kDomain, 9, "Out of memory");
    return result;
}

// Queues the samples and encodes as many whole frames as the FIFO then holds; the rest waits for
// the next write or for flush. With frames of 1024 samples, a first write of 2500 sends two frames
// and keeps 452 samples. A null planes pointer makes all channels silent.
Status AudioEncoderStream::write(const float* const* planes, int count) {
    if (count <= 0) return {};
    const int n = channels();
    std::vector<float> silence;
    std::vector<const float*> in(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        in[std::size_t(c)] = planes ? planes[c] : nullptr;
        if (!in[std::size_t(c)]) {
            // One zeroed buffer serves all silent channels and is allocated only when the first of
            // them turns up.
            if (silence.empty()) silence.assign(static_cast<std::size_t>(count), 0.0f);
            in[std::size_t(c)] = silence.data();
        }
    }
    // The cast only satisfies FFmpeg's signature; the FIFO reads from these planes and does not
    // change them.
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<float**>(in.data())), count) < count)
        return Error::make(kDomain, 9, "Out of memory");
    const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : kChunk;
    while (av_audio_fifo_size(fifo_) >= frameSize) {
        if (auto s = sendFrame(nullptr); !s) return s;
    }
    return {};
}

// Goes in steps so that the zeroed buffer stays small however long the gap is: 10000 samples go in
// as 4096, 4096 and 1808.
Status AudioEncoderStream::writeSilence(std::int64_t count) {
    while (count > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(count, kChunk));
        if (auto s = write(nullptr, n); !s) return s;
        count -= n;
    }
    return {};
}

// Takes one frame's worth (or what is left, at the end) from the FIFO and encodes it.
Status AudioEncoderStream::sendFrame(AVFrame*) {
    // Must follow the same rule as in write: a larger size here would send a frame that write
    // still meant to fill. Only at the end, from flush, does the FIFO hold less than this.
    const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : kChunk;
    const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
    if (n <= 0) return {};
    const int c = channels();
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(c), std::vector<float>(static_cast<std::size_t>(n)));
    std::vector<float*> pointers;
    for (auto& p : planes) pointers.push_back(p.data());
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(pointers.data()), n);

    AVFrame* frame = av_frame_alloc();
    if (!frame) return Error::make(kDomain, 9, "Out of memory");
    frame->nb_samples = n;
    frame->format = codec_->sample_fmt;
    frame->sample_rate = codec_->sample_rate;
    // The buffer's size is worked out from the sample count, format and layout, so all three must
    // be set before it is allocated.
    av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return Error::make(kDomain, 9, "Out of memory");
    }
    for (int s = 0; s < n; ++s) {
        for (int ch = 0; ch < c; ++ch) {
            // Clamping keeps the integer conversions below in range: 1.5 becomes 1.0 and then
            // 32767, where 49151 would not fit 16 bits.
            const float v = std::clamp(planes[std::size_t(ch)][std::size_t(s)], -1.0f, 1.0f);
            switch (codec_->sample_fmt) {
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<std::int16_t*>(frame->data[0])[s * c + ch] =
                        static_cast<std::int16_t>(std::lround(v * 32767.0f));
                    break;
                case AV_SAMPLE_FMT_S32:  // 24-bit PCM takes the top 24 bits
                    // Rounds to 24 bits and then shifts up by 8 bits: 1.0 gives 8388607 * 256 =
                    // 2147483392, which still fits 32 bits. Interleaved formats place channel ch
                    // of sample s at s * c + ch in the single plane.
                    reinterpret_cast<std::int32_t*>(frame->data[0])[s * c + ch] =
                        static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 8388607.0)) * 256;
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<std::int16_t*>(frame->data[ch])[s] = static_cast<std::int16_t>(std::lround(v * 32767.0f));
                    break;
                case AV_SAMPLE_FMT_S32P:
                    // Scaled as for interleaved 32-bit samples, but each channel has a plane of
                    // its own.
                    reinterpret_cast<std::int32_t*>(frame->data[ch])[s] =
                        static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 8388607.0)) * 256;
                    break;
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(frame->data[0])[s * c + ch] = v; break;
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[ch])[s] = v; break;
                default: break;
            }
        }
    }
    // Counted in samples per channel, matching the encoder's time base: with frames of 1024 the
    // timestamps run 0, 1024, 2048.
    frame->pts = samplesWritten_;
    samplesWritten_ += n;
    const int rc = avcodec_send_frame(codec_, frame);
    av_frame_free(&frame);
    if (rc < 0) return ffmpegError(kDomain, 11, "The audio encoder refused samples", rc);
    // Taking out all ready packets after each frame keeps the encoder able to accept the next one.
    return drain();
}

// Works for any encoder whose stream belongs to the file. Running out of packets is success,
// whether the encoder wants more input or has been fully flushed.
Status drainEncoder(AVCodecContext* codec, AVStream* stream, OutputFile& file) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return Error::make(kDomain, 9, "Out of memory");
    Status status;
    while (true) {
        const int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) {
            status = ffmpegError(kDomain, 11, "The encoder failed", rc);
            break;
        }
        // The encoder counts in its own time base and the muxer in the stream's: a timestamp of
        // 1024 at 1/48000 becomes 1920 when the stream uses 1/90000.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        status = file.writePacket(packet);
        if (!status) break;
    }
    // Reached on errors as well, so the packet is freed whichever way the loop ended.
    av_packet_free(&packet);
    return status;
}

Status AudioEncoderStream::drain() { return drainEncoder(codec_, stream_, file_); }

// Call it once after the last write and before the file is finished. It sends the short remainder
// as a last frame, then a null frame that makes the encoder give up the packets it still holds
// back. No samples can be written afterwards.
Status AudioEncoderStream::flush() {
    while (av_audio_fifo_size(fifo_) > 0) {
        if (auto s = sendFrame(nullptr); !s) return s;
    }
    const int rc = avcodec_send_frame(codec_, nullptr);
    // End of file here only says that the encoder was flushed before, which is no failure.
    if (rc < 0 && rc != AVERROR_EOF) return ffmpegError(kDomain, 11, "The audio encoder failed", rc);
    return drain();
}

// ---------------------------------------------------------------------------------------

AudioInput::~AudioInput() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    if (fifo_) av_audio_fifo_free(fifo_);
    swr_free(&resampler_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

// Opens the container, picks a stream, opens its decoder and then sets up the resampler, which
// needs the sample format the opened decoder reports. A sampleRate of 0 or less keeps the file's
// own rate.
Result<std::unique_ptr<AudioInput>> AudioInput::open(const std::filesystem::path& path, int sampleRate) {
    std::error_code ec;
    // Only regular files: a FIFO or a device would block or act on open.
    if (!std::filesystem::is_regular_file(path, ec)) return Error::make(kDomain, 12, "No audio file at " + path.string());
    auto input = std::make_unique<AudioInput>();
    int rc = avformat_open_input(&input->format_, ("file:" + path.string()).c_str(), nullptr, nullptr);
    if (rc < 0) return ffmpegError(kDomain, 13, "Not a media file: " + path.string(), rc);
    rc = avformat_find_stream_info(input->format_, nullptr);
    if (rc < 0) return ffmpegError(kDomain, 13, "Not a media file: " + path.string(), rc);
    const AVCodec* decoder = nullptr;
    // Answers the stream's index, or a negative error, and also picks the decoder for it.
    rc = av_find_best_stream(input->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (rc < 0 || !decoder) return ffmpegError(kDomain, 14, "No readable audio in " + path.string(), rc);
    input->streamIndex_ = rc;
    const AVCodecParameters* par = input->format_->streams[rc]->codecpar;
    if (par->ch_layout.nb_channels <= 0 || par->ch_layout.nb_channels > kMostChannels || par->sample_rate <= 0 ||
        par->sample_rate > kHighestRate)
        return Error::make(kDomain, 14, "Unusable audio stream in " + path.string());
    input->codec_ = avcodec_alloc_context3(decoder);
    if (!input->codec_ || avcodec_parameters_to_context(input->codec_, par) < 0)
        return Error::make(kDomain, 9, "Out of memory");
    rc = avcodec_open2(input->codec_, decoder, nullptr);
    if (rc < 0) return ffmpegError(kDomain, 14, "No readable audio in " + path.string(), rc);
    input->channels_ = par->ch_layout.nb_channels;
    input->sampleRate_ = sampleRate > 0 ? sampleRate : par->sample_rate;
    if (input->sampleRate_ > kHighestRate) return Error::make(kDomain, 7, "Unusable sample rate");
    // Only codec ids in FFmpeg's PCM range have a depth to report, such as 24 for 24-bit PCM;
    // ADPCM begins the next range and gives 0 like the compressed formats.
    input->pcmBitDepth_ = (par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
                              ? av_get_bits_per_sample(par->codec_id)
                              : 0;
    // Both start cleared: a copy uninits its destination first, and a layout holding what
    // the stack held before may read as a custom order whose map it would free.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, input->channels_);
    AVChannelLayout inLayout{};
    // Some files give only a number of channels and no order for them. The default layout for that
    // number stands in, so two channels are taken as stereo.
    if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&inLayout, input->channels_);
    else av_channel_layout_copy(&inLayout, &par->ch_layout);
    // The output keeps the channel count and changes the sample format, the rate and, where the
    // source's layout is not the default one, the layout.
    rc = swr_alloc_set_opts2(&input->resampler_, &layout, AV_SAMPLE_FMT_FLTP, input->sampleRate_, &inLayout,
                             input->codec_->sample_fmt, par->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&layout);
    if (rc < 0 || swr_init(input->resampler_) < 0) return ffmpegError(kDomain, 15, "No resampler for " + path.string(), rc);
    input->fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, input->channels_, kChunk);
    input->packet_ = av_packet_alloc();
    input->frame_ = av_frame_alloc();
    if (!input->fifo_ || !input->packet_ || !input->frame_) return Error::make(kDomain, 9, "Out of memory");
    return input;
}

// Decodes until the FIFO holds the wanted number of samples or the input is used up. It may
// overshoot, as whole frames are converted; the surplus stays in the FIFO for the next read.
Status AudioInput::fill(int wanted) {
    int badPackets = 0;
    std::vector<std::vector<float>> converted(static_cast<std::size_t>(channels_));
    std::vector<float*> out(static_cast<std::size_t>(channels_));
    auto push = [&](const std::uint8_t** data, int samples) -> Status {
        // An upper bound that includes samples the resampler still holds from before; the real
        // number comes from the conversion.
        const int room = swr_get_out_samples(resampler_, samples);
        if (room <= 0) return {};
        for (int c = 0; c < channels_; ++c) {
            converted[std::size_t(c)].resize(static_cast<std::size_t>(room));
            // Taken again each time, because resizing may have moved the buffer.
            out[std::size_t(c)] = converted[std::size_t(c)].data();
        }
        const int made = swr_convert(resampler_, reinterpret_cast<std::uint8_t**>(out.data()), room, data, samples);
        if (made < 0) return ffmpegError(kDomain, 15, "Resampling failed", made);
        if (made > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out.data()), made) < made)
            return Error::make(kDomain, 9, "Out of memory");
        return {};
    };
    auto receive = [&]() -> Status {
        while (true) {
            const int rc = avcodec_receive_frame(codec_, frame_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return ffmpegError(kDomain, 16, "The audio does not decode", rc);
            // The resampler was set up for a fixed number of channels and would otherwise look for
            // planes that the frame does not have.
            const bool sameShape = frame_->ch_layout.nb_channels == channels_;
            Status s = sameShape ? push(const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples)
                                 : Status(Error::make(kDomain, 16, "The channel count changes inside the audio"));
            // Released before the status is looked at, so the error return leaves no frame data
            // held.
            av_frame_unref(frame_);
            if (!s) return s;
        }
    };
    while (!flushed_ && av_audio_fifo_size(fifo_) < wanted) {
        if (!ended_) {
            const int rc = av_read_frame(format_, packet_);
            if (rc < 0) {
                ended_ = true;
                // A null packet switches the decoder to draining, and the receive below then
                // yields the frames it had delayed.
                avcodec_send_packet(codec_, nullptr);
            } else {
                if (packet_->stream_index == streamIndex_) {
                    const int sent = avcodec_send_packet(codec_, packet_);
                    if (sent < 0 && sent != AVERROR(EAGAIN)) {
                        // Single bad packets are skipped. The counter returns to 0 with each
                        // accepted packet, so 64 bad ones in a row are tolerated within one call
                        // and the next one fails.
                        if (++badPackets > kMostBadPackets) {
                            av_packet_unref(packet_);
                            return ffmpegError(kDomain, 16, "The audio does not decode", sent);
                        }
                    } else {
                        badPackets = 0;
                    }
                }
                // Packets of other streams are dropped here too, as each packet read must be
                // released before the next.
                av_packet_unref(packet_);
            }
            if (auto s = receive(); !s) return s;
        } else {
            if (auto s = receive(); !s) return s;
            if (auto s = push(nullptr, 0); !s) return s;  // what the resampler still holds
            // Set last, once decoder and resampler are both empty; later calls then skip the loop
            // and serve only what the FIFO has left.
            flushed_ = true;
        }
    }
    return {};
}

// Needs one plane per channel with room for count samples each. An answer below count means that
// the input has ended, since fill stops early only then.
Result<int> AudioInput::read(float* const* planes, int count) {
    if (count <= 0) return 0;
    if (auto s = fill(count); !s) return s.error();
    const int n = std::min(count, av_audio_fifo_size(fifo_));
    if (n <= 0) return 0;
    return av_audio_fifo_read(fifo_, reinterpret_cast<void**>(const_cast<float**>(planes)), n);
}

}  // namespace outside::QuillonAVMediaFoundation::detail
