#pragma once
// ffprobe, the independent oracle of the media tests, run through the tool runner.
// The file is handed over as "file:<path>" so that no part of a path is read as a
// protocol or an option.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// ffprobe -v error <options> file:<path>; its standard output, nothing when it failed.
std::optional<std::string> ffprobeOutput(const std::filesystem::path& file, const std::vector<std::string>& options);

// ffprobe -v error <options> -of json file:<path>, parsed; nothing when ffprobe failed or
// printed no JSON. The default asks for every stream (with counted frames) and the format.
std::optional<nlohmann::json> ffprobeJson(const std::filesystem::path& file,
                                          const std::vector<std::string>& options = {"-count_frames", "-show_streams",
                                                                                     "-show_format"});

// Where each packet of the streams ("v:0") begins in the file, in file order; empty when
// ffprobe failed.
std::vector<std::uintmax_t> ffprobePacketPositions(const std::filesystem::path& file, const std::string& streams);

}  // namespace testsupport
