#pragma once
// A generated movie and the decoded pictures of its video track, read as the converters
// read them, with the ffmpeg tool's picture of the same frame as the oracle.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAssetReader.hpp"

namespace mediorb::conversion_fixtures {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
using conversion_tests::TempFolder;

constexpr int kWidth = 128;
constexpr int kHeight = 72;

// A two-frame ProRes movie of the test pattern.
class GeneratedMovie : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        movie_ = folder_ / "pattern.mov";
        testmedia::QuickTimeOptions options;
        options.video.width = kWidth;
        options.video.height = kHeight;
        options.video.frameCount = 2;
        auto written = testmedia::writeQuickTimeMovie(movie_, options);
        ASSERT_TRUE(written.ok()) << written.error().message();
    }

    // The video samples of the movie, decoded to the pixel format.
    std::vector<avf::CMSampleBufferRef> decodedSamples(avm::FourCharCode pixelFormat) {
        std::vector<avf::CMSampleBufferRef> samples;
        auto asset = avf::AVAsset::assetWithURL(movie_);
        EXPECT_NE(asset, nullptr);
        if (!asset) return samples;
        auto tracks = asset->tracksWithMediaType(avf::AVMediaTypeVideo);
        EXPECT_EQ(tracks.size(), 1u);
        if (tracks.empty()) return samples;
        auto reader = avf::AVAssetReader::assetReaderWithAsset(asset);
        EXPECT_TRUE(reader.ok());
        if (!reader.ok()) return samples;
        avm::AVMOptions settings;
        settings.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(pixelFormat));
        auto output = avf::AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(tracks[0], settings);
        (*reader)->addOutput(output);
        EXPECT_TRUE((*reader)->startReading());
        while (auto sample = output->copyNextSampleBuffer()) samples.push_back(std::move(sample));
        return samples;
    }

    // The first frame of the movie scaled by the ffmpeg tool with the filter, as packed
    // ARGB, and the size ffprobe gives that picture.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> argb;
    };
    std::optional<Picture> ffmpegPicture(const std::string& filter) {
        const auto png = folder_ / ("oracle-" + std::to_string(oracles_++) + ".png");
        if (!conversion_tests::runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", movie_.string(), "-vf", filter,
                                           "-frames:v", "1", "-sws_flags", "lanczos", png.string()}))
            return std::nullopt;
        auto probe = conversion_tests::ffprobe(png);
        if (!probe || probe->at("streams").empty()) return std::nullopt;
        Picture picture;
        picture.width = probe->at("streams")[0].value("width", 0);
        picture.height = probe->at("streams")[0].value("height", 0);
        auto raw = conversion_tests::runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", png.string(), "-f", "rawvideo",
                                                 "-pix_fmt", "argb", "-"});
        if (!raw) return std::nullopt;
        picture.argb = std::move(*raw);
        return picture;
    }

    TempFolder folder_;
    std::filesystem::path movie_;
    int oracles_ = 0;
};

}  // namespace mediorb::conversion_fixtures
