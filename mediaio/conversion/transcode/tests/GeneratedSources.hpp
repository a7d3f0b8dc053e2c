#pragma once
// Generated files of the kinds a transcode reads, made once for the tests of the
// conversion sources, and a file conversion source of one of them.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "conversion/transcode/QAVFileConversionSource.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaEssence.hpp"

namespace mediorb::conversion_fixtures {

namespace avm = outside::QuillonAVMediaFoundation;
using conversion_tests::TempFolder;

// Generated files of the kinds a transcode reads, each with what ffprobe says of it.
class GeneratedSources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        ASSERT_TRUE(folder_->ok());
        testmedia::QuickTimeOptions movie;
        movie.video.width = 96;
        movie.video.height = 54;
        movie.video.frameRate = {30000, 1001};
        movie.audio = {testmedia::AudioOptions{48000, 2, 24}, testmedia::AudioOptions{44100, 1, 16}};
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(*folder_ / "two-tracks.mov", movie).ok());
        testmedia::NutOptions nut;
        nut.audio = {testmedia::AudioOptions{}};
        nut.data = {};
        ASSERT_TRUE(testmedia::writeNutFile(*folder_ / "ffmpeg-only.nut", nut).ok());
        testmedia::WavOptions wav;
        ASSERT_TRUE(testmedia::writeWaveFile(*folder_ / "sound.wav", wav).ok());
        std::ofstream(*folder_ / "frame.ari") << "not a movie at all";
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::filesystem::path file(const std::string& name) { return *folder_ / name; }

    static inline TempFolder* folder_ = nullptr;
};

// A conversion source of the file, with the first video and audio essences the platform
// layer describes and a detail that names the file.
inline QAVFileConversionSourcePtr sourceOfFile(const std::filesystem::path& path) {
    auto essences = avm::AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
        path, avm::kAVMMediaTypeAudio | avm::kAVMMediaTypeVideo);
    FileConversionSource::EssencePtr video, audio;
    for (const auto& essence : essences) {
        if (!video && essence->mediaType() == avm::kAVMMediaTypeVideo) video = essence;
        if (!audio && essence->mediaType() == avm::kAVMMediaTypeAudio) audio = essence;
    }
    auto metadata = std::make_shared<MetadataDictionary>();
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path.string(), {}, {}, metadata);
    return QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, video, audio);
}

}  // namespace mediorb::conversion_fixtures
