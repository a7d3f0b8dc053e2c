// Camera Blackmagic RAW clips (QuickTime movies with a raw sample entry, a timecode
// track and PCM sound), written at test time: every fact of the container equals what
// ffprobe reads from the same file, the sound goes to a WAV with the source's samples,
// and a frame decode says why it cannot happen.

#include <gtest/gtest.h>

#include <fstream>

#include "CameraMovieWriter.hpp"
#include "braw/BMDRawDecodeQueue.hpp"
#include "braw/BMDRawMediaURLReader.hpp"
#include "canon/tests/CrmBoxWriter.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "services/RawbenchServices.hpp"
#include "testsupport/FFprobe.hpp"

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace braw = outside::ClipRawDecode;

namespace rawbench {
namespace {

// Turns a rate such as "24000/1001" into 23.976. The text must contain a slash. A denominator of
// zero gives 0, so that "0/0" does not become a NaN, which would compare unequal to everything.
double rationalOf(const std::string& text) {
    const auto slash = text.find('/');
    const double den = std::stod(text.substr(slash + 1));
    return den == 0 ? 0 : std::stod(text.substr(0, slash)) / den;
}

// The result points into probe and is valid only as long as that object lives; null means there is
// no stream of the type.
const nlohmann::json* streamOfType(const nlohmann::json& probe, const char* type) {
    for (const auto& stream : probe["streams"])
        if (stream.value("codec_type", "") == type) return &stream;
    return nullptr;
}

TEST(BlackmagicCameraClip, ContainerFactsEqualFfprobeAndSoundGoesToAWavWithTheSourceSamples) {
    testsupport::TemporaryFolder folder("brawcamera");
    struct Case {
        const char* name;
        rawtest::CameraMovieLayout layout;
    };
    // Only the timecode is set, so this case runs on the layout's default size, rate and sound.
    rawtest::CameraMovieLayout stereo24;
    stereo24.timecode = "01:00:00:10";
    rawtest::CameraMovieLayout ntscMono16;
    // The copy writes four characters and a terminator, so the tag field has to hold five bytes.
    std::strcpy(ntscMono16.codecTag, "brst");
    ntscMono16.width = 96;
    ntscMono16.height = 54;
    ntscMono16.rateNumerator = 24000;
    ntscMono16.rateDenominator = 1001;
    ntscMono16.frames = 12;
    ntscMono16.timecode = "10:59:59:23";
    ntscMono16.channels = 1;
    ntscMono16.bitDepth = 16;
    ntscMono16.bigEndian = true;
    // At 24000/1001 frames a second one frame lasts 1001/24000 s, which is exactly 2002 samples at
    // 48000 Hz.
    ntscMono16.samplesPerFrame = 2002;
    rawtest::CameraMovieLayout silent;
    std::strcpy(silent.codecTag, "brhq");
    silent.rateNumerator = 25;
    silent.frames = 3;
    // Zero channels stand for a movie without a sound track.
    silent.channels = 0;
    for (const Case& c : {Case{"stereo24.braw", stereo24}, Case{"ntsc16be.braw", ntscMono16}, Case{"silent.braw", silent}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / c.name;
        ASSERT_TRUE(rawtest::writeCameraMovie(path, c.layout));
        // ffprobe reads the same file independently, so the expected facts come from a second
        // reader and not only from the layout that wrote them.
        const auto probe = testsupport::ffprobeJson(path);
        ASSERT_TRUE(probe);
        const nlohmann::json* video = streamOfType(*probe, "video");
        ASSERT_NE(video, nullptr);

        auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(path);
        ASSERT_TRUE(queue) << braw::lastOpenError();
        EXPECT_TRUE(BMDRawDecodeQueue::canLoadClipFileAtURL(path));
        EXPECT_EQ(queue->decodedVideoDimensions(),
                  (avm::AVMSize{video->at("width").get<double>(), video->at("height").get<double>()}));
        // 24000/1001 has no exact binary form, so both sides are compared as floats, where the
        // macro allows a few units of rounding.
        EXPECT_FLOAT_EQ(static_cast<float>(queue->videoFrameRate()),
                        static_cast<float>(rationalOf(video->at("avg_frame_rate").get<std::string>())));
        EXPECT_EQ(queue->totalClipFrames(), std::stoull(video->at("nb_frames").get<std::string>()));
        // A stream without tags, or without this tag, gives an empty text, the same value the
        // queue's missing timecode is turned into below.
        const std::string timecode = video->contains("tags") ? video->at("tags").value("timecode", "") : "";
        EXPECT_EQ(queue->textualStartTimecode().value_or(""), timecode);
        EXPECT_EQ(timecode, c.layout.timecode);

        const avm::AVMOptions m = queue->clipMetadata();
        EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataManufacturer), "Blackmagic");
        EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataTotalFrames), static_cast<std::uint64_t>(c.layout.frames));
        EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataTextualStartTimecode).value_or(""), c.layout.timecode);
        const auto* raw = m.dictionaryValue(cc::kHDFMediaMetadataAdditionalMetadata);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->stringValue("codec"), std::string(c.layout.codecTag));

        // The frames cannot be decoded here, and the decode says so.
        EXPECT_EQ(queue->decodedFrameAtIndex(0), nullptr);
        ASSERT_TRUE(queue->lastDecodeError());
        EXPECT_EQ(queue->lastDecodeError()->description, braw::kCameraFrameMessage);

        const nlohmann::json* sound = streamOfType(*probe, "audio");
        // The queue and ffprobe must agree on whether there is sound. The silent movie leaves the
        // loop body here, since it has no WAV file to compare.
        ASSERT_EQ(queue->hasAudio(), sound != nullptr);
        if (!sound) {
            EXPECT_FALSE(m.contains(cc::kHDFMediaMetadataAudioInfoDictionary));
            continue;
        }
        const auto* tracks = m.dictionaryValue(cc::kHDFMediaMetadataAudioInfoDictionary);
        ASSERT_NE(tracks, nullptr);
        EXPECT_EQ(tracks->dictionaryValue("0")->unsignedValue(cc::kHDFMediaMetadataNumberOfAudioChannels),
                  sound->at("channels").get<std::uint64_t>());
        const std::uint64_t sourceSamples = sound->at("duration_ts").get<std::uint64_t>();
        // For the 16-bit movie this is 12 x 2002 = 24024 samples.
        EXPECT_EQ(sourceSamples, static_cast<std::uint64_t>(c.layout.frames) * c.layout.samplesPerFrame);

        // An earlier file of the name stays as it is; the extraction takes the next name.
        crmtest::writeFile(folder.path() / "sound.wav", {'o', 'l', 'd'});
        const auto wav = queue->extractAudioToDirectory(folder.path(), "sound");
        ASSERT_TRUE(wav);
        EXPECT_EQ(*wav, folder.path() / "sound-1.wav");
        EXPECT_EQ(fs::file_size(folder.path() / "sound.wav"), 3u);
        const auto wavProbe = testsupport::ffprobeJson(*wav);
        ASSERT_TRUE(wavProbe);
        const nlohmann::json* out = streamOfType(*wavProbe, "audio");
        ASSERT_NE(out, nullptr);
        // Equal counts show that no sample was lost or added where the extraction joins its
        // blocks.
        EXPECT_EQ(out->at("duration_ts").get<std::uint64_t>(), sourceSamples);
        EXPECT_EQ(out->at("channels"), sound->at("channels"));
        EXPECT_EQ(out->at("sample_rate"), sound->at("sample_rate"));
        // The WAV file is little-endian even for the big-endian source, so the extraction has to
        // swap the bytes of that one.
        EXPECT_EQ(out->at("codec_name").get<std::string>(), "pcm_s" + std::to_string(c.layout.bitDepth) + "le");
        // Samples across the whole file are the source's, little-endian.
        std::ifstream in(*wav, std::ios::binary);
        const int bytes = c.layout.bitDepth / 8;
        // The first sample, one a third of the way in and the last one are checked, which for
        // 24024 samples means 0, 8008 and 24023.
        for (const std::uint64_t s : {std::uint64_t{0}, sourceSamples / 3, sourceSamples - 1})
            for (int ch = 0; ch < c.layout.channels; ++ch) {
                // Skips the 44-byte header, then s whole interleaved samples and ch single values.
                // The last mono 16-bit sample lies at 44 + 24023 x 2 = 48090.
                in.seekg(static_cast<std::streamoff>(44 + (s * static_cast<std::uint64_t>(c.layout.channels) +
                                                           static_cast<std::uint64_t>(ch)) * static_cast<std::uint64_t>(bytes)));
                unsigned char b[4] = {};
                in.read(reinterpret_cast<char*>(b), bytes);
                std::uint32_t v = 0;
                // Runs from the highest byte down to build a little-endian value: the bytes 34 12
                // become 0x1234.
                for (int k = bytes; k-- > 0;) v = (v << 8) | b[k];
                // A negative sample fills the upper bits when cast, so they are masked off: -1 at
                // 24 bits becomes 0xFFFFFF. Four bytes need their own mask, because shifting a
                // 32-bit value by 32 is undefined.
                const auto expected = static_cast<std::uint32_t>(rawtest::cameraMovieSample(s, ch, c.layout.bitDepth)) &
                                      (bytes == 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1));
                EXPECT_EQ(v, expected) << "sample " << s << " channel " << ch;
            }
        // Frees the name sound-1.wav, which the next movie's extraction into this same folder is
        // expected to take.
        fs::remove(*wav);
    }
}

TEST(BlackmagicCameraClip, TheRegisteredServicesRecogniseCameraClipsAndReadersCarryTheirSound) {
    // Registration comes before the services are fetched, so the calls below run through the
    // registered provider.
    registerRawbenchServices();
    testsupport::TemporaryFolder folder("brawcameraservices");
    rawtest::CameraMovieLayout layout;
    layout.timecode = "00:59:58:00";
    const fs::path path = folder.path() / "A001_C002.braw";
    ASSERT_TRUE(rawtest::writeCameraMovie(path, layout));
    auto services = mediorb::services::BlackmagicRawServices::current();
    EXPECT_TRUE(services->canLoadClipFileAtURL(path));
    // Sound as the clip carries it.
    EXPECT_TRUE(services->clipFileAtURLHasAudio(path));
    rawtest::CameraMovieLayout silentLayout;
    silentLayout.channels = 0;
    ASSERT_TRUE(rawtest::writeCameraMovie(folder.path() / "silent.braw", silentLayout));
    EXPECT_TRUE(services->canLoadClipFileAtURL(folder.path() / "silent.braw"));
    EXPECT_FALSE(services->clipFileAtURLHasAudio(folder.path() / "silent.braw"));
    // A missing file gives the same false as a silent clip, so the answer alone does not show that
    // the clip could be opened.
    EXPECT_FALSE(services->clipFileAtURLHasAudio(folder.path() / "missing.braw"));
    const auto metadata = services->clipMetadataForRAWFileAtURL(path);
    EXPECT_EQ(metadata.stringValue(cc::kHDFMediaMetadataMediaFormat), "Blackmagic RAW");
    EXPECT_EQ(metadata.sizeValue(cc::kHDFMediaMetadataDimensions), (avm::AVMSize{64, 32}));

    const fs::path temp = folder.path() / "temp";
    auto reader = BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path, {{cc::kAVMTempDirectory, temp.string()}});
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->audioFileURL());
    const auto probe = testsupport::ffprobeJson(*reader->audioFileURL());
    ASSERT_TRUE(probe);
    const nlohmann::json* sound = streamOfType(*probe, "audio");
    ASSERT_NE(sound, nullptr);
    // The layout's default is 10 frames of 2000 samples each.
    EXPECT_EQ(sound->at("duration_ts").get<std::uint64_t>(), 10u * 2000u);
    // Its pictures cannot be had: the reading fails with the reason, for the caller.
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    // Listing and attaching the output succeed, and only the first read fails. A null buffer can
    // mean the end or a failure, so the caller has to look at the reader's error to tell them
    // apart.
    EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    ASSERT_TRUE(reader->error());
    EXPECT_EQ(reader->error()->description, braw::kCameraFrameMessage);

    // A synthetic clip read to its end is no failure.
    braw::SyntheticClip synthetic;
    synthetic.width = 8;
    synthetic.height = 4;
    synthetic.frameCount = 3;
    crmtest::writeFile(folder.path() / "synthetic.braw", braw::writeSyntheticClip(synthetic));
    auto whole = BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder.path() / "synthetic.braw");
    ASSERT_TRUE(whole);
    auto all = whole->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(whole->addOutput(all[0]));
    int frames = 0;
    while (all[0]->nextMediaBuffer()) ++frames;
    EXPECT_EQ(frames, 3);
    // The same null that ended the loop leaves no error here.
    EXPECT_FALSE(whole->error());

    // A movie without a Blackmagic RAW track is no Blackmagic RAW clip.
    rawtest::CameraMovieLayout other;
    // The tag is the only change from the default layout, so the refusal below can come only from
    // it.
    std::strcpy(other.codecTag, "abcd");
    ASSERT_TRUE(rawtest::writeCameraMovie(folder.path() / "other.braw", other));
    EXPECT_FALSE(services->canLoadClipFileAtURL(folder.path() / "other.braw"));
    // The reason differs from that of a damaged clip: the movie itself can be read, but it is of
    // another kind.
    EXPECT_NE(braw::lastOpenError().find("not a Blackmagic RAW clip"), std::string::npos);
}

}  // namespace
}  // namespace rawbench
