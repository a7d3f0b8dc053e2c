#include "formats/raw/arri/HDFARRIFrameClip.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFFilePaths.hpp"
#include "formats/raw/arri/HDFVendorMetadata.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace svc = mediorb::services;

namespace {

fs::path clipFolderOf(const fs::path& url) {
    fs::path item = url.lexically_normal();
    if (item.filename().empty() && item.has_parent_path()) item = item.parent_path();
    return HDFFolderListing::isFolder(item) ? item : item.parent_path();
}

void appendWavFiles(const fs::path& folder, std::vector<fs::path>& audio, std::set<fs::path>& seen) {
    if (folder.empty() || !HDFFolderListing::isFolder(folder)) return;
    HDFFolderListing::forEachEntry(folder, [&](const fs::path& entry) {
        if (HDFFolderListing::isAppleDouble(entry)) return true;
        if (HDFCardPaths::equalIgnoringCase(HDFFolderListing::extensionOf(entry), "wav") &&
            HDFFolderListing::isFile(entry) && seen.insert(entry.lexically_normal()).second) {
            audio.push_back(entry);
        }
        return true;
    });
}

}  // namespace

avm::AVMFramesPerSeconds HDFARRIFrameClip::framesPerSecondsForTimebase(std::uint64_t timebase) {
    if (timebase == 0) return avm::kInvalidFramesPerSeconds;
    if (timebase % 1000 == 0) return avm::AVMFramesPerSecondsMake(timebase, 1000);
    // The NTSC rates run a whole rate slowed by 1000/1001: 23976 is 24000/1001.
    const double whole = std::round(static_cast<double>(timebase) * 1.001 / 1000.0) * 1000.0;
    if (whole > 0.0 && std::fabs(whole * 1000.0 / 1001.0 - static_cast<double>(timebase)) <= 1.0) {
        return avm::AVMFramesPerSecondsMakeWithRealAndNominal(static_cast<std::uint64_t>(whole), 1000, 1001);
    }
    return avm::AVMFramesPerSecondsMake(timebase, 1000);
}

MetadataDictionary HDFARRIFrameClip::metadataDictionary(const HDFRawImageSequenceUtility& utility, const fs::path& url,
                                                        const std::vector<fs::path>& frames, const avm::AVMOptions& header,
                                                        const char* corporation) {
    MetadataDictionary metadata;
    if (frames.empty()) return metadata;

    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("RAW");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("ARRI");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(corporation);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatRawVolume);
    utility.addExistingSidecarPathsToMetadata(metadata, url);
    // The clip is the folder, not a frame.
    const fs::path folder = frames.front().parent_path();
    metadata[cc::kHDFMediaMetadataFilePath] = MetadataValue::text(folder.string());
    metadata[cc::kHDFMediaMetadataFileURL] = MetadataValue::url(folder);

    avm::AVMVideoFrameRate frameRate = 0;
    if (const auto timebase = header.unsignedValue(svc::kARRHeaderTimebaseKey)) {
        const auto fps = framesPerSecondsForTimebase(*timebase);
        if (avm::AVMFramesPerSecondsIsValid(fps)) {
            const auto dropFrame = header.unsignedValue(svc::kARRHeaderDropFrameKey);
            frameRate = dropFrame ? avm::AVMFrameRate::videoFrameRateFromFramesPerSeconds(fps, *dropFrame != 0)
                                  : avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps);
            metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(frameRate);
            const double perSecond = avm::AVMFrameRate::numericFrameRateForFPS(fps);
            if (perSecond > 0.0) {
                metadata[cc::kHDFMediaMetadataDuration] =
                    MetadataValue::real(static_cast<double>(frames.size()) / perSecond);
            }
            // One file is one frame: the count is the camera's.
            metadata[cc::kHDFMediaMetadataTotalFrames] = MetadataValue::unsignedInteger(frames.size());
        }
    }

    const auto width = header.unsignedValue(svc::kARRHeaderWidthKey);
    const auto height = header.unsignedValue(svc::kARRHeaderHeightKey);
    if (width && height) {
        metadata[cc::kHDFMediaMetadataDimensions] =
            MetadataValue::size(static_cast<double>(*width), static_cast<double>(*height));
    }

    if (const auto word = header.unsignedValue(svc::kARRHeaderTimeCodeKey)) {
        const auto low = static_cast<std::uint32_t>(*word & 0xFFFFFFFFu);
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromHours((low >> 24) & 0xFF, (low >> 16) & 0xFF,
                                                                (low >> 8) & 0xFF, low & 0xFF);
        // A word that is no time of day (a garbled header) gives no timecode.
        if (bcd != avm::kInvalidBCDTimecode) {
            metadata[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(bcd);
            if (auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd)) {
                metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
            }
            if (const auto* flag = header.find(svc::kARRHeaderDropFrameKey)) {
                if (auto value = HDFVendorMetadata::valueFromOption(*flag)) metadata[cc::kHDFMediaMetadataDropFrame] = *value;
            }
            if (frameRate != 0) {
                if (const auto number = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, frameRate)) {
                    metadata[cc::kHDFMediaMetadataStartTCFrameNumber] = MetadataValue::unsignedInteger(*number);
                }
            }
        }
    }

    avm::AVMOptions others = header;
    for (const auto key : {svc::kARRHeaderWidthKey, svc::kARRHeaderHeightKey, svc::kARRHeaderTimeCodeKey,
                           svc::kARRHeaderTimebaseKey, svc::kARRHeaderDropFrameKey}) {
        others.remove(key);
    }
    if (!others.empty()) {
        metadata[cc::kHDFMediaMetadataAdditionalMetadata] =
            MetadataValue::dictionary(HDFVendorMetadata::dictionaryFromOptions(others));
    }

    MetadataList audio;
    for (const auto& wav : externalAudioURLs(url)) audio.push_back(MetadataValue::url(wav));
    metadata[cc::kHDFMediaMetadataExternalAudioURLs] = MetadataValue::list(std::move(audio));
    return metadata;
}

std::uint64_t HDFARRIFrameClip::startTimecodeFromSidecar(const HDFRawImageSequenceUtility& utility,
                                                         const fs::path& url) {
    const auto xml = utility.metadataFilePathForVideoFile(url);
    if (!xml) return avm::kInvalidBCDTimecode;
    auto text = avm::AVMXmlUtility::findXmlTagInfo("<start_tc>", *xml, {});
    if (!text || !avm::AVMTimeCode::textualTimecodeHasProperForm(*text)) return avm::kInvalidBCDTimecode;
    return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text);
}

std::vector<fs::path> HDFARRIFrameClip::externalAudioURLs(const fs::path& url) {
    std::vector<fs::path> audio;
    std::error_code ec;
    if (url.empty() || !fs::exists(url, ec)) return audio;
    const fs::path clip = clipFolderOf(url);
    const fs::path parent = clip.parent_path();
    std::set<fs::path> seen;
    appendWavFiles(clip, audio, seen);
    // The "wav" folder beside the clip, in whatever case the card wrote it.
    if (!parent.empty()) {
        if (const auto wavFolder = HDFFilePaths::resolveCaseInsensitive(parent / "wav")) {
            appendWavFiles(*wavFolder, audio, seen);
        }
    }
    if (parent.has_parent_path() && parent.parent_path() != parent) appendWavFiles(parent.parent_path(), audio, seen);
    return audio;
}

std::vector<fs::path> HDFARRIFrameClip::sidecarURLs(const HDFRawImageSequenceUtility& utility, const fs::path& url) {
    std::vector<fs::path> sidecars = externalAudioURLs(url);
    if (auto xml = utility.metadataFilePathForVideoFile(url)) sidecars.push_back(*xml);
    return sidecars;
}

}  // namespace mediorb
