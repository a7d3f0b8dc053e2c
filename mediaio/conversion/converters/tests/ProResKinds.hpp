#pragma once

// The six ProRes kinds a conversion can ask for, and what ffprobe shows of each in the
// file written: its own tag and its profile's name.

#include <cstdint>
#include <filesystem>
#include <string>

#include "testsupport/FFprobe.hpp"

namespace mediorb::prores_kinds {

struct Kind {
    const char* family;   // the codec named in the options ("apcn" for every 4:2:2 kind)
    const char* tag;      // the kind itself, as the codec code and the file's tag
    const char* profile;  // ffprobe's name of the encoder profile
};

inline constexpr Kind kKinds[] = {{"apcn", "apco", "Proxy"}, {"apcn", "apcs", "LT"}, {"apcn", "apcn", "Standard"},
                                  {"apcn", "apch", "HQ"},    {"ap4h", "ap4h", "4444"}, {"ap4h", "ap4x", "XQ"}};

inline std::uint32_t fourCC(const char* text) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

struct Probed {
    std::string codec, tag, profile;
    int frames = -1;
};

// What ffprobe reads of the file's first video stream, its frames counted.
inline Probed probedKind(const std::filesystem::path& file) {
    Probed probed;
    auto json = testsupport::ffprobeJson(file, {"-count_frames", "-select_streams", "v:0", "-show_streams"});
    if (!json || !json->contains("streams") || json->at("streams").empty()) return probed;
    const auto& stream = json->at("streams")[0];
    probed.codec = stream.value("codec_name", "");
    probed.tag = stream.value("codec_tag_string", "");
    probed.profile = stream.value("profile", "");
    probed.frames = std::stoi(stream.value("nb_read_frames", std::string("-1")));
    return probed;
}

}  // namespace mediorb::prores_kinds
