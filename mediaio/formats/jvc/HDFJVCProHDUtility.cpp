/*
 * Gives the JVC utilities a common identity, turns an engine's level into a card clip's, and tests
 * whether a path runs through given card folders.
 */
#include "formats/jvc/HDFJVCProHDUtility.hpp"

#include "formats/avchd/HDFCardPaths.hpp"

namespace mediorb {

HDFJVCProHDUtility::HDFJVCProHDUtility() {
    setIdentity("JVC ProHD", HDFPlaybackEngineNone, 0, 0);
}

std::shared_ptr<HDFJVCProHDUtility> HDFJVCProHDUtility::sharedInstance() {
    return sharedInstanceOf<HDFJVCProHDUtility>();
}

std::uint64_t HDFJVCProHDUtility::cardClipLevel(std::uint64_t engineLevel) {
    // A file without video is no card clip, even if it has audio. Engine bits other than audio are
    // dropped.
    if (!(engineLevel & HDFNodeTypeVideo)) return 0;
    return HDFNodeTypeCardClip | HDFNodeTypeVideo | HDFNodeTypeVideoEssence | (engineLevel & HDFNodeTypeAudio);
}

bool HDFJVCProHDUtility::pathHoldsCardFolder(const std::filesystem::path& url, const std::string& cardFolders,
                                             const std::string& name) {
    const std::string path = url.string();
    const std::string wanted = card::upperASCII(cardFolders) + "/";
    const std::string upper = card::upperASCII(path);
    // The folders may occur more than once in a path, so a failed match moves on to the next.
    // Positions found in the upper-case copy are used in the original, where name is compared as
    // written.
    for (std::size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
        if (path.compare(at + wanted.size(), name.size(), name) == 0) return true;
    }
    return false;
}

}  // namespace mediorb
