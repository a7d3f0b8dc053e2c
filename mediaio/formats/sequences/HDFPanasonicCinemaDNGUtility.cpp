/*
 * Builds on the generic CinemaDNG dictionary and puts Panasonic's maker values over it; frames,
 * audio and posters are handled by the base class.
 */
#include "formats/sequences/HDFPanasonicCinemaDNGUtility.hpp"

#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace cc = outside::Crossconst;

HDFPanasonicCinemaDNGUtility::HDFPanasonicCinemaDNGUtility() {
    setIdentity("CinemaDNG", HDFPlaybackEngineNone, 0, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFPanasonicCinemaDNGUtility> HDFPanasonicCinemaDNGUtility::sharedInstance() {
    return sharedInstanceOf<HDFPanasonicCinemaDNGUtility>();
}

MetadataDictionary HDFPanasonicCinemaDNGUtility::metadataDictionaryForFileAtURL(
    const std::filesystem::path& url, const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = cinemaDNGMetadata(url, keysToLoad);
    // These assignments must follow cinemaDNGMetadata, which sets the manufacturer from the
    // frame's Make tag and the recording format to raw volume. Run earlier, they would be
    // overwritten by those values.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("CinemaDNG");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Panasonic");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationPanasonic);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(cc::QLBMediaRecordingFormatCinemaDNG);
    // Runs on the finished dictionary and adds to it in place.
    addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

}  // namespace mediorb
