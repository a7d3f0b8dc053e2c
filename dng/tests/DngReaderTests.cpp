// The CinemaDNG reader: the essence it lists, and its video outputs read frame by frame
// with ranges, frame-rate conversion and damaged frames among good ones.
#include <gtest/gtest.h>

#include "DngFixtures.hpp"
#include "dng/ADBMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"

namespace negvault {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using testing::DngRecipe;
using testing::TemporaryFolder;

// Gives back the single video essence the reader lists for these options. The result stays null
// when the callback never runs for video, when the list holds no essence or several, or when the
// one listed is of another class, so callers check for null before using it.
std::shared_ptr<ADBVideoMediaEssence> listedEssence(ADBMediaURLReader& reader, const avm::AVMOptions& options) {
    std::shared_ptr<ADBVideoMediaEssence> found;
    reader.enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeVideo, options,
                                                  [&](avm::AVMMediaType type, const avm::AVMEssenceList& list, bool&) {
                                                      if (type == avm::kAVMMediaTypeVideo && list.size() == 1)
                                                          found = std::dynamic_pointer_cast<ADBVideoMediaEssence>(list[0]);
                                                  });
    return found;
}

// Packs a picture into one run of bytes without the padding at the row ends, so that two buffers
// with different bytesPerRow compare equal when their pixels do. It counts three bytes a pixel, so
// it suits the 24-bit format: a width of 128 gives rows of 384 bytes. A picture with four bytes a
// pixel would be cut short.
std::vector<std::uint8_t> pixelsOf(const avm::AVMPixelBufferRef& buffer) {
    std::vector<std::uint8_t> out;
    const std::size_t row = std::size_t(buffer->width()) * 3;
    for (int y = 0; y < buffer->height(); ++y)
        out.insert(out.end(), buffer->baseAddress() + y * buffer->bytesPerRow(),
                   buffer->baseAddress() + y * buffer->bytesPerRow() + row);
    return out;
}

// A clip on disk together with a reader opened on it. The folder is declared first, so it exists
// before the constructor body writes the frames and is destroyed last, after the reader and
// essence that refer to its files.
struct Clip {
    TemporaryFolder folder;
    std::vector<fs::path> frames;
    std::shared_ptr<ADBMediaURLReader> reader;
    std::shared_ptr<ADBVideoMediaEssence> essence;

    explicit Clip(std::size_t count, DngRecipe recipe = DngRecipe{256, 32}) {
        frames = testing::writeClip(folder.path(), count, recipe);
        reader = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder.path());
        // The factor of 2 makes the essence half the native size: the default 256 x 32 frames are
        // listed, and later delivered, at a width of 128. If no reader could be made, the essence
        // stays null as well.
        if (reader) essence = listedEssence(*reader, avm::AVMOptions{{cc::kAVMScaleFactorKey, 2}});
    }
    // An attached output for the clip's essence.
    std::shared_ptr<ADBVideoMediaReaderOutput> output() const {
        // The essence goes in as a pointer to its base class, the same type the other tests use
        // for essence options. It is the one listed with factor 2, so the output decodes at that
        // reduced size.
        auto outputs = reader->unattachedReaderOutputForMediaType(
            avm::kAVMMediaTypeVideo, avm::AVMOptions{{cc::kAVMInputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(essence)}});
        // The output must be attached to the reader before it is read. A null result means that
        // there was not exactly one output, or that the reader refused it.
        if (outputs.size() != 1 || !reader->addOutput(outputs[0])) return nullptr;
        return std::dynamic_pointer_cast<ADBVideoMediaReaderOutput>(outputs[0]);
    }
    // Frame i as the output's queue decodes it.
    std::vector<std::uint8_t> reference(std::size_t i) const {
        // A separate queue keeps the reference decode from disturbing the position or failures of
        // the output under test. Its widths agree with those
        // OutputConvertsToTheOutputEssenceFormat expects of the output's own queue, 128 preferred
        // and 256 at most; with other widths the pictures would differ in size and no comparison
        // would hold.
        auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(128, 128, 256);
        avm::AVMPixelBufferRef pixels;
        // EXPECT is used because ASSERT can't return from a function that has a result. A failed
        // decode gives an empty vector, which then also fails the caller's comparison with a
        // delivered picture.
        EXPECT_TRUE(queue->decodeFrameAtURL(frames.at(i), pixels));
        return pixels ? pixelsOf(pixels) : std::vector<std::uint8_t>{};
    }
};

// Null passes straight through: the null buffer at the end of a clip, or a buffer of another
// class, gives a null picture instead of a crash here.
avm::AVMPixelBufferRef pictureOf(const std::shared_ptr<avm::AVMMediaBuffer>& buffer) {
    const auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
    return media ? media->imageBuffer() : nullptr;
}

TEST(DngReader, EssenceFollowsScaleFactorOutputEssenceOrNativeSize) {
    TemporaryFolder folder;
    testing::writeClip(folder.path(), 2, DngRecipe{1024, 64});
    const auto reader = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(folder.path());
    ASSERT_NE(reader, nullptr);

    const auto target = ADBVideoMediaEssence::mediaEssence();
    // Half the native 1024 x 64 on both sides, from which the reader has to work out a scale
    // factor of 2 by itself, as no factor is given in that row.
    target->setDimensions({512, 32});
    struct Row {
        const char* label;
        avm::AVMOptions options;
        avm::AVMSize queue;
        avm::AVMSize decoded;
        std::int64_t scaleFactor;
    };
    // Sizes are the native ones divided by the factor: 1024 / 4 = 256 and 64 / 4 = 16. With
    // neither option, or with a factor of 0, the native size and a factor of 1 are expected.
    const std::vector<Row> rows = {
        {"scale factor 4", {{cc::kAVMScaleFactorKey, 4}}, {256, 16}, {256, 16}, 4},
        {"output essence", {{cc::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(target)}}, {512, 32}, {512, 32}, 2},
        {"neither", {}, {1024, 64}, {1024, 64}, 1},
        {"scale factor 0 counts as none", {{cc::kAVMScaleFactorKey, 0}}, {1024, 64}, {1024, 64}, 1},
    };
    for (const Row& row : rows) {
        // One reader serves all the rows, so a size or factor wrongly kept from an earlier listing
        // would show up in a later row, above all in the two that expect the native size.
        const auto essence = listedEssence(*reader, row.options);
        ASSERT_NE(essence, nullptr) << row.label;
        EXPECT_EQ(essence->queueDimensions(), row.queue) << row.label;
        EXPECT_EQ(essence->dimensions(), row.decoded) << row.label;
        EXPECT_EQ(essence->scaleFactor(), row.scaleFactor) << row.label;
        EXPECT_EQ(essence->nativeDimensions(), (avm::AVMSize{1024, 64})) << row.label;
        EXPECT_EQ(essence->pixelFormat(), 24) << row.label;
        EXPECT_EQ(essence->formatId(), 24) << row.label;
        // None of the rows gives a frame rate, so the default presentation rate has to come
        // through; the numeric rate option below replaces it.
        EXPECT_EQ(essence->frameRate(), avm::AVMFrameRate::fpsForVideoFrameRate(kADBDefaultPresentationFrameRate))
            << row.label;
    }
    const auto rated = listedEssence(*reader, {{cc::kAVMNumericFrameRateKey, 23.976}});
    ASSERT_NE(rated, nullptr);
    EXPECT_EQ(rated->frameRate(), avm::AVMFrameRate::fpsForFloatingPointFrameRate(23.976));

    EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeVideo), 8);
    // The clip has no sound file, so the audio depth is the unset value and not 0 or the video's
    // 8.
    EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeAudio), avm::kAVMUnsetInteger);
    EXPECT_TRUE(reader->canAutoScaleVideo());
    std::vector<std::int64_t> formats;
    reader->enumerateReaderSupportedPixelFormatsWithBlock([&](std::int64_t f, bool&) { formats.push_back(f); });
    EXPECT_EQ(formats, std::vector<std::int64_t>{24});
    // No WAV file: nothing is listed for audio.
    bool audioListed = false;
    reader->enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeAudio, {},
                                                   [&](avm::AVMMediaType, const avm::AVMEssenceList&, bool&) { audioListed = true; });
    EXPECT_FALSE(audioListed);
    // Only CinemaDNG volumes are read.
    auto plain = avm::AVMFrameVolume::volumeForURL(folder.path(), {folder / "A001_000000.dng"}, std::nullopt, std::nullopt);
    // This volume covers the same folder and names one of its real frames, so the refusal can't
    // come from the files; it follows from the kind of volume.
    EXPECT_EQ(ADBMediaURLReader::mediaFileReaderWithFrameVolume(plain), nullptr);
}

TEST(DngReader, OutputDeliversEveryFrameInOrderWithItsTime) {
    Clip clip(4);
    ASSERT_NE(clip.essence, nullptr);
    const auto output = clip.output();
    ASSERT_NE(output, nullptr);
    // In this rate, nominalSeconds is the length of one frame in ticks and frames is the number of
    // ticks in a second. With 1 and 24, frame 3 would start at 3/24 of a second. The times and
    // durations in these tests are built this way.
    const avm::AVMFramesPerSeconds fps = clip.reader->clipFrameRate();
    ASSERT_TRUE(avm::AVMFramesPerSecondsIsValid(fps));
    for (std::size_t i = 0; i < 4; ++i) {
        const auto buffer = output->nextMediaBuffer();
        ASSERT_NE(buffer, nullptr) << i;
        const auto picture = pictureOf(buffer);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), 128);
        EXPECT_EQ(pixelsOf(picture), clip.reference(i)) << "frame " << i;
        const auto media = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
        EXPECT_EQ(media->sampleBuffer()->presentationTimeStamp(),
                  avm::AVMTimeMake(avm::AVMTimeValue(fps.nominalSeconds * i), avm::AVMTimeScale(fps.frames)));
    }
    // The end shows in two ways: a null buffer, and then the ended flag, which is checked after
    // that null has been returned. A further call must stay null and not start the clip again.
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);
    EXPECT_TRUE(output->readingHasEnded());
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);
    // The track lasts the frames' time.
    const auto range = clip.reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
    EXPECT_EQ(range.duration, avm::AVMTimeMake(avm::AVMTimeValue(fps.nominalSeconds * 4), avm::AVMTimeScale(fps.frames)));
}

TEST(DngReader, RangeOfInterestEndingPastTheClipStopsAtTheLastFrame) {
    Clip clip(6);
    const avm::AVMFramesPerSeconds fps = clip.reader->clipFrameRate();
    const auto scale = avm::AVMTimeScale(fps.frames);
    const auto frame = avm::AVMTimeValue(fps.nominalSeconds);
    // The range starts at frame 2 and is 20 frames long, so it would end at frame 22. The clip has
    // frames 0 to 5, which leaves 2, 3, 4 and 5: four buffers, with no error or filler for the
    // rest.
    clip.reader->setMediaRangeOfInterest(avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(2 * frame, scale),
                                                                    avm::AVMTimeMake(20 * frame, scale)));
    const auto output = clip.output();
    ASSERT_NE(output, nullptr);
    std::vector<std::vector<std::uint8_t>> delivered;
    while (auto buffer = output->nextMediaBuffer()) delivered.push_back(pixelsOf(pictureOf(buffer)));
    ASSERT_EQ(delivered.size(), 4u);
    // Delivery starts at the range's first frame, so buffer k holds clip frame 2 + k.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(delivered[k], clip.reference(2 + k)) << k;

    // A range of two frames delivers two.
    Clip second(6);
    // Frame length and scale come from the first clip; they fit here because both clips are
    // written from the same recipe. The range covers frames 1 and 2, well inside the clip, so its
    // own end has to stop the reading.
    second.reader->setMediaRangeOfInterest(
        avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(1 * frame, scale), avm::AVMTimeMake(2 * frame, scale)));
    const auto two = second.output();
    std::size_t count = 0;
    while (two->nextMediaBuffer()) ++count;
    EXPECT_EQ(count, 2u);
}

TEST(DngReader, FrameRateConverterRepeatsAndDropsFrames) {
    {
        Clip clip(2);
        const auto output = clip.output();
        output->setFrameRateConverter(std::make_shared<avm::AVMFrameRateConverter>());
        // The ratio reads as frames out to frames in: 2 to 1 turns frames 0, 1 into 0, 0, 1, 1.
        // The converter is set before the first buffer is asked for, so it applies from frame 0.
        output->frameRateConverter()->setFrameRetentionRatio({2, 1});
        // The pictures themselves are kept, not just their bytes, so both buffers of a repeated
        // frame are alive at once and comparing them shows whether they are separate.
        std::vector<avm::AVMPixelBufferRef> pictures;
        while (auto buffer = output->nextMediaBuffer()) pictures.push_back(pictureOf(buffer));
        ASSERT_EQ(pictures.size(), 4u);
        EXPECT_EQ(pixelsOf(pictures[0]), pixelsOf(pictures[1]));
        EXPECT_NE(pictures[0], pictures[1]);  // the repeat is a copy
        EXPECT_EQ(pixelsOf(pictures[2]), clip.reference(1));
        EXPECT_EQ(pixelsOf(pictures[3]), clip.reference(1));
    }
    {
        Clip clip(5);
        const auto output = clip.output();
        output->setFrameRateConverter(std::make_shared<avm::AVMFrameRateConverter>());
        // One frame out for two in keeps frames 0, 2 and 4 of the five. The odd last frame is
        // still delivered, which gives three buffers and not two.
        output->frameRateConverter()->setFrameRetentionRatio({1, 2});
        std::vector<std::vector<std::uint8_t>> delivered;
        while (auto buffer = output->nextMediaBuffer()) delivered.push_back(pixelsOf(pictureOf(buffer)));
        ASSERT_EQ(delivered.size(), 3u);
        EXPECT_EQ(delivered[0], clip.reference(0));
        EXPECT_EQ(delivered[1], clip.reference(2));
        EXPECT_EQ(delivered[2], clip.reference(4));
    }
}

TEST(DngReader, DamagedFramesAmongTheFramesAreReportedAndSkipped) {
    Clip clip(5);
    // The damage is done after the reader has opened the clip, and to two neighbouring frames in
    // different ways: frame 2 isn't a DNG file at all, while frame 3 keeps its structure but
    // claims strips of 1u << 30 bytes, far more than the file holds.
    testing::writeText(clip.frames[2], "this is no DNG frame");
    testing::rewriteStripByteCounts(clip.frames[3], 4, 1u << 30);
    const auto output = clip.output();
    ASSERT_NE(output, nullptr);
    const avm::AVMFramesPerSeconds fps = clip.reader->clipFrameRate();
    std::vector<std::pair<std::vector<std::uint8_t>, avm::AVMTime>> delivered;
    // A null buffer ends this loop, so the output has to step over the damaged frames by itself.
    // If it returned null for frame 2, just two buffers would arrive and frame 4 would be lost.
    while (auto buffer = output->nextMediaBuffer())
        delivered.emplace_back(pixelsOf(pictureOf(buffer)),
                               std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer)->sampleBuffer()->presentationTimeStamp());
    ASSERT_EQ(delivered.size(), 3u);
    const std::size_t expected[] = {0, 1, 4};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(delivered[k].first, clip.reference(expected[k])) << k;
        // The empty slots keep later frames at their own times.
        EXPECT_EQ(delivered[k].second, avm::AVMTimeMake(avm::AVMTimeValue(fps.nominalSeconds * expected[k]),
                                                        avm::AVMTimeScale(fps.frames)));
    }
    // Failures are keyed by the frame's index in the clip, not by its place among the delivered
    // buffers, so the keys are 2 and 3. The failure reason holds the path of the frame file.
    const auto failures = output->decodeFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures.count(2), 1u);
    EXPECT_EQ(failures.count(3), 1u);
    EXPECT_EQ(failures.at(2).failureReason, clip.frames[2].string());
    // Once the frames are read the reader has failed and says which frame: a conversion
    // of the clip must not end as a success with a gap.
    EXPECT_EQ(clip.reader->status(), avm::AVMMediaReaderStatus::failed);
    const auto error = clip.reader->error();
    ASSERT_TRUE(error);
    // The reader's one error stands for both failures: it names the first damaged frame with its
    // path and counts the others, here 2 - 1 = 1 more.
    EXPECT_NE(error->description.find("CinemaDNG frame 2 (" + clip.frames[2].string() + ")"), std::string::npos)
        << error->description;
    EXPECT_NE(error->description.find("1 more frames"), std::string::npos) << error->description;
    EXPECT_EQ(error->failureReason, clip.frames[2].string());
}

TEST(DngReader, OutputConvertsToTheOutputEssenceFormat) {
    Clip clip(1);
    const auto target = ADBVideoMediaEssence::mediaEssence();
    // The target sets a pixel format but no size, so the width still comes from the input essence:
    // 128 out of a native 256. Asking for a format other than the decoded 24 is what gives the
    // output a pixel converter.
    target->setPixelFormat(avm::kAVMPixelFormat32ARGB);
    auto outputs = clip.reader->unattachedReaderOutputForMediaType(
        avm::kAVMMediaTypeVideo, avm::AVMOptions{{cc::kAVMInputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(clip.essence)},
                                                 {cc::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(target)}});
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(clip.reader->addOutput(outputs[0]));
    const auto output = std::dynamic_pointer_cast<ADBVideoMediaReaderOutput>(outputs[0]);
    ASSERT_NE(output->pixelConverter(), nullptr);
    EXPECT_EQ(output->decodeQueue()->preferredWidth(), 128u);
    EXPECT_EQ(output->decodeQueue()->maximumWidth(), 256u);
    const auto picture = pictureOf(output->nextMediaBuffer());
    ASSERT_NE(picture, nullptr);
    // The picture now has four bytes a pixel, so its format and width are checked and its bytes
    // aren't run through pixelsOf.
    EXPECT_EQ(picture->pixelFormatType(), avm::kAVMPixelFormat32ARGB);
    EXPECT_EQ(picture->width(), 128);
}

}  // namespace
}  // namespace negvault
