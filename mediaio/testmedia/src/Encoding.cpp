/*
 * Turns the synthetic picture and tone into frames that FFmpeg encoders accept. An open function
 * validates its options, opens the encoder and builds the frame storage and converter that go with
 * it. The matching fill function then draws one frame into that same storage, converts it to the
 * encoder's format and stamps its pts; sending the frame and collecting packets is left to the
 * caller. Time bases are chosen so that a pts is simply a frame index or a sample index. FFmpeg
 * failures come back as error values, and the owning handles release whatever was already
 * allocated.
 */
#include "Encoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "mediorb/testmedia/TestPattern.hpp"

namespace mediorb::testmedia::detail {
namespace {

// Bounds that keep a fixture small and every size computation far from overflow.
constexpr int kMaxDimension = 4096;
constexpr int kMaxFrames = 100000;
// 172,800,000 samples per channel: an hour at 48 kHz, but only 450 seconds at the highest accepted
// rate of 384 kHz.
constexpr std::int64_t kMaxSamples = 48000LL * 3600;

struct DictFree { void operator()(AVDictionary* d) const { av_dict_free(&d); } };

// The caller owns the result. No options give a null pointer, which FFmpeg reads as an empty
// dictionary; with flags 0 a repeated key keeps its last value.
AVDictionary* makeDictionary(const Options& options) {
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    return dict;
}

// A codec without a format list counts as taking the format. openVideoEncoder relies on this: it
// reads pix_fmts[0] only after a false result, so the list exists there.
bool encoderTakes(const AVCodec* codec, AVPixelFormat format) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format) return true;
    return false;
}

// Some encoders (CineForm) read whole blocks past the last row and column; the padding
// FFmpeg allocates there must not be left uninitialised, or the output changes run to run.
void clearVideoFrame(AVFrame* frame) {
    // Whole buffers are cleared, not just the visible rows, because the padding is the point. The
    // frame must be writable by now, or this would wipe a picture the encoder still holds a
    // reference to.
    for (AVBufferRef* buf : frame->buf)
        if (buf != nullptr) std::memset(buf->data, 0, buf->size);
}

}  // namespace

Error makeError(ErrorCode code, std::string description, std::string reason) {
    return Error::make(kErrorDomain, static_cast<std::int64_t>(code), std::move(description), std::move(reason));
}

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Zero frames are allowed and give a stream without pictures. A zero numerator or denominator must
// stop here because the rate is inverted into the encoder's time base.
Status validateVideo(const VideoOptions& video) {
    if (video.width <= 0 || video.height <= 0 || video.width > kMaxDimension || video.height > kMaxDimension)
        return makeError(ErrorCode::InvalidOptions, "Video size out of range",
                         std::to_string(video.width) + "x" + std::to_string(video.height));
    if (video.frameRate.num <= 0 || video.frameRate.den <= 0)
        return makeError(ErrorCode::InvalidOptions, "Frame rate must be positive",
                         std::to_string(video.frameRate.num) + "/" + std::to_string(video.frameRate.den));
    if (video.frameCount < 0 || video.frameCount > kMaxFrames)
        return makeError(ErrorCode::InvalidOptions, "Frame count out of range", std::to_string(video.frameCount));
    return {};
}

// A missing sampleCount is fine; the muxer then derives a length. Bit depth is not checked here,
// since it decides which encoder is asked for before this runs.
Status validateAudio(const AudioOptions& audio) {
    if (audio.sampleRate <= 0 || audio.sampleRate > 384000)
        return makeError(ErrorCode::InvalidOptions, "Sample rate out of range", std::to_string(audio.sampleRate));
    if (audio.channels <= 0 || audio.channels > 16)
        return makeError(ErrorCode::InvalidOptions, "Channel count out of range", std::to_string(audio.channels));
    if (audio.sampleCount && (*audio.sampleCount < 0 || *audio.sampleCount > kMaxSamples))
        return makeError(ErrorCode::InvalidOptions, "Sample count out of range", std::to_string(*audio.sampleCount));
    // The finite test is needed beside the comparison: NaN <= 0 is false, so NaN would otherwise
    // pass.
    if (!std::isfinite(audio.toneFrequency) || audio.toneFrequency <= 0)
        return makeError(ErrorCode::InvalidOptions, "Tone frequency out of range", std::to_string(audio.toneFrequency));
    return {};
}

Result<VideoEncoder> openVideoEncoder(const std::vector<std::string>& candidates, AVPixelFormat pixelFormat,
                                      const VideoOptions& video, const Options& encoderOptions,
                                      bool globalHeader) {
    if (Status valid = validateVideo(video); !valid) return valid.error();
    const AVCodec* codec = nullptr;
    // Stops at the first name found, so the order of candidates is the order of preference. If
    // none is found, or the list is empty, codec ends up null.
    for (const std::string& name : candidates)
        if ((codec = avcodec_find_encoder_by_name(name.c_str())) != nullptr) break;
    if (codec == nullptr) {
        std::string names;
        for (const std::string& name : candidates) names += (names.empty() ? "" : ", ") + name;
        return makeError(ErrorCode::EncoderMissing, "No video encoder available", names);
    }

    VideoEncoder encoder;
    encoder.grain = video.grain;
    encoder.lumaRamp = video.lumaRamp;
    encoder.name = codec->name;
    encoder.context.reset(avcodec_alloc_context3(codec));
    encoder.rgb.reset(av_frame_alloc());
    encoder.frame.reset(av_frame_alloc());
    if (!encoder.context || !encoder.rgb || !encoder.frame)
        return makeError(ErrorCode::Unexpected, "Out of memory for the video encoder", encoder.name);

    AVCodecContext* c = encoder.context.get();
    c->width = video.width;
    c->height = video.height;
    c->pix_fmt = encoderTakes(codec, pixelFormat) ? pixelFormat : codec->pix_fmts[0];
    // One tick is one frame: 30000/1001 frames per second gives a time base of 1001/30000, and
    // frame 5 has pts 5.
    c->time_base = AVRational{video.frameRate.den, video.frameRate.num};
    c->framerate = AVRational{video.frameRate.num, video.frameRate.den};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->gop_size = 12;
    c->thread_count = 1;  // the same bytes on every run
    // Containers with this flag keep codec headers once, in the stream description, rather than in
    // the packets. It has to be set before the encoder is opened, as that is when the headers are
    // made.
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    std::unique_ptr<AVDictionary, DictFree> dict(makeDictionary(encoderOptions));
    // avcodec_open2 frees the dictionary it is given and puts back one with the options it did not
    // use, so ownership is let go for the call and taken back after it. Unused options are not an
    // error, which lets one option list serve several candidates.
    AVDictionary* raw = dict.release();
    const int opened = avcodec_open2(c, codec, &raw);
    dict.reset(raw);
    if (opened < 0)
        return makeError(ErrorCode::EncoderFailed, "Could not open the video encoder",
                         encoder.name + ": " + averror(opened));

    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. Alignment 0 lets FFmpeg choose, so a row can be longer than width * 3 bytes and code
    // must step by linesize.
    encoder.rgb->format = AV_PIX_FMT_RGB24;
    encoder.rgb->width = video.width;
    encoder.rgb->height = video.height;
    encoder.frame->format = c->pix_fmt;
    encoder.frame->width = video.width;
    encoder.frame->height = video.height;
    if (av_frame_get_buffer(encoder.rgb.get(), 0) < 0 || av_frame_get_buffer(encoder.frame.get(), 0) < 0)
        return makeError(ErrorCode::Unexpected, "Out of memory for video frames", encoder.name);

    // Source and target have the same size, so this changes the pixel format and, where the target
    // has fewer chroma samples, reduces those.
    encoder.scaler.reset(sws_getContext(video.width, video.height, AV_PIX_FMT_RGB24, video.width, video.height,
                                        c->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!encoder.scaler)
        return makeError(ErrorCode::EncoderFailed, "No pixel conversion to the encoder's format",
                         av_get_pix_fmt_name(c->pix_fmt) ? av_get_pix_fmt_name(c->pix_fmt) : "?");
    return encoder;
}

// Draws in RGB, adds grain if asked, converts, and last overwrites the result with the ramp if
// asked. Frames depend only on their index and the encoder's settings, not on the frames drawn
// before.
Status fillVideoFrame(VideoEncoder& encoder, int frameIndex) {
    AVCodecContext* c = encoder.context.get();
    // An encoder may keep a reference to the frame it was last sent. This gives the frame fresh
    // storage in that case; without it, drawing the next picture would change one still being
    // encoded.
    if (av_frame_make_writable(encoder.rgb.get()) < 0 || av_frame_make_writable(encoder.frame.get()) < 0)
        return makeError(ErrorCode::Unexpected, "Out of memory for a video frame", encoder.name);
    clearVideoFrame(encoder.frame.get());
    fillPatternRgb24(frameIndex, encoder.rgb->data[0], encoder.rgb->linesize[0], c->width, c->height);
    // Noise covers the lower half, which takes in the bottom third of the bars and all the number
    // blocks: for height 480, rows 240 to 479. Seeding from the frame index makes each run produce
    // the same noise, while successive frames differ.
    if (encoder.grain) {
        std::uint32_t state = 2463534242u ^ static_cast<std::uint32_t>(frameIndex + 1) * 2654435761u;
        for (int y = c->height / 2; y < c->height; ++y) {
            std::uint8_t* row = encoder.rgb->data[0] + static_cast<std::ptrdiff_t>(y) * encoder.rgb->linesize[0];
            for (int x = 0; x < c->width * 3; ++x) {
                // A xorshift step per byte, so the three channels of a pixel get different noise.
                // The offset runs from -32 to 31, within the default tolerance of 40 in
                // identifyPatternFrame before any coding loss; the clamp stops wrap-around, as 250
                // + 31 becomes 255 and not 25.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[x] = static_cast<std::uint8_t>(std::clamp(int(row[x]) + int(state % 64) - 32, 0, 255));
            }
        }
    }
    sws_scale(encoder.scaler.get(), encoder.rgb->data, encoder.rgb->linesize, 0, c->height, encoder.frame->data,
              encoder.frame->linesize);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(c->pix_fmt);
    // The ramp is written as 16-bit samples straight into the planes, so it needs planar YUV with
    // at least 10 bits and two bytes between luma samples. Other formats keep the pattern and
    // ignore the flag. Where it applies, the frame number is no longer in the picture.
    if (encoder.lumaRamp && layout && layout->comp[0].depth >= 10 && layout->comp[0].step == 2 &&
        !(layout->flags & AV_PIX_FMT_FLAG_RGB) && (layout->flags & AV_PIX_FMT_FLAG_PLANAR)) {
        // Values are worked out for 10 bits and moved up for deeper formats: at 12 bits the shift
        // is 2 and 64 becomes 256.
        const int shift = layout->comp[0].depth - 10;
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma sizes round up so that odd pictures are covered to the edge: 641 luma columns
            // at half width give 321 chroma columns.
            const int width = plane == 0 ? c->width : AV_CEIL_RSHIFT(c->width, layout->log2_chroma_w);
            const int height = plane == 0 ? c->height : AV_CEIL_RSHIFT(c->height, layout->log2_chroma_h);
            for (int y = 0; y < height; ++y) {
                auto* row = reinterpret_cast<std::uint16_t*>(encoder.frame->data[plane] +
                                                             static_cast<std::ptrdiff_t>(y) * encoder.frame->linesize[plane]);
                // Luma climbs by one code per column from 64 to 940 and starts again at column
                // 877; 512 is neutral chroma.
                for (int x = 0; x < width; ++x)
                    row[x] = static_cast<std::uint16_t>((plane == 0 ? 64 + x % 877 : 512) << shift);
            }
        }
    }
    encoder.frame->pts = frameIndex;
    return {};
}

Result<AudioEncoder> openAudioEncoder(const std::string& encoderName, const AudioOptions& audio, bool globalHeader) {
    if (Status valid = validateAudio(audio); !valid) return valid.error();
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
    if (codec == nullptr) return makeError(ErrorCode::EncoderMissing, "No audio encoder available", encoderName);

    AudioEncoder encoder;
    encoder.name = codec->name;
    encoder.toneFrequency = audio.toneFrequency;
    encoder.context.reset(avcodec_alloc_context3(codec));
    encoder.frame.reset(av_frame_alloc());
    if (!encoder.context || !encoder.frame)
        return makeError(ErrorCode::Unexpected, "Out of memory for the audio encoder", encoder.name);

    AVCodecContext* c = encoder.context.get();
    c->sample_rate = audio.sampleRate;
    // Takes the first format the encoder lists. The converter below bridges from the generated
    // doubles, so the choice does not matter to the code that makes the samples.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c->ch_layout, audio.channels);
    // One tick is one sample, so a frame's pts is the index of its first sample.
    c->time_base = AVRational{1, audio.sampleRate};
    c->thread_count = 1;
    // The total grows with the channels: stereo gets 128,000 bits per second.
    if (codec->id == AV_CODEC_ID_AAC || codec->id == AV_CODEC_ID_MP2) c->bit_rate = 64000LL * audio.channels;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(c, codec, nullptr); opened < 0)
        return makeError(ErrorCode::EncoderFailed, "Could not open the audio encoder",
                         encoder.name + ": " + averror(opened));

    // PCM encoders take any frame size; coded ones say theirs.
    encoder.frameSize = c->frame_size > 0 ? c->frame_size : 1024;

    // Rate and channel layout are the same on both sides; only the sample format changes. With no
    // resampling nothing is held back, which is why fillAudioFrame can demand as many samples out
    // as it put in.
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout, AV_SAMPLE_FMT_DBLP,
                            c->sample_rate, 0, nullptr) < 0 ||
        swr == nullptr)
        return makeError(ErrorCode::Unexpected, "No sample conversion to the encoder's format", encoder.name);
    encoder.converter.reset(swr);
    if (const int init = swr_init(swr); init < 0)
        return makeError(ErrorCode::Unexpected, "No sample conversion to the encoder's format",
                         encoder.name + ": " + averror(init));

    // The buffer is allocated for a full frame, the most fillAudioFrame ever writes; shorter
    // frames reuse it.
    encoder.frame->format = c->sample_fmt;
    encoder.frame->sample_rate = c->sample_rate;
    encoder.frame->nb_samples = encoder.frameSize;
    if (av_channel_layout_copy(&encoder.frame->ch_layout, &c->ch_layout) < 0 ||
        av_frame_get_buffer(encoder.frame.get(), 0) < 0)
        return makeError(ErrorCode::Unexpected, "Out of memory for audio frames", encoder.name);
    return encoder;
}

Status fillAudioFrame(AudioEncoder& encoder, std::int64_t firstSample, int count) {
    AVCodecContext* c = encoder.context.get();
    count = std::clamp(count, 0, encoder.frameSize);
    // An earlier short frame may have left a smaller nb_samples. It is restored first because
    // av_frame_make_writable sizes a new buffer from it, and a later full frame would not fit.
    encoder.frame->nb_samples = encoder.frameSize;
    if (av_frame_make_writable(encoder.frame.get()) < 0)
        return makeError(ErrorCode::Unexpected, "Out of memory for an audio frame", encoder.name);

    const int channels = c->ch_layout.nb_channels;
    // One block holds the channels one after another: with count 1024, channel 1 starts at element
    // 1024. planes points at each start, as the planar double input expects.
    std::vector<double> samples(static_cast<std::size_t>(channels) * static_cast<std::size_t>(count));
    std::vector<const std::uint8_t*> planes(static_cast<std::size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
        double* plane = samples.data() + static_cast<std::ptrdiff_t>(ch) * count;
        for (int i = 0; i < count; ++i) plane[i] = patternAudioSample(ch, firstSample + i, c->sample_rate, encoder.toneFrequency);
        planes[static_cast<std::size_t>(ch)] = reinterpret_cast<const std::uint8_t*>(plane);
    }
    const int converted = swr_convert(encoder.converter.get(), encoder.frame->data, count, planes.data(), count);
    if (converted != count)
        return makeError(ErrorCode::Unexpected, "Sample conversion lost samples", encoder.name);
    // Tells the encoder how much of the buffer is valid. With 48,000 samples in frames of 1024, 46
    // full frames are followed by one of 896.
    encoder.frame->nb_samples = count;
    encoder.frame->pts = firstSample;
    return {};
}

}  // namespace mediorb::testmedia::detail
