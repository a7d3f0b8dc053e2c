/*
 * Gives converter tests a prepared environment, a way to run one conversion to its end, and checks
 * on the resulting movie. The fixture first installs the service providers, then makes a temporary
 * folder with separate places for work files and output. A test builds a converter for a source,
 * may inspect its input tracks and their options, and then runs it. The result is judged from
 * outside, by what ffprobe and ffmpeg report of the written file. The providers are global state,
 * so they are replaced for the fixture's lifetime and put back when it is destroyed.
 */
#pragma once
// What the per-format converter tests share: the real vendor readers and the playback
// engine's image volumes installed for one test (and the providers before them put back
// afterwards), conversion options, a blocking run, and small readers of per-track options.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "conversion/assets/AVCInternalNonAVMediaAssetConverterInput.hpp"
#include "conversion/assets/AVCMediaAssetConverter2.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "dng/NegvaultServices.hpp"
#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "mediorb/services/ImageVolumeServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/AVFoundation/AVVideoSettings.hpp"
#include "playback/AVPImageVolumeServicesProvider.hpp"
#include "services/RawbenchServices.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb::raw_converter_fixtures {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using Error = outside::foundation::Error;
using URL = std::filesystem::path;

// The real providers of every family the registrations touch, for the life of the object.
class RealReaders {
public:
    // The earlier providers are already saved when this body runs, because the initializer of
    // previous_ comes first. Filling previous_ in the body after these calls would save the new
    // providers instead.
    RealReaders() {
        rawbench::registerRawbenchServices();
        negvault::registerNegvaultServices();
        registerPlaybackServices();
    }
    // Makes one index for each tuple element, so a family added to previous_ is restored without a
    // change here.
    ~RealReaders() { restore(std::make_index_sequence<std::tuple_size_v<decltype(previous_)>>{}); }
    // A copy would put the saved providers back a second time, perhaps while another object still
    // needs the real ones.
    RealReaders(const RealReaders&) = delete;
    RealReaders& operator=(const RealReaders&) = delete;

private:
    // The fold expression registers each saved provider again with its own family, which it takes
    // from the element type of the shared pointer.
    template <std::size_t... I>
    void restore(std::index_sequence<I...>) {
        (std::tuple_element_t<I, decltype(previous_)>::element_type::registerProvider(std::get<I>(previous_)), ...);
    }
    template <class Family>
    static std::shared_ptr<Family> registered() {
        // Looks up the provider in place at the moment of the call, so it must run before the
        // registrations.
        return services::ServiceRegistry::shared().registeredService<Family>();
    }

    // The types and the initializers below must stay in the same order. A family that the
    // registrations replace but that is not listed here would keep its new provider after the
    // test.
    std::tuple<std::shared_ptr<services::ArriRawServices>, std::shared_ptr<services::CodexHdeServices>,
               std::shared_ptr<services::RedServices>, std::shared_ptr<services::AvidDnxServices>,
               std::shared_ptr<services::BlackmagicRawServices>, std::shared_ptr<services::CanonRawServices>,
               std::shared_ptr<services::CinemaDngServices>, std::shared_ptr<services::ImageVolumeServices>>
        previous_{registered<services::ArriRawServices>(),     registered<services::CodexHdeServices>(),
                  registered<services::RedServices>(),         registered<services::AvidDnxServices>(),
                  registered<services::BlackmagicRawServices>(), registered<services::CanonRawServices>(),
                  registered<services::CinemaDngServices>(),   registered<services::ImageVolumeServices>()};
};

class RawAssetConverter : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the providers are in place before
    // anything else exists and go back last. The two paths are computed from the folder, so they
    // must follow it.
    RealReaders readers;
    testsupport::TemporaryFolder folder{"g2-raw"};
    URL work = folder / "work";
    URL out = folder / "out";

    // The members only hold paths; the directories are made here. A derived fixture with its own
    // SetUp must call this one first.
    void SetUp() override {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(out);
    }

    // ProRes 422 into a QuickTime movie, frames decoded in the codec's own pixel format.
    static AVCMediaConversionOptionsPtr proResOptions() {
        auto options = std::make_shared<AVCMediaConversionOptions>();
        options->setConvertedFileType(std::string(avf::AVFileTypeQuickTimeMovie));
        auto video = AVCVideoConversionOptions::videoConversionOptions();
        video->setVideoCodec(std::string(avf::AVVideoCodecAppleProRes422));
        // The four-character code and the codec name above must mean the same codec, so change
        // them together.
        video->setVideoCodecCode(avm::makeFourCharCode('a', 'p', 'c', 'n'));
        // One value serves as decoded and as converted format, so both steps agree on the pixel
        // layout.
        const auto format = AVCVideoConversionOptions::optimizedPixelFormatForVideoCodec(avf::AVVideoCodecAppleProRes422);
        video->setDecodedPixelFormat(format);
        video->setConvertedPixelFormat(format);
        options->setVideoConversionOptions(video);
        return options;
    }

    // The default options are made anew for each call, so a test can change its own without
    // touching another converter's. A test that passes another name must give the same one to
    // expectConvertedToProRes, which looks for the file under it.
    std::shared_ptr<AVCMediaAssetConverter2> converterFor(const URL& source, const HDFUtilityPtr& utility,
                                                          const AVCMediaConversionOptionsPtr& options = proResOptions(),
                                                          const std::string& name = "converted.mov") const {
        return AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(source, out / name, options, utility,
                                                                                    std::nullopt, work);
    }

    // Runs the conversion to its end (the run blocks) and answers its error.
    static std::optional<Error> run(AVCMediaAssetConverter2& converter) {
        // Starts as an error, so a handler that is never called shows up as a failure. An empty
        // start value would look like success.
        std::optional<Error> result{Error::make("not called", 0, "not called")};
        // The handler writes to a local variable by reference, so it must have run before this
        // call returns.
        converter.asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::optional<Error>& error) { result = error; });
        return result;
    }

    // The pipeline input of a converter, and its first video track.
    static std::shared_ptr<AVCInternalNonAVMediaAssetConverterInput> pipelineInputOf(const AVCMediaAssetConverter2& converter) {
        // Answers null when the converter has no internal input or one of another type.
        return std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(converter.internalMediaConverter());
    }
    static std::optional<AVCInternalMediaAssetTrack> firstVideoTrack(const AVCMediaAssetConverter2& converter) {
        const auto input = converter.internalMediaConverter();
        if (!input) return std::nullopt;
        const auto tracks = input->tracksOfMediaType(avf::AVMediaTypeVideo);
        if (tracks.empty()) return std::nullopt;
        return tracks.front();
    }
    // The per-track options the converter gives its first video track (empty without one).
    static avm::AVMOptions trackOptions(const AVCMediaAssetConverter2& converter) {
        const auto track = firstVideoTrack(converter);
        return track ? converter.videoConversionOptionsForVideoTrack(*track) : avm::AVMOptions{};
    }

    // What ffprobe reads of the first video stream: frame count, size and rate.
    struct ProbedVideo {
        // Stays -1 when ffprobe gives no count, which cannot be mistaken for an empty stream with
        // 0 frames.
        int frames = -1;
        int width = 0;
        int height = 0;
        std::string rate;
        std::string codec;
    };
    static std::optional<ProbedVideo> probeVideo(const URL& file) {
        const auto json = testsupport::ffprobeJson(file);
        if (!json) return std::nullopt;
        // A report without a stream list is treated as an empty one and ends in nullopt, like a
        // file without video.
        for (const auto& stream : json->value("streams", nlohmann::json::array())) {
            if (stream.value("codec_type", std::string()) != "video") continue;
            ProbedVideo video;
            // ffprobe writes this count as a string, unlike width and height, and only when it was
            // told to count the frames.
            video.frames = std::stoi(stream.value("nb_read_frames", "-1"));
            video.width = stream.value("width", 0);
            video.height = stream.value("height", 0);
            // The rate stays the fraction that ffprobe prints, such as "25/1". The comparison is
            // textual, so an expected "25" would not match.
            video.rate = stream.value("r_frame_rate", std::string());
            video.codec = stream.value("codec_name", std::string());
            return video;
        }
        return std::nullopt;
    }

    // Runs the conversion and checks, with ffprobe, that the output is a ProRes movie of the
    // frames, size and (when given) rate.
    void expectConvertedToProRes(AVCMediaAssetConverter2& converter, int frames, int width, int height,
                                 const std::optional<std::string>& rate = std::nullopt, const std::string& name = "converted.mov") {
        const auto error = run(converter);
        // A fatal check leaves only this helper; the calling test goes on unless it looks for the
        // failure itself.
        ASSERT_FALSE(error) << error->message();
        const auto probed = probeVideo(out / name);
        ASSERT_TRUE(probed) << "no readable output";
        EXPECT_EQ(probed->codec, "prores");
        EXPECT_EQ(probed->frames, frames);
        EXPECT_EQ(probed->width, width);
        EXPECT_EQ(probed->height, height);
        if (rate) {
            EXPECT_EQ(probed->rate, *rate);
        }
    }

    // ffmpeg's average PSNR (dB) of the movie's pictures against the reference input
    // (its input arguments, e.g. an image pattern); nullopt when ffmpeg gives none.
    static std::optional<double> averagePsnr(const URL& movie, const std::vector<std::string>& referenceInput) {
        // The movie is input 0 and the reference input 1, as the filter below names them, so the
        // reference arguments must come after the movie.
        std::vector<std::string> arguments{"ffmpeg", "-hide_banner", "-nostats", "-i", movie.string()};
        arguments.insert(arguments.end(), referenceInput.begin(), referenceInput.end());
        // The null output discards the pictures; only the filter's summary in the log is of use.
        arguments.insert(arguments.end(), {"-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
        const auto result = testsupport::runTool(arguments);
        if (!result.succeeded()) return std::nullopt;
        const std::string& text = result.standardError;
        const auto at = text.find("average:");
        if (at == std::string::npos) return std::nullopt;
        // The label has 8 characters, so "average:42.50 min:40.10" gives "42.50". With no space
        // after the number, the length becomes huge and substr stops at the end of the text.
        const std::string value = text.substr(at + 8, text.find(' ', at + 8) - at - 8);
        // Identical pictures have no error and an infinite PSNR. A finite 100 keeps the result
        // usable in ordinary comparisons and averages.
        if (value == "inf") return 100.0;
        try {
            return std::stod(value);
        } catch (...) {
            return std::nullopt;
        }
    }
};

// Frames "frame_0000.dpx" ... of the generator's pattern, 64 by 36, in the folder (made).
inline URL writeDpxSequence(const URL& clip, int frames) {
    std::filesystem::create_directories(clip);
    for (int i = 0; i < frames; ++i) {
        testmedia::ImageOptions image;
        image.frameIndex = i;
        // Room for any non-negative index: frame 3 gives "frame_0003.dpx", 14 characters and the
        // terminator, and a ten-digit index needs 21 bytes.
        char file[32];
        std::snprintf(file, sizeof file, "frame_%04d.dpx", i);
        // A failed write is recorded without stopping, since gtest's fatal checks cannot be used
        // in a function that returns a value.
        const auto written = testmedia::writeImageFrame(clip / file, image);
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    }
    return clip;
}

// Lets a test compare both parts of a time exactly: 1/25 and 40/1000 are the same moment but give
// different pairs.
inline std::pair<long long, int> valueAndTimescale(const avf::CMTime& time) { return {time.value, time.timescale}; }

}  // namespace mediorb::raw_converter_fixtures
