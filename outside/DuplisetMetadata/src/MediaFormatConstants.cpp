/*
 * Holds the fixed table that pairs each maker value with its display name and hands it out in
 * order.
 */
#include "outside/DuplisetMetadata/MediaFormatConstants.hpp"

#include <utility>
#include <vector>

namespace outside::Crossconst {

void MediaFormatConstants::alphabeticalEnumerationOfCorporations(
    const std::function<void(const std::string&, const std::string&)>& callback) {
    if (!callback) return;
    // The stored order is the order of the calls, and nothing sorts it, so a new maker must go in
    // its place. Case is ignored: ARRI follows Apple.
    static const std::vector<std::pair<std::string, std::string>> corporations{
        {QLBMediaCorporationAdobe, "Adobe"},         {QLBMediaCorporationApple, "Apple"},
        {QLBMediaCorporationArri, "ARRI"},           {QLBMediaCorporationBlackMagic, "Blackmagic Design"},
        {QLBMediaCorporationCanon, "Canon"},         {QLBMediaCorporationCodex, "Codex"},
        {QLBMediaCorporationGoPro, "GoPro"},         {QLBMediaCorporationJVC, "JVC"},
        {QLBMediaCorporationPanasonic, "Panasonic"}, {QLBMediaCorporationRED, "RED"},
        {QLBMediaCorporationSony, "Sony"},
    };
    for (const auto& [value, name] : corporations) callback(value, name);
}

}  // namespace outside::Crossconst
