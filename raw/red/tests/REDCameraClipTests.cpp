// Camera .R3D clips written at test time in the container layout the r3d demuxer reads
// (RED1 header, REDA audio atoms, frame table, end atom): their sound, sidecar and
// header items, checked against ffprobe; and RED2 clips, whose header is not public,
// recognised and refused with their reason.

#include <gtest/gtest.h>

#include <cstdio>

#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "red/REDDecodeQueue.hpp"
#include "red/REDMediaURLReader.hpp"
#include "red/tests/REDTestSupport.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace r3d = outside::Cinderclip;
using testing::TemporaryFolder;

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::int32_t sampleAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, bool bigEndian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes[offset + static_cast<std::size_t>(bigEndian ? i : 3 - i)]} << (24 - 8 * i);
    return static_cast<std::int32_t>(v);
}

TEST(REDCameraClip, SoundSidecarAndHeaderItemsEqualWhatFfprobeReads) {
    TemporaryFolder dir;
    testing::CameraClipLayout layout;
    layout.channels = 2;
    layout.audioBlocks = 5;
    layout.samplesPerBlock = 4800;
    layout.fileName = "A001_C001_0101AB_001.R3D";
    const fs::path clip = dir / "A001_C001_0101AB_001.R3D";
    write(clip, testing::cameraClip(layout));
    write(dir / "a001_c001_0101ab.rmd", {'<', '/', '>'});  // the sidecar, its case changed by another system

    const auto source = testing::probeAudio(clip);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->codec, "pcm_s32be");
    EXPECT_EQ(source->channels, 2);
    EXPECT_EQ(source->sampleRate, 48000);
    EXPECT_EQ(source->samples, 5 * 4800);

    ASSERT_TRUE(REDDecodeQueue::clipFileAtURLHasAudio(clip));
    const auto metadata = REDDecodeQueue::clipMetadataForR3DFileAtURL(clip);
    ASSERT_TRUE(metadata);
    const auto* tracks = metadata->dictionaryValue(cc::kHDFMediaMetadataAudioInfoDictionary);
    ASSERT_NE(tracks, nullptr);
    const auto* track = tracks->dictionaryValue("0");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->unsignedValue(cc::kHDFMediaMetadataNumberOfAudioChannels), 2u);
    EXPECT_EQ(track->unsignedValue(cc::kHDFMediaMetadataAudioSampleRate), 48000u);
    EXPECT_EQ(track->unsignedValue(cc::kHDFMediaMetadataAudioBitDepth), 32u);
    EXPECT_EQ(REDDecodeQueue::sidecarURLForR3DFileAtURL(clip), dir / "a001_c001_0101ab.rmd");
    const auto* sidecars = metadata->listValue(cc::kHDFMediaSidecarFiles);
    ASSERT_NE(sidecars, nullptr);
    const auto* additional = metadata->dictionaryValue(cc::kHDFMediaMetadataAdditionalMetadata);
    ASSERT_NE(additional, nullptr);
    EXPECT_EQ(additional->stringValue("filename"), layout.fileName);

    // The WAV extraction: little-endian, every sample of the source.
    ASSERT_TRUE(REDDecodeQueue::new_extractAudioFromR3DFileAtURL(clip, dir / "sound.wav"));
    const auto wav = testing::probeAudio(dir / "sound.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->codec, "pcm_s32le");
    EXPECT_EQ(wav->channels, source->channels);
    EXPECT_EQ(wav->samples, source->samples);
    const auto wavBytes = testing::readBytes(dir / "sound.wav");
    ASSERT_EQ(wavBytes.size(), 44u + 5u * 4800u * 2u * 4u);
    for (const std::uint64_t s : {std::uint64_t{0}, std::uint64_t{4800}, std::uint64_t{23999}})
        for (std::uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(sampleAt(wavBytes, 44 + (s * 2 + c) * 4, false), testing::cameraSample(s, c)) << s << " " << c;
    // An existing file is never replaced.
    EXPECT_FALSE(REDDecodeQueue::new_extractAudioFromR3DFileAtURL(clip, dir / "sound.wav"));

    // The reader's extraction (big-endian .au) carries the same samples to its audio reader.
    const fs::path temp = dir / "temp";
    auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip, {{cc::kAVMTempDirectory, temp.string()}});
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->extractedAudioFileURL());
    const auto au = testing::probeAudio(*reader->extractedAudioFileURL());
    ASSERT_TRUE(au);
    EXPECT_EQ(au->channels, source->channels);
    EXPECT_EQ(au->samples, source->samples);
    // Its pictures cannot be had: the reading fails with the reason, for the caller.
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    ASSERT_TRUE(reader->error());
    EXPECT_EQ(reader->error()->description, r3d::kCameraFrameMessage);

    // A clip without sound has none, and no sidecar where none lies beside it.
    const fs::path silent = dir / "B001_C002_0101CD_001.R3D";
    write(silent, testing::cameraClip({}));
    EXPECT_FALSE(REDDecodeQueue::clipFileAtURLHasAudio(silent));
    EXPECT_FALSE(REDDecodeQueue::sidecarURLForR3DFileAtURL(silent));
}

TEST(REDCameraClip, Red2ClipsAreRecognisedAndSayTheyCannotBeReadHere) {
    TemporaryFolder dir;
    std::vector<std::uint8_t> bytes{0, 0, 0, 0x40, 'R', 'E', 'D', '2'};
    bytes.resize(4096, 0x5A);
    const fs::path clip = dir / "A002_C003_0202EF_001.R3D";
    write(clip, bytes);
    r3d::Clip direct(clip.string());
    EXPECT_EQ(direct.status(), 0);
    EXPECT_TRUE(direct.isUnreadableRed2Clip());
    EXPECT_TRUE(REDDecodeQueue::canLoadClipFileAtURL(clip));
    const auto metadata = REDDecodeQueue::clipMetadataForR3DFileAtURL(clip);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->stringValue(cc::kHDFMediaMetadataManufacturer), "RED");
    EXPECT_FALSE(metadata->contains(cc::kHDFMediaMetadataDimensions));  // nothing of the header is read
    auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(clip, {});
    ASSERT_NE(queue, nullptr);
    avm::AVMPixelBufferRef buffer;
    EXPECT_FALSE(queue->decodeFrameAtIndex(0, buffer));
    ASSERT_TRUE(queue->lastDecodeError());
    EXPECT_EQ(queue->lastDecodeError()->description, r3d::kRed2ClipMessage);
}

}  // namespace
}  // namespace rawbench
