#pragma once
// Any MXF file. Recognised by its partition-pack key in the first 100 bytes, then played
// by whichever engine reads it. Header values (start timecode, timecode base, drop frame,
// index edit rate, duration ...) are read straight out of the header's local sets by
// their local tags, in the first and last megabyte of the file, and merged with what the
// FFmpeg utility tells of the file. The transcoder rewrites the start timecode of the MXF
// files it wrote in place (updateTimecodeEntryInFile).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/base/HDFUtility.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb {

// Metadata attribute keys of MXF files that this library exports.
inline constexpr const char* kMXFMediaMetadataRoundedVideoFrameRateKey = "QLBMXFMediaMetadataRoundedVideoFrameRateKey";
inline constexpr const char* kMXFMediaMetadataSMPTEPrefixKey = "QLBMXFMediaMetadataSMPTEPrefixKey";
inline constexpr const char* kMXFMediaMetadataHeaderKey = "MXF Version";
inline constexpr const char* kMXFMediaMetadataVersionKey = "MXF Metadata Version";
inline constexpr const char* kMXFMediaMetadataUMIDKey = "MXF UMID";
inline constexpr const char* kMXFMediaMetadataEditUnitsKey = "Edit Units";
inline constexpr const char* kMXFMediaMetadataUUIDKey = "MXF UUID";
inline constexpr const char* kMXFMediaMetadataTrackEditRateKey = "Track Edit Rate";

// How one attribute is found in a header: the universal label of the item (kept with
// the set; no lookup uses it), its 2-byte local tag and its 2-byte big-endian length.
struct MXFHexKeySet {
    std::vector<std::uint8_t> globalHex;
    std::vector<std::uint8_t> localHex;
    std::vector<std::uint8_t> hexLength;
    friend bool operator==(const MXFHexKeySet&, const MXFHexKeySet&) = default;
};

class HDFMXFUtility : public HDFUtility {
public:
    HDFMXFUtility();
    std::string className() const override { return "HDFMXFUtility"; }
    static std::shared_ptr<HDFMXFUtility> sharedInstance();

    // The playback level is the node type.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    // 0 unless the first 100 bytes hold the partition-pack key; then the AVFoundation
    // utility's level when it sees video or audio, else the FFmpeg utility's, with the
    // video-essence bit beside the video bit. The handler runs before this returns.
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;

    // 06 0E 2B 34 02 05 01 01 0D 01 02.
    std::vector<std::uint8_t> mxfHeaderBytes() const;
    // The key set of an attribute; nullopt for attributes without one.
    std::optional<MXFHexKeySet> mxfHexadecimalKeysForAttribute(std::string_view attribute) const;
    // Offset of the first occurrence; INT64_MAX when there is none.
    std::int64_t byteSequenceLocation(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> data) const;
    // The value of the first item with the set's tag and length: with convertHex its
    // decimal text (as one big-endian number of at most 8 bytes), else its bytes as
    // lower-case hex. nullopt when it is absent or runs past the data.
    std::optional<std::string> valueForHexKeySet(const MXFHexKeySet& keySet, std::span<const std::uint8_t> data,
                                                 bool convertHex) const;
    // The same over the first megabyte of a file, then over its last.
    std::optional<std::string> valueForHexKeySet(const MXFHexKeySet& keySet, const std::filesystem::path& file,
                                                 bool convertHex) const;
    // Writes updatedValue over the value of the set's item in the file's first megabyte.
    // Checked before anything is written: the file is a regular MXF file (partition-pack
    // key in its first 100 bytes), the first occurrence of the item's pattern is an item
    // of a header local set, and the new value has exactly the item's length. Writes
    // exactly those bytes, nothing else, and leaves the file as it was on any failure.
    outside::foundation::Status updateValueForHexKeySet(const MXFHexKeySet& keySet, const std::filesystem::path& file,
                                                        std::span<const std::uint8_t> updatedValue) const;

    // From the rounded timecode base and the drop-frame flag; an NTSC edit rate of the
    // file (24000/1001 beside a base of 24) makes the rate NTSC. 0 when there is no base.
    std::uint64_t videoFrameRateForFileAtURL(const std::filesystem::path& url) const override;
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    // With a frame-rate code (0: the file's own rate).
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url,
                                                    std::uint64_t explicitFrameRate) const;
    // The first duration item, in edit units; 0 when there is none.
    std::int64_t durationInEditUnitsForVideoFile(const std::filesystem::path& url) const;
    // (edit-rate denominator, edit-rate numerator) of the index edit rate: the length of
    // one edit unit in seconds as first / second. (0, 0) when unknown.
    outside::QuillonAVMediaFoundation::AVMRatio editUnitForVideoFile(const std::filesystem::path& url) const;

    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;

    // Rewrites the file's start timecode to the textual timecode ("HH:MM:SS:FF"), counted
    // in frames at the file's own timecode base and drop-frame flag. The file is left as
    // it was, and the error says why, when it is no MXF file, has no timecode base or
    // start timecode item in its header, the text is no timecode at that rate, or a read
    // or the write fails.
    outside::foundation::Status updateTimecodeEntryInFile(const std::filesystem::path& url,
                                                          std::string_view textualTimecode) const;

    // The last step of the metadata: the MXF dictionary (first, so its values win)
    // merged with the FFmpeg utility's; where the header's start timecode is missing or
    // 00:00:00:00, the engine's encoded start timecode and its text replace it.
    MetadataDictionary mergeWithEngineMetadata(const MetadataDictionary& mxfMetadata,
                                               const MetadataDictionary& engineMetadata,
                                               std::uint64_t bcdStartTimecode) const;
};

}  // namespace mediorb
