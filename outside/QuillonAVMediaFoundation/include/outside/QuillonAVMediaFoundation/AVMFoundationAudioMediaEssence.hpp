#pragma once
// An audio stream as the platform media layer describes it: its stream description and
// bit rate.

#include <cstdint>

#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMFoundationAudioMediaEssence : public AVMFoundationMediaEssence, public AVMAudioMediaEssence {
public:
    static constexpr const char* kClassName = "AVMFoundationAudioMediaEssence";

    static std::shared_ptr<AVMFoundationAudioMediaEssence> mediaEssence();
    // An essence of the description; its formatId is the description's format code.
    static std::shared_ptr<AVMFoundationAudioMediaEssence> audioMediaEssenceWithStreamDescription(
        const AVMAudioStreamBasicDescription& description);

    std::string archiveClassName() const override { return kClassName; }
    AVMMediaType mediaType() const override { return kAVMMediaTypeAudio; }

    AVMAudioStreamBasicDescription audioStreamDescription() const override;
    void setAudioStreamDescription(const AVMAudioStreamBasicDescription& description) override;
    double sampleRate() const override;
    std::uint32_t channels() const override;
    std::uint32_t bitsPerChannel() const override;
    std::uint64_t bitRate() const override;
    void setBitRate(std::uint64_t bitRate) override;
    AVMMediaTimeRange timeRange() const;
    void setTimeRange(AVMMediaTimeRange timeRange);

    bool isEqual(const AVMMediaEssence& other) const override;
    void updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) override;
    void encodeWithCoder(nlohmann::json& archive) const override;
    foundation::Status initWithCoder(const nlohmann::json& archive) override;

protected:
    std::shared_ptr<AVMMediaEssence> makeEmpty() const override;
    void copyAttributesInto(AVMMediaEssence& target) const override;

private:
    AVMAudioStreamBasicDescription description_;
    std::uint64_t bitRate_ = 0;
    AVMMediaTimeRange timeRange_ = kAVMMediaTimeRangeInvalid;
};

}  // namespace outside::QuillonAVMediaFoundation
