#pragma once
// The essences of the platform media layer (the AVFoundation-side readers and writers),
// and the listing of a media file's streams as such essences.

#include <filesystem>
#include <memory>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMFoundationMediaEssence : public AVMMediaEssence {
public:
    static constexpr const char* kClassName = "AVMFoundationMediaEssence";
    std::string archiveClassName() const override { return kClassName; }

    // One essence per stream of the file whose media type is in desiredMediaTypes (bits
    // of kAVMMediaTypeAudio and kAVMMediaTypeVideo), in stream order: video streams as
    // AVMFoundationVideoMediaEssence, audio streams as AVMFoundationAudioMediaEssence.
    // Empty when the file cannot be opened (missing, not media, truncated). Probing is
    // bounded: at most kAVMProbeStreamLimit streams are described.
    static std::vector<std::shared_ptr<AVMMediaEssence>> mediaEssenceFromMediaFileURL(
        const std::filesystem::path& file, AVMMediaType desiredMediaTypes);

protected:
    std::shared_ptr<AVMMediaEssence> makeEmpty() const override;
};

inline constexpr unsigned kAVMProbeStreamLimit = 64;

}  // namespace outside::QuillonAVMediaFoundation
