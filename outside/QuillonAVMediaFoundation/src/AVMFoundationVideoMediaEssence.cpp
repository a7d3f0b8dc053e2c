/*
 * Holds the video side of a media description, from dimensions and pixel format to bit rate and
 * codec, on top of what the base essence keeps. Accessors handle one field at a time, while
 * copying, filling gaps and archiving hold lockAttributes over a group of fields. Each of these
 * runs its base class step before it takes the lock. Unset fields carry a marker, such as an
 * invalid time, kAVMUnsetInteger, 0 or an empty string, and only fields with their marker are
 * filled from another essence.
 */
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"

#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {
// Both directions of archiving use these names. A new field needs a key here, a line in
// encodeWithCoder, and a reader and an assignment in initWithCoder.
constexpr const char* kDimensionsKey = "avmDimensions";
constexpr const char* kPixelFormatKey = "avmPixelFormat";
constexpr const char* kFrameRateKey = "avmFrameRate";
constexpr const char* kTimeBaseKey = "avmTimeBase";
constexpr const char* kTimeRangeKey = "avmTimeRange";
constexpr const char* kBitRateKey = "avmBitRate";
constexpr const char* kVideoCodecKey = "avmVideoCodec";
constexpr const char* kVideoCodecTypeKey = "avmVideoCodecType";

}  // namespace

std::shared_ptr<AVMFoundationVideoMediaEssence> AVMFoundationVideoMediaEssence::mediaEssence() {
    return std::make_shared<AVMFoundationVideoMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> AVMFoundationVideoMediaEssence::makeEmpty() const { return mediaEssence(); }

// Gives the size a sample is handled in, not its exact depth: a 10-bit format yields 16, and 8
// bits or fewer yield 8. An unset or negative format is answered with 8 before the cast, since it
// names no definition to look up.
std::int64_t AVMFoundationVideoMediaEssence::pixelBitDepth() const {
    const std::int64_t format = pixelFormat();
    if (format == kAVMUnsetInteger || format < 0) return 8;
    return bitDepthOfPixelFormat(static_cast<AVMPixelFormatDefinition>(format)) > 8 ? 16 : 8;
}

AVMSize AVMFoundationVideoMediaEssence::dimensions() const { return lockedValue(dimensions_); }
void AVMFoundationVideoMediaEssence::setDimensions(AVMSize dimensions) { setLockedValue(dimensions_, dimensions); }
std::int64_t AVMFoundationVideoMediaEssence::pixelFormat() const { return lockedValue(pixelFormat_); }
void AVMFoundationVideoMediaEssence::setPixelFormat(std::int64_t pixelFormat) { setLockedValue(pixelFormat_, pixelFormat); }
AVMFramesPerSeconds AVMFoundationVideoMediaEssence::frameRate() const { return lockedValue(frameRate_); }
void AVMFoundationVideoMediaEssence::setFrameRate(AVMFramesPerSeconds frameRate) { setLockedValue(frameRate_, frameRate); }
AVMTime AVMFoundationVideoMediaEssence::timeBase() const { return lockedValue(timeBase_); }
void AVMFoundationVideoMediaEssence::setTimeBase(AVMTime timeBase) { setLockedValue(timeBase_, timeBase); }
AVMMediaTimeRange AVMFoundationVideoMediaEssence::timeRange() const { return lockedValue(timeRange_); }
void AVMFoundationVideoMediaEssence::setTimeRange(AVMMediaTimeRange timeRange) { setLockedValue(timeRange_, timeRange); }
std::uint64_t AVMFoundationVideoMediaEssence::bitRate() const { return lockedValue(bitRate_); }
void AVMFoundationVideoMediaEssence::setBitRate(std::uint64_t bitRate) { setLockedValue(bitRate_, bitRate); }
std::string AVMFoundationVideoMediaEssence::videoCodec() const { return lockedValue(videoCodec_); }
void AVMFoundationVideoMediaEssence::setVideoCodec(std::string codec) { setLockedValue(videoCodec_, std::move(codec)); }
std::uint32_t AVMFoundationVideoMediaEssence::videoCodecType() const { return lockedValue(videoCodecType_); }
void AVMFoundationVideoMediaEssence::setVideoCodecType(std::uint32_t codecType) { setLockedValue(videoCodecType_, codecType); }

// Only the first entry is used, so the caller must put the favourite at the front. An empty list
// or a format already set changes nothing.
void AVMFoundationVideoMediaEssence::populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(
    const std::vector<std::int64_t>& preferredPixelFormats) {
    // Test and assignment share one lock, so a setPixelFormat on another thread cannot slip in
    // between and be overwritten.
    auto g = lockAttributes();
    if (pixelFormat_ == kAVMUnsetInteger && !preferredPixelFormats.empty()) pixelFormat_ = preferredPixelFormats.front();
}

// Expects a target of this class, as makeEmpty creates, because the cast is unchecked. The
// target's own lock is not taken, so no other thread may be using it yet. A new field must be
// added here, or copies lose it without notice.
void AVMFoundationVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
    AVMFoundationMediaEssence::copyAttributesInto(target);
    auto& t = static_cast<AVMFoundationVideoMediaEssence&>(target);
    auto g = lockAttributes();
    t.dimensions_ = dimensions_;
    t.pixelFormat_ = pixelFormat_;
    t.frameRate_ = frameRate_;
    t.timeBase_ = timeBase_;
    t.timeRange_ = timeRange_;
    t.bitRate_ = bitRate_;
    t.videoCodec_ = videoCodec_;
    t.videoCodecType_ = videoCodecType_;
}

// The base comparison comes first and rules out most differences cheaply; the cast then rejects
// essences of another kind. Values are fetched through the accessors of both objects, so this
// method itself holds neither lock during the comparison. A new field has to be added here too, or
// essences that differ in it count as equal.
bool AVMFoundationVideoMediaEssence::isEqual(const AVMMediaEssence& other) const {
    if (!AVMFoundationMediaEssence::isEqual(other)) return false;
    const auto* o = dynamic_cast<const AVMFoundationVideoMediaEssence*>(&other);
    if (!o) return false;
    if (o == this) return true;
    const AVMMediaTimeRange mine = timeRange(), theirs = o->timeRange();
    return dimensions() == o->dimensions() && pixelFormat() == o->pixelFormat() &&
           frameRate() == o->frameRate() && AVMTimeIsIdentical(timeBase(), o->timeBase()) &&
           AVMTimeIsIdentical(mine.start, theirs.start) && AVMTimeIsIdentical(mine.duration, theirs.duration) &&
           bitRate() == o->bitRate() && videoCodec() == o->videoCodec() && videoCodecType() == o->videoCodecType();
}

void AVMFoundationVideoMediaEssence::updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) {
    if (this == &other) return;
    AVMFoundationMediaEssence::updateUninitializedAttributesToMatchEssence(other);
    // Any video essence lends its size, format and rate; a platform one lends the rest.
    if (const auto* video = dynamic_cast<const AVMVideoMediaEssence*>(&other)) {
        // The source is read into locals before the own lock is taken, so two essences updating
        // from each other do not each hold a lock the other needs.
        const AVMSize size = video->dimensions();
        const std::int64_t format = video->pixelFormat();
        const AVMFramesPerSeconds rate = video->frameRate();
        auto g = lockAttributes();
        // Each field is judged by itself. An essence asking for 25 frames per second with no size
        // keeps its 25 and takes, say, 1920 by 1080 from a source running at 30.
        if (!AVMFrameDimensionsAreValid(dimensions_)) dimensions_ = size;
        if (pixelFormat_ == kAVMUnsetInteger) pixelFormat_ = format;
        if (!AVMFramesPerSecondsIsValid(frameRate_)) frameRate_ = rate;
    }
    // A platform essence goes through both blocks. The lock of the first is released at its
    // closing brace, so the accessors of the source are again called without it.
    if (const auto* o = dynamic_cast<const AVMFoundationVideoMediaEssence*>(&other)) {
        const AVMTime base = o->timeBase();
        const AVMMediaTimeRange range = o->timeRange();
        const std::uint64_t rate = o->bitRate();
        const std::string codec = o->videoCodec();
        const std::uint32_t codecType = o->videoCodecType();
        auto g = lockAttributes();
        if (!timeBase_.isValid()) timeBase_ = base;
        if (!timeRange_.isValid()) timeRange_ = range;
        // If the source has no value either, its 0 is copied and the field simply stays unset.
        if (bitRate_ == 0) bitRate_ = rate;
        if (videoCodec_.empty()) videoCodec_ = codec;
        if (videoCodecType_ == 0) videoCodecType_ = codecType;
    }
}

// All fields are written under one lock, so the archive shows a single state. Unset fields are
// written with their markers too and are not left out.
void AVMFoundationVideoMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    AVMFoundationMediaEssence::encodeWithCoder(archive);
    auto g = lockAttributes();
    archive[kDimensionsKey] = AVMEssenceCoding::encodeSize(dimensions_);
    archive[kPixelFormatKey] = pixelFormat_;
    archive[kFrameRateKey] = AVMEssenceCoding::encodeFramesPerSeconds(frameRate_);
    archive[kTimeBaseKey] = AVMEssenceCoding::encodeTime(timeBase_);
    archive[kTimeRangeKey] = AVMEssenceCoding::encodeTimeRange(timeRange_);
    archive[kBitRateKey] = bitRate_;
    archive[kVideoCodecKey] = videoCodec_;
    archive[kVideoCodecTypeKey] = videoCodecType_;
}

// Decodes into locals and stores them only when every value has been accepted, so a bad archive
// leaves the video fields as they were. The base class part has already been read by then.
foundation::Status AVMFoundationVideoMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto s = AVMFoundationMediaEssence::initWithCoder(archive); !s) return s;
    using namespace AVMEssenceCoding;
    // The locals start with the unset markers rather than with the present values, so loading does
    // not mix old state into the new one.
    AVMSize size = kInvalidFrameDimensions;
    std::int64_t format = kAVMUnsetInteger;
    AVMFramesPerSeconds rate = kInvalidFramesPerSeconds;
    AVMTime base = kAVMTimeInvalid;
    AVMMediaTimeRange range = kAVMMediaTimeRangeInvalid;
    std::uint64_t bitRate = 0, codecType = 0;
    std::string codec;
    // The whole list is built before the loop begins, so all the readers run even if an early one
    // fails. That does no harm as they write only to locals, and the first failure in list order
    // is the one returned.
    for (foundation::Status s :
         {readSize(archive, kDimensionsKey, size), readInteger(archive, kPixelFormatKey, format),
          readFramesPerSeconds(archive, kFrameRateKey, rate), readTime(archive, kTimeBaseKey, base),
          readTimeRange(archive, kTimeRangeKey, range), readUnsigned(archive, kBitRateKey, bitRate),
          readString(archive, kVideoCodecKey, codec), readUnsigned(archive, kVideoCodecTypeKey, codecType)})
        if (!s) return s;
    // The reader yields 64 bits while the field holds 32. A larger number is refused here because
    // the cast further down would cut it to a different codec code.
    if (codecType > UINT32_MAX) return malformed(kVideoCodecTypeKey);
    // From here on nothing can fail, and the fields change together under one lock.
    auto g = lockAttributes();
    dimensions_ = size;
    pixelFormat_ = format;
    frameRate_ = rate;
    timeBase_ = base;
    timeRange_ = range;
    bitRate_ = bitRate;
    videoCodec_ = std::move(codec);
    videoCodecType_ = static_cast<std::uint32_t>(codecType);
    return {};
}

}  // namespace outside::QuillonAVMediaFoundation
