/*
 * Tests the image sequence video reader in two ways: frames pulled straight from it, and frames
 * read ahead on its queues into the track's first channel. A test generates a sequence in a
 * temporary folder, and the SequenceReader fixture joins volume, track, pipeline and reader and
 * configures the reader. Reading ahead is asynchronous, so a test has to drain the queues with
 * settle() or poll before it looks at the channel. Frames there are recognised by their start
 * time, which equals their index in the sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "outside/foundation/SerialQueue.hpp"

#include "PlaybackFixtures.hpp"
#include "playback/AVPConstants.hpp"
#include "playback/AVPImageVolume.hpp"
#include "playback/AVPImageVolumeIOPipeline.hpp"
#include "playback/AVPImageVolumeVideoTrackReader.hpp"

namespace mediorb::playbacktests {
namespace {

// A configured reader over a sequence, feeding a real track pipeline.
struct SequenceReader {
    std::shared_ptr<AVPImageVolume> volume;
    std::shared_ptr<avm::AVMAssetTrack> track;
    std::shared_ptr<AVPImageVolumeTrackIOPipeline> pipeline;
    std::shared_ptr<AVPImageVolumeVideoTrackReader> reader;

    // The volume is built even when withVolume is false; it is then left out of the options, so
    // the reader is configured without one.
    explicit SequenceReader(const std::vector<fs::path>& urls, avm::AVMOptions options = {}, bool withVolume = true) {
        // Calling front() on an empty vector is undefined, so an empty sequence gets an empty
        // folder path instead.
        volume = AVPImageVolume::imageVolumeAtURL(urls.empty() ? fs::path() : urls.front().parent_path(), urls,
                                                  std::nullopt, std::nullopt, std::nullopt);
        // The track lasts one unit of 1001/30000 s per file: 3 files give 3 units, about 0.1 s.
        track = std::make_shared<avm::AVMAssetTrack>(avm::kAVMMediaTypeVideo, 0,
                                                     avm::AVMTimeRangeMake(0, urls.size(), avm::AVMTimeBaseMake(1001, 30000)));
        pipeline = AVPImageVolumeIOPipeline::defaultTrackPipelineInstance();
        pipeline->setAssetTrack(track);
        // The cast is unchecked and relies on the pipeline making this reader type for video,
        // which the pipeline tests confirm with a dynamic cast.
        reader = std::static_pointer_cast<AVPImageVolumeVideoTrackReader>(
            pipeline->unconfiguredTrackReaderForMediaType(avm::kAVMMediaTypeVideo, track, pipeline));
        pipeline->setTrackReader(reader);
        if (withVolume) options.set(kAVPImageVolumeObjectKey, volume);
        // patternFrameOf() gives no result for a picture in another pixel format, so the tests
        // that identify frames depend on this option.
        options.set(outside::Crossconst::kAVMFormatTypeKey, avm::kAVMPixelFormat24RGB);
        bool configured = false;
        // The frames come from the volume in the options, so the path here can be a dummy. The
        // handler sets a local that is checked on the next line, so it has to run before this call
        // returns, with or without a volume.
        reader->configureReaderWithVolumeAtURL("/not/read", options, [&] { configured = true; });
        EXPECT_TRUE(configured);
    }
    // The destructor body runs before the members are released, so the pipeline is closed while
    // the track and reader still exist.
    ~SequenceReader() { pipeline->closePipeline(); }

    std::vector<std::uint64_t> enqueuedStarts() const {
        std::vector<std::uint64_t> starts;
        for (const auto& frame : track->channelAtIndex(0)->channelFrames()) starts.push_back(frame->timeRange().start);
        return starts;
    }
    // Runs everything queued on the read queue and then on the decode queues.
    void settle() const {
        // An empty sync on a serial queue returns once the blocks queued earlier have run. The
        // read queue goes first because reads hand work to the decode queues; in the reverse order
        // a decode queue could be drained before its work arrives.
        reader->readQueue().sync([] {});
        for (const auto& queue : reader->decodeQueues()) queue->sync([] {});
    }
};

TEST(AVPImageVolumeVideoTrackReader, ScaleRequestsFallIntoWholeDivisors) {
    struct Case {
        double scale;
        std::uint64_t factor;
        std::uint64_t width;  // of 64
    };
    // The divisor is 1, 2, 4 or 8, and a scale between two steps takes the smaller picture: 0.75
    // gives 2 (64 / 2 = 32) and 0.3 gives 4 (64 / 4 = 16). Enlarging stays at full size, and
    // 0.0625, which would need 16, stops at 8. NaN compares false with everything and is expected
    // to end at 8 as well.
    const std::vector<Case> table = {{1.0, 1, 64},  {2.0, 1, 64},   {0.75, 2, 32}, {0.5, 2, 32},
                                     {0.3, 4, 16},  {0.25, 4, 16},  {0.0625, 8, 8}, {NAN, 8, 8}};
    TempFolder folder;
    const auto urls = writeSequence(folder.path(), 1, SequenceKind::PNG);
    for (const auto& c : table) {
        avm::AVMOptions options;
        options.set(outside::Crossconst::kAVMScaleFactorKey, c.scale);
        SequenceReader sequence(urls, options);
        EXPECT_EQ(sequence.reader->scaleFactor(), c.factor) << c.scale;
        EXPECT_EQ(sequence.reader->scaledWidth(), c.width) << c.scale;
        // Pulling a frame checks that the decoded picture really has the width the reader reports.
        const auto frames = sequence.reader->nextDecodedAndTransformedFrames();
        ASSERT_EQ(frames.size(), 1u);
        const auto image = std::static_pointer_cast<avm::AVMVideoMediaFrame>(frames[0])->coreVideoCapableImage();
        EXPECT_EQ(image->dimensions().width, static_cast<double>(c.width)) << c.scale;
    }
    // Without the key the reader keeps full size.
    SequenceReader plain(urls);
    EXPECT_EQ(plain.reader->scaleFactor(), 1u);
}

TEST(AVPImageVolumeVideoTrackReader, WithoutAVolumeTheHandlerRunsAndReadsGiveNothing) {
    TempFolder folder;
    // The two files are readable, so the empty results below come from the absent volume alone.
    SequenceReader sequence(writeSequence(folder.path(), 2, SequenceKind::PNG), {}, false);
    EXPECT_EQ(sequence.reader->imageVolume(), nullptr);
    sequence.reader->readNextDataSegment();
    sequence.settle();
    EXPECT_TRUE(sequence.enqueuedStarts().empty());
    EXPECT_TRUE(sequence.reader->nextDecodedAndTransformedFrames().empty());
}

TEST(AVPImageVolumeVideoTrackReader, ReadingAheadStopsAtTheEndOfTheSequence) {
    TempFolder folder;
    SequenceReader sequence(writeSequence(folder.path(), 3, SequenceKind::PNG));
    // One read more than there are files: the fourth finds no frame 3 and must enqueue nothing.
    for (int i = 0; i < 4; ++i) sequence.reader->readNextDataSegment();
    sequence.settle();
    EXPECT_EQ(sequence.enqueuedStarts(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(AVPImageVolumeVideoTrackReader, FramesDecodedInParallelAreHandedOutInOrder) {
    TempFolder folder;
    SequenceReader sequence(writeSequence(folder.path(), 40, SequenceKind::PNG));
    // The reads are issued without waiting in between, so that several decodes can be under way
    // together and may finish out of order.
    for (int i = 0; i < 40; ++i) sequence.reader->readNextDataSegment();
    ASSERT_TRUE(waitUntil([&] { return sequence.enqueuedStarts().size() == 40; }));
    std::vector<std::uint64_t> expected(40);
    for (std::uint64_t i = 0; i < 40; ++i) expected[i] = i;
    EXPECT_EQ(sequence.enqueuedStarts(), expected);
    const auto frames = sequence.track->channelAtIndex(0)->channelFrames();
    // Start times alone would not reveal a picture stored under the wrong index, so the picture
    // content is compared too. With 40 frames the modulus changes nothing.
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(patternFrameOf(std::static_pointer_cast<avm::AVMVideoMediaFrame>(frames[i])->coreVideoCapableImage()),
                  static_cast<int>(i % 256));
}

TEST(AVPImageVolumeVideoTrackReader, RepositioningDropsReadsAskedMeanwhileAndStartsAtTheNewIndex) {
    TempFolder folder;
    SequenceReader sequence(writeSequence(folder.path(), 14, SequenceKind::PNG));
    // Hold the read queue so that the reads below are asked for while the head moves.
    std::promise<void> release;
    auto held = release.get_future().share();
    sequence.reader->readQueue().async([held] { held.wait(); });
    bool moved = false;
    // The flag is raised in the calling thread, while the move itself waits behind the held block;
    // that is why the next line can already see it.
    sequence.reader->repositionReadHeadToFrameAtIndex(10, [&](bool ok) { moved = ok; });
    EXPECT_TRUE(sequence.reader->repositioningReadHead());
    sequence.reader->readNextDataSegment();  // queued behind the move: reads frame 10
    release.set_value();
    sequence.settle();
    EXPECT_TRUE(moved);
    // The move sets the head to 10 and the one read takes it to 11.
    EXPECT_EQ(sequence.reader->nextIndexToDecode(), 11u);
    EXPECT_EQ(sequence.enqueuedStarts(), (std::vector<std::uint64_t>{10}));
}

TEST(AVPImageVolumeVideoTrackReader, ReadsAskedForWhileTheHeadMovesAreDropped) {
    TempFolder folder;
    SequenceReader sequence(writeSequence(folder.path(), 14, SequenceKind::PNG));
    std::promise<void> release;
    auto held = release.get_future().share();
    sequence.reader->readQueue().async([held] { held.wait(); });
    // A read queued before the move runs while the flag is set and is dropped.
    sequence.reader->readNextDataSegment();
    // If the flag were raised only when the move runs, the read queued above would still deliver
    // frame 0. A null handler is accepted here.
    sequence.reader->repositionReadHeadToFrameAtIndex(10, nullptr);
    release.set_value();
    // Waits until the dropped read and the move are both done, so the next read finds the flag
    // cleared and starts at frame 10.
    sequence.reader->readQueue().sync([] {});
    sequence.reader->readNextDataSegment();
    sequence.settle();
    EXPECT_EQ(sequence.enqueuedStarts(), (std::vector<std::uint64_t>{10}));
}

TEST(AVPImageVolumeVideoTrackReader, SkippingMovesTheHeadPastTheFrameItReturns) {
    TempFolder folder;
    SequenceReader sequence(writeSequence(folder.path(), 10, SequenceKind::PNG));
    // From head 0, skipping 2 passes frames 0 and 1, returns frame 2 and leaves the head at 3. The
    // next call skips 7 from there: 3 + 7 = 10, the end of the 10 frames.
    auto frames = sequence.reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(2);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->timeRange().start, 2u);
    EXPECT_EQ(sequence.reader->nextIndexToDecode(), 3u);
    // Landing exactly on the end gives nothing; beyond it the head stays one past the end.
    EXPECT_TRUE(sequence.reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(7).empty());
    EXPECT_EQ(sequence.reader->nextIndexToDecode(), 11u);
    // A plain unsigned sum of 11 and UINT64_MAX would wrap round to 10 and leave the head at 11;
    // the expected 12 tells the two apart.
    EXPECT_TRUE(sequence.reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(UINT64_MAX).empty());
    EXPECT_EQ(sequence.reader->nextIndexToDecode(), 12u);
}

TEST(AVPImageVolumeVideoTrackReader, ADamagedFrameGivesAnEmptyListAndLeavesAGapWhenReadingAhead) {
    TempFolder folder;
    for (SequenceKind kind : {SequenceKind::PNG, SequenceKind::DPX}) {
        const auto urls = writeSequence(folder.path() / (kind == SequenceKind::PNG ? "p" : "d"), 5, kind, 2);
        SequenceReader pulled(urls);
        std::vector<std::size_t> sizes;
        // A damaged frame is an empty list inside the optional, whereas the end is an empty
        // optional, on which value() would throw. The head moves past frame 2 either way, so
        // frames 3 and 4 still come.
        for (int i = 0; i < 5; ++i) sizes.push_back(pulled.reader->nextDecodedFrames().value().size());
        EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 0, 1, 1}));
        EXPECT_FALSE(pulled.reader->nextDecodedFrames().has_value());  // the end, not a damaged frame

        SequenceReader ahead(urls);
        for (int i = 0; i < 5; ++i) ahead.reader->readNextDataSegment();
        ahead.settle();
        EXPECT_EQ(ahead.enqueuedStarts(), (std::vector<std::uint64_t>{0, 1, 3, 4}));
    }
}

TEST(AVPImageVolumeVideoTrackReader, TruncatedPngFramesAreRefusedWithoutACrash) {
    TempFolder folder;
    auto urls = writeSequence(folder.path(), 2, SequenceKind::PNG);
    const auto size = fs::file_size(urls[1]);
    // Cutting the file in half keeps the start of a real PNG, so decoding gets further than it
    // would with the fixture's damaged files, which hold plain text.
    fs::resize_file(urls[1], size / 2);
    SequenceReader sequence(urls);
    EXPECT_EQ(sequence.reader->nextDecodedAndTransformedFrames().size(), 1u);
    EXPECT_TRUE(sequence.reader->nextDecodedAndTransformedFrames().empty());
}

}  // namespace
}  // namespace mediorb::playbacktests
