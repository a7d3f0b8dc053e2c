/*
 * Describes an FFmpeg stream as a media essence: a base class holds codec, time base, bit rate and
 * stream index, and the video and audio classes add their own fields. mediaEssenceFromStream
 * builds an essence from a stream through the setters and leaves out values the stream does not
 * know. Afterwards an essence can be copied, compared, filled in from another one, or written to
 * and read from a JSON archive. These operations run the parent's part before their own, so a new
 * field has to be added to each of them. The classes are also registered by name, with factories
 * that make empty objects.
 */
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"

namespace outside::QuillonFFmpegToolbox {

using namespace QuillonAVMediaFoundation;

namespace {
// These strings are the stored form of an archive: encodeWithCoder writes them and initWithCoder
// looks them up, so changing one changes what can be read back. Parent and child classes write
// into the same flat JSON object, so a key has to be unique across all levels.
constexpr const char* kCodecIdKey = "ffmCodecId";
constexpr const char* kTimeBaseKey = "ffmTimeBase";
constexpr const char* kBitRateKey = "ffmBitRate";
constexpr const char* kStreamIndexKey = "ffmStreamIndex";
constexpr const char* kDimensionsKey = "ffmDimensions";
constexpr const char* kPixelFormatKey = "ffmPixelFormat";
constexpr const char* kFrameRateKey = "ffmFrameRate";
constexpr const char* kAspectKey = "ffmSampleAspectRatio";
constexpr const char* kProfileKey = "ffmProfile";
constexpr const char* kSampleFormatKey = "ffmSampleFormat";
constexpr const char* kSampleRateKey = "ffmSampleRate";
constexpr const char* kChannelsKey = "ffmChannels";
constexpr const char* kChannelLayoutKey = "ffmChannelLayout";
constexpr const char* kBitsKey = "ffmBitsPerChannel";

// Has the same value as FFmpeg's own marker for an unknown profile, so codecpar->profile can be
// compared with it directly. It also marks a profile that is still open when essences are merged.
constexpr int kProfileUnknown = -99;

// Numbers that must fit an int (FFmpeg enum and index values).
foundation::Status readInt(const nlohmann::json& archive, const char* key, int& value) {
    // Starts from the caller's value, so a default survives if the reader leaves wide as it is.
    std::int64_t wide = value;
    if (auto s = AVMEssenceCoding::readInteger(archive, key, wide); !s) return s;
    // The check comes before the narrowing cast: 2147483648 is reported as malformed instead of
    // wrapping to a negative number. The caller's value is written only after both checks have
    // passed.
    if (wide < INT32_MIN || wide > INT32_MAX) return AVMEssenceCoding::malformed(key);
    value = static_cast<int>(wide);
    return {};
}

// Runs the registration during static initialisation. The comma expression gives the constant its
// value true; the call on its left is what matters.
[[maybe_unused]] const bool registered = (registerFFMMediaEssenceClasses(), true);
}  // namespace

// May be called repeatedly and from several threads: call_once lets the first call register and
// makes the others wait for it. Each factory returns an empty essence of the class that belongs to
// the name.
void registerFFMMediaEssenceClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        AVMMediaEssenceRegistry::registerEssenceClass(FFMMediaEssence::kClassName,
                                                      [] { return std::make_shared<FFMMediaEssence>(); });
        AVMMediaEssenceRegistry::registerEssenceClass(FFMVideoMediaEssence::kClassName,
                                                      [] { return FFMVideoMediaEssence::mediaEssence(); });
        AVMMediaEssenceRegistry::registerEssenceClass(FFMAudioMediaEssence::kClassName,
                                                      [] { return FFMAudioMediaEssence::mediaEssence(); });
    });
}

// ---- FFMMediaEssence -----------------------------------------------------------------

AVCodecID FFMMediaEssence::codecId() const { return lockedValue(codecId_); }
// The accessors go through the locking helpers one field at a time, so two calls in a row are not
// one snapshot. Code that needs several fields to agree takes lockAttributes and uses the members
// directly, as the copy and encode methods do.
void FFMMediaEssence::setCodecId(AVCodecID codecId) { setLockedValue(codecId_, codecId); }
AVMTime FFMMediaEssence::timeBase() const { return lockedValue(timeBase_); }
void FFMMediaEssence::setTimeBase(AVMTime timeBase) { setLockedValue(timeBase_, timeBase); }
std::uint64_t FFMMediaEssence::bitRate() const { return lockedValue(bitRate_); }
void FFMMediaEssence::setBitRate(std::uint64_t bitRate) { setLockedValue(bitRate_, bitRate); }
int FFMMediaEssence::streamIndex() const { return lockedValue(streamIndex_); }
void FFMMediaEssence::setStreamIndex(int index) { setLockedValue(streamIndex_, index); }

// Each subclass overrides this to return its own type. An object meant as a copy target needs that
// type, because copyAttributesInto casts its target down without a check.
std::shared_ptr<AVMMediaEssence> FFMMediaEssence::makeEmpty() const { return std::make_shared<FFMMediaEssence>(); }

// The target must be an FFMMediaEssence or a subclass of it, since the static_cast below does not
// test this.
void FFMMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
    AVMMediaEssence::copyAttributesInto(target);
    auto& t = static_cast<FFMMediaEssence&>(target);
    // Taken only after the parent's part has returned. It covers this object's fields; those of
    // the target are written directly, so the target must not be in use by another thread yet.
    auto g = lockAttributes();
    t.codecId_ = codecId_;
    t.timeBase_ = timeBase_;
    t.bitRate_ = bitRate_;
    t.streamIndex_ = streamIndex_;
}

// The parent's attributes are compared first, then the class, then the fields. An essence that is
// no FFMMediaEssence is never equal, even when the parent finds no difference.
bool FFMMediaEssence::isEqual(const AVMMediaEssence& other) const {
    if (!AVMMediaEssence::isEqual(other)) return false;
    const auto* o = dynamic_cast<const FFMMediaEssence*>(&other);
    if (!o) return false;
    if (o == this) return true;
    // Reads both sides through the accessors, so the locks of the two objects are not held
    // together here. Two threads that compare the same pair in opposite order therefore cannot
    // block each other.
    return codecId() == o->codecId() && AVMTimeIsIdentical(timeBase(), o->timeBase()) && bitRate() == o->bitRate() &&
           streamIndex() == o->streamIndex();
}

// Fills only the fields that still hold their "not set" marker and never overwrites a known value.
// An H.264 essence with bit rate 0, matched to an HEVC one with 5000000, stays H.264 and gets
// 5000000. The stream index is left alone, as it says which stream this essence belongs to.
void FFMMediaEssence::updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) {
    if (this == &other) return;
    AVMMediaEssence::updateUninitializedAttributesToMatchEssence(other);
    const auto* o = dynamic_cast<const FFMMediaEssence*>(&other);
    if (!o) return;
    // The other essence is read before this one is locked, so the two locks are not held at the
    // same time.
    const AVCodecID codec = o->codecId();
    const AVMTime base = o->timeBase();
    const std::uint64_t rate = o->bitRate();
    auto g = lockAttributes();
    // The markers are AV_CODEC_ID_NONE, an invalid time and a bit rate of 0. If the other essence
    // has no value either, its marker is copied and the field simply stays open.
    if (codecId_ == AV_CODEC_ID_NONE) codecId_ = codec;
    if (!timeBase_.isValid()) timeBase_ = base;
    if (bitRate_ == 0) bitRate_ = rate;
}

void FFMMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    AVMMediaEssence::encodeWithCoder(archive);
    auto g = lockAttributes();
    // Stored as FFmpeg's number, not as a codec name, so a reader of the archive has to use the
    // same numbering.
    archive[kCodecIdKey] = static_cast<std::int64_t>(codecId_);
    archive[kTimeBaseKey] = AVMEssenceCoding::encodeTime(timeBase_);
    archive[kBitRateKey] = bitRate_;
    archive[kStreamIndexKey] = streamIndex_;
}

// Reads everything into locals first and assigns only when all reads have succeeded. On a failure
// the fields of this class keep their old values, though the parent's part may already have been
// replaced.
foundation::Status FFMMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto s = AVMMediaEssence::initWithCoder(archive); !s) return s;
    // These starting values are the "not set" markers that
    // updateUninitializedAttributesToMatchEssence tests for; the index starts at -1, which is no
    // stream.
    int codec = AV_CODEC_ID_NONE;
    int index = -1;
    AVMTime base = kAVMTimeInvalid;
    std::uint64_t rate = 0;
    // The braces run all four reads from left to right before the loop begins. The first failure
    // in that order is the one returned.
    for (foundation::Status s : {readInt(archive, kCodecIdKey, codec), AVMEssenceCoding::readTime(archive, kTimeBaseKey, base),
                                 AVMEssenceCoding::readUnsigned(archive, kBitRateKey, rate), readInt(archive, kStreamIndexKey, index)})
        if (!s) return s;
    auto g = lockAttributes();
    codecId_ = static_cast<AVCodecID>(codec);
    timeBase_ = base;
    bitRate_ = rate;
    streamIndex_ = index;
    return {};
}

// ---- FFMVideoMediaEssence ------------------------------------------------------------

std::shared_ptr<FFMVideoMediaEssence> FFMVideoMediaEssence::mediaEssence() { return std::make_shared<FFMVideoMediaEssence>(); }

// Returns null for a missing stream, missing codec parameters or a stream that is not video.
// Values the stream does not know are left unset, so that another essence can supply them later.
std::shared_ptr<FFMVideoMediaEssence> FFMVideoMediaEssence::mediaEssenceFromStream(const AVStream* stream) {
    if (!stream || !stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return nullptr;
    const AVCodecParameters& codec = *stream->codecpar;
    auto essence = mediaEssence();
    essence->setCodecId(codec.codec_id);
    // The format ID of an FFmpeg essence is the codec number again, not a four-character code.
    essence->setFormatId(codec.codec_id);
    essence->setStreamIndex(stream->index);
    const FFMDimensions size = FFMBase::dimensionsOfStream(stream);
    essence->setDimensions(AVMSize{size.width, size.height});
    // For video, codecpar->format holds an AVPixelFormat number. FFmpeg uses -1 when it is
    // unknown, which the setter keeps as AV_PIX_FMT_NONE.
    essence->setPixelFormat(codec.format);
    const AVRational rate = FFMBase::playbackFrameRateOfStream(stream);
    // A rate such as 0/1 is no rate: the field then stays unset instead of holding zero frames per
    // second.
    if (FFMRationalIsValid(rate) && rate.num > 0) essence->setFrameRate(FFMBase::frameRateFromAVFrameRate(rate));
    essence->setTimeBase(FFMBase::timeFromRational(stream->time_base));
    if (codec.bit_rate > 0) essence->setBitRate(static_cast<std::uint64_t>(codec.bit_rate));
    // The container's ratio wins over the codec's. FFmpeg writes an unknown ratio as 0/1, so a
    // stream with 0/1 and a codec with 4/3 give 4/3, and if both are 0/1 the field stays unset.
    const AVRational aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : codec.sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0) essence->setSampleAspectRatio(aspect);
    if (codec.profile != kProfileUnknown) essence->setProfile(codec.profile);
    return essence;
}

// The depth is worked out from the pixel format on each call and is not stored. If the helper
// finds none, 8 bits are reported, so callers never see zero or less.
std::int64_t FFMVideoMediaEssence::pixelBitDepth() const {
    const int depth = FFMBase::bitDepthOfPixelFormat(ffPixelFormat());
    return depth > 0 ? depth : 8;
}
AVMSize FFMVideoMediaEssence::dimensions() const { return lockedValue(dimensions_); }
void FFMVideoMediaEssence::setDimensions(AVMSize dimensions) { setLockedValue(dimensions_, dimensions); }
std::int64_t FFMVideoMediaEssence::pixelFormat() const { return lockedValue(pixelFormat_); }
// The range is tested on the full 64-bit number, because 4294967296 could pass for format 0 once
// narrowed to the enum. A four-character code such as '420v' (875704438) lies far above the FFmpeg
// formats and is stored as AV_PIX_FMT_NONE.
void FFMVideoMediaEssence::setPixelFormat(std::int64_t pixelFormat) {
    // Anything that is not an FFmpeg format is "not set".
    setLockedValue(pixelFormat_, av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat)) && pixelFormat >= 0 &&
                                         pixelFormat < AV_PIX_FMT_NB
                                     ? pixelFormat
                                     : std::int64_t{AV_PIX_FMT_NONE});
}
AVMFramesPerSeconds FFMVideoMediaEssence::frameRate() const { return lockedValue(frameRate_); }
void FFMVideoMediaEssence::setFrameRate(AVMFramesPerSeconds frameRate) { setLockedValue(frameRate_, frameRate); }
AVRational FFMVideoMediaEssence::sampleAspectRatio() const { return lockedValue(sampleAspectRatio_); }
void FFMVideoMediaEssence::setSampleAspectRatio(AVRational ratio) { setLockedValue(sampleAspectRatio_, ratio); }
int FFMVideoMediaEssence::profile() const { return lockedValue(profile_); }
void FFMVideoMediaEssence::setProfile(int profile) { setLockedValue(profile_, profile); }

std::shared_ptr<AVMMediaEssence> FFMVideoMediaEssence::makeEmpty() const { return mediaEssence(); }

// The target must be an FFMVideoMediaEssence. The parent call takes and releases the lock by
// itself before it is taken here for the video fields.
void FFMVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
    FFMMediaEssence::copyAttributesInto(target);
    auto& t = static_cast<FFMVideoMediaEssence&>(target);
    auto g = lockAttributes();
    t.dimensions_ = dimensions_;
    t.pixelFormat_ = pixelFormat_;
    t.frameRate_ = frameRate_;
    t.sampleAspectRatio_ = sampleAspectRatio_;
    t.profile_ = profile_;
}

bool FFMVideoMediaEssence::isEqual(const AVMMediaEssence& other) const {
    if (!FFMMediaEssence::isEqual(other)) return false;
    const auto* o = dynamic_cast<const FFMVideoMediaEssence*>(&other);
    if (!o) return false;
    if (o == this) return true;
    // AVRational is a plain C struct without ==, so the parts are compared one by one. Ratios are
    // not reduced: 2/2 and 1/1 count as different.
    const AVRational a = sampleAspectRatio(), b = o->sampleAspectRatio();
    return dimensions() == o->dimensions() && pixelFormat() == o->pixelFormat() && frameRate() == o->frameRate() &&
           a.num == b.num && a.den == b.den && profile() == o->profile();
}

// Works in two steps: any video essence can supply size and frame rate, but only an FFmpeg one can
// supply pixel format, aspect ratio and profile. As in the parent, fields already set are kept.
void FFMVideoMediaEssence::updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) {
    if (this == &other) return;
    FFMMediaEssence::updateUninitializedAttributesToMatchEssence(other);
    if (const auto* video = dynamic_cast<const AVMVideoMediaEssence*>(&other)) {
        // Only an FFmpeg essence's pixel format is an FFmpeg number.
        const bool ffmpeg = dynamic_cast<const FFMVideoMediaEssence*>(&other) != nullptr;
        // Taken before the lock below, for the same reason as in the parent: one object's lock at
        // a time.
        const AVMSize size = video->dimensions();
        const std::int64_t format = ffmpeg ? video->pixelFormat() : std::int64_t{AV_PIX_FMT_NONE};
        const AVMFramesPerSeconds rate = video->frameRate();
        auto g = lockAttributes();
        if (!AVMFrameDimensionsAreValid(dimensions_)) dimensions_ = size;
        if (pixelFormat_ == AV_PIX_FMT_NONE) pixelFormat_ = format;
        if (!AVMFramesPerSecondsIsValid(frameRate_)) frameRate_ = rate;
    }
    // The lock of the block above has been released by now, so it can be taken afresh here once
    // the other essence has been read.
    if (const auto* o = dynamic_cast<const FFMVideoMediaEssence*>(&other)) {
        const AVRational aspect = o->sampleAspectRatio();
        const int profile = o->profile();
        auto g = lockAttributes();
        // A numerator of zero or less means an unknown ratio, in line with the 0/1 that
        // initWithCoder uses when the archive has none.
        if (sampleAspectRatio_.num <= 0) sampleAspectRatio_ = aspect;
        if (profile_ == kProfileUnknown) profile_ = profile;
    }
}

void FFMVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    FFMMediaEssence::encodeWithCoder(archive);
    auto g = lockAttributes();
    archive[kDimensionsKey] = AVMEssenceCoding::encodeSize(dimensions_);
    archive[kPixelFormatKey] = pixelFormat_;
    archive[kFrameRateKey] = AVMEssenceCoding::encodeFramesPerSeconds(frameRate_);
    // Kept as the pair [num, den], for example [4, 3], because a single decimal number could not
    // hold 4/3 exactly.
    archive[kAspectKey] = nlohmann::json::array({sampleAspectRatio_.num, sampleAspectRatio_.den});
    archive[kProfileKey] = profile_;
}

// The parent's part is read first, then the video fields go into locals and are assigned only
// after every check has passed.
foundation::Status FFMVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto s = FFMMediaEssence::initWithCoder(archive); !s) return s;
    using namespace AVMEssenceCoding;
    AVMSize size = kInvalidFrameDimensions;
    std::int64_t format = AV_PIX_FMT_NONE;
    AVMFramesPerSeconds rate = kInvalidFramesPerSeconds;
    int profile = kProfileUnknown;
    std::vector<double> aspect;
    // Tells an archive without a ratio, which gives 0/1, from one that holds two numbers. Only in
    // the second case may aspect[0] and aspect[1] be used.
    bool aspectPresent = false;
    for (foundation::Status s : {readSize(archive, kDimensionsKey, size), readInteger(archive, kPixelFormatKey, format),
                                 readFramesPerSeconds(archive, kFrameRateKey, rate), readInt(archive, kProfileKey, profile),
                                 readDoubles(archive, kAspectKey, 2, aspect, aspectPresent)})
        if (!s) return s;
    AVRational ratio{0, 1};
    if (aspectPresent) {
        // Must come before the casts: converting a double beyond the int range is undefined in
        // C++. A part of 3000000000 is therefore malformed, while 4.0 and 3.0 become 4/3.
        if (aspect[0] < 0 || aspect[1] < 0 || aspect[0] > INT32_MAX || aspect[1] > INT32_MAX) return malformed(kAspectKey);
        ratio = AVRational{static_cast<int>(aspect[0]), static_cast<int>(aspect[1])};
    }
    // Goes through the setter so that a stored number this FFmpeg does not know becomes
    // AV_PIX_FMT_NONE. The setter does its own locking, which is why it runs before lockAttributes
    // below.
    setPixelFormat(format);
    auto g = lockAttributes();
    dimensions_ = size;
    frameRate_ = rate;
    profile_ = profile;
    sampleAspectRatio_ = ratio;
    return {};
}

// ---- FFMAudioMediaEssence ------------------------------------------------------------

std::shared_ptr<FFMAudioMediaEssence> FFMAudioMediaEssence::mediaEssence() { return std::make_shared<FFMAudioMediaEssence>(); }

// Returns null for a missing stream, missing codec parameters or a stream that is not audio. A
// sample rate, channel count or bit rate of zero is not passed on, so those fields stay open for
// merging.
std::shared_ptr<FFMAudioMediaEssence> FFMAudioMediaEssence::mediaEssenceFromStream(const AVStream* stream) {
    if (!stream || !stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return nullptr;
    const AVCodecParameters& codec = *stream->codecpar;
    auto essence = mediaEssence();
    essence->setCodecId(codec.codec_id);
    essence->setFormatId(codec.codec_id);
    essence->setStreamIndex(stream->index);
    essence->setSampleFormat(static_cast<AVSampleFormat>(codec.format));
    if (codec.sample_rate > 0) essence->setSampleRate(codec.sample_rate);
    if (codec.ch_layout.nb_channels > 0) essence->setChannels(static_cast<std::uint32_t>(codec.ch_layout.nb_channels));
    // Only in native order does u.mask describe the channels by itself, with one bit for each
    // channel. In the other orders a mask is derived from the channel count below.
    if (codec.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) essence->setChannelLayout(codec.ch_layout.u.mask);
    else if (codec.ch_layout.nb_channels > 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, codec.ch_layout.nb_channels);
        // Two channels give the stereo mask 3, front left and front right. For a count without a
        // standard layout FFmpeg returns an unspecified order, and the mask is then not set.
        if (layout.order == AV_CHANNEL_ORDER_NATIVE) essence->setChannelLayout(layout.u.mask);
        av_channel_layout_uninit(&layout);
    }
    // The sources are tried from the most exact to the least: the bits of the source samples, then
    // the codec's fixed size, then the decoded format. A 24-bit FLAC file reports 24 even though
    // FFmpeg decodes it into 32-bit samples.
    int bits = codec.bits_per_raw_sample > 0 ? codec.bits_per_raw_sample : av_get_bits_per_sample(codec.codec_id);
    // Reached by codecs without a fixed sample size. MP3 decoded to 32-bit float has 4 bytes per
    // sample and so gives 32. The test for format >= 0 leaves out FFmpeg's -1 for an unknown
    // format.
    if (bits <= 0 && codec.format >= 0) bits = av_get_bytes_per_sample(static_cast<AVSampleFormat>(codec.format)) * 8;
    if (bits > 0) essence->setBitsPerChannel(static_cast<std::uint32_t>(bits));
    essence->setTimeBase(FFMBase::timeFromRational(stream->time_base));
    if (codec.bit_rate > 0) essence->setBitRate(static_cast<std::uint64_t>(codec.bit_rate));
    return essence;
}

AVSampleFormat FFMAudioMediaEssence::sampleFormat() const { return static_cast<AVSampleFormat>(lockedValue(sampleFormat_)); }
void FFMAudioMediaEssence::setSampleFormat(AVSampleFormat format) {
    // Only real formats lie strictly between AV_SAMPLE_FMT_NONE (-1) and AV_SAMPLE_FMT_NB;
    // everything else is stored as "not set".
    setLockedValue(sampleFormat_, format > AV_SAMPLE_FMT_NONE && format < AV_SAMPLE_FMT_NB ? std::int64_t{format}
                                                                                            : std::int64_t{AV_SAMPLE_FMT_NONE});
}
double FFMAudioMediaEssence::sampleRate() const { return lockedValue(sampleRate_); }
// Negative rates and NaN both fail the comparison and become 0, so 0 is the one mark for an
// unknown rate.
void FFMAudioMediaEssence::setSampleRate(double sampleRate) { setLockedValue(sampleRate_, sampleRate > 0 ? sampleRate : 0.0); }
std::uint32_t FFMAudioMediaEssence::channels() const { return lockedValue(channels_); }
void FFMAudioMediaEssence::setChannels(std::uint32_t channels) { setLockedValue(channels_, channels); }
std::uint64_t FFMAudioMediaEssence::channelLayout() const { return lockedValue(channelLayout_); }
void FFMAudioMediaEssence::setChannelLayout(std::uint64_t mask) { setLockedValue(channelLayout_, mask); }
std::uint32_t FFMAudioMediaEssence::bitsPerChannel() const { return lockedValue(bitsPerChannel_); }
void FFMAudioMediaEssence::setBitsPerChannel(std::uint32_t bits) { setLockedValue(bitsPerChannel_, bits); }

// Builds the description from the current fields on each call. Format ID, rate and channels are
// filled in for every codec; flags and byte sizes only for linear PCM, where they follow from the
// bit depth and the codec's name.
AVMAudioStreamBasicDescription FFMAudioMediaEssence::audioStreamDescription() const {
    AVMAudioStreamBasicDescription description;
    const std::int64_t format = FFMBase::audioFormatTypeForAVCodecID(codecId());
    // A negative result means the codec has no matching audio format, and the ID becomes 0.
    description.formatID = format >= 0 ? static_cast<std::uint32_t>(format) : 0;
    description.sampleRate = sampleRate();
    description.channelsPerFrame = channels();
    if (description.formatID == kAVMAudioFormatLinearPCM) {
        const AVCodecDescriptor* codec = avcodec_descriptor_get(codecId());
        const std::string name = codec && codec->name ? codec->name : "";
        description.bitsPerChannel = bitsPerChannel();
        // FFmpeg's PCM codec names carry the sample type: pcm_f32le is float and pcm_s16le is
        // signed. pcm_u8 matches neither, and leaving both flags clear stands for unsigned
        // integers.
        if (name.rfind("pcm_f", 0) == 0) description.formatFlags |= kAVMLinearPCMFormatFlagIsFloat;
        else if (name.rfind("pcm_s", 0) == 0) description.formatFlags |= kAVMLinearPCMFormatFlagIsSignedInteger;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "be") == 0) description.formatFlags |= kAVMLinearPCMFormatFlagIsBigEndian;
        // Planar audio keeps each channel in a buffer of its own, which also changes the frame
        // size below.
        if (name.find("planar") != std::string::npos) description.formatFlags |= kAVMLinearPCMFormatFlagIsNonInterleaved;
        else description.formatFlags |= kAVMLinearPCMFormatFlagIsPacked;
        description.framesPerPacket = 1;
        // Rounds up to whole bytes: 16 bits take 2 bytes, and 20 or 24 bits take 3. An interleaved
        // 16-bit stereo frame is thus 2 * 2 = 4 bytes, a planar one 2 bytes in each channel's
        // buffer.
        const std::uint32_t bytes = (description.bitsPerChannel + 7) / 8;
        description.bytesPerFrame = (description.formatFlags & kAVMLinearPCMFormatFlagIsNonInterleaved)
                                        ? bytes
                                        : bytes * description.channelsPerFrame;
        description.bytesPerPacket = description.bytesPerFrame;
    }
    return description;
}

// Takes over rate, channels and bit depth only; codec, sample format and format flags stay as they
// are. A bit depth of 0, as in descriptions of compressed audio, does not erase a known one.
void FFMAudioMediaEssence::setAudioStreamDescription(const AVMAudioStreamBasicDescription& description) {
    setSampleRate(description.sampleRate);
    setChannels(description.channelsPerFrame);
    if (description.bitsPerChannel > 0) setBitsPerChannel(description.bitsPerChannel);
}

std::shared_ptr<AVMMediaEssence> FFMAudioMediaEssence::makeEmpty() const { return mediaEssence(); }

void FFMAudioMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
    FFMMediaEssence::copyAttributesInto(target);
    auto& t = static_cast<FFMAudioMediaEssence&>(target);
    auto g = lockAttributes();
    t.sampleFormat_ = sampleFormat_;
    t.sampleRate_ = sampleRate_;
    t.channels_ = channels_;
    t.channelLayout_ = channelLayout_;
    t.bitsPerChannel_ = bitsPerChannel_;
}

bool FFMAudioMediaEssence::isEqual(const AVMMediaEssence& other) const {
    if (!FFMMediaEssence::isEqual(other)) return false;
    const auto* o = dynamic_cast<const FFMAudioMediaEssence*>(&other);
    if (!o) return false;
    if (o == this) return true;
    // Rates are compared exactly, without a tolerance, so 44100 and 44100.5 are different.
    return sampleFormat() == o->sampleFormat() && sampleRate() == o->sampleRate() && channels() == o->channels() &&
           channelLayout() == o->channelLayout() && bitsPerChannel() == o->bitsPerChannel();
}

// Rate, channels, bit depth and bit rate can come from any audio essence; sample format and
// channel mask only from an FFmpeg one. Fields already set are kept.
void FFMAudioMediaEssence::updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) {
    if (this == &other) return;
    FFMMediaEssence::updateUninitializedAttributesToMatchEssence(other);
    if (const auto* audio = dynamic_cast<const AVMAudioMediaEssence*>(&other)) {
        const double rate = audio->sampleRate();
        const std::uint32_t channels = audio->channels();
        const std::uint32_t bits = audio->bitsPerChannel();
        // The parent's step fills the bit rate only from an FFmpeg essence, so this line covers
        // the other audio essences. Both calls lock for themselves and therefore come before
        // lockAttributes.
        if (FFMMediaEssence::bitRate() == 0) FFMMediaEssence::setBitRate(audio->bitRate());
        auto g = lockAttributes();
        if (sampleRate_ <= 0) sampleRate_ = rate;
        if (channels_ == 0) channels_ = channels;
        if (bitsPerChannel_ == 0) bitsPerChannel_ = bits;
    }
    if (const auto* o = dynamic_cast<const FFMAudioMediaEssence*>(&other)) {
        const std::int64_t format = o->sampleFormat();
        const std::uint64_t layout = o->channelLayout();
        auto g = lockAttributes();
        if (sampleFormat_ == AV_SAMPLE_FMT_NONE) sampleFormat_ = format;
        if (channelLayout_ == 0) channelLayout_ = layout;
    }
}

void FFMAudioMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    FFMMediaEssence::encodeWithCoder(archive);
    auto g = lockAttributes();
    archive[kSampleFormatKey] = sampleFormat_;
    archive[kSampleRateKey] = sampleRate_;
    archive[kChannelsKey] = channels_;
    archive[kChannelLayoutKey] = channelLayout_;
    archive[kBitsKey] = bitsPerChannel_;
}

// Follows the same order as the video class: parent first, then all reads into locals, then the
// range checks, and only then the assignments.
foundation::Status FFMAudioMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto s = FFMMediaEssence::initWithCoder(archive); !s) return s;
    using namespace AVMEssenceCoding;
    std::int64_t format = AV_SAMPLE_FMT_NONE;
    double rate = 0;
    // Read as 64-bit numbers so that a value too large for the 32-bit fields can be noticed:
    // 4294967296 channels would otherwise narrow to 0.
    std::uint64_t channels = 0, layout = 0, bits = 0;
    for (foundation::Status s : {readInteger(archive, kSampleFormatKey, format), readDouble(archive, kSampleRateKey, rate),
                                 readUnsigned(archive, kChannelsKey, channels), readUnsigned(archive, kChannelLayoutKey, layout),
                                 readUnsigned(archive, kBitsKey, bits)})
        if (!s) return s;
    if (channels > UINT32_MAX) return malformed(kChannelsKey);
    if (bits > UINT32_MAX) return malformed(kBitsKey);
    // An unknown or far too large sample format does not fail the archive; it becomes
    // AV_SAMPLE_FMT_NONE. Both setters lock for themselves, so they have to run before the lock
    // below is taken.
    setSampleFormat(format >= INT32_MIN && format <= INT32_MAX ? static_cast<AVSampleFormat>(format) : AV_SAMPLE_FMT_NONE);
    setSampleRate(rate);
    auto g = lockAttributes();
    channels_ = static_cast<std::uint32_t>(channels);
    channelLayout_ = layout;
    bitsPerChannel_ = static_cast<std::uint32_t>(bits);
    return {};
}

}  // namespace outside::QuillonFFmpegToolbox
