/*
 * Classifies files of a RED ONE card, giving both of its node type questions the same answer. An
 * existing file is judged by its name first; just the other files in a clip folder of a roll go to
 * the AVFoundation utility, whose answer is waited for. So the handlers run on the caller's thread
 * before the call returns, and that call can block.
 */
#include "formats/raw/red/HDFRedONEUtility.hpp"

#include <chrono>
#include <future>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"

namespace mediorb {

namespace fs = std::filesystem;

namespace {

// The AVFoundation utility's answer is waited for this long at most.
constexpr auto kNodeTypeWait = std::chrono::seconds(60);

// Only the path is upper-cased, so the suffix must be given in upper case.
bool upperEndsWith(const fs::path& path, const char* suffix) {
    const std::string upper = HDFCardPaths::upperCased(path.string());
    const std::string tail(suffix);
    return upper.size() >= tail.size() && upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

HDFRedONEUtility::HDFRedONEUtility() {
    setIdentity("RED ONE", HDFPlaybackEngineQuickTime, HDFManufacturerRED, HDFMediaFileFormatFile);
}

std::shared_ptr<HDFRedONEUtility> HDFRedONEUtility::sharedInstance() {
    return sharedInstanceOf<HDFRedONEUtility>();
}

std::optional<std::vector<std::string>> HDFRedONEUtility::volumeRootsList() const {
    return std::vector<std::string>{".RDM/"};
}

std::uint64_t HDFRedONEUtility::redOneNodeType(const fs::path& url) const {
    if (!HDFFolderListing::isFile(url)) return 0;
    const fs::path item = url.lexically_normal();
    // The name alone decides here; the RED reader is not asked, unlike in the base class.
    if (upperEndsWith(item, ".R3D")) return HDFNodeTypeVideo | HDFNodeTypeVideoEssence | HDFNodeTypeCardClip;
    const fs::path clipFolder = item.parent_path();
    if (!upperEndsWith(clipFolder, ".RDC") || !upperEndsWith(clipFolder.parent_path(), ".RDM")) return 0;
    auto answer = std::make_shared<std::promise<std::uint64_t>>();
    auto delivered = answer->get_future();
    // A promise set twice throws, so a repeated answer is dropped; shared ownership keeps both
    // objects valid for an answer after the timeout.
    auto once = std::make_shared<std::once_flag>();
    HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(item, [answer, once](std::uint64_t type) {
        std::call_once(*once, [&] { answer->set_value(type); });
    });
    if (delivered.wait_for(kNodeTypeWait) != std::future_status::ready) return 0;
    return (delivered.get() & HDFNodeTypeVideo) ? (HDFNodeTypeVideo | HDFNodeTypeRedClip) : 0;
}

void HDFRedONEUtility::determineMediaPlaybackLevelOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(redOneNodeType(url));
}

void HDFRedONEUtility::discoverFormatNodeTypeOfItemAtURL(const fs::path& url, LevelHandler completionHandler) const {
    if (completionHandler) completionHandler(redOneNodeType(url));
}

}  // namespace mediorb
