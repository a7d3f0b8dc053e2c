/*
 * Gives MXF files a Sony identity and labels their metadata as Sony's, leaving the reading of the
 * header and the merge with the engine's values to HDFMXFUtility.
 */
#include "formats/mxf/HDFSonyMXFUtility.hpp"

#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb {

namespace cc = outside::Crossconst;

HDFSonyMXFUtility::HDFSonyMXFUtility() {
    setIdentity("Sony MXF", HDFPlaybackEngineFFmpeg, HDFManufacturerSony, HDFMediaFileFormatMXF);
}

MetadataDictionary HDFSonyMXFUtility::metadataDictionaryForFileAtURL(const std::filesystem::path& url,
                                                                     const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = HDFMXFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    // These entries are set after the base call so that they win: a manufacturer that the merge
    // took over from the engine is replaced by "Sony".
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("MXF");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Sony");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationSony);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerMXF);
    return metadata;
}

}  // namespace mediorb
