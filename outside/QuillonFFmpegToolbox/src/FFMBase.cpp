/*
 * Helpers over FFmpeg that keep no objects of their own: they look up streams, turn stream and
 * container fields into plain values, map codecs and file extensions, write a container header and
 * run the decode loop. Missing or invalid input mostly gives a fixed fallback, such as null, 0 or
 * AV_CODEC_ID_NONE, while the header and decode calls return negative FFmpeg error codes. Stream
 * pointers handed back still belong to the context they came from. registerCodecs differs from the
 * rest in changing settings for the whole process.
 */
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace outside::QuillonFFmpegToolbox {

namespace {
// Packs four characters with the first in the highest byte: "lpcm" becomes 0x6C70636D. The array
// reference of five takes just four characters and the terminator, so a literal of another length
// does not compile. Going through unsigned char stops high characters from spreading their sign
// bit.
constexpr std::int64_t fourCC(const char (&code)[5]) {
    return (static_cast<std::int64_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::int64_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::int64_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::int64_t>(static_cast<unsigned char>(code[3]));
}

AVStream* firstStreamOfType(const AVFormatContext* context, AVMediaType type) {
    if (!context) return nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (!stream || !stream->codecpar || stream->codecpar->codec_type != type) continue;
        // Cover art is stored as a video stream with this flag; without the test, a song with a
        // picture would seem to have video.
        if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        return stream;
    }
    return nullptr;
}
}  // namespace

// Both settings are global to the process, so they are made once even when several threads call
// in. The log level is only ever lowered: a host that already asked for less output keeps its
// choice.
void FFMBase::registerCodecs() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_max_alloc(kFFMMaximumAllocation);
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    });
}

AVStream* FFMBase::firstVideoStreamInContext(const AVFormatContext* context) {
    return firstStreamOfType(context, AVMEDIA_TYPE_VIDEO);
}

AVStream* FFMBase::firstAudioStreamInContext(const AVFormatContext* context) {
    return firstStreamOfType(context, AVMEDIA_TYPE_AUDIO);
}

// Negative sizes become 0, so callers need to test only for zero.
FFMDimensions FFMBase::dimensionsOfStream(const AVStream* stream) {
    if (!stream || !stream->codecpar) return {};
    const int width = std::max(stream->codecpar->width, 0);
    const int height = std::max(stream->codecpar->height, 0);
    return {static_cast<double>(width), static_cast<double>(height)};
}

// The average rate wins when both its parts are positive. With an average of 0/0 and an
// r_frame_rate of 25/1 the result is 25/1.
AVRational FFMBase::playbackFrameRateOfStream(const AVStream* stream) {
    if (!stream) return kFFMInvalidAVRational;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) return stream->avg_frame_rate;
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) return stream->r_frame_rate;
    return kFFMInvalidAVRational;
}

// The container's duration is in microseconds, so 2500000 gives 2.5. An unknown duration gives
// 0.0, the same as an empty file.
double FFMBase::contextDurationInSeconds(const AVFormatContext* context) {
    if (!context || context->duration == AV_NOPTS_VALUE || context->duration < 0) return 0.0;
    return static_cast<double>(context->duration) / AV_TIME_BASE;
}

// Unlike the container's, a stream's duration counts in its own time base: 180000 at 1/90000 is 2
// seconds. A time base that is not positive gives 0.0 and avoids dividing by zero.
double FFMBase::streamDurationInSeconds(const AVStream* stream) {
    if (!stream || stream->duration == AV_NOPTS_VALUE || stream->duration < 0) return 0.0;
    if (stream->time_base.den <= 0 || stream->time_base.num <= 0) return 0.0;
    return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
}

// Opens the file just for this question and returns the id by value, so the result does not depend
// on the context. A file that cannot be opened and one without video give the same answer.
AVCodecID FFMBase::videoCodecForFileAtURL(const std::filesystem::path& path) {
    auto opened = FFMFormatContext::openURL(path);
    if (!opened) return AV_CODEC_ID_NONE;
    const AVStream* stream = firstVideoStreamInContext((*opened)->context());
    return stream ? stream->codecpar->codec_id : AV_CODEC_ID_NONE;
}

// The block runs once, before this returns, even if neither name is found; a missing name arrives
// as an empty optional. Keys must match in case, which the dictionary lookup would not ask for by
// default.
void FFMBase::companyAndCameraNamesFromHeaderMetadataInFormatContext(
    const AVFormatContext* context, const std::string& companyNameKey, const std::string& cameraNameKey,
    const std::function<void(const std::optional<std::string>&, const std::optional<std::string>&)>& block) {
    auto lookUp = [context](const std::string& key) -> std::optional<std::string> {
        if (!context || !context->metadata || key.empty()) return std::nullopt;
        const AVDictionaryEntry* entry = av_dict_get(context->metadata, key.c_str(), nullptr, AV_DICT_MATCH_CASE);
        if (!entry || !entry->value) return std::nullopt;
        return std::string(entry->value);
    };
    const auto company = lookUp(companyNameKey);
    const auto camera = lookUp(cameraNameKey);
    if (block) block(company, camera);
}

// Both values must be in the same unit. Division drops the remainder: with a duration of 1001,
// stamps 3003 and 3500 both fall in frame 3.
std::int64_t FFMBase::frameNumberForTimeStamp(std::int64_t timeStamp, std::int64_t frameDuration) {
    if (frameDuration <= 0 || timeStamp == AV_NOPTS_VALUE) return 0;
    return timeStamp / frameDuration;
}

// Takes the deepest component, so RGB565, with 5, 6 and 5 bits, gives 6. An unknown format gives
// 0.
int FFMBase::bitDepthOfPixelFormat(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return 0;
    int depth = 0;
    for (int i = 0; i < descriptor->nb_components; ++i) depth = std::max(depth, descriptor->comp[i].depth);
    return depth;
}

// The PCM variants listed first share one code, so sample size, byte order and signedness are lost
// here and must be taken from elsewhere. Codes need all four characters, hence the space in "aac
// ". The fallback of -1 cannot clash with a code, as those are never negative.
std::int64_t FFMBase::audioFormatTypeForAVCodecID(AVCodecID codecId) {
    switch (codecId) {
        case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE: case AV_CODEC_ID_PCM_S8: case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_U32LE:
        case AV_CODEC_ID_PCM_U32BE: case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_U24LE: case AV_CODEC_ID_PCM_U24BE: case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_S64LE: case AV_CODEC_ID_PCM_S64BE: case AV_CODEC_ID_PCM_S24DAUD:
            return fourCC("lpcm");
        case AV_CODEC_ID_PCM_MULAW: return fourCC("ulaw");
        case AV_CODEC_ID_PCM_ALAW: return fourCC("alaw");
        case AV_CODEC_ID_AAC: return fourCC("aac ");
        case AV_CODEC_ID_ALAC: return fourCC("alac");
        case AV_CODEC_ID_ADPCM_IMA_QT: return fourCC("ima4");
        case AV_CODEC_ID_MP3: return fourCC(".mp3");
        case AV_CODEC_ID_MP2: return fourCC(".mp2");
        case AV_CODEC_ID_MP1: return fourCC(".mp1");
        case AV_CODEC_ID_AC3: return fourCC("ac-3");
        case AV_CODEC_ID_EAC3: return fourCC("ec-3");
        case AV_CODEC_ID_AMR_NB: return fourCC("samr");
        case AV_CODEC_ID_AMR_WB: return fourCC("sawb");
        case AV_CODEC_ID_FLAC: return fourCC("flac");
        case AV_CODEC_ID_OPUS: return fourCC("opus");
        case AV_CODEC_ID_GSM: return fourCC("agsm");
        case AV_CODEC_ID_QDM2: return fourCC("QDM2");
        case AV_CODEC_ID_QDMC: return fourCC("QDMC");
        case AV_CODEC_ID_ILBC: return fourCC("ilbc");
        case AV_CODEC_ID_MACE3: return fourCC("MAC3");
        case AV_CODEC_ID_MACE6: return fourCC("MAC6");
        default: return -1;
    }
}

// The list must end with 0/0, since nothing else stops the loop; an entry such as 0/1 does not end
// it. Values are compared, not their parts, so 50/2 matches 25/1.
bool FFMBase::avRationalValueWasFoundInList(AVRational value, const AVRational* list) {
    if (!list) return false;
    for (; list->num != 0 || list->den != 0; ++list) {
        if (list->den != 0 && value.den != 0 && av_cmp_q(*list, value) == 0) return true;
    }
    return false;
}

// Splits on commas, trims spaces and drops empty words: "mp4, m4v,,mov" gives mp4, m4v and mov.
std::vector<std::string> FFMBase::validExtensionsForOutputFormat(const AVOutputFormat* format) {
    std::vector<std::string> extensions;
    if (!format || !format->extensions) return extensions;
    std::string_view rest(format->extensions);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        auto word = rest.substr(0, comma);
        while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        if (!word.empty()) extensions.emplace_back(word);
        // The last word has no comma after it. Without this exit npos + 1 would wrap to 0, nothing
        // would be removed and the loop would never end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return extensions;
}

// Asks the muxers, not the demuxers, so the list depends on what the linked FFmpeg can write.
// Formats without a default video codec or without a file are passed over. The set removes repeats
// shared between formats and leaves the result sorted.
std::vector<std::string> FFMBase::knownVideoMediaExtensions() {
    std::set<std::string> known;
    void* iterator = nullptr;
    while (const AVOutputFormat* format = av_muxer_iterate(&iterator)) {
        if (format->video_codec == AV_CODEC_ID_NONE || (format->flags & AVFMT_NOFILE)) continue;
        for (auto extension : validExtensionsForOutputFormat(format)) {
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            known.insert(extension);
        }
    }
    return {known.begin(), known.end()};
}

// Entries the muxer did not use are left in the caller's dictionary, which the caller must free.
// Without one, a local dictionary takes its place and is freed here.
int FFMBase::writeContainerHeader(AVFormatContext* context, AVDictionary** options) {
    if (!context) return AVERROR(EINVAL);
    AVDictionary* none = nullptr;
    AVDictionary** muxing = options ? options : &none;
    // Primed sound starts its edit inside its first packet. The QuickTime muxer counts edits
    // in the movie's time scale, a thousandth of a second unless told otherwise, and rounds
    // the edit of primed sound down there: up to a millisecond of the last samples is cut
    // off. In the sound's own rate every sample falls within the edit.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* sound = context->streams[i]->codecpar;
        if (sound->codec_type != AVMEDIA_TYPE_AUDIO || sound->initial_padding <= 0 || sound->sample_rate <= 0) continue;
        // The option is set only if this muxer has it, and a value already chosen by the caller is
        // kept.
        if (context->priv_data && av_opt_find(context->priv_data, "movie_timescale", nullptr, 0, 0) &&
            !av_dict_get(*muxing, "movie_timescale", nullptr, 0))
            av_dict_set_int(muxing, "movie_timescale", sound->sample_rate, 0);
        // A movie has one time scale, so the first primed sound stream decides it and later ones
        // are not looked at.
        break;
    }
    const int status = avformat_write_header(context, muxing);
    av_dict_free(&none);
    return status;
}

// A null packet starts draining the decoder. One frame is reused for all output and cleared after
// each call of the block, so a block that wants to keep the picture or sound must take its own
// reference.
int FFMBase::enumerateDecodedMediaFramesFromPacket(const AVPacket* packet, AVCodecContext* codec,
                                                   const std::function<void(AVFrame*)>& block) {
    if (!codec) return AVERROR(EINVAL);
    int status = avcodec_send_packet(codec, packet);
    // A decoder that already holds its last frames takes the packet after they are out.
    bool resend = false;
    // A full decoder is no failure: the packet is kept for later. Draining twice gives
    // AVERROR_EOF, which counts as success with a null packet, while a real packet sent after
    // draining returns it as an error.
    if (status == AVERROR(EAGAIN)) resend = true;
    else if (status == AVERROR_EOF && !packet) status = 0;
    else if (status < 0) return status;

    AVFrame* frame = av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    int result = 0;
    for (;;) {
        status = avcodec_receive_frame(codec, frame);
        // The decoder wants input. If the packet was refused earlier, it goes in now and the loop
        // reads on: frames A and B come out, the packet is taken, frame C follows, and the next
        // EAGAIN ends the loop. Clearing the flag first allows one retry, so the loop cannot spin
        // on a packet that is refused again.
        if (status == AVERROR(EAGAIN)) {
            if (!resend) break;
            resend = false;
            status = avcodec_send_packet(codec, packet);
            if (status < 0) { result = status; break; }
            continue;
        }
        if (status == AVERROR_EOF) break;
        // Frames already passed to the block stay delivered; the error only stops the ones after
        // them.
        if (status < 0) { result = status; break; }
        if (block) block(frame);
        av_frame_unref(frame);
    }
    // Still pending here only if the decoder reached its end before asking for input; the
    // AVERROR_EOF that follows from that is not reported.
    if (resend && result == 0) {
        status = avcodec_send_packet(codec, packet);
        if (status < 0 && status != AVERROR_EOF) result = status;
    }
    av_frame_free(&frame);
    return result;
}

}  // namespace outside::QuillonFFmpegToolbox
