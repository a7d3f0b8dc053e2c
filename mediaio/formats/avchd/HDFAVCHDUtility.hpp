#pragma once
// AVCHD stream files of any maker: an MPEG transport stream (".MTS") in BDMV/STREAM,
// recognised by the "HDMV" codec tag of its first video stream, with its clip
// information file in BDMV/CLIPINF, the other streams of its folder as its volumes,
// and the start timecode of the camera metadata message in its H.264 stream. The maker
// utilities derive from this one and add their card tests and byte layouts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/avchd/HDFMDPMTimecode.hpp"
#include "formats/base/HDFUtility.hpp"

namespace mediorb {

class HDFAVCHDUtility : public HDFUtility {
public:
    HDFAVCHDUtility();
    std::string className() const override { return "HDFAVCHDUtility"; }
    static std::shared_ptr<HDFAVCHDUtility> sharedInstance();

    // 0x9 for an existing file whose first video stream carries the codec tag "HDMV"
    // (any case), else 0; the handler is called once, before returning.
    void determineMediaPlaybackLevelOfItemAtURL(const std::filesystem::path& url,
                                                LevelHandler completionHandler) const override;
    void discoverFormatNodeTypeOfItemAtURL(const std::filesystem::path& url,
                                           LevelHandler completionHandler) const override;
    // Files whose extension holds "MTS" (any case) are read; others have none.
    std::uint64_t bcdStartTimecodeForVideoFileAtURL(const std::filesystem::path& url) const override;
    // The start timecode of the stream as this maker writes it; kInvalidBCDTimecode when
    // there is none.
    virtual std::uint64_t bcdStartTimecodeFromMTSVideoFile(const std::filesystem::path& url) const;
    // The FFmpeg metadata, the sidecars, the format keys and the start timecode.
    MetadataDictionary metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                      const std::vector<std::string>& keysToLoad) const override;
    // The clip information file in the CLIPINF folder beside STREAM.
    std::optional<std::filesystem::path> metadataFileCorrespondingToVideoFile(
        const std::filesystem::path& url) const override;
    // Every ".mts" file of the STREAM folder, in listing order (at least two).
    std::vector<std::filesystem::path> orderedVolumeURLsForVideoFile(const std::filesystem::path& url) const override;
    std::optional<std::vector<std::string>> volumeRootsList() const override;

    // Sony's marker: an AVF_INFO folder beside the AVCHD folder or one level higher,
    // holding AVIN0001.BNP, AVIN0001.INP and AVIN0001.INT.
    bool avfInfoFolderIsIntactForItemAtURL(const std::filesystem::path& url) const;
    std::optional<std::filesystem::path> clipFileForAVCHDVideoFile(const std::filesystem::path& path) const;
    // The first entry of the folder, in listing order, whose name holds the pattern.
    std::optional<std::filesystem::path> firstFileMatchingPattern(const std::string& pattern,
                                                                  const std::filesystem::path& directory) const;

protected:
    // The stream probe every AVCHD utility ends with.
    static std::uint64_t streamProbeLevel(const std::filesystem::path& url);
    // The timecode as this maker writes it, with its drop-frame flag; the generic reading
    // leaves the rate to FFmpeg (see bcdStartTimecodeFromMTSVideoFile).
    virtual std::optional<HDFMDPMTimecode> mdpmTimecodeFromMTSVideoFile(const std::filesystem::path& url) const;
    // Whether the file's timecode is read at all (the extension rule above).
    virtual bool readsStartTimecodeOfFile(const std::filesystem::path& url) const;
    // The maker utilities' common start: an existing file in a folder whose path ends
    // with the suffix (any case).
    static bool fileLiesInVideoDirectory(const std::filesystem::path& url, const std::string& videoDirectorySuffix);
    // Whether "<card>/PRIVATE/AVCHD/CANON" exists for a stream under PRIVATE/AVCHD.
    static bool canonMarkerExistsForItemAtURL(const std::filesystem::path& url);
    // The BCD of a maker's reading; kInvalidBCDTimecode without one.
    static std::uint64_t bcdOfReading(const std::optional<HDFMDPMTimecode>& timecode);
    // The maker keys and the sidecars, added to the generic dictionary.
    MetadataDictionary makerMetadataDictionary(const std::filesystem::path& url,
                                               const std::vector<std::string>& keysToLoad,
                                               const std::string& mediaFormat, const std::string& manufacturer,
                                               const std::string& corporation) const;
    // The sidecars of the maker utilities: every file below the BDMV folder named like
    // the stream.
    std::vector<std::filesystem::path> bdmvSidecarURLsForMediaFile(const std::filesystem::path& url) const;
};

}  // namespace mediorb
