#pragma once
// Enumerations over the maker and container values: the makers in alphabetical order
// (the search window's maker menu) and the containers a file extension stands for
// (the playback-engine probes store the first one).

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"

namespace outside::Crossconst {

class MediaFormatConstants {
public:
    // Calls the callback once per maker value, in alphabetical order of the
    // makers' names; the second argument is the maker's display name.
    static void alphabeticalEnumerationOfCorporations(
        const std::function<void(const std::string& corporation, const std::string& displayName)>& callback) {
        if (!callback) return;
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

    // Calls the block with each container that files with this extension may be
    // stored in, most likely first, until the block sets its stop flag. The
    // extension is compared ignoring case, with or without its leading dot. An
    // extension that names no known container calls the block once with no name,
    // so a caller always hears an answer.
    static void enumerateContainersForFileExtension(
        std::string_view extension,
        const std::function<void(const std::optional<std::string>& container, bool& stop)>& block) {
        if (!block) return;
        if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
        std::string lowered(extension);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

        // Frame files are read as folders of numbered frames, so their extensions
        // name the image-sequence container.
        static const std::vector<std::pair<std::string, std::vector<const char*>>> table{
            {"mov", {QLBMediaFileContainerQuickTime}},
            {"qt", {QLBMediaFileContainerQuickTime}},
            {"mp4", {QLBMediaFileContainerMP4, QLBMediaFileContainerQuickTime}},
            {"m4v", {QLBMediaFileContainerMP4, QLBMediaFileContainerQuickTime}},
            {"mxf", {QLBMediaFileContainerMXF}},
            {"avi", {QLBMediaFileContainerAVI}},
            {"braw", {QLBMediaFileContainerBRAW}},
            {"r3d", {QLBMediaFileContainerR3D}},
            {"dpx", {QLBMediaFileContainerImageSequence}},
            {"dng", {QLBMediaFileContainerImageSequence}},
            {"ari", {QLBMediaFileContainerImageSequence}},
            {"arx", {QLBMediaFileContainerImageSequence}},
        };
        bool stop = false;
        for (const auto& [ext, containers] : table) {
            if (ext != lowered) continue;
            for (const char* container : containers) {
                block(std::string(container), stop);
                if (stop) return;
            }
            return;
        }
        block(std::nullopt, stop);
    }
};

}  // namespace outside::Crossconst
