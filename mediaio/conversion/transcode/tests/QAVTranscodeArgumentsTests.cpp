#include "conversion/transcode/QAVTranscodeArguments.hpp"

#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mediorb/services/RedServices.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/foundation/Log.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
using Args = QAVTranscodeArguments;
using Words = std::vector<std::string>;
using avm::makeFourCharCode;

// The command line of the daemon started with these arguments.
Args commandLine(Words words) {
    words.insert(words.begin(), "/usr/lib/framewell/framewell");
    return Args::transcodeArguments(std::move(words));
}

std::string joined(const Words& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

MetadataDictionary sourceOfSize(double width, double height) {
    return MetadataDictionary{{cc::kHDFMediaMetadataDimensions, MetadataValue::size(width, height)}};
}

AVCMediaConversionOptionsPtr optionsOf(const Words& words, const MetadataDictionary& metadata = {}) {
    return commandLine(words).mediaConversionArgumentsWithKnownSourceMetadata(metadata);
}

// The video options and their essence of a command line that must build them.
struct Video {
    AVCVideoConversionOptionsPtr options;
    std::shared_ptr<avm::AVMMediaEssence> essence;
    avm::AVMVideoMediaEssence* picture = nullptr;
};

Video videoOf(Words words, const MetadataDictionary& metadata = {}) {
    words.insert(words.begin(), {"-output_file", "/out/clip.mov", "-audio_none"});
    Video video;
    auto options = optionsOf(words, metadata);
    if (!options) return video;
    video.options = options->videoConversionOptions();
    if (video.options) video.essence = video.options->outputEssence();
    video.picture = dynamic_cast<avm::AVMVideoMediaEssence*>(video.essence.get());
    return video;
}

avm::AVMAudioStreamBasicDescription descriptionOf(const AVCAudioConversionOptions& audio) {
    auto essence = std::dynamic_pointer_cast<avm::AVMFoundationAudioMediaEssence>(audio.outputEssence());
    return essence ? essence->audioStreamDescription() : avm::AVMAudioStreamBasicDescription{};
}

AVCAudioConversionOptionsPtr audioOf(Words words) {
    words.insert(words.begin(), {"-output_file", "/out/sound.wav", "-video_none"});
    auto options = optionsOf(words);
    return options ? options->audioConversionOptions() : nullptr;
}

bool hasProblem(const std::vector<std::string>& problems, std::string_view fragment) {
    for (const auto& problem : problems)
        if (problem.find(fragment) != std::string::npos) return true;
    return false;
}

// Whether the ffmpeg tool lists an encoder of H.265 on this machine.
bool ffmpegListsHevcEncoder() {
    const std::string listing = testsupport::toolOutput({"ffmpeg", "-hide_banner", "-encoders"});
    return listing.find("(codec hevc)") != std::string::npos;
}

TEST(QAVTranscodeArguments, FlagsAreWholeElementsAndValuesFollowThem) {
    struct Case {
        Words words;
        std::string flag;
        bool found;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {{"-output_file", "/a/b.mov"}, "-output_file", true, "/a/b.mov"},
        {{"-output_file"}, "-output_file", true, std::nullopt},
        // The word after a flag that takes a value is its value, also one that begins with
        // "-": a file may be named so. It was once read as no value, and the transcode was
        // refused or ran with the daemon's defaults.
        {{"-video_frame_rate", "-25"}, "-video_frame_rate", true, "-25"},
        {{"-input", "-dash.mov"}, "-input", true, "-dash.mov"},
        {{"-output_file", "-o.mov"}, "-output_file", true, "-o.mov"},
        {{"-output_file", "-video_none"}, "-video_none", false, std::nullopt},
        {{"-output_file", ""}, "-output_file", true, std::nullopt},
        {{"-output_file", "/a", "-output_file", "/b"}, "-output_file", true, "/a"},
        {{"-OUTPUT_FILE", "/a"}, "-output_file", false, std::nullopt},
        // A path or a value is never a flag, nor is the joint of two elements.
        {{"-input", "/media/-audio_none/clip.mov"}, "-audio_none", false, std::nullopt},
        {{"-input", "/media/x-video", "_none"}, "-video_none", false, std::nullopt},
        {{"-transcode_id", "tc_none"}, "tc_none", false, std::nullopt},
        {{"-input", "/media/dimensions/clip.mov"}, "dimensions", false, std::nullopt},
        // The program path is no flag.
        {{}, "/usr/lib/framewell/framewell", false, std::nullopt},
        {{"-video_none", "-audio_none"}, "-audio_none", true, std::nullopt},
        {{"-status_signature", "com.example.app.progress"}, "-status_signature", true, "com.example.app.progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words) + " / " + c.flag);
        const Args arguments = commandLine(c.words);
        EXPECT_EQ(arguments.argumentFlagFound(c.flag), c.found);
        EXPECT_EQ(arguments.argumentFlagValue(c.flag), c.value);
    }

    const Args arguments = commandLine({"-input", "/a b/c.mov", "-video_none"});
    EXPECT_EQ(arguments.commandLineArguments(),
              (Words{"/usr/lib/framewell/framewell", "-input", "/a b/c.mov", "-video_none"}));
    EXPECT_EQ(arguments.combinedArguments(), "/usr/lib/framewell/framewell-input/a b/c.mov-video_none");
    EXPECT_FALSE(arguments.includeVideo());
    EXPECT_TRUE(arguments.includeAudio());
    EXPECT_TRUE(commandLine({"-input", "/media/-audio_none/clip.mov"}).includeAudio());
    EXPECT_TRUE(commandLine({"-input", "/media/tc_none.mov"}).includeTimecode());
}

TEST(QAVTranscodeArguments, PlainValuesForTheCaller) {
    const Args arguments = commandLine({"-input", "/in/a.mov", "-output_file", "/out/a.mov", "-progress_file",
                                        "/run/progress.txt", "-status_signature", "app-7", "-transcode_id", "T-42"});
    EXPECT_EQ(arguments.outputFile(), "/out/a.mov");
    EXPECT_EQ(arguments.progressFile(), "/run/progress.txt");
    EXPECT_EQ(arguments.signatureOfAppRequestingTranscodeUpdates(), "app-7");
    EXPECT_EQ(arguments.uniqueIdentifierOfTranscodeTask(), "T-42");
    EXPECT_TRUE(arguments.sourceFileGroups().empty());
    const Args bare = commandLine({});
    EXPECT_EQ(bare.outputFile(), std::nullopt);
    EXPECT_EQ(bare.progressFile(), std::nullopt);
    EXPECT_EQ(bare.signatureOfAppRequestingTranscodeUpdates(), std::nullopt);
    EXPECT_EQ(bare.uniqueIdentifierOfTranscodeTask(), std::nullopt);
}

TEST(QAVTranscodeArguments, SourceGroupsCallTheBlockAtMostOnce) {
    struct Case {
        Words words;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {{"-input", "/in/a.mov"}, {"/in/a.mov"}},
        {{"-input_1_1", "/in/b.mov"}, {"/in/b.mov"}},
        {{"-input_1_1", "/in/b.mov", "-input", "/in/a.mov"}, {"/in/a.mov"}},
        {{"-input", "-input_1_1", "/in/b.mov"}, {"-input_1_1"}},
        {{"-input_2_1", "/in/c.mov"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        std::vector<std::string> paths;
        commandLine(c.words).enumerateSourceFileGroups([&](const std::string& path, std::int64_t group, bool& stop) {
            EXPECT_EQ(group, 1);
            EXPECT_FALSE(stop);
            paths.push_back(path);
        });
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(QAVTranscodeArguments, SourceAnalysisIsNeededForTheSourceSize) {
    struct Case {
        Words words;
        bool required;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{"-video_none"}, false},
        {{"-video_none", "-aspect_scaling", "match"}, false},
        {{"-dimensions", "1280x720"}, false},
        {{"-dimensions", "1280x720", "-aspect_scaling", "MATCH"}, true},
        {{"-dimensions", "1280x720", "-aspect_scaling", "crop"}, false},
        {{"-dimensions"}, true},
        {{"-input", "/media/dimensions/clip.mov"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        EXPECT_EQ(commandLine(c.words).sourceFileAnalysisIsRequired(), c.required);
    }
}

TEST(QAVTranscodeArguments, ContainerOutputAndOverwrite) {
    struct Case {
        Words words;
        std::string_view fileType;
        std::optional<std::string> extension;
    };
    const std::vector<Case> cases = {
        {{"-output_file", "/a/b.mov"}, avf::AVFileTypeQuickTimeMovie, "mov"},
        {{"-file_format", "MP4", "-output_file", "/a/b"}, avf::AVFileTypeMPEG4, "mp4"},
        {{"-file_format", "mp4", "-output_file", "/a/b.m4v"}, avf::AVFileTypeMPEG4, "m4v"},
        {{"-file_format", "Wav", "-output_file", "/a/b"}, avf::AVFileTypeWAVE, std::nullopt},
        {{"-file_format", "QT", "-output_file", "/a/b.MOV"}, avf::AVFileTypeQuickTimeMovie, "MOV"},
        {{"-file_format", "avi", "-output_file", "/a/b"}, avf::AVFileTypeQuickTimeMovie, std::nullopt},
        {{"-output_file", "relative/out.mxf"}, avf::AVFileTypeQuickTimeMovie, "mxf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        Words words = c.words;
        words.insert(words.end(), {"-video_none", "-audio_none"});
        const auto options = optionsOf(words);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->convertedFileType(), std::string(c.fileType));
        ASSERT_TRUE(options->otherConversionOptions());
        EXPECT_EQ(options->otherConversionOptions()->stringValue(cc::kAVMPreferredExtensionKey), c.extension);
        EXPECT_EQ(options->explicitOutputFile(), commandLine(words).outputFile());
        EXPECT_TRUE(options->omitVideo() && options->omitAudio());
        EXPECT_FALSE(options->videoConversionOptions() || options->audioConversionOptions());
        EXPECT_FALSE(options->overwriteExistingOutputFiles());
    }
    // "-output_file" is the value of "-file_format" here, so there is no output file.
    EXPECT_FALSE(optionsOf({"-file_format", "-output_file", "/a/b.mp4", "-video_none", "-audio_none"}));
    const auto overwrite = optionsOf({"-output_file", "/a/b.mov", "-video_none", "-audio_none", "-overwrite_existing"});
    ASSERT_TRUE(overwrite);
    EXPECT_TRUE(overwrite->overwriteExistingOutputFiles());
}

// The writers follow the output's name, so a file format the name disagrees with would be
// written as the name says: no options are built, and the problem names the word, the
// name's ending and the endings that fit. A name without an ending, or an unknown word
// (which falls back to a QuickTime movie), is not held against the other.
TEST(QAVTranscodeArguments, AFileFormatTheOutputNameDisagreesWithBuildsNoOptions) {
    struct Case {
        const char* format;
        const char* output;
        std::string problem;  // empty: options are built
    };
    const std::vector<Case> cases = {
        {"mp4", "/a/b.mov",
         "-file_format \"mp4\" asks for an MPEG-4 file, but the output file's name ends in \".mov\"; give it a name "
         "ending in .mp4, .m4v, .m4a"},
        {"QT", "/a/b.mp4",
         "-file_format \"QT\" asks for a QuickTime movie, but the output file's name ends in \".mp4\"; give it a name "
         "ending in .mov, .qt"},
        {"wav", "/a/b.m4a",
         "-file_format \"wav\" asks for a WAVE file, but the output file's name ends in \".m4a\"; give it a name "
         "ending in .wav, .wave, .bwf"},
        {"qt", "/a/b.mxf", "asks for a QuickTime movie, but the output file's name ends in \".mxf\""},
        {"mp4", "/a/b.mp4", ""},
        {"MP4", "/a/b.M4V", ""},
        {"mp4", "/a/b.m4a", ""},
        {"qt", "/a/b.MOV", ""},
        {"qt", "/a/b.qt", ""},
        {"Wav", "/a/b.bwf", ""},
        {"mp4", "/a/b", ""},
        {"avi", "/a/b.mp4", ""},
    };
    fnd::log::Capture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.output);
        const Words words = {"-output_file", c.output, "-file_format", c.format, "-video_none", "-audio_none"};
        const auto problems = commandLine(words).argumentProblems();
        if (c.problem.empty()) {
            EXPECT_TRUE(optionsOf(words));
            EXPECT_FALSE(hasProblem(problems, "asks for")) << ::testing::PrintToString(problems);
        } else {
            EXPECT_EQ(optionsOf(words), nullptr);
            EXPECT_TRUE(hasProblem(problems, c.problem)) << ::testing::PrintToString(problems);
        }
    }
    EXPECT_EQ(log.lines().size(), 0u);
    // A name's ending is quoted: it cannot break the problem's line.
    const auto hostile = commandLine({"-output_file", "/a/b.mo\nv", "-file_format", "mp4"}).argumentProblems();
    ASSERT_TRUE(hasProblem(hostile, "asks for an MPEG-4 file"));
    for (const auto& problem : hostile) EXPECT_EQ(problem.find('\n'), std::string::npos);
}

TEST(QAVTranscodeArguments, NoOptionsWithoutAnOutputFileOrAVideoFormat) {
    const std::vector<Words> cases = {
        {"-video_none", "-audio_none"},
        {"-output_file", "-video_none", "-audio_none"},
        {"-output_file", "/a/b.mov", "-audio_none"},
        {"-output_file", "/a/b.mov", "-video_format"},
        {"-output_file", "/a/b.mov", "-video_format", "-audio_none"},
    };
    fnd::log::Capture log;
    for (const Words& words : cases) {
        SCOPED_TRACE(joined(words));
        EXPECT_EQ(optionsOf(words), nullptr);
        EXPECT_FALSE(commandLine(words).argumentProblems().empty());
    }
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_TRUE(optionsOf({"-output_file", "/a/b.mov", "-video_format", "h264"}));
}

// A format word that names nothing the writers make would leave its track out while the
// transcode still succeeded (a sound-only movie for "-video_format prores"): no options
// are built, and the problem names the word and the words that are taken.
TEST(QAVTranscodeArguments, UnknownFormatWordsBuildNoOptions) {
    struct Case {
        Words words;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{"-video_format", "prores"},
         "\"prores\" is not a video format of -video_format (dnxhd, h264, h265, mjpeg, mp4, prores422, prores422hq, "
         "prores422lt, prores422proxy, prores4444, prores4444xq): no conversion options are built"},
        {{"-video_format", "vp9", "-audio_none"}, "\"vp9\" is not a video format of -video_format (dnxhd, h264"},
        {{"-video_format", "h264", "-audio_format", "mp3"},
         "\"mp3\" is not an audio format of -audio_format (lpcm, aac, apple_lossless): no conversion options are built"},
        {{"-video_none", "-audio_format", "PCM"}, "\"PCM\" is not an audio format of -audio_format (lpcm, aac"},
    };
    fnd::log::Capture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        Words words = {"-input", "/in/a.mov", "-output_file", "/out/a.mov"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(optionsOf(words, sourceOfSize(1920, 1080)), nullptr);
        const auto problems = commandLine(words).argumentProblems();
        EXPECT_TRUE(hasProblem(problems, c.problem)) << ::testing::PrintToString(problems);
    }
    EXPECT_EQ(log.lines().size(), 0u);
    // The words are taken in any case.
    EXPECT_TRUE(optionsOf({"-output_file", "/out/a.mov", "-video_format", "ProRes422HQ", "-audio_format", "LPCM"}));
}

TEST(QAVTranscodeArguments, VideoFormatsChooseEssenceAndCodec) {
    const bool hevc = ffmpegListsHevcEncoder();
    struct Case {
        std::string word;
        std::string codec;
        std::uint32_t codecType;
        bool keyFrames;
    };
    const std::vector<Case> cases = {
        {"h264", "avc1", makeFourCharCode('a', 'v', 'c', '1'), true},
        {"MP4", "avc1", makeFourCharCode('a', 'v', 'c', '1'), true},
        {"MJPEG", "jpeg", makeFourCharCode('j', 'p', 'e', 'g'), false},
        {"prores4444", "ap4h", makeFourCharCode('a', 'p', '4', 'h'), false},
        {"ProRes4444XQ", "ap4h", makeFourCharCode('a', 'p', '4', 'x'), false},
        {"prores422", "apcn", makeFourCharCode('a', 'p', 'c', 'n'), false},
        {"prores422hq", "apcn", makeFourCharCode('a', 'p', 'c', 'h'), false},
        {"prores422lt", "apcn", makeFourCharCode('a', 'p', 'c', 's'), false},
        {"prores422proxy", "apcn", makeFourCharCode('a', 'p', 'c', 'o'), false},
    };
    std::vector<Case> known = cases;
    if (hevc) known.push_back({"h265", "hvc1", makeFourCharCode('h', 'v', 'c', '1'), true});
    for (const Case& c : known) {
        SCOPED_TRACE(c.word);
        const Video video = videoOf({"-video_format", c.word, "-key_frames", "12"});
        ASSERT_TRUE(video.options);
        const auto essence = std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(video.essence);
        ASSERT_TRUE(essence);
        EXPECT_EQ(essence->videoCodec(), c.codec);
        EXPECT_EQ(essence->videoCodecType(), c.codecType);
        EXPECT_EQ(video.options->useKeyFrameInterval(), c.keyFrames);
        EXPECT_EQ(video.options->keyFrameInterval(), c.keyFrames ? 12 : 1);
    }
}

TEST(QAVTranscodeArguments, DnxhdTakesTheEncodersFormatForTheBitDepth) {
    struct Case {
        Words depth;
        AVPixelFormat format;
    };
    const std::vector<Case> cases = {
        {{"-video_bit_depth", "10"}, AV_PIX_FMT_YUV422P10LE},
        {{"-video_bit_depth", "8"}, AV_PIX_FMT_YUV422P},
        {{"-video_bit_depth", "1"}, AV_PIX_FMT_YUV422P},
        {{}, AV_PIX_FMT_YUV422P10LE},
        // No usable depth counts as deeper than 8 bits.
        {{"-video_bit_depth", "abc"}, AV_PIX_FMT_YUV422P10LE},
        {{"-video_bit_depth", "0"}, AV_PIX_FMT_YUV422P10LE},
        {{"-video_bit_depth", "99999999999999999999999"}, AV_PIX_FMT_YUV422P10LE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.depth));
        Words words = {"-video_format", "DNxHD", "-key_frames", "5"};
        words.insert(words.end(), c.depth.begin(), c.depth.end());
        const Video video = videoOf(words);
        const auto essence = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(video.essence);
        ASSERT_TRUE(essence);
        EXPECT_EQ(essence->codecId(), AV_CODEC_ID_DNXHD);
        EXPECT_EQ(essence->ffPixelFormat(), c.format);
        EXPECT_FALSE(video.options->useKeyFrameInterval());
    }
    // The 8-bit format is one the DNxHD encoder takes.
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
    ASSERT_TRUE(encoder && encoder->pix_fmts);
    bool takes8Bit = false;
    for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) takes8Bit |= *f == AV_PIX_FMT_YUV422P;
    EXPECT_TRUE(takes8Bit);
}

TEST(QAVTranscodeArguments, DimensionsFromTheFlagOrTheSource) {
    const avm::AVMSize none = avm::kInvalidFrameDimensions;
    struct Case {
        Words words;
        MetadataDictionary metadata;
        avm::AVMSize size;
    };
    const std::vector<Case> cases = {
        {{"-dimensions", "1920X1080"}, {}, {1920, 1080}},
        {{"-dimensions", "1280x720abc"}, {}, {1280, 720}},
        {{"-dimensions", "1920x1080x2"}, sourceOfSize(3840, 2160), none},
        {{"-dimensions", "1920x"}, sourceOfSize(3840, 2160), none},
        {{"-dimensions", "x1080"}, {}, none},
        {{"-dimensions", "wide"}, {}, none},
        {{"-dimensions", "1920x 0"}, {}, none},
        {{"-dimensions", "99999999999999999999x1080"}, {}, none},
        {{"-dimensions", "100000x100000"}, {}, none},
        {{}, sourceOfSize(3840, 2160), {3840, 2160}},
        {{}, MetadataDictionary{{cc::kHDFMediaMetadataDimensions, MetadataValue("3840x2160")}}, none},
        {{}, {}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        Words words = {"-video_format", "prores422"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Video video = videoOf(words, c.metadata);
        ASSERT_TRUE(video.picture);
        EXPECT_EQ(video.picture->dimensions(), c.size);
        EXPECT_EQ(video.options->resizeType(), AVCVideoConversionOptions::kResizeTypeStretch);
    }
}

TEST(QAVTranscodeArguments, MatchHalvesTheSourceWhileItIsLargerBothWays) {
    struct Case {
        std::string dimensions;
        MetadataDictionary metadata;
        avm::AVMSize size;
    };
    const std::vector<Case> cases = {
        {"1920x1080", sourceOfSize(3840, 2160), {1920, 1080}},
        {"1920x1080", sourceOfSize(4096, 2160), {2048, 1080}},
        {"1920x1080", sourceOfSize(1280, 720), {1280, 720}},
        {"960x540", sourceOfSize(7680, 4320), {960, 540}},
        {"1920x1080", {}, {1920, 1080}},
        // A source without a usable size gives no size at all.
        {"1920x1080", sourceOfSize(0, 0), avm::kInvalidFrameDimensions},
        {"1920x1080", sourceOfSize(NAN, 1080), avm::kInvalidFrameDimensions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dimensions);
        const Video video = videoOf({"-video_format", "h264", "-dimensions", c.dimensions, "-aspect_scaling", "Match"},
                                    c.metadata);
        ASSERT_TRUE(video.picture);
        EXPECT_EQ(video.options->resizeType(), AVCVideoConversionOptions::kResizeTypeMatch);
        EXPECT_EQ(video.picture->dimensions(), c.size);
    }
    // Without -dimensions the source's own size is the request.
    const Video own = videoOf({"-video_format", "h264", "-aspect_scaling", "match"}, sourceOfSize(4096, 2160));
    ASSERT_TRUE(own.picture);
    EXPECT_EQ(own.picture->dimensions(), (avm::AVMSize{4096, 2160}));
}

TEST(QAVTranscodeArguments, AspectScalingAndCropAnchors) {
    struct Case {
        Words words;
        std::int64_t resizeType;
        std::int64_t cropAnchor;
    };
    const std::vector<Case> cases = {
        {{}, 4, 18},
        {{"-aspect_scaling", "stretch"}, 4, 18},
        {{"-aspect_scaling", "LETTERBOX"}, 2, 18},
        {{"-aspect_scaling", "squash"}, 4, 18},
        {{"-aspect_scaling", "crop"}, 3, 18},
        {{"-aspect_scaling", "Crop", "-crop_anchor", "tl"}, 3, 9},
        {{"-aspect_scaling", "crop", "-crop_anchor", "tc"}, 3, 10},
        {{"-aspect_scaling", "crop", "-crop_anchor", "tr"}, 3, 12},
        {{"-aspect_scaling", "crop", "-crop_anchor", "cl"}, 3, 17},
        {{"-aspect_scaling", "crop", "-crop_anchor", "c"}, 3, 18},
        {{"-aspect_scaling", "crop", "-crop_anchor", "cr"}, 3, 20},
        {{"-aspect_scaling", "crop", "-crop_anchor", "bl"}, 3, 33},
        {{"-aspect_scaling", "crop", "-crop_anchor", "bc"}, 3, 34},
        {{"-aspect_scaling", "crop", "-crop_anchor", "br"}, 3, 36},
        {{"-aspect_scaling", "crop", "-crop_anchor", "BR"}, 3, 18},
        {{"-aspect_scaling", "letterbox", "-crop_anchor", "br"}, 2, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        Words words = {"-video_format", "h264"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Video video = videoOf(words);
        ASSERT_TRUE(video.options);
        EXPECT_EQ(video.options->resizeType(), c.resizeType);
        EXPECT_EQ(video.options->cropAnchor(), c.cropAnchor);
    }
}

TEST(QAVTranscodeArguments, VideoBitRates) {
    struct Case {
        std::string format;
        std::optional<std::string> megabits;
        std::uint64_t restricted;  // 0: none
        std::uint64_t output;      // 0: no custom output rate
    };
    const std::vector<Case> cases = {
        {"h264", "300", 300000000, 240000000},
        {"mp4", "240", 240000000, 240000000},
        {"h264", "239.999999", 239999999, 239999999},
        {"h264", "2.5", 2500000, 2500000},
        {"h264", "12Mbps", 12000000, 12000000},
        {"prores422hq", "300", 300000000, 0},
        {"dnxhd", "145", 145000000, 0},
        {"h264", std::nullopt, 0, 0},
        {"h264", "abc", 0, 0},
        {"h264", "0", 0, 0},
        {"h264", " -5", 0, 0},
        {"h264", "1e300", 0, 0},
        {"h264", "nan", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + c.megabits.value_or("(none)"));
        Words words = {"-video_format", c.format};
        if (c.megabits) words.insert(words.end(), {"-video_bit_rate", *c.megabits});
        const Video video = videoOf(words);
        ASSERT_TRUE(video.options && video.essence);
        EXPECT_EQ(video.options->useRestrictedBitRate(), c.restricted > 0);
        EXPECT_EQ(video.options->restrictedBitRate(), c.restricted);
        EXPECT_EQ(video.options->useCustomOutputBitRate(), c.output > 0);
        EXPECT_EQ(video.options->outputBitRate(), c.output);
        std::uint64_t essenceRate = 0;
        if (auto foundation = std::dynamic_pointer_cast<avm::AVMFoundationVideoMediaEssence>(video.essence))
            essenceRate = foundation->bitRate();
        else if (auto ffmpeg = std::dynamic_pointer_cast<ffm::FFMVideoMediaEssence>(video.essence))
            essenceRate = ffmpeg->bitRate();
        EXPECT_EQ(essenceRate, c.restricted);
    }
}

TEST(QAVTranscodeArguments, FrameRatesAndKeyFrames) {
    struct Case {
        std::optional<std::string> rate;
        double expected;  // 0: the source's rate (none set)
    };
    const std::vector<Case> cases = {
        {"25", 25.0},       {"23.976", 24000.0 / 1001.0}, {"29.97fps", 30000.0 / 1001.0}, {"59.94", 60000.0 / 1001.0},
        {"copy", 0},        {"COPY", 0},                  {"-25", 0},                     {" -25", 0},
        {"0", 0},           {"abc", 0},                   {"1e400", 0},                   {"1e300", 0},
        {std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate.value_or("(none)"));
        Words words = {"-video_format", "prores422"};
        if (c.rate) words.insert(words.end(), {"-video_frame_rate", *c.rate});
        const Video video = videoOf(words);
        ASSERT_TRUE(video.picture);
        const auto fps = video.picture->frameRate();
        if (c.expected == 0) {
            EXPECT_FALSE(avm::AVMFramesPerSecondsIsValid(fps));
        } else {
            ASSERT_TRUE(avm::AVMFramesPerSecondsIsValid(fps));
            EXPECT_NEAR(avm::AVMFrameRate::numericFrameRateForFPS(fps), c.expected, 1e-6);
        }
    }

    struct KeyCase {
        std::string frames;
        bool used;
        std::int64_t interval;
    };
    const std::vector<KeyCase> keyCases = {
        {"12", true, 12}, {"1", true, 1}, {"48 frames", true, 48}, {"0", false, 1},
        {"abc", false, 1}, {"4294967296", false, 1}, {"+7", true, 7},
    };
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(c.frames);
        const Video video = videoOf({"-video_format", "h264", "-key_frames", c.frames});
        ASSERT_TRUE(video.options);
        EXPECT_EQ(video.options->useKeyFrameInterval(), c.used);
        EXPECT_EQ(video.options->keyFrameInterval(), c.interval);
    }
}

TEST(QAVTranscodeArguments, LookupFileAndSwitches) {
    const Video plain = videoOf({"-video_format", "h264"});
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(plain.options->colorCorrectionFileURL(), std::nullopt);
    EXPECT_FALSE(plain.options->optimizeForNetworkUse() || plain.options->gpuAcceleration());

    const Video absolute = videoOf({"-video_format", "h264", "-clut_file", "/looks/show.cube", "-prepare_for_web",
                                    "-gpu_encoding"});
    ASSERT_TRUE(absolute.options);
    EXPECT_EQ(absolute.options->colorCorrectionFileURL(), std::filesystem::path("/looks/show.cube"));
    EXPECT_TRUE(absolute.options->optimizeForNetworkUse());
    EXPECT_TRUE(absolute.options->gpuAcceleration());

    // A relative path is a file of the working folder, as a file URL of it would be.
    const Video relative = videoOf({"-video_format", "h264", "-clut_file", "looks/show.cube"});
    ASSERT_TRUE(relative.options);
    EXPECT_EQ(relative.options->colorCorrectionFileURL(), std::filesystem::current_path() / "looks/show.cube");
}

TEST(QAVTranscodeArguments, AudioDescriptionsByFormat) {
    struct Case {
        Words words;
        avm::AVMAudioStreamBasicDescription description;
        std::uint64_t bitRate;
    };
    const std::uint32_t lpcm = makeFourCharCode('l', 'p', 'c', 'm');
    const std::uint32_t aac = makeFourCharCode('a', 'a', 'c', ' ');
    const std::uint32_t alac = makeFourCharCode('a', 'l', 'a', 'c');
    // Rate, format, flags, bytes a packet, frames a packet, bytes a frame, channels, bits.
    const std::vector<Case> cases = {
        {{}, {44100, 0, 0, 0, 0, 0, 1, 0, 0}, 96000},
        {{"-audio_format", "LPCM"}, {44100, lpcm, 12, 4, 1, 4, 1, 32, 0}, 96000},
        {{"-audio_format", "lpcm", "-audio_bits_per_channel", "24", "-audio_sample_rate", "48000",
          "-audio_channel_layout", "stereo"},
         {48000, lpcm, 12, 6, 1, 6, 2, 24, 0},
         96000},
        {{"-audio_format", "lpcm", "-audio_bits_per_channel", "16", "-audio_channel_layout", "oct_standard"},
         {44100, lpcm, 12, 16, 1, 16, 8, 16, 0},
         96000},
        {{"-audio_format", "aac", "-audio_bit_rate", "256000", "-audio_channel_layout", "hex_standard"},
         {44100, aac, 1, 0, 1024, 0, 6, 0, 0},
         256000},
        {{"-audio_format", "Apple_Lossless", "-audio_bits_per_channel", "16"}, {44100, alac, 1, 0, 1024, 0, 1, 0, 0}, 96000},
        {{"-audio_format", "apple_lossless", "-audio_bits_per_channel", "20", "-audio_channel_layout", "quad_standard"},
         {44100, alac, 2, 0, 1024, 0, 4, 0, 0},
         96000},
        {{"-audio_format", "apple_lossless", "-audio_bits_per_channel", "24", "-audio_channel_layout", "pent_standard"},
         {44100, alac, 3, 0, 1024, 0, 5, 0, 0},
         96000},
        {{"-audio_format", "apple_lossless"}, {44100, alac, 4, 0, 1024, 0, 1, 0, 0}, 96000},
        {{"-audio_format", "apple_lossless", "-audio_bits_per_channel", "8"}, {44100, alac, 4, 0, 1024, 0, 1, 0, 0}, 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto audio = audioOf(c.words);
        ASSERT_TRUE(audio);
        EXPECT_EQ(descriptionOf(*audio), c.description);
        EXPECT_EQ(audio->convertedFormatId(), c.description.formatID);
        EXPECT_EQ(audio->convertedSampleRate(), static_cast<std::uint64_t>(c.description.sampleRate));
        EXPECT_EQ(audio->convertedNumberOfChannels(), c.description.channelsPerFrame);
        EXPECT_EQ(audio->convertedBitRate(), c.bitRate);
    }
}

TEST(QAVTranscodeArguments, UnusableAudioNumbersKeepTheirDefaultsAndSaySo) {
    struct Case {
        Words words;
        std::string logLine;
        std::uint64_t sampleRate, bitRate, channels;
        std::uint32_t bits;
    };
    const std::vector<Case> cases = {
        {{"-audio_sample_rate", "abc"}, "Supplied Audio Sample Rate is Invalid.  Using 44.100 kHz", 44100, 96000, 1, 32},
        {{"-audio_sample_rate", "0"}, "Supplied Audio Sample Rate is Invalid.  Using 44.100 kHz", 44100, 96000, 1, 32},
        {{"-audio_sample_rate", "4294967296"}, "Supplied Audio Sample Rate is Invalid.  Using 44.100 kHz", 44100, 96000, 1, 32},
        {{"-audio_bit_rate", "99999999999999999999"}, "Supplied Audio Bits Rate Channel is Invalid", 44100, 96000, 1, 32},
        {{"-audio_bits_per_channel", "100000"}, "Supplied Audio Bits Per Channel is Invalid.  Using 32 bpc", 44100, 96000, 1, 32},
        {{"-audio_bits_per_channel", "\x1b[2J\nforged line"}, "Supplied Audio Bits Per Channel is Invalid.  Using 32 bpc",
         44100, 96000, 1, 32},
        {{"-audio_channel_layout", "Stereo"}, "Invalid audio channel layout.  Using stereo", 44100, 96000, 2, 32},
        {{"-audio_channel_layout", "5.1"}, "Invalid audio channel layout.  Using stereo", 44100, 96000, 2, 32},
        {{"-audio_sample_rate", "96000Hz", "-audio_bits_per_channel", "24.5"}, "", 96000, 96000, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        fnd::log::Capture log;
        Words words = {"-audio_format", "lpcm"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto audio = audioOf(words);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->convertedSampleRate(), c.sampleRate);
        EXPECT_EQ(audio->convertedBitRate(), c.bitRate);
        EXPECT_EQ(audio->convertedNumberOfChannels(), c.channels);
        EXPECT_EQ(descriptionOf(*audio).bitsPerChannel, c.bits);
        if (c.logLine.empty()) {
            EXPECT_EQ(log.lines().size(), 0u);
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines().front().text.rfind(c.logLine, 0), 0u) << log.lines().front().text;
            // What the argument said is quoted, never written into the log as it stands.
            EXPECT_EQ(log.lines().front().text.find('\n'), std::string::npos);
            EXPECT_EQ(log.lines().front().text.find('\x1b'), std::string::npos);
        }
    }
}

TEST(QAVTranscodeArguments, RedRocketDeviceAndOtherOptions) {
    struct Case {
        Words words;
        std::optional<std::int64_t> device;
    };
    const std::vector<Case> cases = {
        {{"-red_rocket_device", "3"}, 3},
        {{"-red_rocket_device", "0"}, 0},
        {{"-red_rocket_device", "abc"}, std::nullopt},
        {{"-red_rocket_device", "99999999999"}, std::nullopt},
        {{"-red_rocket_device"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        Words words = {"-output_file", "/out/a.mov", "-video_none", "-audio_none"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto options = optionsOf(words);
        ASSERT_TRUE(options && options->otherConversionOptions());
        EXPECT_EQ(options->otherConversionOptions()->integerValue(services::kRedRocketDeviceNumberKey), c.device);
    }
}

TEST(QAVTranscodeArguments, TimecodeColourSpaceAndDecodingRequests) {
    using Request = QAVTranscodeTimecodeRequest;
    struct Case {
        Words words;
        Request request;
        std::optional<std::string> custom;
    };
    const std::vector<Case> cases = {
        {{}, Request::notGiven, std::nullopt},
        {{"tc_none", "-tc_match_source"}, Request::none, std::nullopt},
        {{"-tc_none"}, Request::none, std::nullopt},
        {{"-tc_custom", "01:00:00:00", "-tc_creation_date", "-tc_match_source"}, Request::matchSource, "01:00:00:00"},
        {{"-tc_custom", "01:00:00:00", "-tc_creation_date"}, Request::creationDate, "01:00:00:00"},
        {{"-tc_custom", "23:59:59;29"}, Request::custom, "23:59:59;29"},
        {{"-tc_custom", "24:00:00:00"}, Request::custom, std::nullopt},
        {{"-tc_custom", "1:00:00:00"}, Request::custom, std::nullopt},
        {{"-transcode_id", "tc_none"}, Request::notGiven, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const Args arguments = commandLine(c.words);
        EXPECT_EQ(arguments.timecodeRequest(), c.request);
        EXPECT_EQ(arguments.includeTimecode(), c.request != Request::none);
        EXPECT_EQ(arguments.customTimecode(), c.custom);
    }

    struct Space {
        std::string word;
        std::optional<std::string> space;
    };
    for (const Space& c : std::vector<Space>{{"rec_2020", "rec_2020"}, {"REC_709", "rec_709"}, {"srgb", "sRGB"},
                                             {"SMPTE_C", "smpte_c"}, {"ebu_3213", "ebu_3213"}, {"p3", std::nullopt}}) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(commandLine({"-color_space", c.word}).colorSpace(), c.space);
    }
    EXPECT_EQ(commandLine({}).colorSpace(), std::nullopt);
    EXPECT_TRUE(commandLine({"-gpu_decoding"}).gpuDecoding());
    EXPECT_FALSE(commandLine({"-gpu_encoding"}).gpuDecoding());
}

TEST(QAVTranscodeArguments, ProblemsNameWhatWasNotTaken) {
    const Words clean = {"-input", "/in/a.mov", "-output_file", "/out/a.mov", "-video_format", "h264",
                         "-dimensions", "1920x1080"};
    EXPECT_EQ(commandLine(clean).argumentProblems(), std::vector<std::string>{});
    Words fuller = clean;
    fuller.insert(fuller.end(), {"-audio_format", "aac", "-tc_custom", "10:00:00:00", "-color_space", "Rec_709",
                                 "-aspect_scaling", "crop", "-crop_anchor", "tl", "-video_frame_rate", "copy"});
    EXPECT_EQ(commandLine(fuller).argumentProblems(), std::vector<std::string>{});

    struct Case {
        Words extra;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        {{"-frobnicate"}, "\"-frobnicate\" is not a known flag"},
        {{"stray"}, "\"stray\" follows no flag"},
        {{"-output_file", "/out/b.mov"}, "\"-output_file\" is given more than once"},
        {{"-progress_file"}, "\"-progress_file\" has no value: it is the last word"},
        {{"-video_frame_rate", "-25"}, "\"-25\" is not a frame rate"},
        {{"-key_frames", ""}, "\"-key_frames\" has no value: the word after it is empty"},
        {{"-video_frame_rate", "fast"}, "\"fast\" is not a frame rate"},
        {{"-video_bit_rate", "lots"}, "\"lots\" is not a bit rate"},
        {{"-key_frames", "0"}, "-key_frames: \"0\" is not a whole number from 1"},
        {{"-file_format", "avi"}, "\"avi\" is not a file format"},
        {{"-aspect_scaling", "squash"}, "\"squash\" is not an aspect scaling"},
        {{"-aspect_scaling", "crop", "-crop_anchor", "middle"}, "\"middle\" is not a crop anchor"},
        {{"-audio_format", "mp3"}, "\"mp3\" is not an audio format"},
        {{"-audio_sample_rate", "fast"}, "-audio_sample_rate: \"fast\" is no whole number; 44100 is used"},
        {{"-audio_channel_layout", "surround"}, "\"surround\" is not a channel layout"},
        {{"-red_rocket_device", "-1"}, "\"-1\" is not a whole number"},
        {{"-color_space", "p3"}, "\"p3\" is not a colour space"},
        {{"-tc_custom", "noon"}, "\"noon\" is not a timecode"},
        {{"-audio_none", "-input_2_1", "/in/b.mov"}, "\"-input_2_1\" is not a known flag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.extra));
        Words words = clean;
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        fnd::log::Capture log;
        const auto problems = commandLine(words).argumentProblems();
        EXPECT_TRUE(hasProblem(problems, c.fragment)) << ::testing::PrintToString(problems);
        // Listing the problems writes nothing to the log.
        EXPECT_EQ(log.lines().size(), 0u);
    }
    const auto missing = commandLine({"-input", "/in/a.mov"}).argumentProblems();
    EXPECT_TRUE(hasProblem(missing, "no -output_file value"));
    EXPECT_TRUE(hasProblem(missing, "no -video_format value"));
    // Values quoted in a problem cannot break the line.
    const auto hostile = commandLine({"-file_format", "mp4\n\"x\""}).argumentProblems();
    ASSERT_TRUE(hasProblem(hostile, "is not a file format"));
    for (const auto& problem : hostile) EXPECT_EQ(problem.find('\n'), std::string::npos);
}

// A flag given without its value is named, so that the command line can be refused
// rather than run with a default nobody asked for.
TEST(QAVTranscodeArguments, FlagsLackingTheirValueAreNamed) {
    struct Case {
        Words words;
        std::vector<std::string> lacking;
    };
    const std::vector<Case> cases = {
        {{"-input", "/in/a.mov", "-output_file", "/out/a.mov", "-video_format", "h264"}, {}},
        {{"-input", "/in/a.mov", "-output_file", "/out/a.mov", "-video_format"}, {"-video_format"}},
        {{"-input", "", "-output_file", "/out/a.mov", "-progress_file"}, {"-input", "-progress_file"}},
        // The flag after "-output_file" is its value, so nothing lacks one.
        {{"-input", "/in/a.mov", "-output_file", "-video_format"}, {}},
        {{"-video_none", "-audio_none"}, {}},
        {{"-dimensions", "", "-dimensions"}, {"-dimensions"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        EXPECT_EQ(commandLine(c.words).flagsLackingValue(), c.lacking);
    }
}

// Options travel between processes inside conversion tasks: what the command line built
// must come back from the archive as it was.
TEST(QAVTranscodeArguments, OptionsSurviveTheArchive) {
    const std::vector<Words> cases = {
        {"-output_file", "/out/a.mp4", "-file_format", "mp4", "-overwrite_existing", "-video_format", "h264",
         "-dimensions", "1920x1080", "-video_frame_rate", "23.976", "-video_bit_rate", "300", "-key_frames", "24",
         "-clut_file", "/looks/a.cube", "-prepare_for_web", "-aspect_scaling", "crop", "-crop_anchor", "bl",
         "-audio_format", "aac", "-audio_bit_rate", "192000", "-audio_sample_rate", "48000", "-audio_channel_layout",
         "stereo", "-red_rocket_device", "1"},
        {"-output_file", "/out/b.mov", "-video_format", "dnxhd", "-video_bit_depth", "8", "-dimensions", "1280x720",
         "-video_frame_rate", "25", "-audio_format", "lpcm", "-audio_bits_per_channel", "24"},
        {"-output_file", "/out/c.wav", "-file_format", "wav", "-video_none", "-audio_format", "apple_lossless"},
    };
    for (const Words& words : cases) {
        SCOPED_TRACE(joined(words));
        const auto built = optionsOf(words);
        ASSERT_TRUE(built);
        const auto read = AVCMediaConversionOptions::unarchive(built->archivedData());
        ASSERT_TRUE(read.ok()) << read.error().message();
        const auto& options = *read;
        EXPECT_EQ(options->convertedFileType(), built->convertedFileType());
        EXPECT_EQ(options->explicitOutputFile(), built->explicitOutputFile());
        EXPECT_EQ(options->overwriteExistingOutputFiles(), built->overwriteExistingOutputFiles());
        EXPECT_EQ(options->omitVideo(), built->omitVideo());
        EXPECT_EQ(options->omitAudio(), built->omitAudio());
        ASSERT_TRUE(options->otherConversionOptions());
        // Numbers come back as numbers, not necessarily of the same kind.
        const auto& other = *options->otherConversionOptions();
        EXPECT_EQ(other.keys(), built->otherConversionOptions()->keys());
        EXPECT_EQ(other.stringValue(cc::kAVMPreferredExtensionKey),
                  built->otherConversionOptions()->stringValue(cc::kAVMPreferredExtensionKey));
        EXPECT_EQ(other.integerValue(services::kRedRocketDeviceNumberKey),
                  built->otherConversionOptions()->integerValue(services::kRedRocketDeviceNumberKey));

        ASSERT_EQ(options->videoConversionOptions() == nullptr, built->videoConversionOptions() == nullptr);
        if (const auto video = built->videoConversionOptions()) {
            const auto back = options->videoConversionOptions();
            EXPECT_EQ(back->resizeType(), video->resizeType());
            EXPECT_EQ(back->cropAnchor(), video->cropAnchor());
            EXPECT_EQ(back->restrictedBitRate(), video->restrictedBitRate());
            EXPECT_EQ(back->useRestrictedBitRate(), video->useRestrictedBitRate());
            EXPECT_EQ(back->outputBitRate(), video->outputBitRate());
            EXPECT_EQ(back->useCustomOutputBitRate(), video->useCustomOutputBitRate());
            EXPECT_EQ(back->useKeyFrameInterval(), video->useKeyFrameInterval());
            EXPECT_EQ(back->keyFrameInterval(), video->keyFrameInterval());
            EXPECT_EQ(back->colorCorrectionFileURL(), video->colorCorrectionFileURL());
            EXPECT_EQ(back->optimizeForNetworkUse(), video->optimizeForNetworkUse());
            EXPECT_EQ(back->gpuAcceleration(), video->gpuAcceleration());
            ASSERT_TRUE(back->outputEssence() && video->outputEssence());
            EXPECT_EQ(back->outputEssence()->archiveClassName(), video->outputEssence()->archiveClassName());
            EXPECT_TRUE(back->outputEssence()->isEqual(*video->outputEssence()));
            const auto* picture = dynamic_cast<avm::AVMVideoMediaEssence*>(back->outputEssence().get());
            ASSERT_TRUE(picture);
            EXPECT_TRUE(avm::AVMFrameDimensionsAreValid(picture->dimensions()));
            EXPECT_TRUE(avm::AVMFramesPerSecondsIsValid(picture->frameRate()));
        }
        ASSERT_EQ(options->audioConversionOptions() == nullptr, built->audioConversionOptions() == nullptr);
        if (const auto audio = built->audioConversionOptions()) {
            const auto back = options->audioConversionOptions();
            EXPECT_EQ(back->convertedFormatId(), audio->convertedFormatId());
            EXPECT_EQ(back->convertedSampleRate(), audio->convertedSampleRate());
            EXPECT_EQ(back->convertedBitRate(), audio->convertedBitRate());
            EXPECT_EQ(back->convertedNumberOfChannels(), audio->convertedNumberOfChannels());
            EXPECT_EQ(descriptionOf(*back), descriptionOf(*audio));
        }
    }
}

TEST(QAVTranscodeArguments, ProcessArgumentVectors) {
    // This test program's own vector: its path comes first.
    const Args own = Args::transcodeArguments();
    ASSERT_FALSE(own.commandLineArguments().empty());
    EXPECT_NE(own.commandLineArguments().front().find("conversion_tests"), std::string::npos);

    const char* const argv[] = {"/usr/lib/framewell/framewell", "-output_file", "/out/a.mov", "-video_none", nullptr};
    const Args fromMain = Args::transcodeArguments(4, argv);
    EXPECT_EQ(fromMain.commandLineArguments().size(), 4u);
    EXPECT_EQ(fromMain.outputFile(), "/out/a.mov");
    EXPECT_FALSE(fromMain.includeVideo());
    EXPECT_TRUE(Args::transcodeArguments(0, nullptr).commandLineArguments().empty());
    EXPECT_TRUE(Args().commandLineArguments().empty());
    EXPECT_EQ(Args().mediaConversionArguments(), nullptr);
}

// Any mix of flags and hostile values gives options or none, never a crash, and every
// path stays exactly as given.
TEST(QAVTranscodeArguments, HostileCommandLinesNeverBreakTheReading) {
    const Words flags = {"-input", "-input_1_1", "-output_file", "-file_format", "-video_none", "-video_format",
                         "-video_frame_rate", "-dimensions", "-aspect_scaling", "-crop_anchor", "-video_bit_rate",
                         "-video_bit_depth", "-key_frames", "-clut_file", "-audio_none", "-audio_format",
                         "-audio_bits_per_channel", "-audio_sample_rate", "-audio_channel_layout", "-audio_bit_rate",
                         "-red_rocket_device", "tc_none", "-tc_custom", "-color_space", "-overwrite_existing"};
    const Words values = {"",      "-",    "x",     "0x0",     "1e309",  "nan",   "inf",  "18446744073709551616",
                          "-9",    " +3",  "9x9x9", "h264",    "dnxhd",  "h265",  "crop", "match",
                          "lpcm",  "apple_lossless",  "/a/b.mov", "../../etc/passwd", "a\nb", std::string("nul\0x", 5),
                          "65536x65536", "1.7976931348623157e308", "00:00:00:00", "4294967295"};
    std::mt19937 random(20261227);
    fnd::log::Capture log;
    for (int round = 0; round < 1500; ++round) {
        Words words;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i)
            words.push_back(random() % 2 ? flags[random() % flags.size()] : values[random() % values.size()]);
        const Args arguments = commandLine(words);
        const auto options = arguments.mediaConversionArgumentsWithKnownSourceMetadata(sourceOfSize(1e300, 1e-300));
        (void)arguments.argumentProblems();
        (void)arguments.sourceFileAnalysisIsRequired();
        if (options) {
            ASSERT_EQ(options->explicitOutputFile(), arguments.outputFile());
            ASSERT_EQ(options->explicitOutputFile()->find('\0'), std::string::npos);
            if (const auto video = options->videoConversionOptions()) {
                const auto* picture = dynamic_cast<avm::AVMVideoMediaEssence*>(video->outputEssence().get());
                ASSERT_TRUE(picture);
                const auto size = picture->dimensions();
                ASSERT_TRUE(size == avm::kInvalidFrameDimensions || (size.width <= 65536 && size.height <= 65536));
            }
        }
    }
}

}  // namespace
}  // namespace mediorb
