// The Blackmagic RAW decode queue and reader over synthetic clips: bit-depth and scale
// tables, decoded pixels, one callback registration, the WAV file (read back by
// ffprobe), metadata, damaged clips refused with their reason, and reader ranges.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "canon/tests/CrmBoxWriter.hpp"
#include "braw/BMDRawMediaURLReader.hpp"
#include "braw/BMDRawVideoMediaEssence.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelBuffer.hpp"
#include "testsupport/FFprobe.hpp"


namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace braw = outside::ClipRawDecode;

namespace rawbench {
namespace {

// Each test gets its own temporary folder, so clips, sidecars and WAV files of one test cannot
// disturb the names another test expects.
class BrawTest : public ::testing::Test {
protected:
    fs::path write(const braw::SyntheticClip& clip, const std::string& name = "clip.braw") {
        const fs::path path = folder_.path() / name;
        crmtest::writeFile(path, braw::writeSyntheticClip(clip));
        return path;
    }
    static braw::SyntheticClip small(std::uint32_t frames = 3) {
        braw::SyntheticClip clip;
        clip.width = 8;
        clip.height = 4;
        clip.frameCount = frames;
        clip.frameRate = 25.0f;
        // Each sample encodes where it came from: frame in the top four bits, then x, y and the
        // component. Frame 2, x 5, y 3, component 0 gives 0x2530. The high byte keeps frame and x,
        // so both survive a reduction to 8 bits. Only frames 0 to 15 are distinct, because frame
        // 16 shifts out of the 16-bit value and looks like frame 0.
        clip.sample = [](std::uint32_t x, std::uint32_t y, int c, std::uint32_t f) {
            return static_cast<std::uint16_t>((f << 12) | (x << 8) | (y << 4) | static_cast<std::uint32_t>(c));
        };
        return clip;
    }
    testsupport::TemporaryFolder folder_{"braw"};
};

TEST_F(BrawTest, BitDepthAndScaleTables) {
    const fs::path path = write(small());
    auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(path);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->outputFormat(), avm::kAVMPixelFormat32BGRA);
    // A depth of 12 still gives 8-bit BGRA with no converter; it takes 16 to switch the output.
    queue->setDecodedBitDepth(12);
    EXPECT_EQ(queue->outputFormat(), avm::kAVMPixelFormat32BGRA);
    EXPECT_EQ(queue->pixelConverter(), nullptr);
    EXPECT_EQ(queue->bitsPerPixel(), 32u);
    queue->setDecodedBitDepth(16);
    EXPECT_EQ(queue->outputFormat(), avm::kAVMPixelFormatY416);
    ASSERT_NE(queue->pixelConverter(), nullptr);
    // 48 bits are three components of 16, not the four that a Y416 pixel holds.
    EXPECT_EQ(queue->bitsPerPixel(), 48u);
    EXPECT_EQ(queue->bitsPerComponent(), 16u);

    struct Case {
        avm::AVMOptions options;
        std::uint64_t scale;
        std::uint32_t resolution;
    };
    // Options carry essences as base essences, as the media framework hands them over.
    std::shared_ptr<avm::AVMMediaEssence> unsetEssence = BMDRawVideoMediaEssence::mediaEssence();
    auto half = BMDRawVideoMediaEssence::mediaEssence();
    half->setScaleFactor(2);
    std::shared_ptr<avm::AVMMediaEssence> halfEssence = half;
    // The second column is the factor the queue stores, the third the decoder resolution it leads
    // to. The fraction 0.5 is stored as 0 and decodes at full size, and 3 shares the quarter
    // resolution with 4. The last two rows take the factor from an output essence instead, where
    // an essence with no factor set counts as 1.
    const Case cases[] = {
        {{{cc::kAVMScaleFactorKey, 0.5}}, 0, braw::kResolutionScaleFull},
        {{{cc::kAVMScaleFactorKey, 2}}, 2, braw::kResolutionScaleHalf},
        {{{cc::kAVMScaleFactorKey, 3}}, 3, braw::kResolutionScaleQuarter},
        {{{cc::kAVMScaleFactorKey, 4}}, 4, braw::kResolutionScaleQuarter},
        {{{cc::kAVMScaleFactorKey, 8}}, 8, braw::kResolutionScaleEighth},
        {{{cc::kAVMOutputEssenceKey, unsetEssence}}, 1, braw::kResolutionScaleFull},
        {{{cc::kAVMOutputEssenceKey, halfEssence}}, 2, braw::kResolutionScaleHalf},
    };
    for (const auto& c : cases) {
        auto q = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(path, c.options);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->scaleFactor(), c.scale);
        EXPECT_EQ(BMDRawDecodeQueue::resolutionScaleForScaleFactor(q->scaleFactor()), c.resolution);
    }
    std::vector<avm::FourCharCode> formats;
    BMDRawDecodeQueue::enumerateNativePixelFormats([&](avm::FourCharCode f, bool& stop) {
        formats.push_back(f);
        // Setting stop at the third format ends the enumeration, so the comparison below also
        // proves that the flag is obeyed and that the order is fixed.
        stop = formats.size() == 3;
    });
    EXPECT_EQ(formats, (std::vector<avm::FourCharCode>{avm::kAVMPixelFormat32BGRA, avm::kAVMPixelFormatY416,
                                                        avm::kAVMPixelFormatB64a}));
}

TEST_F(BrawTest, DecodesFramesAtEachDepthAndScaleRegisteringTheCallbackOnce) {
    const fs::path path = write(small());
    auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(path);
    ASSERT_TRUE(queue);
    // Two first decodes at once register the callback once.
    avm::AVMImageRef a, b;
    // The threads ask for different frames, so neither can be served by the other's result. Both
    // are joined before the next decode, which leaves the registration count free of races when it
    // is read.
    std::thread one([&] { a = queue->decodedFrameAtIndex(1); });
    std::thread two([&] { b = queue->decodedFrameAtIndex(0); });
    one.join();
    two.join();
    auto image = queue->decodedFrameAtIndex(2);
    ASSERT_TRUE(image);
    EXPECT_EQ(queue->callbackRegistrations(), 1);
    EXPECT_EQ(image->pixelBuffer()->pixelFormatType(), avm::kAVMPixelFormat32BGRA);
    const auto& p = image->pixelBuffer();
    // Row 3 is reached through bytesPerRow because rows may be padded, and column 5 is 5 x 4 bytes
    // in. BGRA stores blue at byte 0 and red at byte 2. The 16-bit samples are 0x2530 and 0x2532,
    // and both reduce to 0x25 because the component number sits in the low byte.
    const std::uint8_t* px = p->baseAddress() + 3 * p->bytesPerRow() + 5 * 4;  // (5, 3) of frame 2
    EXPECT_EQ(px[2], ((2u << 12) | (5u << 8) | (3u << 4) | 0u) >> 8);  // red
    EXPECT_EQ(px[0], ((2u << 12) | (5u << 8) | (3u << 4) | 2u) >> 8);  // blue
    // The depth and scale in force at the first decode stay.
    queue->setScaleFactor(2);
    // The image still measures 8 x 4, not 4 x 2, although the factor was changed after the first
    // decode.
    EXPECT_EQ(queue->decodedFrameAtIndex(0)->dimensions(), (avm::AVMSize{8, 4}));
    // The clip has frames 0 to 2, so index 3 is the first one past the end and gives no image.
    EXPECT_EQ(queue->decodedFrameAtIndex(3), nullptr);

    auto half = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(path, {{cc::kAVMScaleFactorKey, 2}});
    EXPECT_EQ(half->decodedFrameAtIndex(0)->dimensions(), (avm::AVMSize{4, 2}));
    // The queue goes on reporting the clip's full size while its images come out halved, so
    // buffers must be sized from the image and not from this value.
    EXPECT_EQ(half->decodedVideoDimensions(), (avm::AVMSize{8, 4}));

    auto deep = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(path, {{cc::kAVMDesiredOutputBitDepthKey, 16}});
    auto deepImage = deep->decodedFrameAtIndex(0);
    ASSERT_TRUE(deepImage);
    EXPECT_EQ(deepImage->pixelBuffer()->pixelFormatType(), avm::kAVMPixelFormatY416);
    EXPECT_EQ(deepImage->dimensions(), (avm::AVMSize{8, 4}));
}

TEST_F(BrawTest, AudioGoesToAWavFileThatFfprobeReads) {
    braw::SyntheticClip clip = small(1);
    clip.audioChannels = 2;
    clip.audioBitDepth = 16;
    clip.audioSampleRate = 48000;
    clip.audioSampleCount = 100000;  // three requests of at most 48000
    auto queue = BMDRawDecodeQueue::decodeQueueForRawFileAtURL(write(clip));
    ASSERT_TRUE(queue && queue->hasAudio());
    // A file that already holds the wanted name forces the extraction to choose another one.
    crmtest::writeFile(folder_.path() / "sound.wav", {'o', 'l', 'd'});
    const auto wav = queue->extractAudioToDirectory(folder_.path(), "sound");
    ASSERT_TRUE(wav);
    EXPECT_EQ(*wav, folder_.path() / "sound-1.wav");  // the old file stays
    EXPECT_EQ(fs::file_size(folder_.path() / "sound.wav"), 3u);
    // The header takes 44 bytes, and each of the 100000 samples takes 4 bytes, 2 channels of 2
    // bytes, which makes 400044 in all.
    EXPECT_EQ(fs::file_size(*wav), 44u + 100000u * 4u);
    // For PCM in a WAV file ffprobe counts duration_ts in units of one sample, so it must equal
    // the sample count of the clip. A probe that fails yields an empty text, and the searches
    // below then fail and print it.
    const std::string probe =
        testsupport::ffprobeOutput(*wav, {"-select_streams", "a:0", "-count_packets", "-show_entries",
                                          "stream=codec_name,channels,sample_rate,duration_ts", "-of",
                                          "default=noprint_wrappers=1"})
            .value_or("");
    EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration_ts=100000"), std::string::npos) << probe;
    // The last sample of channel 1 is where it belongs.
    std::ifstream in(*wav, std::ios::binary);
    // Samples are interleaved, so channel 1 of sample 99999 is value number 199999. Its offset is
    // 44 + 199999 x 2 = 400042, the last two bytes of the file.
    in.seekg(44 + (99999 * 2 + 1) * 2);
    unsigned char s[2];
    in.read(reinterpret_cast<char*>(s), 2);
    // The bytes are joined low byte first. The synthetic sound follows sample x 31 + channel, cut
    // to 16 bits: 99999 x 31 + 1 = 3099970, which leaves 19778.
    EXPECT_EQ(s[0] | (s[1] << 8), static_cast<int>((99999u * 31u + 1u) & 0xFFFF));

    const avm::AVMOptions m = queue->clipMetadata();
    const auto* tracks = m.dictionaryValue(cc::kHDFMediaMetadataAudioInfoDictionary);
    ASSERT_NE(tracks, nullptr);
    const auto* track = tracks->dictionaryValue("0");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->stringValue(cc::kHDFMediaMetadataAudioFormatName), "LPCM");
    // The bit rate is depth times sample rate, 768000 here, and does not include the factor for
    // two channels.
    EXPECT_EQ(track->unsignedValue(cc::kHDFMediaMetadataAudioBitRate), 16u * 48000u);
    EXPECT_NEAR(*track->doubleValue(cc::kHDFMediaMetadataAudioDuration), 100000.0 / 48000, 1e-9);
}

TEST_F(BrawTest, MetadataSidecarAndRefusedClips) {
    braw::SyntheticClip clip = small(50);
    clip.timecode = "01:00:00:10";
    // These entries cover text, integers of either sign and raw bytes. The value of bad_text is
    // not valid UTF-8: 0xC3 opens a two-byte sequence, and 0x28 cannot continue it.
    clip.metadata = {{"camera_type", {7, std::string("Test Camera")}},
                     {"reel_name", {7, std::string("A001")}},
                     {"iso", {5, std::int64_t{800}}},
                     {"tint", {2, std::int64_t{-3}}},
                     {"lut", {8, std::vector<std::uint8_t>{6, 1, 2, 3, 4}}},
                     {"bad_text", {7, std::string("\xC3\x28")}}};
    const fs::path path = write(clip);
    // The sidecar is found by the clip's own name with another extension, so it has to stand
    // beside clip.braw.
    crmtest::writeFile(folder_.path() / "clip.sidecar", {'{', '}'});
    const avm::AVMOptions m = BMDRawDecodeQueue::clipMetadataForRAWFileAtURL(path);
    EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataMediaFormat), "Blackmagic RAW");
    EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataCameraModel), "Test Camera");
    EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataReel), "A001");
    EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataTotalFrames), 50u);
    // 50 frames at 25 frames a second last exactly 2 seconds, so no tolerance is needed.
    EXPECT_EQ(*m.doubleValue(cc::kHDFMediaMetadataDuration), 2.0);
    EXPECT_EQ(m.sizeValue(cc::kHDFMediaMetadataDimensions), (avm::AVMSize{8, 4}));
    EXPECT_EQ(m.stringValue(cc::kHDFMediaMetadataTextualStartTimecode), "01:00:00:10");
    // One hour at 25 frames a second is 90000 frames, and the timecode adds 10 more.
    EXPECT_EQ(m.unsignedValue(cc::kHDFMediaMetadataStartTCFrameNumber), 90010u);
    // A clip without sound has no audio dictionary at all, so readers of the metadata must test
    // for the key first.
    EXPECT_FALSE(m.contains(cc::kHDFMediaMetadataAudioInfoDictionary));
    ASSERT_NE(m.listValue(cc::kHDFMediaSidecarFiles), nullptr);
    const auto* raw = m.dictionaryValue(cc::kHDFMediaMetadataAdditionalMetadata);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->integerValue("iso"), 800);
    EXPECT_EQ(raw->integerValue("tint"), -3);
    // Raw bytes and invalid text are dropped one by one, while the entries around them stay.
    EXPECT_FALSE(raw->contains("lut"));
    EXPECT_FALSE(raw->contains("bad_text"));
    EXPECT_EQ(BMDRawDecodeQueue::sidecarURLForRAWFileAtURL(path), folder_.path() / "clip.sidecar");

    // A QuickTime layout without a movie box is a damaged camera clip, and says why.
    crmtest::writeFile(folder_.path() / "camera.braw", crmtest::cat({crmtest::ftyp("qt  "), crmtest::box("mdat", {})}));
    EXPECT_EQ(BMDRawDecodeQueue::decodeQueueForRawFileAtURL(folder_.path() / "camera.braw"), nullptr);
    EXPECT_NE(braw::lastOpenError().find("damaged clip"), std::string::npos);
    EXPECT_FALSE(BMDRawDecodeQueue::canLoadClipFileAtURL(folder_.path() / "camera.braw"));
    // A refused clip gives empty metadata, not a partly filled set.
    EXPECT_TRUE(BMDRawDecodeQueue::clipMetadataForRAWFileAtURL(folder_.path() / "camera.braw").empty());
    // A clip whose frames run past its end is damage.
    auto bytes = braw::writeSyntheticClip(small(3));
    // Ten bytes off the end leave the header intact but cut into the last frame.
    bytes.resize(bytes.size() - 10);
    crmtest::writeFile(folder_.path() / "cut.braw", bytes);
    EXPECT_FALSE(BMDRawDecodeQueue::canLoadClipFileAtURL(folder_.path() / "cut.braw"));
    // Counts whose product would wrap 64 bits: 32768 x 32768 x 6 bytes a frame, 2^32 - 1 frames.
    braw::SyntheticClip huge;
    huge.width = 32768;
    huge.height = 32768;
    // The writer gets no frames to produce, since a single one would take 6 GiB. The count is
    // patched into the header afterwards, and the product then comes to about 1.5 x 2^64.
    huge.frameCount = 0;
    auto hostile = braw::writeSyntheticClip(huge);
    for (int i = 0; i < 4; ++i) hostile[20 + i] = 0xFF;  // the frame count
    crmtest::writeFile(folder_.path() / "huge.braw", hostile);
    EXPECT_FALSE(BMDRawDecodeQueue::canLoadClipFileAtURL(folder_.path() / "huge.braw"));
}

TEST_F(BrawTest, ReaderListsScalesAndDeliversTheRangeWithItsEndFrameExcluded) {
    braw::SyntheticClip big;
    big.width = 4096;
    big.height = 2160;
    big.frameCount = 0;  // the listing needs no frames
    auto listing = BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(write(big, "big.braw"));
    ASSERT_TRUE(listing);
    auto tiny = BMDRawVideoMediaEssence::mediaEssence();
    // Only the essence's dimensions are set, so the reader has to find the scale from the wanted
    // size.
    tiny->setDimensions({480, 270});
    std::shared_ptr<avm::AVMMediaEssence> out = tiny;
    struct Case {
        avm::AVMOptions options;
        std::int64_t scale;
        avm::AVMSize size;
    };
    // The fractions 0.3 and 0.1 both end at a quarter, 4096 / 4 by 2160 / 4. A wanted size of 480
    // x 270 goes further, to an eighth, because 512 x 270 still covers it.
    for (const Case& c : {Case{{{cc::kAVMScaleFactorKey, 0.3}}, 4, {1024, 540}},
                          Case{{{cc::kAVMScaleFactorKey, 0.1}}, 4, {1024, 540}},
                          Case{{{cc::kAVMOutputEssenceKey, out}}, 8, {512, 270}}}) {
        const auto list = listing->mediaEssencesOfType(avm::kAVMMediaTypeVideo, c.options);
        ASSERT_EQ(list.size(), 1u);
        auto* essence = dynamic_cast<BMDRawVideoMediaEssence*>(list[0].get());
        ASSERT_NE(essence, nullptr);
        EXPECT_EQ(essence->scaleFactor(), c.scale);
        EXPECT_EQ(essence->dimensions(), c.size);
        EXPECT_EQ(essence->formatId(), avm::kAVMPixelFormat32BGRA);
    }

    braw::SyntheticClip clip = small(20);
    clip.audioChannels = 1;
    clip.audioSampleCount = 4800;
    const fs::path path = write(clip);
    const fs::path temp = folder_.path() / "temp" / "nested";
    // Neither temp nor nested exists yet when the reader is asked to put its WAV file there.
    auto reader = BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path, {{cc::kAVMTempDirectory, temp.string()}});
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->audioFileURL());
    EXPECT_EQ(reader->audioFileURL()->parent_path(), temp);
    // Searching backwards from position 0 is a test for the prefix; the rest of the name depends
    // on the time and cannot be compared.
    EXPECT_EQ(reader->audioFileURL()->filename().string().rfind("ExtractedBrawAudio-", 0), 0u);
    EXPECT_EQ(reader->audioFileURL()->extension(), ".wav");
    auto silent = BMDRawMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(path);
    // Without a temporary folder in the options nothing is extracted, although this clip has
    // sound.
    EXPECT_FALSE(silent->audioFileURL());

    // 20 frames at 25 frames a second make 0.8 seconds.
    EXPECT_EQ(avm::AVMTimeGetSeconds(reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {}).duration), 0.8);
    // The range starts at frame 10 and lasts 5 frames, so it ends at frame 15, which must not be
    // delivered.
    reader->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(10, 25), avm::AVMTimeMake(5, 25)));
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs[0]));
    std::vector<unsigned> frames;
    while (auto buffer = outputs[0]->nextMediaBuffer()) {
        auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
        ASSERT_TRUE(media && media->imageBuffer());
        // For frame 10 the red sample of pixel 0 is 0xA000, its 8-bit form is 0xA0, and the shift
        // leaves 10. This works because the range stays below frame 16.
        frames.push_back(media->imageBuffer()->baseAddress()[2] >> 4);  // red of pixel 0 is the frame number
    }
    EXPECT_EQ(frames, (std::vector<unsigned>{10, 11, 12, 13, 14}));
}

}  // namespace
}  // namespace rawbench
