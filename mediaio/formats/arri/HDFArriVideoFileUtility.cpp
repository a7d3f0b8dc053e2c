/*
 * Looks up the start timecode of an ARRI movie in the XML index of its folder. The index is
 * located first, then parsed, then searched for the clip named like the movie, and the text of
 * that clip's timecode is converted to BCD. A step that finds nothing ends the search with
 * kInvalidBCDTimecode.
 */
#include "formats/arri/HDFArriVideoFileUtility.hpp"

#include "formats/arri/ArriMovieMetadata.hpp"
#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/HDFCardPaths.hpp"
#include "formats/base/HDFFilePaths.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;

std::shared_ptr<HDFArriVideoFileUtility> HDFArriVideoFileUtility::sharedInstance() {
    return sharedInstanceOf<HDFArriVideoFileUtility>();
}

std::optional<fs::path> HDFArriVideoFileUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    if (url.empty()) return std::nullopt;
    auto index = HDFFilePaths::resolveCaseInsensitive(url.parent_path() / "index.xml");
    // The last test keeps an index file from being reported as its own metadata file when url is
    // the index itself.
    if (!index || !HDFCardPaths::isFile(*index) || HDFFilePaths::isSameFile(*index, url)) return std::nullopt;
    return index;
}

std::uint64_t HDFArriVideoFileUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    const auto index = metadataFileCorrespondingToVideoFile(url);
    if (!index) return avm::kInvalidBCDTimecode;
    // The index describes the movies of its own folder: it is read only where it resolves
    // inside that folder.
    const auto document = card::readSidecarDocument(*index, url.parent_path());
    if (!document) return avm::kInvalidBCDTimecode;
    const std::string clipName = url.stem().string();
    // Takes the first clip element, at any depth, whose id equals the movie name without
    // extension. The comparison is case-sensitive, unlike the lookup of the index file.
    const pugi::xml_node clip = document->find_node([&clipName](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::string_view(node.name()) == "clip" &&
               node.attribute("id") && clipName == node.attribute("id").value();
    });
    if (!clip) return avm::kInvalidBCDTimecode;
    std::vector<avm::AVMXmlNode> timecodes;
    // The search starts at the clip, so timecodes of other clips are not considered. The first one
    // found is used.
    avm::AVMXmlUtility::recursivleyFindChildNodeFromParent(avm::AVMXmlNode(document, clip), "<timecode>", timecodes);
    if (timecodes.empty()) return avm::kInvalidBCDTimecode;
    const auto text = avm::AVMXmlUtility::childNodeWithName("string", timecodes.front());
    if (!text) return avm::kInvalidBCDTimecode;
    const std::string value = text->stringValue();
    // The form is checked before converting, so text such as 1:02:03:04 gives the invalid value.
    if (value.empty() || !avm::AVMTimeCode::textualTimecodeHasProperForm(value)) return avm::kInvalidBCDTimecode;
    return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(value);
}

MetadataDictionary HDFArriVideoFileUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                           const std::vector<std::string>& keysToLoad) const {
    return arri::arriMovieMetadata(url, keysToLoad, "QuickTime");
}

}  // namespace mediorb
