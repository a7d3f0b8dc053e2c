/*
 * Gives tests the steps of one conversion and the means to judge its result. A test writes a
 * source movie, takes a track pipeline from it, builds options and a writer, makes the converter
 * itself and hands writer and converter to run, which drives them to a finished file. The static
 * readers then examine that file through outside tools, so the code under test does not vouch for
 * itself. The fixture holds the temporary folder, the file pipeline and the track delegate for the
 * length of the test.
 */
#pragma once
// A non-native conversion as the asset converters run it: a track pipeline of the FFmpeg
// toolbox over a movie written by the test-media generator, an asset writer, one converter,
// and the written file read back with ffprobe and ffmpeg as the oracles.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/AVCNonNativeMediaTrackConverter.hpp"
#include "conversion/converters/tests/TrackConverterRecorders.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/OptionValueArchiving.hpp"
#include "conversion/transcode/tests/ConversionTestTools.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/QuillonFFmpegToolbox/FFMAssetFileIOPipeline.hpp"
#include "testsupport/FFprobe.hpp"

namespace mediorb::nonnative_fixtures {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
using track_fixtures::CompletionRecorder;
using track_fixtures::RecordingProgressDelegate;
using track_fixtures::RecordingTrackDelegate;

// Hands on the frames of a real track reader, changed the way a test needs: marked
// interlaced, or none at all (a source whose reader yields nothing).
class ReshapingTrackReader : public avm::AVMAssetTrackReader {
public:
    enum class Shape { interlaced, empty };
    ReshapingTrackReader(std::shared_ptr<avm::AVMAssetTrackReader> reader, Shape shape) : reader_(std::move(reader)), shape_(shape) {}
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> nextDecodedAndTransformedFrames() override {
        // The empty list comes back from the first call on, without the wrapped reader being
        // asked.
        if (shape_ == Shape::empty) return {};
        auto frames = reader_->nextDecodedAndTransformedFrames();
        // The frames are shared pointers, so the flag is set on the very objects the wrapped
        // reader handed out. Frames that are not video fail the cast and pass unchanged.
        for (const auto& frame : frames)
            if (auto video = std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame)) video->setInterlacedFrame(true);
        return frames;
    }
    // Skips reach the wrapped reader for both shapes, so an interlaced source still skips real
    // frames.
    void bypassNumberOfFrames(std::uint64_t count) override { reader_->bypassNumberOfFrames(count); }

private:
    std::shared_ptr<avm::AVMAssetTrackReader> reader_;
    Shape shape_;
};

// What run learned. error holds what the converter passed to its completion handler, but it is
// also empty when the run stopped early, so it means success only together with ended. finished
// tells that the writer reported the file closed in time.
struct Written {
    std::optional<outside::foundation::Error> error;
    bool ended = false;
    bool finished = false;
};

class NonNativeConversion : public ::testing::Test {
protected:
    static constexpr int kSourceWidth = 128;
    static constexpr int kSourceHeight = 72;

    // A fatal failure here keeps GoogleTest from running the test body, so the other methods can
    // rely on the folder.
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }

    // A ProRes movie of the moving test pattern.
    std::filesystem::path writeMovie(const std::string& name, int frames, int audioSamples = 0) {
        testmedia::QuickTimeOptions options;
        options.video.width = kSourceWidth;
        options.video.height = kSourceHeight;
        options.video.frameCount = frames;
        // The sound track is the first of the generator's default options with its length changed,
        // so that default entry has to exist. Without samples the defaults are cleared and the
        // movie has no sound track.
        if (audioSamples > 0) options.audio.front().sampleCount = audioSamples;
        else options.audio.clear();
        const auto path = folder_ / name;
        auto written = testmedia::writeQuickTimeMovie(path, options);
        // A failed write marks the test as failed but does not stop it; the path comes back either
        // way.
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
        return path;
    }

    // The pipeline of the file's first track of the media type.
    std::shared_ptr<avm::AVMAssetTrackIOPipeline> pipelineFor(const std::filesystem::path& path, avm::AVMMediaType type) {
        // A missing asset, track or pipeline gives null without recording a failure, so the caller
        // has to check the pointer.
        auto asset = ffm::FFMAssetFileIOPipeline::assetForMediaFileAtURL(path);
        if (!asset) return nullptr;
        auto tracks = asset->tracksWithMediaType(type);
        if (tracks.empty()) return nullptr;
        // Kept in the member so that it outlives this call. Another call replaces it, and the
        // fixture then no longer holds the earlier one.
        fileIO_ = ffm::FFMAssetFileIOPipeline::pipelineForAsset(asset);
        avm::AVMOptions options;
        // Only video asks for a pixel format; for other media types the options stay empty.
        if (type == avm::kAVMMediaTypeVideo)
            options.set(outside::Crossconst::kAVMDesiredOutputAVMPixelFormatKey, avm::pixelFormatDefinitionForFourCC(avm::kAVMPixelFormat2vuy));
        auto pipelines = fileIO_->trackPipelinesForAssetTracks({tracks.front()}, path, options);
        return pipelines.empty() ? nullptr : pipelines.front();
    }

    // The codec is named twice, as a code and as a string, so a change has to touch both. The file
    // type is QuickTime here, whatever type makeWriter is given.
    static AVCMediaConversionOptionsPtr optionsWithSize(std::uint64_t width, std::uint64_t height) {
        auto video = AVCVideoConversionOptions::videoConversionOptions();
        video->setVideoCodecCode(avm::makeFourCharCode('a', 'p', 'c', 'n'));
        video->setVideoCodec(std::string("apcn"));
        video->setDesiredWidth(width);
        video->setDesiredHeight(height);
        return AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(std::string(avf::AVFileTypeQuickTimeMovie), video,
                                                                                   nullptr, nullptr);
    }
    // Times are put on a scale of 600 per second, where frames of 24, 25 and 30 fps start on whole
    // ticks: 0.2 s becomes 120. A fresh options object is handed over, so other options set
    // earlier are not carried into it.
    static void setRange(const AVCMediaConversionOptionsPtr& options, double start, double duration) {
        auto other = std::make_shared<avm::AVMOptions>();
        other->set(outside::Crossconst::kAVMPlaybackTimeRangeKey,
                   option_archive::boxedTimeRange(avm::AVMMediaTimeRange{avm::AVMTimeMakeWithSeconds(start, 600),
                                                                         avm::AVMTimeMakeWithSeconds(duration, 600)}));
        options->setOtherConversionOptions(other);
    }

    // On failure the test is marked as failed and null comes back, which run answers with an empty
    // result.
    std::shared_ptr<avf::AVAssetWriter> makeWriter(const std::string& name, avf::AVFileType type = avf::AVFileTypeQuickTimeMovie) {
        auto writer = avf::AVAssetWriter::assetWriterWithURL(folder_ / name, type);
        EXPECT_TRUE(writer.ok());
        return writer.ok() ? *writer : nullptr;
    }

    // Starts the writer and the converter, waits for the track's end, then finishes the file.
    // `whileRunning` runs once the converter was started.
    Written run(const std::shared_ptr<avf::AVAssetWriter>& writer, const std::shared_ptr<AVCNonNativeMediaTrackConverter>& converter,
                const std::function<void()>& whileRunning = {}) {
        Written result;
        if (!writer || !converter) return result;
        converter->setTrackDelegate(trackDelegate_);
        // An asset writer takes samples only once writing has started, so this comes before the
        // converter, and a failed start ends the run.
        const bool began = writer->startWriting();
        EXPECT_TRUE(began) << (writer->error() ? writer->error()->message() : "");
        if (!began) return result;
        CompletionRecorder recorder;
        converter->convertMediaTrackWithCompletionHandler(recorder.handler());
        // Runs on the calling thread, when the conversion may be at any point or already over.
        if (whileRunning) whileRunning();
        result.ended = recorder.waitForCall();
        EXPECT_TRUE(result.ended) << "the track did not end";
        if (!result.ended) return result;
        EXPECT_EQ(recorder.calls().size(), 1u);
        // A conversion error is passed on rather than failed here, and the file is still finished,
        // so a test can examine a conversion that is expected to fail.
        result.error = recorder.calls().front();
        std::promise<void> closed;
        writer->finishWritingWithCompletionHandler([&] { closed.set_value(); });
        // The promise carries the handler's signal to this thread. The wait is bounded, so a
        // writer that never calls back fails the test instead of hanging it.
        result.finished = closed.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(result.finished);
        return result;
    }

    // ffprobe's view of the first video stream, frames counted.
    static nlohmann::json videoStream(const std::filesystem::path& path) {
        auto probe = testsupport::ffprobeJson(path, {"-count_frames", "-select_streams", "v:0", "-show_streams"});
        // Lookups with a default still work on the empty object.
        if (!probe || !probe->contains("streams") || probe->at("streams").empty()) return nlohmann::json::object();
        return probe->at("streams")[0];
    }
    // The presentation times ffprobe reads, in file order.
    static std::vector<double> presentationTimes(const std::filesystem::path& path) {
        std::vector<double> times;
        auto probe = testsupport::ffprobeJson(path, {"-select_streams", "v:0", "-show_entries", "frame=pts_time"});
        if (!probe) return times;
        // A frame without pts_time becomes NaN instead of being dropped, so later entries keep
        // their index and the gap fails a comparison with an expected time.
        for (const auto& frame : probe->value("frames", nlohmann::json::array()))
            times.push_back(std::stod(frame.value("pts_time", std::string("nan"))));
        return times;
    }
    // The pattern frame each picture of the file shows, in file order (-1 where none is seen),
    // as ffmpeg decodes the pictures.
    static std::vector<int> patternFrames(const std::filesystem::path& file, int width, int height) {
        std::vector<int> frames;
        auto bytes = conversion_tests::runProgram(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + file.string(), "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
        // Raw output has no headers, so pictures are cut out by size alone: 128 by 72 at three
        // bytes a pixel is 27648 bytes. Width and height must be those of the converted file, or
        // the cuts fall in the wrong places.
        const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
        // With a size of zero the loop below would not advance.
        if (!bytes || size == 0) return frames;
        // Trailing bytes short of a full picture are left out.
        for (std::size_t at = 0; at + size <= bytes->size(); at += size)
            frames.push_back(testmedia::identifyPatternFrame(bytes->data() + at, width * 3, width, height, 60).value_or(-1));
        return frames;
    }

    // Declared first and so destroyed last, after the pipeline member that was opened on a file.
    conversion_tests::TempFolder folder_;
    std::shared_ptr<ffm::FFMAssetFileIOPipeline> fileIO_;
    std::shared_ptr<RecordingTrackDelegate> trackDelegate_ = std::make_shared<RecordingTrackDelegate>();
};

}  // namespace mediorb::nonnative_fixtures
