/*
 * Writes a whole media file from a MuxPlan. Writer first opens an encoder and a container stream
 * per track, then sets the tags, opens the file and writes the header. After that it repeatedly
 * advances the stream that is furthest behind in time, one frame or packet at a time, until all
 * are flushed, and finishes with the trailer. Encoded and data packets meet in writePacket, which
 * moves their times to the container's time base. Any failure stops the run, closes the output and
 * removes the file.
 */
#include "Muxer.hpp"

#include <cstring>
#include <system_error>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/timecode.h>
}

namespace mediorb::testmedia::detail {
namespace {

// Closes the file if it is still open, then frees the context along with its streams. A close
// error is lost here, so writeAll closes the file itself on success and leaves pb null.
struct FormatContextFree {
    void operator()(AVFormatContext* oc) const {
        if (oc == nullptr) return;
        if (oc->pb != nullptr && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;

constexpr int kMaxDataPackets = 10000;
constexpr int kMaxStreams = 32;
// The length of a track with neither its own sample count nor a video to match: a tenth of a
// second at 48 kHz.
constexpr std::int64_t kAudioOnlySamples = 4800;

enum class Kind { Video, Audio, Data };

// Progress of one track. next and total count frames, samples or data packets, each one tick of
// timeBase, which lets tracks of different kinds be compared in time. stream belongs to the format
// context and must not be freed here.
struct OutStream {
    Kind kind = Kind::Data;
    AVStream* stream = nullptr;
    std::optional<VideoEncoder> video;
    std::optional<AudioEncoder> audio;
    AVRational timeBase{1, 25};  // of next and total
    std::int64_t next = 0;
    std::int64_t total = 0;
    bool done = false;

    // Null means a data track, which has no encoder; addStream uses that to choose how to describe
    // the stream.
    AVCodecContext* context() const {
        if (video) return video->context.get();
        if (audio) return audio->context.get();
        return nullptr;
    }
};

// The multi-key flag keeps repeated keys as separate entries, where a plain set would replace the
// earlier value.
void setTags(AVDictionary** dict, const Tags& tags) {
    for (const auto& [key, value] : tags) av_dict_set(dict, key.c_str(), value.c_str(), AV_DICT_MULTIKEY);
}

// The timecode text the muxer gets, checked against the frame rate first so a bad value is
// our clear error and not a muxer's refusal.
Result<std::string> checkedTimecode(const MuxPlan& plan) {
    if (!plan.video)
        return makeError(ErrorCode::InvalidOptions, "A start timecode needs a video stream", plan.startTimecode);
    std::string text = plan.startTimecode;
    const Rational rate = plan.video->options.frameRate;
    if (plan.dropFrame) {
        // Drop frame skips numbers to keep step with the clock, which is defined for 30000/1001
        // and 60000/1001 only; a rate of 30/1 is refused.
        if (rate.den != 1001 || (rate.num != 30000 && rate.num != 60000))
            return makeError(ErrorCode::InvalidOptions, "Drop frame needs 29.97 or 59.94 frames per second",
                             std::to_string(rate.num) + "/" + std::to_string(rate.den));
        // FFmpeg recognises drop frame by the separator before the frame number, so "01:00:00:00"
        // becomes "01:00:00;00". Without dropFrame the text is passed on as given.
        const auto last = text.find_last_of(":;.");
        if (last != std::string::npos) text[last] = ';';
    }
    // Parsed only to see whether it is accepted; the muxer gets the text.
    AVTimecode tc{};
    if (const int ok = av_timecode_init_from_string(&tc, AVRational{rate.num, rate.den}, text.c_str(), nullptr); ok < 0)
        return makeError(ErrorCode::InvalidOptions, "Start timecode not accepted", text + ": " + averror(ok));
    return text;
}

// Good for a single run. It keeps a reference to the plan, which must outlive it; writeMedia
// ensures that by using a local Writer.
class Writer {
public:
    Writer(const std::filesystem::path& path, const MuxPlan& plan) : path_(path), plan_(plan) {}

    Result<WrittenMedia> run() {
        Status status = setUp();
        if (status) status = writeAll();
        if (!status) {
            // Closes the file before removing it, as some platforms refuse to delete an open file.
            output_.reset();
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            return status.error();
        }
        return summary();
    }

private:
    Status fail(ErrorCode code, const std::string& what, int averr) {
        return makeError(code, what, path_.string() + ": " + averror(averr));
    }

    // The order matters: encoders are opened before their streams are described, and streams, tags
    // and timecode are complete before the header is written. The file is opened late, so rejected
    // options do not create one.
    Status setUp() {
        if (plan_.audio.size() + plan_.data.size() + (plan_.video ? 1 : 0) > kMaxStreams)
            return makeError(ErrorCode::InvalidOptions, "Too many streams", path_.string());
        AVFormatContext* raw = nullptr;
        // The muxer is chosen by name, so the path's extension has no say.
        if (const int made = avformat_alloc_output_context2(&raw, nullptr, plan_.formatName.c_str(), path_.c_str());
            made < 0 || raw == nullptr)
            return makeError(ErrorCode::MuxerFailed, "No such muxer", plan_.formatName);
        output_.reset(raw);
        packet_.reset(av_packet_alloc());
        if (!packet_) return makeError(ErrorCode::Unexpected, "Out of memory for a packet");
        // Asked before any encoder is opened, because the flag takes effect at opening.
        const bool globalHeader = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

        if (plan_.video) {
            const VideoPlan& v = *plan_.video;
            auto encoder = openVideoEncoder(v.encoders, v.pixelFormat, v.options, v.encoderOptions, globalHeader);
            if (!encoder) return encoder.error();
            // The reference is valid only until the next emplace_back, which may move the
            // elements; it is not kept beyond this block.
            OutStream& s = streams_.emplace_back();
            s.kind = Kind::Video;
            s.video = std::move(encoder.value());
            s.timeBase = s.video->context->time_base;
            s.total = v.options.frameCount;
            if (Status added = addStream(s, v.options.tags); !added) return added;
            s.stream->avg_frame_rate = AVRational{v.options.frameRate.num, v.options.frameRate.den};
            s.stream->r_frame_rate = s.stream->avg_frame_rate;
        }
        for (const AudioPlan& a : plan_.audio) {
            auto encoder = openAudioEncoder(a.encoder, a.options, globalHeader);
            if (!encoder) return encoder.error();
            OutStream& s = streams_.emplace_back();
            s.kind = Kind::Audio;
            s.audio = std::move(encoder.value());
            s.timeBase = s.audio->context->time_base;
            // An explicit count wins, even zero. Otherwise the track is made as long as the video,
            // rounded to the nearest sample: 30 frames at 30000/1001 and 48 kHz give 30 * 48000 *
            // 1001 / 30000 = 48,048 samples.
            if (a.options.sampleCount) s.total = *a.options.sampleCount;
            else if (plan_.video) {
                const Rational rate = plan_.video->options.frameRate;
                s.total = av_rescale(plan_.video->options.frameCount,
                                     static_cast<std::int64_t>(a.options.sampleRate) * rate.den, rate.num);
            } else s.total = kAudioOnlySamples;
            if (Status added = addStream(s, a.options.tags); !added) return added;
        }
        for (const DataStreamOptions& d : plan_.data) {
            // Checked here because data tracks pass through no encoder that would validate them.
            if (d.packetCount < 0 || d.packetCount > kMaxDataPackets)
                return makeError(ErrorCode::InvalidOptions, "Data packet count out of range",
                                 std::to_string(d.packetCount));
            OutStream& s = streams_.emplace_back();
            s.kind = Kind::Data;
            if (plan_.video)
                s.timeBase = AVRational{plan_.video->options.frameRate.den, plan_.video->options.frameRate.num};
            // With video there is one tick per video frame; otherwise the default of 1/25 second
            // stands.
            s.total = d.packetCount;
            if (Status added = addStream(s, d.tags); !added) return added;
        }

        setTags(&output_->metadata, plan_.containerTags);
        if (!plan_.startTimecode.empty()) {
            auto timecode = checkedTimecode(plan_);
            if (!timecode) return timecode.error();
            // Set after the container tags and with flags 0, so the checked value replaces a
            // timecode tag given there.
            av_dict_set(&output_->metadata, "timecode", timecode->c_str(), 0);
        }

        if (!(output_->oformat->flags & AVFMT_NOFILE)) {
            // The prefix makes FFmpeg treat the rest as a file name; a path like "a:b.mov" could
            // otherwise be read as protocol "a".
            const std::string url = "file:" + path_.string();
            if (const int opened = avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE); opened < 0)
                return fail(ErrorCode::WriteFailed, "Could not create the file", opened);
        }
        AVDictionary* options = nullptr;
        for (const auto& [key, value] : plan_.muxerOptions) av_dict_set(&options, key.c_str(), value.c_str(), 0);
        const int header = avformat_write_header(output_.get(), &options);
        // The call leaves the options it did not use in the dictionary, so it must be freed on
        // success and failure alike.
        av_dict_free(&options);
        if (header < 0) return fail(ErrorCode::MuxerFailed, "The container refused the streams", header);
        return {};
    }

    // Needs an opened encoder, since the copied parameters include headers the encoder makes on
    // opening.
    Status addStream(OutStream& s, const Tags& tags) {
        s.stream = avformat_new_stream(output_.get(), nullptr);
        if (s.stream == nullptr) return makeError(ErrorCode::Unexpected, "Out of memory for a stream");
        if (AVCodecContext* c = s.context()) {
            if (const int copied = avcodec_parameters_from_context(s.stream->codecpar, c); copied < 0)
                return fail(ErrorCode::MuxerFailed, "Could not describe a stream", copied);
        } else {
            s.stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
            s.stream->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
            s.stream->codecpar->codec_tag = plan_.dataCodecTag;
        }
        // Only a proposal: the muxer may pick another time base when the header is written, which
        // is why writePacket converts to the stream's own.
        s.stream->time_base = s.timeBase;
        setTags(&s.stream->metadata, tags);
        return {};
    }

    Status writeAll() {
        for (;;) {
            OutStream* earliest = nullptr;
            // The strict comparison gives ties to the stream added first: video, then audio, then
            // data. At 25 frames per second with 1024-sample audio at 48 kHz, frame 0 is followed
            // by two audio frames, since 1024/48000 is 0.021 s; audio then stands at 0.043 s, so
            // frame 1 at 0.040 s is next.
            for (OutStream& s : streams_)
                if (!s.done && (earliest == nullptr ||
                                av_compare_ts(s.next, s.timeBase, earliest->next, earliest->timeBase) < 0))
                    earliest = &s;
            if (earliest == nullptr) break;
            if (Status step = advance(*earliest); !step) return step;
        }
        // Comes after every encoder is flushed. It also writes out packets the muxer still holds
        // for interleaving.
        if (const int trailer = av_write_trailer(output_.get()); trailer < 0)
            return fail(ErrorCode::MuxerFailed, "Could not finish the file", trailer);
        if (output_->pb != nullptr && !(output_->oformat->flags & AVFMT_NOFILE)) {
            // Closed here and not left to the deleter, because the last buffered bytes are written
            // now and a failure must reach the caller.
            if (const int closed = avio_closep(&output_->pb); closed < 0)
                return fail(ErrorCode::WriteFailed, "Could not write the file", closed);
        }
        return {};
    }

    // Makes one step: a frame, a data packet, or the end of the stream. A total of zero goes
    // straight to the end.
    Status advance(OutStream& s) {
        if (s.next >= s.total) {
            s.done = true;
            // Sends the null frame that flushes the encoder. done is already set, so it happens
            // once per stream.
            return s.kind == Kind::Data ? Status{} : encode(s, nullptr);
        }
        switch (s.kind) {
        case Kind::Video: {
            if (Status filled = fillVideoFrame(*s.video, static_cast<int>(s.next)); !filled) return filled;
            ++s.next;
            return encode(s, s.video->frame.get());
        }
        case Kind::Audio: {
            // The last frame holds what is left and may be short.
            const int count = static_cast<int>(std::min<std::int64_t>(s.audio->frameSize, s.total - s.next));
            if (Status filled = fillAudioFrame(*s.audio, s.next, count); !filled) return filled;
            s.next += count;
            return encode(s, s.audio->frame.get());
        }
        case Kind::Data:
            break;
        }
        // The text carries the packet's number, so a reader can check order and content.
        const std::string payload = "data packet " + std::to_string(s.next);
        if (const int made = av_new_packet(packet_.get(), static_cast<int>(payload.size())); made < 0)
            return fail(ErrorCode::Unexpected, "Out of memory for a data packet", made);
        std::memcpy(packet_->data, payload.data(), payload.size());
        packet_->pts = packet_->dts = s.next++;
        packet_->duration = 1;
        packet_->flags |= AV_PKT_FLAG_KEY;
        return writePacket(s, s.timeBase);
    }

    // Sends one frame, or null to flush, and takes out all packets that are ready. One frame may
    // yield none or several. Emptying the encoder each time leaves it ready to accept the next
    // frame.
    Status encode(OutStream& s, AVFrame* frame) {
        AVCodecContext* c = s.context();
        if (const int sent = avcodec_send_frame(c, frame); sent < 0)
            return fail(ErrorCode::EncoderFailed, "The encoder refused a frame", sent);
        for (;;) {
            const int got = avcodec_receive_packet(c, packet_.get());
            // EAGAIN means it needs more input, EOF that flushing is complete; both are normal
            // ends.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
            if (got < 0) return fail(ErrorCode::EncoderFailed, "The encoder failed", got);
            if (Status written = writePacket(s, c->time_base); !written) return written;
        }
    }

    Status writePacket(OutStream& s, AVRational from) {
        // Encoder ticks become container ticks: from 1/25 to a stream time base of 1/12800, pts 3
        // becomes 1536.
        av_packet_rescale_ts(packet_.get(), from, s.stream->time_base);
        packet_->stream_index = s.stream->index;
        // The muxer queues packets to order them across streams, and takes over the packet's data.
        // packet_ comes back blank, so it can be reused at once.
        if (const int written = av_interleaved_write_frame(output_.get(), packet_.get()); written < 0)
            return fail(ErrorCode::MuxerFailed, "The container refused a packet", written);
        return {};
    }

    // Reports the planned totals, which a successful run has fully sent; nothing is read back from
    // the file.
    WrittenMedia summary() const {
        WrittenMedia media;
        media.path = path_;
        media.formatName = plan_.formatName;
        for (const OutStream& s : streams_) {
            if (s.kind == Kind::Video) {
                media.videoCodec = s.video->name;
                media.videoFrames = static_cast<int>(s.total);
            } else if (s.kind == Kind::Audio) {
                media.audioCodecs.push_back(s.audio->name);
                media.audioSamples.push_back(s.total);
            } else {
                ++media.dataStreams;
            }
        }
        return media;
    }

    std::filesystem::path path_;
    const MuxPlan& plan_;
    FormatContextPtr output_;
    PacketPtr packet_;
    std::vector<OutStream> streams_;
};

}  // namespace

// 8-bit samples are unsigned, the deeper ones signed and little-endian.
Result<std::string> pcmEncoderForDepth(int bitDepth) {
    switch (bitDepth) {
    case 8: return std::string("pcm_u8");
    case 16: return std::string("pcm_s16le");
    case 24: return std::string("pcm_s24le");
    case 32: return std::string("pcm_s32le");
    default: return makeError(ErrorCode::InvalidOptions, "PCM bit depth must be 8, 16, 24 or 32", std::to_string(bitDepth));
    }
}

Result<WrittenMedia> writeMedia(const std::filesystem::path& path, const MuxPlan& plan) {
    Writer writer(path, plan);
    return writer.run();
}

}  // namespace mediorb::testmedia::detail
