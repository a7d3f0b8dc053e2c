#pragma once

// The picture rates a converted file must keep, sources of each with stereo sound as long
// as the pictures, and what ffprobe reads of a converted file's rate, frames and durations.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "mediorb/testmedia/MediaGenerator.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb::rate_cases {

struct Rate {
    int num, den;
    const char* text;  // as ffprobe prints r_frame_rate
    bool dropFrame;
};

inline constexpr Rate kRates[] = {{24000, 1001, "24000/1001", false}, {24, 1, "24/1", false},        {25, 1, "25/1", false},
                                  {30000, 1001, "30000/1001", true},  {50, 1, "50/1", false},        {60000, 1001, "60000/1001", true}};

// About a second of the moving pattern (one frame short of the nominal rate, so no count
// falls on a round number by chance) under stereo 48 kHz sound exactly as long.
inline int frameCountOf(const Rate& rate) { return (rate.num + rate.den - 1) / rate.den - 1; }

inline bool writeSource(const std::filesystem::path& path, const Rate& rate, bool withSound = true) {
    testmedia::QuickTimeOptions movie;
    movie.video.width = 64;
    movie.video.height = 36;
    movie.video.frameRate = {rate.num, rate.den};
    movie.video.frameCount = frameCountOf(rate);
    movie.startTimecode = "14:02:33:08";
    movie.dropFrame = rate.dropFrame;
    movie.audio.clear();
    if (withSound) movie.audio.push_back(testmedia::AudioOptions{48000, 2, 16});  // as long as the pictures
    const auto written = testmedia::writeQuickTimeMovie(path, movie);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return written.ok();
}

struct Timing {
    std::string timecode;  // the start timecode of the file's tmcd track, empty without one
    std::string rate;      // r_frame_rate of the first video stream
    int frames = -1;
    double pictureSeconds = -1, soundSeconds = -1;
    std::string soundRate;  // sample_rate of the first audio stream
    int soundChannels = -1;
};

inline Timing timingOf(const std::filesystem::path& file) {
    Timing timing;
    auto json = testsupport::ffprobeJson(file, {"-count_frames", "-show_streams"});
    if (!json || !json->contains("streams")) return timing;
    for (const auto& stream : json->at("streams")) {
        const std::string type = stream.value("codec_type", "");
        const double seconds = std::stod(stream.value("duration", std::string("-1")));
        if (stream.value("codec_tag_string", "") == "tmcd" && timing.timecode.empty() && stream.contains("tags"))
            timing.timecode = stream["tags"].value("timecode", "");
        if (type == "video" && timing.frames < 0) {
            timing.rate = stream.value("r_frame_rate", "");
            timing.frames = std::stoi(stream.value("nb_read_frames", std::string("-1")));
            timing.pictureSeconds = seconds;
        } else if (type == "audio" && timing.soundSeconds < 0) {
            timing.soundSeconds = seconds;
            timing.soundRate = stream.value("sample_rate", "");
            timing.soundChannels = stream.value("channels", -1);
        }
    }
    return timing;
}

// The file carries the source's start timecode on a timecode track, drop frame kept.
inline void expectStartTimecodeOfSource(const std::filesystem::path& file, const Rate& rate) {
    EXPECT_EQ(timingOf(file).timecode, rate.dropFrame ? "14:02:33;08" : "14:02:33:08");
}

// The file keeps the source's rate and frames, and its sound (the source's stereo 48 kHz)
// ends within a frame of its pictures.
inline void expectTimingOfSource(const std::filesystem::path& file, const Rate& rate, bool withSound = true) {
    const Timing timing = timingOf(file);
    EXPECT_EQ(timing.rate, rate.text);
    EXPECT_EQ(timing.frames, frameCountOf(rate));
    const double frame = double(rate.den) / rate.num;
    EXPECT_NEAR(timing.pictureSeconds, frameCountOf(rate) * frame, frame / 2);
    if (withSound) {
        EXPECT_NEAR(timing.soundSeconds, timing.pictureSeconds, frame);
        EXPECT_EQ(timing.soundRate, "48000");
        EXPECT_EQ(timing.soundChannels, 2);
    }
}

// The width and height of the file's first timecode track as mediainfo reads its track
// header (zero for a track that is not shown); nullopt without a timecode track.
inline std::optional<std::pair<double, double>> timecodeTrackDisplaySize(const std::filesystem::path& file) {
    const auto result = testsupport::runTool({"mediainfo", "--Details=1", file.string()});
    if (!result.succeeded()) return std::nullopt;
    std::istringstream lines(result.standardOutput);
    std::string line;
    double width = 0, height = 0;
    auto valueOf = [](const std::string& text) { return std::stod(text.substr(text.find(':') + 1)); };
    while (std::getline(lines, line)) {
        if (line.find("Track Header") != std::string::npos) width = height = 0;
        else if (line.find("Track width:") != std::string::npos) width = valueOf(line);
        else if (line.find("Track height:") != std::string::npos) height = valueOf(line);
        else if (line.find("Component subtype:") != std::string::npos && line.find("tmcd") != std::string::npos)
            return std::make_pair(width, height);
    }
    return std::nullopt;
}

}  // namespace mediorb::rate_cases
