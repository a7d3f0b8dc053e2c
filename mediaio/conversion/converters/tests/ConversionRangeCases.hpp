#pragma once
// The conversion ranges both track converters are tried with, over a 25 fps source of at
// least 20 frames. A range is half-open in source time, [start, end): a frame is converted
// when it shows at some moment of it, so the frame showing at the start is the first one
// (also when the start falls inside it) and the frame that starts at the end is not.

#include <optional>
#include <string>
#include <vector>

#include "conversion/transcode/tests/ConversionTestTools.hpp"

namespace mediorb::range_cases {

struct RangeCase {
    const char* name;
    double start;
    double duration;
    int firstFrame;  // the source frame the output begins with
    int frames;      // how many follow on, in order
};

inline const std::vector<RangeCase>& conversionRangeCases() {
    static const std::vector<RangeCase> cases{
        {"from zero, ends where a frame starts", 0.0, 0.4, 0, 10},
        {"from a frame's start", 0.2, 0.2, 5, 5},
        {"from inside a frame", 0.19, 0.21, 4, 6},
        {"ends inside a frame", 0.2, 0.21, 5, 6},
    };
    return cases;
}

inline std::vector<int> countingFrom(int first, int count) {
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) frames.push_back(first + i);
    return frames;
}

// ffprobe's time of the first video frame of the file, in seconds.
inline std::optional<double> firstFrameSeconds(const std::filesystem::path& file) {
    auto output = conversion_tests::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                                "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0",
                                                "file:" + file.string()});
    if (!output || output->empty()) return std::nullopt;
    try {
        return std::stod(std::string(output->begin(), output->end()));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace mediorb::range_cases
