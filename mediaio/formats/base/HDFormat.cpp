/*
 * Answers stateless questions about node masks, metadata values and file extensions, and turns BCD
 * start timecodes into text. The functions can be called in any order; the one object they keep is
 * a constant extension list, built on first use.
 */
#include "formats/base/HDFormat.hpp"

#include "formats/base/HDFEnumerations.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

namespace mediorb {

bool HDFormat::nodeTypeConstitutesVideoEssence(std::uint64_t nodeType) {
    return (nodeType & (HDFNodeTypeVideo | HDFNodeTypeVideoEssence | HDFNodeTypeSubVideo)) != 0;
}

bool HDFormat::nodeTypeConstitutesAudioEssence(std::uint64_t nodeType) {
    return (nodeType & (HDFNodeTypeAudio | HDFNodeTypeCardAudio)) != 0;
}

bool HDFormat::metadataValueIsTangible(const MetadataValue* value) {
    // The pointer test must stay first, since the other two dereference it.
    return value != nullptr && !value->isNull() && !value->isUnknown();
}

const std::vector<std::string>& HDFormat::knownFileExtensionsMisconstruedAsVideoFiles() {
    // "bnp" and "cif" are card files (AVCHD's AVIN0001.BNP), not slips for bmp and cpi.
    static const std::vector<std::string> extensions{
        "aif", "aiff", "bdm", "bin", "bmp", "bnp", "cpi", "cif", "cr2", "ctg", "dmg", "gif", "int", "jpg", "jpeg",
        "mpl", "pdf", "png", "psd", "rtf", "sif", "smi", "tdt", "thm", "tif", "tiff", "txt", "xml", "zip"};
    return extensions;
}

std::optional<std::string> HDFormat::textualStartTimecode(std::uint64_t bcdTimecode, std::uint64_t frameRate,
                                                         bool dropFrame) {
    namespace avm = outside::QuillonAVMediaFoundation;
    auto text = frameRate != 0 ? avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcdTimecode, frameRate)
                               : avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcdTimecode);
    if (text && dropFrame) {
        // Only the last separator changes: 01:02:03:04 becomes 01:02:03;04, and a text already
        // ending in ;04 stays as it is. Text without a separator is returned untouched.
        if (const auto last = text->find_last_of(":;"); last != std::string::npos) (*text)[last] = ';';
    }
    return text;
}

}  // namespace mediorb
