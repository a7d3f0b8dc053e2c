/*
 * Decides whether an MXF file is a Sony card clip or a proxy, and builds the metadata labelled for
 * such a card. A level request runs from the file check through the shared MXF utility to the
 * folder rule, which turns the MXF level into a card level. A metadata request merges two readers
 * and then writes the card's labels over the result. underXDROOT splits the card kinds: a path
 * accepted for one value is refused for the other.
 */
#include "formats/sony/SonyMXFCard.hpp"

#include <memory>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/EngineLevelWait.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace mediorb::sony {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;

std::uint64_t mxfCardNodeType(const fs::path& url, std::uint64_t mxfLevel, bool underXDROOT) {
    // Both slashes belong to the match, so only a whole folder name counts: /card/xdroot/Clip/
    // matches, /card/MYXDROOT/Clip/ does not.
    const bool inXDROOT = HDFCardPaths::upperCased(url.string()).find("/XDROOT/") != std::string::npos;
    if (inXDROOT != underXDROOT) return 0;
    if ((mxfLevel & HDFNodeTypeVideo) == 0) return 0;
    const std::string folder = HDFCardPaths::upperCased(HDFCardPaths::parentName(url));
    std::uint64_t nodeType = 0;
    if (folder == "CLIP") nodeType = HDFNodeTypeVideo | HDFNodeTypeVideoEssence | HDFNodeTypeCardClip;
    else if (folder == "SUB") nodeType = HDFNodeTypeVideo | HDFNodeTypeSubVideo | HDFNodeTypeProxy;
    else return 0;
    // Of the MXF level only the audio bit is carried over: 0xB in a Clip folder gives 0x89 | 0x2 =
    // 0x8B.
    return nodeType | (mxfLevel & HDFNodeTypeAudio);
}

void mxfCardPlaybackLevel(const HDFUtility& card, const fs::path& url, bool underXDROOT,
                          HDFUtility::LevelHandler completionHandler) {
    if (!completionHandler) return;
    if (!card.itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
    const bool inXDROOT = HDFCardPaths::upperCased(url.string()).find("/XDROOT/") != std::string::npos;
    // mxfCardNodeType tests this again; here it keeps files of the other card kind from being
    // opened at all.
    if (inXDROOT != underXDROOT) return completionHandler(0);
    const std::uint64_t mxfLevel = mxf::playbackLevel(*HDFMXFUtility::sharedInstance(), url);
    completionHandler(mxfCardNodeType(url, mxfLevel, underXDROOT));
}

MetadataDictionary mxfCardMetadata(const HDFUtility& card, const fs::path& url,
                                   const std::vector<std::string>& keysToLoad, const char* mediaFormat,
                                   const char* recordingFormat) {
    const MetadataDictionary mxfMetadata = std::make_shared<HDFMXFUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    const MetadataDictionary engineMetadata =
        std::make_shared<HDFFFmpegUtility>()->metadataDictionaryForFileAtURL(url, keysToLoad);
    MetadataDictionary metadata = card.mergeMetadataDictionariesInListOrderedByPriority({mxfMetadata, engineMetadata});
    // The labels follow the merge so that they replace whatever the readers found under the same
    // keys.
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text(mediaFormat);
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Sony");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationSony);
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerMXF);
    if (recordingFormat) metadata[cc::kHDFMediaConstantQuillonRecordingFormat] = MetadataValue::text(recordingFormat);
    card.addExistingSidecarPathsToMetadata(metadata, url);
    return metadata;
}

}  // namespace mediorb::sony
