// Every kind of generated file, written once and read by ffprobe: container, codecs, sizes,
// frame counts, exact rates, timecodes and tags.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Probe.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"

namespace testmedia_tests {
namespace {

using namespace mediorb::testmedia;
using nlohmann::json;

// The cases below fill this by position, so a field added or moved in the middle shifts the values
// after it. The defaults are the "not checked" values, which lets a case state only what its
// container really keeps.
struct StreamExpect {
    std::string type;           // "video", "audio", "data"
    std::string codec;          // ffprobe codec_name; empty: not checked
    int width = 0;              // video: size; 0: not checked
    int height = 0;
    int frames = -1;            // nb_read_frames; -1: not checked
    std::string rate;           // avg_frame_rate; empty: not checked
    // Here, as for channels, 0 means not checked.
    int sampleRate = 0;         // audio
    int channels = 0;
    // For QuickTime and WAV sound the time base is one sample, so the expected value is simply the
    // number of samples.
    std::int64_t durationTs = -1;  // duration_ts in the stream's time base; -1: not checked
    std::string codecTag;       // codec_tag_string; empty: not checked
    // Tags that the file holds beyond these are not an error.
    Tags tags;                  // each must be present with this value
};

// One file to generate with everything ffprobe should report about it. The streams must be listed
// in file order, because they are compared by index.
struct ProbeCase {
    std::string name;
    std::string file;
    std::function<Result<WrittenMedia>(const std::filesystem::path&)> write;
    // ffprobe gives one shared list of names for the whole QuickTime family, with both "mov" and
    // "mp4" in it. A substring is therefore enough, but it does not tell the two apart.
    std::string format;         // must appear in format_name
    std::vector<StreamExpect> streams;
    Tags formatTags;
};

// A missing key or a value of another type gives an empty string, so the caller's comparison fails
// with a readable message. The contains test must come first: indexing a const json object with an
// absent key is not allowed.
std::string text(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// ffprobe writes some numbers as JSON numbers, such as width and channels, and others as strings,
// such as sample_rate and nb_read_frames. Both forms are accepted, and -1 stands for a missing
// key, a value none of the checks expects.
std::int64_t number(const json& j, const char* key) {
    if (!j.contains(key)) return -1;
    if (j[key].is_number()) return j[key].get<std::int64_t>();
    if (j[key].is_string()) return std::stoll(j[key].get<std::string>());
    return -1;
}

void expectTags(const json& owner, const Tags& tags, const std::string& where) {
    for (const auto& [key, value] : tags) {
        // ASSERT leaves only this helper, so the first missing tag skips the other tags of the
        // same owner while the calling test goes on with its next check.
        ASSERT_TRUE(owner.contains("tags") && owner["tags"].contains(key)) << where << " lacks tag " << key;
        EXPECT_EQ(owner["tags"][key].get<std::string>(), value) << where << " tag " << key;
    }
}

// sampleCount is left alone on purpose: in a movie the sound then follows the length of the
// picture, which the expected durations below rely on.
AudioOptions pcm(int rate, int channels, int depth) {
    AudioOptions a;
    a.sampleRate = rate;
    a.channels = channels;
    a.bitDepth = depth;
    return a;
}

VideoOptions video(int w, int h, Rational rate, int frames) {
    VideoOptions v;
    v.width = w;
    v.height = h;
    v.frameRate = rate;
    v.frameCount = frames;
    return v;
}

// Builds descriptions only; a file is written when the test calls the case's write function. Each
// name also becomes the gtest name, so it must be unique and free of spaces and punctuation.
std::vector<ProbeCase> probeCases() {
    std::vector<ProbeCase> cases;

    // ProRes with PCM and a timecode track at 23.976: the rate stays 24000/1001, 5 frames of
    // 1001/24000 s carry 5 * 2002 samples at 48 kHz.
    cases.push_back({"ProResPcmTimecode", "prores.mov",
                     [](const auto& p) {
                         // Neither the codec nor the sound is set, so this case also pins the
                         // defaults: ProRes with one 16-bit stereo track at 48 kHz. The start
                         // timecode is expected twice, on the tmcd track and on the video track.
                         QuickTimeOptions o;
                         o.video = video(64, 36, {24000, 1001}, 5);
                         o.startTimecode = "01:00:00:00";
                         // QuickTime keeps one creation date, in the movie header; every
                         // track reads it back.
                         o.containerTags = {{"title", "generated clip"},
                                            {"creation_time", "2024-05-01T10:00:00.000000Z"}};
                         return writeQuickTimeMovie(p, o);
                     },
                     "mov",
                     {{"video", "prores", 64, 36, 5, "24000/1001", 0, 0, -1, "", {{"timecode", "01:00:00:00"}, {"creation_time", "2024-05-01T10:00:00.000000Z"}}},
                      {"audio", "pcm_s16le", 0, 0, -1, "", 48000, 2, 10010, "", {}},
                      {"data", "", 0, 0, -1, "", 0, 0, -1, "tmcd", {{"timecode", "01:00:00:00"}}}},
                     {{"title", "generated clip"}, {"creation_time", "2024-05-01T10:00:00.000000Z"}}});

    // Drop-frame timecode at 29.97 keeps its ";" through the tmcd flags.
    cases.push_back({"MjpegDropFrame", "mjpeg.mov",
                     [](const auto& p) {
                         QuickTimeOptions o;
                         o.codec = QuickTimeVideoCodec::MJPEG;
                         o.video = video(80, 48, {30000, 1001}, 4);
                         o.audio = {pcm(48000, 1, 24)};
                         // The text goes in with ":" before the frames and must come back with
                         // ";", so the flag alone carries the drop-frame information. Four frames
                         // last 4 * 1001 / 30000 s, which is 6406.4 samples at 48 kHz, hence 6406
                         // whole ones.
                         o.startTimecode = "00:59:59:28";
                         o.dropFrame = true;
                         return writeQuickTimeMovie(p, o);
                     },
                     "mov",
                     {{"video", "mjpeg", 80, 48, 4, "30000/1001", 0, 0, -1, "", {{"timecode", "00:59:59;28"}}},
                      {"audio", "pcm_s24le", 0, 0, -1, "", 48000, 1, 6406, "", {}},
                      {"data", "", 0, 0, -1, "", 0, 0, -1, "tmcd", {{"timecode", "00:59:59;28"}}}},
                     {}});

    // Two audio tracks of different layouts and their own tags.
    cases.push_back({"TwoAudioTracks", "twotracks.mov",
                     [](const auto& p) {
                         QuickTimeOptions o;
                         o.video = video(64, 36, {25, 1}, 3);
                         // Three frames at 25 a second last 0.12 s: 5760 samples at 48 kHz and
                         // 5292 at 44.1 kHz. Different rates and channel counts make swapped
                         // tracks visible, and so do the language tags.
                         o.audio = {pcm(48000, 2, 16), pcm(44100, 1, 16)};
                         o.audio[0].tags = {{"language", "eng"}};
                         o.audio[1].tags = {{"language", "fra"}};
                         return writeQuickTimeMovie(p, o);
                     },
                     "mov",
                     {{"video", "prores", 64, 36, 3, "25/1", 0, 0, -1, "", {}},
                      {"audio", "pcm_s16le", 0, 0, -1, "", 48000, 2, 5760, "", {{"language", "eng"}}},
                      {"audio", "pcm_s16le", 0, 0, -1, "", 44100, 1, 5292, "", {{"language", "fra"}}}},
                     {}});

    cases.push_back({"Mp4H264Aac", "movie.mp4",
                     [](const auto& p) {
                         // The sound length is not checked, because AAC codes blocks of 1024
                         // samples and adds padding, so it need not match the picture exactly. The
                         // codec tags show that the streams are labelled the MP4 way.
                         Mp4Options o;
                         o.video = video(96, 54, {24000, 1001}, 6);
                         return writeMp4Movie(p, o);
                     },
                     "mp4",
                     {{"video", "h264", 96, 54, 6, "24000/1001", 0, 0, -1, "avc1", {}},
                      {"audio", "aac", 0, 0, -1, "", 48000, 2, -1, "mp4a", {}}},
                     {}});

    cases.push_back({"SoundOnlyMovie", "sound.mov",
                     [](const auto& p) {
                         QuickTimeOptions o;
                         // With no picture to follow, the sound takes its own default length,
                         // expected here as 4800 samples, or 0.1 s at 48 kHz. The stream list has
                         // one entry, so an empty video track would fail the count.
                         o.withVideo = false;
                         o.audio = {pcm(48000, 2, 24)};
                         return writeQuickTimeMovie(p, o);
                     },
                     "mov",
                     {{"audio", "pcm_s24le", 0, 0, -1, "", 48000, 2, 4800, "", {}}},
                     {}});

    cases.push_back({"SoundOnlyMp4", "sound.m4a",
                     [](const auto& p) {
                         Mp4Options o;
                         o.withVideo = false;
                         // The depth describes PCM, yet the track is expected as AAC: here the
                         // container and not the depth decides the codec.
                         o.audio = {pcm(44100, 1, 16)};
                         return writeMp4Movie(p, o);
                     },
                     "mp4",
                     {{"audio", "aac", 0, 0, -1, "", 44100, 1, -1, "mp4a", {}}},
                     {}});

    cases.push_back({"MpegProgramStream", "program.mpg",
                     [](const auto& p) {
                         ProgramStreamOptions o;
                         o.video = video(64, 36, {25, 1}, 5);
                         // The duration is left unchecked: a program stream counts time in a 90
                         // kHz clock, and MP2 codes blocks of 1152 samples, so the figure would
                         // not be a plain sample count.
                         o.audio = {pcm(48000, 2, 16)};
                         return writeMpegProgramStream(p, o);
                     },
                     "mpeg",
                     {{"video", "mpeg2video", 64, 36, 5, "25/1", 0, 0, -1, "", {}},
                      {"audio", "mp2", 0, 0, -1, "", 48000, 2, -1, "", {}}},
                     {}});

    // NUT keeps arbitrary tags on every stream, data streams included.
    cases.push_back({"NutTagsAndData", "tagged.nut",
                     [](const auto& p) {
                         NutOptions o;
                         o.video = video(64, 36, {50, 1}, 4);
                         o.video.tags = {{"creation_time", "2023-01-02T03:04:05.000000Z"}};
                         o.audio = {pcm(48000, 2, 16)};
                         // The data stream is recognised by its type and tags alone; its codec is
                         // left unchecked.
                         o.data = {DataStreamOptions{{{"track_name", "clip01"}, {"timecode", "10:00:00:00"}}, 3}};
                         o.containerTags = {{"reel_name", "A001"}};
                         return writeNutFile(p, o);
                     },
                     "nut",
                     {{"video", "ffv1", 64, 36, 4, "50/1", 0, 0, -1, "", {{"creation_time", "2023-01-02T03:04:05.000000Z"}}},
                      {"audio", "pcm_s16le", 0, 0, -1, "", 48000, 2, -1, "", {}},
                      {"data", "", 0, 0, -1, "", 0, 0, -1, "", {{"track_name", "clip01"}, {"timecode", "10:00:00:00"}}}},
                     {{"reel_name", "A001"}}});

    cases.push_back({"Wave24", "tone.wav",
                     [](const auto& p) {
                         WavOptions o;
                         o.audio = pcm(96000, 3, 24);
                         // An explicit count replaces the default: 9600 samples at 96 kHz are 0.1
                         // s, and the three channels do not multiply the duration.
                         o.audio.sampleCount = 9600;
                         return writeWaveFile(p, o);
                     },
                     "wav",
                     {{"audio", "pcm_s24le", 0, 0, -1, "", 96000, 3, 9600, "", {}}},
                     {}});

    cases.push_back({"Wave8", "tone8.wav",
                     [](const auto& p) {
                         WavOptions o;
                         // WAV stores 8-bit sound unsigned, hence pcm_u8 where the deeper formats
                         // are signed. The default length is a number of samples and not a time:
                         // still 4800, about 0.22 s at this rate.
                         o.audio = pcm(22050, 1, 8);
                         return writeWaveFile(p, o);
                     },
                     "wav",
                     {{"audio", "pcm_u8", 0, 0, -1, "", 22050, 1, 4800, "", {}}},
                     {}});

    cases.push_back({"CineFormMov", "cineform.mov",
                     [](const auto& p) {
                         // No sound is set and a single stream is expected, so CineForm movies are
                         // silent by default, unlike the QuickTime and MXF cases.
                         CineFormOptions o;
                         o.video = video(64, 36, {24, 1}, 3);
                         return writeCineFormMovie(p, o);
                     },
                     "mov",
                     {{"video", "cfhd", 64, 36, 3, "24/1", 0, 0, -1, "CFHD", {}}},
                     {}});

    cases.push_back({"CineFormAvi", "cineform.avi",
                     [](const auto& p) {
                         CineFormOptions o;
                         // The container comes from this option, so the file extension above has
                         // to be kept in step with it by hand.
                         o.container = CineFormContainer::AVI;
                         o.video = video(64, 36, {25, 1}, 3);
                         o.audio = {pcm(48000, 2, 16)};
                         return writeCineFormMovie(p, o);
                     },
                     "avi",
                     {{"video", "cfhd", 64, 36, 3, "25/1", 0, 0, -1, "CFHD", {}},
                      {"audio", "pcm_s16le", 0, 0, -1, "", 48000, 2, -1, "", {}}},
                     {}});

    cases.push_back({"MxfMpeg2", "mpeg2.mxf",
                     [](const auto& p) {
                         MxfOptions o;
                         o.video = video(64, 36, {25, 1}, 3);
                         // In MXF the timecode is expected as a tag of the whole file and not as a
                         // stream of its own, so the list holds just picture and sound.
                         o.startTimecode = "10:00:00:00";
                         return writeMxfFile(p, o);
                     },
                     "mxf",
                     {{"video", "mpeg2video", 64, 36, 3, "25/1", 0, 0, -1, "", {}},
                      {"audio", "pcm_s16le", 0, 0, -1, "", 48000, 2, -1, "", {}}},
                     {{"timecode", "10:00:00:00"}}});

    cases.push_back({"MxfDnxhr", "dnxhr.mxf",
                     [](const auto& p) {
                         MxfOptions o;
                         // FFmpeg has one codec for both families, so DNxHR is reported as
                         // "dnxhd". The picture is 256 wide because the DNxHR encoder accepts
                         // nothing narrower.
                         o.codec = MxfVideoCodec::DNxHR;
                         o.video = video(256, 144, {25, 1}, 3);
                         o.audio = {pcm(48000, 1, 24)};
                         return writeMxfFile(p, o);
                     },
                     "mxf",
                     {{"video", "dnxhd", 256, 144, 3, "25/1", 0, 0, -1, "", {}},
                      {"audio", "pcm_s24le", 0, 0, -1, "", 48000, 1, -1, "", {}}},
                     {}});

    // FFmpeg reads a lone image through a demuxer named after its type with "_pipe" added, and
    // calls the JPEG codec mjpeg. Two DPX rows cover both a 10-bit and a 16-bit picture.
    const struct {
        const char* name;
        const char* file;
        ImageKind kind;
        int depth;
        const char* format;
        const char* codec;
    } images[] = {
        {"Dpx10", "frame.dpx", ImageKind::DPX, 10, "dpx_pipe", "dpx"},
        {"Dpx16", "frame16.dpx", ImageKind::DPX, 16, "dpx_pipe", "dpx"},
        {"Tiff8", "frame.tif", ImageKind::TIFF, 8, "tiff_pipe", "tiff"},
        {"Jpeg", "frame.jpg", ImageKind::JPEG, 8, "jpeg_pipe", "mjpeg"},
    };
    for (const auto& image : images) {
        // Plain copies for the lambda to capture by value: it runs after this function has
        // returned, when the images table no longer exists.
        const ImageKind kind = image.kind;
        const int depth = image.depth;
        cases.push_back({image.name, image.file,
                         [kind, depth](const auto& p) {
                             ImageOptions o;
                             o.kind = kind;
                             o.width = 72;
                             o.height = 40;
                             o.bitDepth = depth;
                             return writeImageFrame(p, o);
                         },
                         image.format,
                         {{"video", image.codec, 72, 40, 1, "", 0, 0, -1, "", {}}},
                         {}});
    }
    return cases;
}

// Found by gtest through argument lookup, so a failing case is shown by its name and not as raw
// bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class GeneratorProbe : public testing::TestWithParam<ProbeCase> {};

// Checks run from the outside in: the writer's result, the container, each stream, and last the
// writer's own report against the same expectations.
TEST_P(GeneratorProbe, FfprobeReadsWhatWasAskedFor) {
    const ProbeCase& c = GetParam();
    TemporaryFolder dir{"testmedia"};
    const auto path = dir / c.file;
    const auto written = c.write(path);
    // Has to stop here on failure, since written->path below exists only in a successful result.
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(written->path, path);

    const auto probe = ffprobe(path);
    ASSERT_TRUE(probe.has_value()) << "ffprobe could not read " << c.file;
    // This and streams are references into probe, which must stay alive until the end of the test.
    const json& format = (*probe)["format"];
    EXPECT_NE(text(format, "format_name").find(c.format), std::string::npos) << text(format, "format_name");
    expectTags(format, c.formatTags, "format");

    const json& streams = (*probe)["streams"];
    // An exact count catches surplus streams as well as missing ones, and it must stop the test,
    // because the loop below indexes the reported streams by the expected ones. The dump shows
    // what ffprobe saw instead.
    ASSERT_EQ(streams.size(), c.streams.size()) << probe->dump(1);
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
        const StreamExpect& e = c.streams[i];
        const json& s = streams[i];
        const std::string where = "stream " + std::to_string(i);
        EXPECT_EQ(text(s, "codec_type"), e.type) << where;
        if (!e.codec.empty()) { EXPECT_EQ(text(s, "codec_name"), e.codec) << where; }
        if (!e.codecTag.empty()) { EXPECT_EQ(text(s, "codec_tag_string"), e.codecTag) << where; }
        // Width decides for both sizes, so a case that gives a width must give a height too.
        if (e.width) {
            EXPECT_EQ(number(s, "width"), e.width) << where;
            EXPECT_EQ(number(s, "height"), e.height) << where;
        }
        // Uses >= 0 and not a plain truth test, so a case could ask for exactly zero frames. The
        // field exists only when ffprobe is told to count frames by reading them.
        if (e.frames >= 0) { EXPECT_EQ(number(s, "nb_read_frames"), e.frames) << where; }
        if (!e.rate.empty()) { EXPECT_EQ(text(s, "avg_frame_rate"), e.rate) << where; }
        if (e.sampleRate) { EXPECT_EQ(number(s, "sample_rate"), e.sampleRate) << where; }
        if (e.channels) { EXPECT_EQ(number(s, "channels"), e.channels) << where; }
        if (e.durationTs >= 0) { EXPECT_EQ(number(s, "duration_ts"), e.durationTs) << where; }
        expectTags(s, e.tags, where);
    }

    // What the writer says it wrote agrees with the file.
    int audio = 0;
    // The comparison adds 1 for an audio stream and 0 for any other, so the two-track movie gives
    // 2 and an image gives 0.
    for (const StreamExpect& e : c.streams) audio += e.type == "audio";
    EXPECT_EQ(static_cast<int>(written->audioCodecs.size()), audio);
    // Video is expected first in the list whenever there is any, so looking at stream 0 is enough.
    // Sound-only cases skip this check, and a still image must report one frame.
    if (!c.streams.empty() && c.streams[0].type == "video" && c.streams[0].frames >= 0) {
        EXPECT_EQ(written->videoFrames, c.streams[0].frames);
    }
}

// The lambda replaces gtest's running number with the case name, so one kind of file can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(EveryKind, GeneratorProbe, testing::ValuesIn(probeCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace testmedia_tests
