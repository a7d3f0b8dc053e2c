#pragma once
// What the ARRI raw and Codex ARX utilities share: a clip folder of frames that carry an
// ARRI header. The metadata comes from the first frame's header, the start timecode of
// the sidecar from its "<start_tc>" tag, and WAV files around the folder are the clip's
// audio.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "formats/base/MetadataValue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class HDFRawImageSequenceUtility;

class HDFARRIFrameClip {
public:
    HDFARRIFrameClip() = delete;

    // The rate an ARRI header's "tcTimebase" (frames a second x 1000) stands for: a
    // whole thousand is that many frames a second (25000: 25), and the NTSC values
    // 23976, 29970, 47952, 59940 are 24000/1001, 30000/1001, 48000/1001, 60000/1001 as
    // the camera ran them; any other value is taken as thousandths of a frame a second.
    static outside::QuillonAVMediaFoundation::AVMFramesPerSeconds framesPerSecondsForTimebase(std::uint64_t timebase);

    // The dictionary of a clip folder whose first frame has this header: identity, file
    // path and URL of the folder, sidecars, rate, duration, frame count, size, start
    // timecode, the other header entries as additional metadata and the external audio.
    // Empty when the folder has no frame.
    static MetadataDictionary metadataDictionary(const HDFRawImageSequenceUtility& utility,
                                                 const std::filesystem::path& url,
                                                 const std::vector<std::filesystem::path>& frames,
                                                 const outside::QuillonAVMediaFoundation::AVMOptions& header,
                                                 const char* corporation);

    // "<start_tc>" of the sidecar when it is a proper timecode; kInvalidBCDTimecode otherwise.
    static std::uint64_t startTimecodeFromSidecar(const HDFRawImageSequenceUtility& utility,
                                                  const std::filesystem::path& url);

    // WAV files (extension in any case) of the clip folder, then of "wav" beside it, then
    // of the folder two levels up, each in listing order; empty when the item is missing.
    static std::vector<std::filesystem::path> externalAudioURLs(const std::filesystem::path& url);

    // The external audio, then the XML sidecar.
    static std::vector<std::filesystem::path> sidecarURLs(const HDFRawImageSequenceUtility& utility,
                                                          const std::filesystem::path& url);
};

}  // namespace mediorb
