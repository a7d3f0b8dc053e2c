/*
 * A test writes a source into the fixture's folder, builds a converter with the work folder
 * beneath it, then calls configure and run in that order. Configure expects its handler to have
 * been called by the time it returns, while run blocks on a Completion until the conversion
 * reports from whatever thread it uses. Both return an empty optional for success. The written
 * file can then be read back through probe, which reduces ffprobe's JSON to a few numbers.
 */
#pragma once
// What the asset converter tests share: generated sources (a ProRes movie with PCM sound,
// an FFV1 movie only FFmpeg reads, WAVE files), conversion options, configure and run
// helpers that wait by time, and ffprobe's view of a written file as the oracle.

#include "conversion/assets/AVCMediaAssetConverter.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/AVCNativeAVMediaTrackConverter.hpp"
#include "conversion/converters/tests/TrackConverterRecorders.hpp"
#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb::asset_fixtures {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using outside::foundation::Error;
using URL = std::filesystem::path;

constexpr int kFrames = 25;  // one second at 25 frames a second

// The one call of a completion handler, waited for by time.
class Completion {
public:
    // The handler keeps a plain pointer to this object, so the Completion has to outlive the call.
    AVCMediaAssetConverter::ErrorHandler handler() {
        return [this](const std::optional<Error>& error) {
            std::lock_guard lock(mutex_);
            // Each call is stored, not just the first, so calls() can reveal a handler that was
            // called twice.
            errors_.push_back(error);
            changed_.notify_all();
        };
    }
    // The error of the call; fails the test when no call came.
    std::optional<Error> wait() {
        std::unique_lock lock(mutex_);
        // The predicate looks at the stored calls, so a call that came before the wait began is
        // not missed and a spurious wakeup does not end it.
        const bool called = changed_.wait_for(lock, std::chrono::seconds(90), [this] { return !errors_.empty(); });
        EXPECT_TRUE(called) << "the handler was not called";
        // An empty optional means success, so a timeout has to return an error of its own or the
        // caller would take it for a finished conversion.
        if (!called) return Error::make("test", 0, "no call");
        return errors_.front();
    }
    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return errors_.size();
    }

private:
    // Guards errors_, which the handler may fill from another thread while the test waits. It is
    // mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<Error>> errors_;
};

using RecordingDelegate = track_fixtures::RecordingProgressDelegate;

struct Probed {
    // Stays at -1 when no video stream was found, which keeps that case apart from a stream with 0
    // frames.
    int videoFrames = -1;
    double duration = 0.0;
    int audioStreams = 0;
    int channels = 0;
    int sampleRate = 0;
};

inline Probed probe(const URL& file) {
    Probed probed;
    auto json = testsupport::ffprobeJson(file);
    // An unreadable file gives the defaults, so a test sees -1 frames and no audio streams instead
    // of an exception.
    if (!json) return probed;
    for (const auto& stream : json->value("streams", nlohmann::json::array())) {
        const auto type = stream.value("codec_type", std::string());
        // Only the first video stream with a frame count is used: once the value is 0 or more,
        // later streams are skipped. ffprobe writes the count as a string, hence stoi.
        if (type == "video" && probed.videoFrames < 0) probed.videoFrames = std::stoi(stream.value("nb_read_frames", "-1"));
        if (type == "audio") {
            // All audio streams are counted, but channels and sample rate come from the first.
            // With a stereo and then a mono stream, audioStreams is 2 and channels is 2.
            if (++probed.audioStreams == 1) {
                probed.channels = stream.value("channels", 0);
                probed.sampleRate = std::stoi(stream.value("sample_rate", "0"));
            }
        }
    }
    if (json->contains("format")) probed.duration = std::stod(json->at("format").value("duration", "0"));
    return probed;
}

class AssetConverter : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works
        // with an empty folder path.
        ASSERT_FALSE(folder_.path().empty());
        // The converter's own files go below the sources, so a name it chooses can't clash with a
        // source file.
        temporary_ = folder_ / "work";
        std::filesystem::create_directories(temporary_);
    }

    // A ProRes movie with PCM sound (or none).
    URL writeMovie(const std::string& name, bool withAudio = true, int channels = 2) {
        testmedia::QuickTimeOptions options;
        options.video.width = 128;
        options.video.height = 72;
        options.video.frameCount = kFrames;
        // Relies on the default movie options already holding one audio track, which is changed
        // here or removed in the other branch.
        if (withAudio) options.audio.front().channels = channels;
        else options.audio.clear();
        const URL path = folder_ / name;
        auto written = testmedia::writeQuickTimeMovie(path, options);
        // EXPECT is used because the ASSERT macros return without a value and so don't compile in
        // a function that returns a path.
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
        return path;
    }
    // A movie only FFmpeg reads (FFV1 video, PCM sound) in a NUT file.
    URL writeNut(const std::string& name) {
        testmedia::NutOptions options;
        options.video.width = 128;
        options.video.height = 72;
        options.video.frameCount = kFrames;
        // Unlike in writeMovie, the sound track is added here, and data streams are cleared to
        // leave only picture and sound.
        options.audio.push_back(testmedia::AudioOptions{});
        options.data.clear();
        const URL path = folder_ / name;
        auto written = testmedia::writeNutFile(path, options);
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
        return path;
    }
    URL writeWave(const std::string& name, int channels, int sampleRate) {
        testmedia::WavOptions options;
        options.audio.channels = channels;
        options.audio.sampleRate = sampleRate;
        options.audio.sampleCount = sampleRate;  // one second
        const URL path = folder_ / name;
        auto written = testmedia::writeWaveFile(path, options);
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
        return path;
    }

    static AVCMediaConversionOptionsPtr options(bool withAudio) {
        auto video = AVCVideoConversionOptions::videoConversionOptions();
        // The codec is set twice, as a four-character code and as a string. Both must name the
        // same codec, here ProRes 422, so change them together.
        video->setVideoCodecCode(avm::makeFourCharCode('a', 'p', 'c', 'n'));
        video->setVideoCodec(std::string("apcn"));
        video->setConvertedPixelFormat(avm::kAVMPixelFormat2vuy);
        // Stays null when no audio is wanted, and the null is passed on as the audio options.
        AVCAudioConversionOptionsPtr audio;
        if (withAudio) {
            audio = AVCAudioConversionOptions::audioConversionOptions();
            audio->setConvertedFormatId(avf::kAudioFormatLinearPCM);
            audio->setConvertedSampleRate(48000);
            audio->setConvertedNumberOfChannels(2);
        }
        auto made = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(std::string(avf::AVFileTypeQuickTimeMovie),
                                                                                         video, audio, nullptr);
        made->setOtherConversionOptions(std::make_shared<avm::AVMOptions>());
        return made;
    }

    std::optional<Error> configure(const std::shared_ptr<AVCMediaAssetConverter>& converter, const AVCMediaConversionOptionsPtr& with,
                                   const URL& output) {
        // Starts as an error, so a handler that is never called can't look like success.
        std::optional<Error> result = Error::make("test", 0, "not called");
        int calls = 0;
        // The handler captures locals by reference, so it must run before this function returns.
        // The count checked below holds the converter to exactly one call by then.
        converter->configureConversionOutputWithOptions(with, output, [&](const std::optional<Error>& error) {
            result = error;
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        return result;
    }
    // Expects a converter that has already been configured. The wait inside gives up after 90
    // seconds and fails the test.
    std::optional<Error> run(const std::shared_ptr<AVCMediaAssetConverter>& converter) {
        Completion completion;
        converter->asynchronuslyConvertAssetWithCompletionHandler(completion.handler());
        return completion.wait();
    }

    testsupport::TemporaryFolder folder_{"g1-asset"};
    // Empty until SetUp has run, so it can't be used in a derived fixture's constructor.
    URL temporary_;
};

}  // namespace mediorb::asset_fixtures
