#include "testsupport/FFprobe.hpp"

#include "testsupport/ToolRunner.hpp"

#include <sstream>

namespace testsupport {

std::optional<std::string> ffprobeOutput(const std::filesystem::path& file, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"ffprobe", "-v", "error"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("file:" + file.string());
    ToolResult result = runTool(arguments);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.standardOutput);
}

std::optional<nlohmann::json> ffprobeJson(const std::filesystem::path& file, const std::vector<std::string>& options) {
    std::vector<std::string> all = options;
    all.insert(all.end(), {"-of", "json"});
    const auto text = ffprobeOutput(file, all);
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

std::vector<std::uintmax_t> ffprobePacketPositions(const std::filesystem::path& file, const std::string& streams) {
    std::vector<std::uintmax_t> positions;
    const auto text = ffprobeOutput(file, {"-select_streams", streams, "-show_entries", "packet=pos", "-of", "csv=p=0"});
    if (!text) return positions;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A") positions.push_back(std::stoull(line));
    return positions;
}

}  // namespace testsupport
