#pragma once
// What the media road uses of the Codex HDE readers: the header and poster of one ARX
// frame (decoded to ARRI raw bytes through libdensepack), the frame extensions of an HDE
// volume and the reader factory. Provided by Rawbench's Codex HDE readers.

#include <memory>
#include <string>
#include <vector>

#include "mediorb/services/ServiceRegistry.hpp"
#include "mediorb/services/ServiceTypes.hpp"

namespace mediorb::services {

class CodexHdeServices : public ServiceFamily<CodexHdeServices> {
public:
    // HDEDecodeQueue: the same header dictionary as the ARRI raw frame header; empty
    // when reading or decoding fails.
    virtual AVMOptions fileHeaderMetadataForARXFileAtURL(const URL& arxFile) = 0;
    // HDEDecodeQueue: the frame decoded with the ARRI default proxy settings, on the
    // caller's thread; null when any step fails.
    virtual ImageRef posterImageForRawARXFileAtURL(const URL& arxFile) = 0;
    // HDEVolume: { "ARX" }.
    virtual std::vector<std::string> validImageFilesExtensions() = 0;
    // HDEMediaURLReader: a reader of the clip, or null.
    virtual MediaReaderRef mediaFileReaderWithMediaVolumeAtURL(const URL& url,
                                                               const AVMOptions& options) = 0;

    static std::shared_ptr<CodexHdeServices> unavailable();
};

}  // namespace mediorb::services
