/*
 * Reads a movie's metadata through AVFoundation and then writes three label entries over the
 * result. The labels go in after the read, so they replace what the reader stored under those
 * keys, and they are present whatever keysToLoad asks for.
 */
#include "formats/arri/ArriMovieMetadata.hpp"

#include "formats/engines/HDFAppleAVUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb::arri {

namespace cc = outside::Crossconst;

MetadataDictionary arriMovieMetadata(const std::filesystem::path& url, const std::vector<std::string>& keysToLoad,
                                     const char* mediaFormat) {
    MetadataDictionary metadata = std::make_shared<HDFAppleAVUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(mediaFormat);
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("ARRI");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationArri);
    return metadata;
}

}  // namespace mediorb::arri
