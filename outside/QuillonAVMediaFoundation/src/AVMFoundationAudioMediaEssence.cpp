/*
 * Holds the audio side of a media description: a stream description, a bit rate and a time range,
 * on top of what the base essence keeps. Single fields go through lockedValue and setLockedValue,
 * and work on several fields holds lockAttributes. Copying, comparing, filling gaps and archiving
 * each run the base class step first and then deal with these three fields. A zero or an invalid
 * range stands for a value not yet set, and the gap filling looks for exactly that.
 */
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"

#include <cmath>

namespace outside::QuillonAVMediaFoundation {

namespace {
// Encoding and decoding both go through these key names, so changing one cuts off the values in
// archives already written.
constexpr const char* kDescriptionKey = "avmAudioStreamDescription";
constexpr const char* kBitRateKey = "avmBitRate";
constexpr const char* kTimeRangeKey = "avmTimeRange";


nlohmann::json encodeDescription(const AVMAudioStreamBasicDescription& d) {
    return nlohmann::json{{"sampleRate", d.sampleRate},         {"formatID", d.formatID},
                          {"formatFlags", d.formatFlags},       {"bytesPerPacket", d.bytesPerPacket},
                          {"framesPerPacket", d.framesPerPacket}, {"bytesPerFrame", d.bytesPerFrame},
                          {"channelsPerFrame", d.channelsPerFrame}, {"bitsPerChannel", d.bitsPerChannel}};
}

// A missing description counts as success and leaves d as the caller prepared it, while a value
// that is not an object is malformed. Fields are gathered in a local and copied to d at the end,
// so a failure half way leaves d untouched.
foundation::Status decodeDescription(const nlohmann::json& archive, AVMAudioStreamBasicDescription& d) {
    auto it = archive.find(kDescriptionKey);
    if (it == archive.end()) return {};
    if (!it->is_object()) return AVMEssenceCoding::malformed(kDescriptionKey);
    const nlohmann::json& o = *it;
    AVMAudioStreamBasicDescription out;
    if (auto s = AVMEssenceCoding::readDouble(o, "sampleRate", out.sampleRate); !s) return s;
    // Pairs a key with its place in the local copy, so the 32-bit fields share one range check. A
    // new field of that kind needs an entry here and in encodeDescription.
    struct Field {
        const char* key;
        std::uint32_t* target;
    };
    const Field fields[] = {{"formatID", &out.formatID},           {"formatFlags", &out.formatFlags},
                            {"bytesPerPacket", &out.bytesPerPacket}, {"framesPerPacket", &out.framesPerPacket},
                            {"bytesPerFrame", &out.bytesPerFrame},   {"channelsPerFrame", &out.channelsPerFrame},
                            {"bitsPerChannel", &out.bitsPerChannel}};
    for (const Field& f : fields) {
        std::uint64_t v = 0;
        if (auto s = AVMEssenceCoding::readUnsigned(o, f.key, v); !s) return s;
        // The reader yields 64 bits but the field holds 32. Without this check 4294967296 would be
        // cut to 0 and pass for an unset value.
        if (v > UINT32_MAX) return AVMEssenceCoding::malformed(f.key);
        *f.target = static_cast<std::uint32_t>(v);
    }
    d = out;
    return {};
}
}  // namespace

// Infinity would pass the test against zero, hence isfinite. Channel count and bits are not looked
// at, so a description with 0 channels can still be valid.
bool AVMAudioStreamBasicDescriptionIsValid(const AVMAudioStreamBasicDescription& d) {
    return d.formatID != 0 && std::isfinite(d.sampleRate) && d.sampleRate > 0.0;
}

std::shared_ptr<AVMFoundationAudioMediaEssence> AVMFoundationAudioMediaEssence::mediaEssence() {
    return std::make_shared<AVMFoundationAudioMediaEssence>();
}

// The format ID is kept in two places, the description and the essence's own format id. Both are
// set here to agree; setAudioStreamDescription alone changes just the first.
std::shared_ptr<AVMFoundationAudioMediaEssence> AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(
    const AVMAudioStreamBasicDescription& description) {
    auto essence = mediaEssence();
    essence->setAudioStreamDescription(description);
    essence->setFormatId(description.formatID);
    return essence;
}

std::shared_ptr<AVMMediaEssence> AVMFoundationAudioMediaEssence::makeEmpty() const { return mediaEssence(); }

AVMAudioStreamBasicDescription AVMFoundationAudioMediaEssence::audioStreamDescription() const { return lockedValue(description_); }
void AVMFoundationAudioMediaEssence::setAudioStreamDescription(const AVMAudioStreamBasicDescription& description) { setLockedValue(description_, description); }
double AVMFoundationAudioMediaEssence::sampleRate() const { return audioStreamDescription().sampleRate; }
std::uint32_t AVMFoundationAudioMediaEssence::channels() const { return audioStreamDescription().channelsPerFrame; }
std::uint32_t AVMFoundationAudioMediaEssence::bitsPerChannel() const { return audioStreamDescription().bitsPerChannel; }
std::uint64_t AVMFoundationAudioMediaEssence::bitRate() const { return lockedValue(bitRate_); }
void AVMFoundationAudioMediaEssence::setBitRate(std::uint64_t bitRate) { setLockedValue(bitRate_, bitRate); }
AVMMediaTimeRange AVMFoundationAudioMediaEssence::timeRange() const { return lockedValue(timeRange_); }
void AVMFoundationAudioMediaEssence::setTimeRange(AVMMediaTimeRange timeRange) { setLockedValue(timeRange_, timeRange); }

// The target must be an essence of this class, as makeEmpty creates, because the cast is not
// checked. Only the lock of the source is taken here, so the target must not be in use by another
// thread yet.
void AVMFoundationAudioMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
    AVMFoundationMediaEssence::copyAttributesInto(target);
    auto& t = static_cast<AVMFoundationAudioMediaEssence&>(target);
    auto g = lockAttributes();
    t.description_ = description_;
    t.bitRate_ = bitRate_;
    t.timeRange_ = timeRange_;
}

bool AVMFoundationAudioMediaEssence::isEqual(const AVMMediaEssence& other) const {
    if (!AVMFoundationMediaEssence::isEqual(other)) return false;
    // The base comparison accepts any essence, so the kind has to be checked before the audio
    // fields can be read.
    const auto* o = dynamic_cast<const AVMFoundationAudioMediaEssence*>(&other);
    if (!o) return false;
    if (o == this) return true;
    const AVMMediaTimeRange mine = timeRange(), theirs = o->timeRange();
    return audioStreamDescription() == o->audioStreamDescription() && bitRate() == o->bitRate() &&
           AVMTimeIsIdentical(mine.start, theirs.start) && AVMTimeIsIdentical(mine.duration, theirs.duration);
}

void AVMFoundationAudioMediaEssence::updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) {
    if (this == &other) return;
    AVMFoundationMediaEssence::updateUninitializedAttributesToMatchEssence(other);
    const auto* audio = dynamic_cast<const AVMAudioMediaEssence*>(&other);
    if (!audio) return;
    // The source is read before the own lock is taken. Two essences filling themselves from each
    // other on two threads therefore do not wait for each other's lock while holding their own.
    const AVMAudioStreamBasicDescription d = audio->audioStreamDescription();
    const std::uint64_t rate = audio->bitRate();
    const auto* o = dynamic_cast<const AVMFoundationAudioMediaEssence*>(&other);
    // Other audio essences are not asked for a time range. They yield the invalid one, which
    // leaves an unset range unset.
    const AVMMediaTimeRange range = o ? o->timeRange() : kAVMMediaTimeRangeInvalid;
    auto g = lockAttributes();
    // Field by field: a requested format with no rate takes the source's rate and layout.
    if (description_.formatID == 0) {
        // These six fields move as a set, since packet sizes have a meaning only together with
        // their format. If a format is already set, none of them is copied, not even those at
        // zero: a target with a format but no rate and no channels takes 48000 and 2 from the
        // source and keeps its own bitsPerChannel.
        description_.formatID = d.formatID;
        description_.formatFlags = d.formatFlags;
        description_.bytesPerPacket = d.bytesPerPacket;
        description_.framesPerPacket = d.framesPerPacket;
        description_.bytesPerFrame = d.bytesPerFrame;
        description_.bitsPerChannel = d.bitsPerChannel;
    }
    // The negated test also catches NaN, which a test for "less than or equal to zero" would let
    // through.
    if (!(description_.sampleRate > 0.0)) description_.sampleRate = d.sampleRate;
    if (description_.channelsPerFrame == 0) description_.channelsPerFrame = d.channelsPerFrame;
    if (bitRate_ == 0) bitRate_ = rate;
    if (!timeRange_.isValid()) timeRange_ = range;
}

// The three values are written under one lock, so they belong to the same moment. The base class
// writes its part before the lock is taken.
void AVMFoundationAudioMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    AVMFoundationMediaEssence::encodeWithCoder(archive);
    auto g = lockAttributes();
    archive[kDescriptionKey] = encodeDescription(description_);
    archive[kBitRateKey] = bitRate_;
    archive[kTimeRangeKey] = AVMEssenceCoding::encodeTimeRange(timeRange_);
}

// Everything is decoded into locals and stored only after the last reader has succeeded, so a
// malformed archive leaves these three fields as they were. The base class part has already run by
// then.
foundation::Status AVMFoundationAudioMediaEssence::initWithCoder(const nlohmann::json& archive) {
    if (auto s = AVMFoundationMediaEssence::initWithCoder(archive); !s) return s;
    AVMAudioStreamBasicDescription d;
    std::uint64_t rate = 0;
    AVMMediaTimeRange range = kAVMMediaTimeRangeInvalid;
    if (auto s = decodeDescription(archive, d); !s) return s;
    if (auto s = AVMEssenceCoding::readUnsigned(archive, kBitRateKey, rate); !s) return s;
    if (auto s = AVMEssenceCoding::readTimeRange(archive, kTimeRangeKey, range); !s) return s;
    auto g = lockAttributes();
    description_ = d;
    bitRate_ = rate;
    timeRange_ = range;
    return {};
}

}  // namespace outside::QuillonAVMediaFoundation
