/*
 * Reads a media file with FFmpeg and describes its video and audio streams as essences. The public
 * method opens the file, walks the streams in file order and hands each wanted one to a helper
 * that maps the codec parameters. Most values that FFmpeg reports as unknown are not set, so the
 * essence keeps its unset defaults and can be filled from another one later. A file that cannot be
 * opened gives an empty list, the same as a file without wanted streams.
 */
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaFileProbe.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

// FFmpeg keeps codec tags with the first character lowest; ours have it highest.
std::uint32_t fourCCOfCodecTag(std::uint32_t tag) {
    // Reverses the four bytes: "avc1" arrives as 0x31637661 and leaves as 0x61766331.
    return ((tag & 0xFF) << 24) | ((tag & 0xFF00) << 8) | ((tag >> 8) & 0xFF00) | (tag >> 24);
}

// Reads from the highest byte down, so 0x61766331 gives "avc1". A single byte outside printable
// ASCII makes the whole text empty, so callers must not rely on getting four characters.
std::string textOfFourCC(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = static_cast<char>((code >> shift) & 0xFF);
        if (ch < 0x20 || ch > 0x7E) return {};
        text += ch;
    }
    return text;
}

AVMMediaTimeRange rangeOfStream(const AVStream* stream) {
    const AVRational tb = stream->time_base;
    // Without a usable time base or a known duration no range can be stated, and the invalid one
    // lets a later source fill it in.
    if (tb.num <= 0 || tb.den <= 0 || stream->duration == AV_NOPTS_VALUE || stream->duration < 0)
        return kAVMMediaTimeRangeInvalid;
    // Times count ticks of 1/timescale: tb.num / tb.den seconds a tick needs tb.num == 1.
    if (tb.num != 1) {
        // A missing start counts as 0. With a time base of 1001/30000, a duration of 300 ticks is
        // 10.01 seconds, or about 6006000 ticks at a timescale of 600000.
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        return AVMMediaTimeRangeMake(AVMTimeMakeWithSeconds(static_cast<double>(start) * av_q2d(tb), 600000),
                                     AVMTimeMakeWithSeconds(static_cast<double>(stream->duration) * av_q2d(tb), 600000));
    }
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // With a numerator of 1 the stream's ticks can be kept as they are: 900000 ticks at 1/90000
    // become 900000 over 90000, with no rounding through double.
    return AVMMediaTimeRangeMake(AVMTimeMake(start, tb.den), AVMTimeMake(stream->duration, tb.den));
}

std::shared_ptr<AVMMediaEssence> videoEssenceOf(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
    if (par->width > 0 && par->height > 0) essence->setDimensions(AVMSizeMake(par->width, par->height));
    // A format without a definition tests as false here, so the pixel format stays unset instead
    // of getting a wrong code.
    if (const AVMPixelFormatDefinition definition =
            pixelFormatDefinitionForFFmpegPixelFormat(static_cast<AVPixelFormat>(par->format)))
        essence->setPixelFormat(static_cast<std::int64_t>(definition));
    // The average rate is preferred; r_frame_rate steps in when the average is unknown, which
    // FFmpeg shows as 0/0 or 0/1.
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        essence->setFrameRate(AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(
            AVMFramesPerSecondsMake(static_cast<std::uint64_t>(rate.num), static_cast<std::uint64_t>(rate.den))));
    // Stores the length of one tick as a time, such as 1/90000 of a second.
    if (stream->time_base.num > 0 && stream->time_base.den > 0)
        essence->setTimeBase(AVMTimeMake(stream->time_base.num, stream->time_base.den));
    essence->setTimeRange(rangeOfStream(stream));
    if (par->bit_rate > 0) essence->setBitRate(static_cast<std::uint64_t>(par->bit_rate));
    // A tag of 0 means there is no code, so codec type, codec text and format id stay unset
    // together. Otherwise all three come from the same code, though the text is empty if the code
    // is not printable.
    if (par->codec_tag != 0) {
        const std::uint32_t code = fourCCOfCodecTag(par->codec_tag);
        essence->setVideoCodecType(code);
        essence->setVideoCodec(textOfFourCC(code));
        essence->setFormatId(code);
    }
    return essence;
}

// Has three outcomes: codecs with a fixed packet layout return from the switch, linear PCM gets
// its layout worked out from the sample size, and the rest carry only rate, channels and a format
// code.
AVMAudioStreamBasicDescription descriptionOf(const AVCodecParameters* par) {
    AVMAudioStreamBasicDescription d;
    d.sampleRate = par->sample_rate > 0 ? par->sample_rate : 0.0;
    d.channelsPerFrame = par->ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(par->ch_layout.nb_channels) : 0;
    const int bits = av_get_bits_per_sample(par->codec_id);
    switch (par->codec_id) {
        case AV_CODEC_ID_AAC:
            d.formatID = kAVMAudioFormatMPEG4AAC;
            d.framesPerPacket = 1024;
            return d;
        case AV_CODEC_ID_ALAC:
            d.formatID = kAVMAudioFormatAppleLossless;
            d.framesPerPacket = 4096;
            return d;
        case AV_CODEC_ID_ADPCM_IMA_QT:
            d.formatID = kAVMAudioFormatAppleIMA4;
            d.framesPerPacket = 64;
            // A packet holds 34 bytes for each channel, so stereo gives 68 bytes for 64 frames.
            d.bytesPerPacket = 34 * d.channelsPerFrame;
            return d;
        default:
            break;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    // Linear PCM only: the companded pcm_alaw and pcm_mulaw keep their own codes.
    const bool pcm = descriptor && descriptor->name && std::string_view(descriptor->name).starts_with("pcm_") &&
                     std::string_view(descriptor->name).find("law") == std::string_view::npos && bits > 0;
    // With no codec tag the format ID becomes 0, which updateUninitializedAttributesToMatchEssence
    // treats as unset.
    if (!pcm) {
        d.formatID = par->codec_tag ? fourCCOfCodecTag(par->codec_tag) : 0;
        return d;
    }
    const std::string_view name = descriptor->name;
    d.formatID = kAVMAudioFormatLinearPCM;
    d.formatFlags = kAVMLinearPCMFormatFlagIsPacked;
    // The character after "pcm_" tells the sample kind. Unsigned formats such as pcm_u8 match
    // neither branch and get neither flag.
    if (name.size() > 4 && name[4] == 'f') d.formatFlags |= kAVMLinearPCMFormatFlagIsFloat;  // pcm_f32le
    else if (name.size() > 4 && name[4] == 's') d.formatFlags |= kAVMLinearPCMFormatFlagIsSignedInteger;
    if (name.ends_with("be")) d.formatFlags |= kAVMLinearPCMFormatFlagIsBigEndian;
    d.bitsPerChannel = static_cast<std::uint32_t>(bits);
    // For pcm_s16le in stereo, 16 bits give 2 bytes times 2 channels, so a frame takes 4 bytes. A
    // packet is one frame and has the same size.
    d.bytesPerFrame = static_cast<std::uint32_t>(bits / 8) * d.channelsPerFrame;
    d.framesPerPacket = 1;
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

std::shared_ptr<AVMMediaEssence> audioEssenceOf(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    auto essence = AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(descriptionOf(par));
    if (par->bit_rate > 0) essence->setBitRate(static_cast<std::uint64_t>(par->bit_rate));
    essence->setTimeRange(rangeOfStream(stream));
    return essence;
}

}  // namespace

std::shared_ptr<AVMMediaEssence> AVMFoundationMediaEssence::makeEmpty() const {
    return std::make_shared<AVMFoundationMediaEssence>();
}

std::vector<std::shared_ptr<AVMMediaEssence>> AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
    const std::filesystem::path& file, AVMMediaType desiredMediaTypes) {
    std::vector<std::shared_ptr<AVMMediaEssence>> out;
    // The streams belong to the context, so it has to live until the loop ends. The essences take
    // over plain values and keep no pointer into it.
    const detail::FormatContextPointer context = detail::openMediaFileForProbing(file);
    if (!context) return out;
    // Caps the work for files that claim a great many streams; those past the limit are left out
    // of the result.
    const unsigned count = std::min(context->nb_streams, kAVMProbeStreamLimit);
    for (unsigned i = 0; i < count; ++i) {
        const AVStream* stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        // FFmpeg presents cover art as a video stream with this disposition. Without the test, a
        // song with a cover picture would be reported as having video.
        if (type == AVMEDIA_TYPE_VIDEO && (desiredMediaTypes & kAVMMediaTypeVideo) &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            out.push_back(videoEssenceOf(stream));
        else if (type == AVMEDIA_TYPE_AUDIO && (desiredMediaTypes & kAVMMediaTypeAudio))
            out.push_back(audioEssenceOf(stream));
    }
    return out;
}

}  // namespace outside::QuillonAVMediaFoundation
