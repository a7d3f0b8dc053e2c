#pragma once
// What the playback-engine tests share: ffprobe's JSON report of a file as the
// independent oracle, and byte helpers for damaged copies of generated files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"

namespace mediorb::engines_tests {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;
namespace tm = mediorb::testmedia;

inline const HDFFFmpegUtility& ffmpeg() { return *HDFFFmpegUtility::sharedInstance(); }
inline const HDFAppleAVUtility& apple() { return *HDFAppleAVUtility::sharedInstance(); }

// ffprobe -count_frames -show_streams -show_format -of json; nothing when it fails.
inline std::optional<nlohmann::json> ffprobeReport(const std::filesystem::path& file) {
    return testsupport::ffprobeJson(file);
}

// The first stream of the codec type ("video", "audio", "data") in a report.
inline const nlohmann::json* firstStream(const nlohmann::json& report, const std::string& type) {
    const auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array()) return nullptr;
    for (const auto& stream : *streams)
        if (stream.value("codec_type", "") == type) return &stream;
    return nullptr;
}

inline double numberIn(const nlohmann::json& object, const std::string& key) {
    return std::stod(object.value(key, std::string("nan")));
}

// "30000/1001" as a double.
inline double rationalIn(const nlohmann::json& object, const std::string& key) {
    const std::string text = object.value(key, std::string("0/0"));
    const auto slash = text.find('/');
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

using testsupport::readBytes;
using testsupport::writeBytes;

}  // namespace mediorb::engines_tests
