#pragma once
// Picks the media URL reader that reads a media file, from the format utility that
// detected it. Readers of the vendor families come from their services; files of no
// family go to the FFmpeg reader or the platform reader.

#include <filesystem>
#include <memory>
#include <vector>

#include "formats/base/HDFUtility.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class AVPBase {
public:
    using URLReaderPtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaURLReader>;
    using EssencePtr = std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence>;

    // The reader of the utility's family (the first matching family wins; a family
    // matches its subclasses too). Files of no family: FFmpeg when the first known video
    // essence is an FFmpeg one, else (no video essence) when the first other audio
    // essence is; without either, when the file's track decoder inputs have fewer
    // platform-playable than FFmpeg-playable ones. None for an empty URL, or when the
    // chosen reader cannot open the item. Without a utility the file is of no family.
    static URLReaderPtr readerForMediaFileAtURL(const std::filesystem::path& url, const HDFUtilityPtr& utility,
                                                const std::vector<EssencePtr>& knownEssenceForMediaFile,
                                                const outside::QuillonAVMediaFoundation::AVMOptions& options);
};

}  // namespace mediorb
