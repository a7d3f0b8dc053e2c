#include "formats/base/HDFormat.hpp"

#include "formats/base/HDFEnumerations.hpp"

namespace mediorb {

bool HDFormat::nodeTypeConstitutesVideoEssence(std::uint64_t nodeType) {
    return (nodeType & (HDFNodeTypeVideo | HDFNodeTypeVideoEssence | HDFNodeTypeSubVideo)) != 0;
}

bool HDFormat::nodeTypeConstitutesAudioEssence(std::uint64_t nodeType) {
    return (nodeType & (HDFNodeTypeAudio | HDFNodeTypeCardAudio)) != 0;
}

bool HDFormat::metadataValueIsTangible(const MetadataValue* value) {
    return value != nullptr && !value->isNull() && !value->isUnknown();
}

const std::vector<std::string>& HDFormat::knownFileExtensionsMisconstruedAsVideoFiles() {
    // "bnp" and "cif" are card files (AVCHD's AVIN0001.BNP), not slips for bmp and cpi.
    static const std::vector<std::string> extensions{
        "aif", "aiff", "bdm", "bin", "bmp", "bnp", "cpi", "cif", "cr2", "ctg", "dmg", "gif", "int", "jpg", "jpeg",
        "mpl", "pdf", "png", "psd", "rtf", "sif", "smi", "tdt", "thm", "tif", "tiff", "txt", "xml", "zip"};
    return extensions;
}

}  // namespace mediorb
