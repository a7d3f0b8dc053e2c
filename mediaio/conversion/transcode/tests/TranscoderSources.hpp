#pragma once
// The files the transcoder tests read, written once per suite: the generated sources of
// the conversion-source tests plus 10-bit ProRes, H.264 with AAC (96x64, 10 frames),
// 8-bit Motion JPEG, a 10-bit DPX sequence and a movie cut off after a fifth of its bytes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "conversion/transcode/tests/GeneratedSources.hpp"

namespace mediorb::conversion_fixtures {

class TranscoderSources : public GeneratedSources {
protected:
    static void SetUpTestSuite() {
        GeneratedSources::SetUpTestSuite();
        testmedia::QuickTimeOptions movie;
        movie.video.width = 80;
        movie.video.height = 48;
        movie.video.frameCount = 5;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("prores.mov"), movie).ok());
        testmedia::Mp4Options mp4;
        mp4.video.width = 96;
        mp4.video.height = 64;
        mp4.video.frameCount = 10;
        ASSERT_TRUE(testmedia::writeMp4Movie(file("h264.mp4"), mp4).ok());
        testmedia::QuickTimeOptions mjpeg;
        mjpeg.codec = testmedia::QuickTimeVideoCodec::MJPEG;
        mjpeg.video.width = 72;
        mjpeg.video.height = 40;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("mjpeg.mov"), mjpeg).ok());
        std::filesystem::create_directories(file("dpx"));
        for (int frame = 0; frame < 3; ++frame) {
            testmedia::ImageOptions image;
            image.width = 48;
            image.height = 32;
            image.bitDepth = 10;
            image.frameIndex = frame;
            ASSERT_TRUE(testmedia::writeImageFrame(file("dpx") / ("frame." + std::to_string(1000 + frame) + ".dpx"), image).ok());
        }
        // A movie cut off after its first bytes, as a copy interrupted mid-way leaves it.
        std::ifstream whole(file("prores.mov"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream(file("truncated.mov"), std::ios::binary) << bytes.substr(0, bytes.size() / 5);
    }

};

}  // namespace mediorb::conversion_fixtures
