#pragma once
// A video stream as the platform media layer describes it: size, pixel format, rate,
// time base and range, bit rate and codec.

#include <cstdint>
#include <string>

#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMFoundationVideoMediaEssence : public AVMFoundationMediaEssence, public AVMVideoMediaEssence {
public:
    static constexpr const char* kClassName = "AVMFoundationVideoMediaEssence";

    static std::shared_ptr<AVMFoundationVideoMediaEssence> mediaEssence();

    std::string archiveClassName() const override { return kClassName; }
    AVMMediaType mediaType() const override { return kAVMMediaTypeVideo; }

    // 16 for formats of more than 8 bits a component, else 8 (also when unset).
    std::int64_t pixelBitDepth() const override;
    AVMSize dimensions() const override;
    void setDimensions(AVMSize dimensions) override;
    std::int64_t pixelFormat() const override;
    void setPixelFormat(std::int64_t pixelFormat) override;
    AVMFramesPerSeconds frameRate() const override;
    void setFrameRate(AVMFramesPerSeconds frameRate) override;

    // The stream's time base (the length of one tick), invalid when unknown.
    AVMTime timeBase() const;
    void setTimeBase(AVMTime timeBase);
    AVMMediaTimeRange timeRange() const;
    void setTimeRange(AVMMediaTimeRange timeRange);
    std::uint64_t bitRate() const;  // bits a second, 0 when unknown
    void setBitRate(std::uint64_t bitRate);
    // The codec by the platform's name ("avc1", "apcn"...), empty when not set.
    std::string videoCodec() const;
    void setVideoCodec(std::string codec);
    // The codec's four-character code, 0 when not set.
    std::uint32_t videoCodecType() const;
    void setVideoCodecType(std::uint32_t codecType);

    // Sets the pixel format, when none is set, to the first of the list (the formats a
    // writer prefers, best first); a rate and size stay as they are.
    void populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(
        const std::vector<std::int64_t>& preferredPixelFormats);

    bool isEqual(const AVMMediaEssence& other) const override;
    void updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) override;
    void encodeWithCoder(nlohmann::json& archive) const override;
    foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(AVMMediaEssence& target) const override;

private:
    AVMSize dimensions_ = kInvalidFrameDimensions;
    std::int64_t pixelFormat_ = kAVMUnsetInteger;
    AVMFramesPerSeconds frameRate_ = kInvalidFramesPerSeconds;
    AVMTime timeBase_ = kAVMTimeInvalid;
    AVMMediaTimeRange timeRange_ = kAVMMediaTimeRangeInvalid;
    std::uint64_t bitRate_ = 0;
    std::string videoCodec_;
    std::uint32_t videoCodecType_ = 0;
};

}  // namespace outside::QuillonAVMediaFoundation
