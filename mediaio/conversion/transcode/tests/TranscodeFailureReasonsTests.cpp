// The causes a failed transcode names, from the errors its layers give: the error
// numbers of a full disk and of a folder that refuses the file (as FFmpeg negates them
// and as the system gives them), and the picture sizes FFmpeg's own size test refuses.

#include "conversion/transcode/TranscodeFailureReasons.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/foundation/FileSystem.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace mediorb::transcode_failures {
namespace {

using outside::foundation::Error;

TEST(TranscodeFailureReasons, WriteErrorsNameTheDiskOrTheFolder) {
    const std::string full = "no space left on the output's disk";
    const std::string folder = "the output folder cannot be written";
    const std::string ffmpeg = "FFMErrorDomain";
    const std::string system = outside::foundation::kPOSIXErrorDomain;
    struct Case {
        std::string domain;
        std::int64_t code;
        std::optional<std::string> cause;
    };
    const std::vector<Case> cases = {
        {ffmpeg, AVERROR(ENOSPC), full},   {system, ENOSPC, full},   {ffmpeg, AVERROR(EFBIG), full},
        {ffmpeg, AVERROR(EDQUOT), full},   {ffmpeg, AVERROR(EROFS), folder}, {system, EACCES, folder},
        {ffmpeg, AVERROR(ENOTDIR), folder},
        // A positive code of another domain is that domain's own number.
        {ffmpeg, ENOSPC, std::nullopt},    {"AVMFoundationAssetWriterInput", EROFS, std::nullopt},
        // -1 is FFmpeg's EPERM and also what many of its calls return for any failure.
        {ffmpeg, AVERROR(EPERM), std::nullopt}, {ffmpeg, AVERROR(EINVAL), std::nullopt},
        {ffmpeg, AVERROR_EXTERNAL, std::nullopt}, {system, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        const Error error = Error::make(c.domain, c.code, "A packet could not be written", "File too large");
        EXPECT_EQ(outputWriteCause(error), c.cause);
        const auto sentence = outputWriteFailure("/out/take\n.mov", error);
        EXPECT_EQ(sentence.has_value(), c.cause.has_value());
        if (!sentence) continue;
        EXPECT_NE(sentence->find("could not be written: " + *c.cause + " (A packet could not be written (File too large))"),
                  std::string::npos)
            << *sentence;
        EXPECT_EQ(sentence->find('\n'), std::string::npos) << "a name cannot break the line";
    }
}

TEST(TranscodeFailureReasons, PicturesLargerThanFFmpegTakesAreNamedWithTheirSize) {
    struct Case {
        double width, height;
        bool refused;
    };
    const std::vector<Case> cases = {
        {1920, 1080, false}, {8192, 4320, false}, {16000, 16000, false}, {65535, 65535, true},
        {100000, 8, false},  {4294967295, 1, true}, {0, 0, false},         {-5, 10, false},
        // An unset field read through an integer is no announced size: it names none.
        {9223372036854775808.0, 9223372036854775808.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto refusal = pictureSizeRefusal(c.width, c.height, "frame.dpx");
        EXPECT_EQ(refusal.has_value(), c.refused);
    }
    EXPECT_EQ(pictureSizeRefusal(65535, 65535, "frame.dpx"),
              "The picture size 65535x65535 of \"frame.dpx\" is larger than the decoders and encoders here take (about "
              "16000x16000 at most)");
}

TEST(TranscodeFailureReasons, AnEncodersRefusalIsQuotedInItsOwnWords) {
    const Error error = Error::make("FFMErrorDomain", AVERROR_EXTERNAL, "The encoder does not open with the essence",
                                    "Generic error in an external library");
    EXPECT_EQ(encoderRefusal("[libx264 @ 0x1] bitrate not specified\n", error),
              "The encoder or the container refused the output's settings: [libx264 @ 0x1] bitrate not specified (The "
              "encoder does not open with the essence (Generic error in an external library))");
    EXPECT_EQ(encoderRefusal("", error),
              "The encoder or the container refused the output's settings: The encoder does not open with the essence "
              "(Generic error in an external library)");
}

}  // namespace
}  // namespace mediorb::transcode_failures
