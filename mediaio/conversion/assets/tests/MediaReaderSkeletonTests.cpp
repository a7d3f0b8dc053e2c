// The supplier, the conversion map, the media reader and its outputs, the media queues.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "conversion/assets/AVCConversionMap.hpp"
#include "conversion/assets/AVCFFMediaReaderOutput.hpp"
#include "conversion/assets/AVCImageSequenceMediaReaderOutput.hpp"
#include "conversion/assets/AVCMediaConversionMap.hpp"
#include "conversion/assets/AVCMediaFileReader.hpp"
#include "conversion/assets/AVCNativeAVMediaSupplier.hpp"
#include "conversion/assets/AVCNativeMediaReaderOutput.hpp"
#include "conversion/assets/MIOMediaPipeline.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/SerialQueue.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace mediorb {
namespace {

namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;

// A ProRes movie of five frames with one PCM track, and one NUT file whose FFV1 video
// and PCM audio FFmpeg reads.
class GeneratedFiles : public ::testing::Test {
protected:
    // A failed ASSERT here ends the setup, and gtest then skips the test body, so the tests can
    // take both files as present and valid.
    void SetUp() override {
        movie_ = folder_ / "five.mov";
        testmedia::QuickTimeOptions movie;
        // The supplier test depends on this count: it skips one frame and expects four
        // presentation times.
        movie.video.frameCount = 5;
        auto written = testmedia::writeQuickTimeMovie(movie_, movie);
        ASSERT_TRUE(written.ok()) << written.error().message();
        nut_ = folder_ / "streams.nut";
        testmedia::NutOptions nut;
        // One audio entry gives the file its single PCM track, which the output test expects at
        // stream index 1.
        nut.audio = {testmedia::AudioOptions{}};
        auto nutWritten = testmedia::writeNutFile(nut_, nut);
        ASSERT_TRUE(nutWritten.ok()) << nutWritten.error().message();
    }

    testsupport::TemporaryFolder folder_{"wrin-reader"};
    std::filesystem::path movie_;
    std::filesystem::path nut_;
};

// Adds nothing to its base. It gives the map test a writer input that is not null.
class CountingInput : public avm::AVMMediaWriterInput {};

TEST(AVCConversionMap, InsertKeepsOrReplacesByTheOverwriteFlagAndIgnoresNull) {
    AVCConversionMap map;
    EXPECT_TRUE(map.pairRegistry().empty());
    // The first pair holds both ends and the second neither, yet both are valid entries. The
    // checks below compare pointers, so they show which object the map kept, whatever it contains.
    const auto first = AVCConversionPair::conversionPairForReaderOutput(std::make_shared<avm::AVMFoundationMediaReaderOutput>(),
                                                                        std::make_shared<CountingInput>());
    const auto second = AVCConversionPair::conversionPairForReaderOutput(nullptr, nullptr);
    ASSERT_NE(first->readerOutput(), nullptr);
    ASSERT_NE(first->writerInput(), nullptr);

    map.insertConversionPair(first, 7, false);
    map.insertConversionPair(second, 7, false);
    EXPECT_EQ(map.conversionPairWithIdentifier(7), first);
    // Null is tried with overwriting allowed, the case in which it could displace an entry. The
    // first pair must stay.
    map.insertConversionPair(nullptr, 7, true);
    EXPECT_EQ(map.conversionPairWithIdentifier(7), first);
    map.insertConversionPair(second, 7, true);
    EXPECT_EQ(map.conversionPairWithIdentifier(7), second);
    EXPECT_EQ(map.conversionPairWithIdentifier(8), nullptr);
    // The second removal finds no entry under 7 and must leave the map unharmed, so callers need
    // not check before removing.
    map.removePairWithId(7);
    map.removePairWithId(7);
    EXPECT_EQ(map.conversionPairWithIdentifier(7), nullptr);
    EXPECT_TRUE(map.pairRegistry().empty());
}

// Threads inserting without overwrite under one identifier: exactly one pair wins and
// stays; every other identifier ends with its own pair.
TEST(AVCConversionMap, ConcurrentInsertsKeepOnePairPerIdentifier) {
    AVCConversionMap map;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::shared_ptr<AVCConversionPair>> contenders;
    for (int t = 0; t < kThreads; ++t) contenders.push_back(std::make_shared<AVCConversionPair>());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // still run. The map and the contenders are shared by reference and outlive the threads,
        // which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                map.insertConversionPair(contenders[t], 0, false);
                // Each thread has its own block of 200 identifiers: thread 0 uses 1 to 200, thread
                // 1 uses 201 to 400, thread 7 uses 1401 to 1600. None is 0, so only the contended
                // entry is shared.
                const std::int64_t own = 1 + t * kPerThread + i;
                map.insertConversionPair(std::make_shared<AVCConversionPair>(), own, false);
                // Odd rounds take their own pair out again, which mixes removals with the inserts
                // and leaves 100 pairs per thread.
                if (i % 2) map.removePairWithId(own);
                (void)map.conversionPairWithIdentifier(0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto registry = map.pairRegistry();
    // 8 threads times 200 rounds, halved by the removals, leave 800 pairs; the one under
    // identifier 0 makes 801.
    EXPECT_EQ(registry.size(), 1u + kThreads * kPerThread / 2);
    const auto winner = map.conversionPairWithIdentifier(0);
    ASSERT_NE(winner, nullptr);
    // Scheduling decides which thread comes first, so the test can only ask that the winner is one
    // of the eight contenders.
    EXPECT_NE(std::find(contenders.begin(), contenders.end(), winner), contenders.end());
}

TEST(AVCMediaReader, FFmpegMediaTypesComeVideoFirstAndDropOtherTypes) {
    using Types = std::vector<avf::AVMediaType>;
    // The cases fix three rules: the order of the result does not follow the order of the request,
    // a repeated type appears once, and a request with neither video nor audio gives an empty
    // list.
    const struct {
        Types input;
        std::vector<int> expected;
    } cases[] = {
        {{avf::AVMediaTypeAudio, avf::AVMediaTypeVideo}, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
        {{avf::AVMediaTypeVideo}, {AVMEDIA_TYPE_VIDEO}},
        {{avf::AVMediaTypeAudio, avf::AVMediaTypeAudio}, {AVMEDIA_TYPE_AUDIO}},
        {{avf::AVMediaTypeText}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AVCMediaReader::ffmpegMediaTypesForAVMediaTypes(c.input), c.expected);
}

TEST_F(GeneratedFiles, ForeignReaderOpensOnlyFilesFFmpegReads) {
    EXPECT_EQ(AVCMediaReader::foreignMediaReaderForMediaFile((folder_ / "missing.mov").string()), nullptr);
    EXPECT_EQ(AVCMediaReader::foreignMediaReaderForMediaFile(""), nullptr);
    // This file exists and has a movie's extension, so it is the content that must make the
    // opening fail.
    EXPECT_EQ(AVCMediaReader::foreignMediaReaderForMediaFile(folder_.write("junk.mov", "not a movie").string()), nullptr);
    // A name that FFmpeg would read as a protocol stays a file name.
    EXPECT_EQ(AVCMediaReader::foreignMediaReaderForMediaFile("concat:" + movie_.string() + "|" + movie_.string()), nullptr);

    const auto reader = AVCMediaReader::foreignMediaReaderForMediaFile(movie_.string());
    ASSERT_NE(reader, nullptr);
    // The factory answers the base type; the cast shows that the object is the file reader, which
    // also knows its path.
    const auto fileReader = std::dynamic_pointer_cast<AVCMediaFileReader>(reader);
    ASSERT_NE(fileReader, nullptr);
    EXPECT_EQ(fileReader->mediaFile(), movie_.string());
    ASSERT_NE(reader->readerContext(), nullptr);
    // Opening the file does not start the reading: the status stays 0 until beginReading moves it
    // to 1.
    EXPECT_EQ(reader->status(), 0);
    reader->beginReading();
    EXPECT_EQ(reader->status(), 1);
}

TEST_F(GeneratedFiles, ReaderOutputsFollowStreamOrderAndOpenTheirDecoders) {
    const auto reader = AVCMediaReader::foreignMediaReaderForMediaFile(nut_.string());
    ASSERT_NE(reader, nullptr);
    const auto all = reader->readerOutputsForMediaTypes({avf::AVMediaTypeAudio, avf::AVMediaTypeVideo});
    // Video, audio; the data stream has no decoder and no type asked for.
    ASSERT_EQ(all.size(), 2u);
    std::vector<int> types;
    for (const auto& output : all) {
        const auto ff = std::dynamic_pointer_cast<AVCFFMediaReaderOutput>(output);
        ASSERT_NE(ff, nullptr);
        // These checks are fatal because the lines below dereference the stream and the decoder.
        ASSERT_NE(ff->readerStream(), nullptr);
        ASSERT_NE(ff->decoderContext(), nullptr);
        EXPECT_TRUE(avcodec_is_open(ff->decoderContext()));
        EXPECT_EQ(ff->reader(), reader);
        // An open decoder does not yet mean buffers: this output answers null when asked for the
        // next one.
        EXPECT_EQ(ff->nextMediaBuffer(), nullptr);
        types.push_back(ff->readerStream()->codecpar->codec_type);
    }
    EXPECT_EQ(types, (std::vector<int>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}));
    const auto audio = reader->readerOutputsForMediaTypes({avf::AVMediaTypeAudio});
    ASSERT_EQ(audio.size(), 1u);
    // The index is the stream's place in the file, not in the returned list: audio is element 0 of
    // this list but stream 1 of the file.
    EXPECT_EQ(std::dynamic_pointer_cast<AVCFFMediaReaderOutput>(audio[0])->readerStream()->index, 1);
    EXPECT_TRUE(reader->readerOutputsForMediaTypes({avf::AVMediaTypeText}).empty());
}

TEST_F(GeneratedFiles, WithoutAContextThereAreNoOutputsAndTheAssetReaderGivesTheStatus) {
    // This reader has neither an FFmpeg context nor an asset reader, so beginReading has nothing
    // to start and the status stays 0.
    AVCMediaReader reader;
    EXPECT_TRUE(reader.readerOutputsForMediaTypes({avf::AVMediaTypeVideo}).empty());
    EXPECT_EQ(reader.status(), 0);
    reader.beginReading();
    EXPECT_EQ(reader.status(), 0);

    auto shared = std::make_shared<AVCMediaReader>();
    auto assetReader = avf::AVAssetReader::assetReaderWithAsset(avf::AVAsset::assetWithURL(movie_));
    ASSERT_TRUE(assetReader.ok());
    shared->setAssetReader(*assetReader);
    // An asset reader does not replace the FFmpeg context: the list of outputs stays empty, and
    // only the status and the start of reading go through to the asset reader.
    EXPECT_TRUE(shared->readerOutputsForMediaTypes({avf::AVMediaTypeVideo, avf::AVMediaTypeAudio}).empty());
    EXPECT_EQ(shared->status(), static_cast<std::int64_t>(avf::AVAssetReaderStatus::Unknown));
    shared->beginReading();
    EXPECT_EQ(shared->status(), static_cast<std::int64_t>(avf::AVAssetReaderStatus::Reading));
}

// The supplier adds track outputs to its reader; its own output gives the samples in
// order, "bs" skipping one. The buffers then travel through the native reader output,
// taken on the caller's queue, and the pairs that carry them sit in the conversion map.
TEST_F(GeneratedFiles, SupplierFeedsTheConversionMapInOrder) {
    auto asset = avf::AVAsset::assetWithURL(movie_);
    ASSERT_NE(asset, nullptr);
    auto made = avf::AVAssetReader::assetReaderWithAsset(asset);
    ASSERT_TRUE(made.ok());
    const auto assetReader = *made;

    AVCNativeAVMediaSupplier supplier;
    // Without a reader the supplier must answer false or empty instead of failing.
    EXPECT_FALSE(supplier.openAllReadMechanisms());
    EXPECT_FALSE(supplier.hasVideo());
    EXPECT_TRUE(supplier.mediaType().empty());
    supplier.bs();  // nothing to skip
    supplier.setReader(assetReader);
    EXPECT_TRUE(supplier.hasVideo());

    avm::AVMOptions pictures;
    pictures.set(avf::kCVPixelBufferPixelFormatTypeKey, static_cast<std::uint64_t>(avm::kAVMPixelFormat2vuy));
    // The order of these two calls matters: the video output becomes element 0 of the reader's
    // outputs, which is picked below.
    supplier.readerOutputForNativeMediaTrack(asset->tracksWithMediaType(avf::AVMediaTypeVideo).at(0), pictures);
    supplier.readerOutputForNativeMediaTrack(asset->tracksWithMediaType(avf::AVMediaTypeAudio).at(0), std::nullopt);
    ASSERT_EQ(assetReader->outputs().size(), 2u);
    // Adding outputs to the reader does not select one. The supplier has no output, and so no
    // media type, until setAssetReaderOutput is called.
    EXPECT_EQ(supplier.assetReaderOutput(), nullptr);
    supplier.setAssetReaderOutput(assetReader->outputs()[0]);
    EXPECT_EQ(supplier.mediaType(), avf::AVMediaTypeVideo);
    ASSERT_TRUE(supplier.openAllReadMechanisms());
    // Once reading, the reader takes no more outputs.
    supplier.readerOutputForNativeMediaTrack(asset->tracksWithMediaType(avf::AVMediaTypeVideo).at(0), pictures);
    EXPECT_EQ(assetReader->outputs().size(), 2u);

    supplier.bs();  // frame 0 goes

    auto output = std::make_shared<AVCNativeMediaReaderOutput>();
    output->setReaderOutput(supplier.assetReaderOutput());
    AVCConversionMap map;
    outside::foundation::SerialQueue queue("wrin supplier test");
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<double> times;
    bool ended = false;
    // The handler passes itself on with each new request, so it needs a name that its own body can
    // capture. It is held by reference and must live until the last answer, which the wait below
    // ensures when the end arrives.
    std::function<void(std::shared_ptr<AVCMediaBuffer>)> take;
    take = [&](std::shared_ptr<AVCMediaBuffer> buffer) {
        EXPECT_TRUE(queue.isCurrent());
        std::lock_guard lock(mutex);
        // A null buffer marks the end. No further request is made, which stops the chain.
        if (!buffer) {
            ended = true;
            arrived.notify_all();
            return;
        }
        const auto pts = buffer->sampleBuffer()->timing().presentationTimeStamp;
        times.push_back(avm::AVMTimeGetSeconds(pts));
        auto pair = AVCConversionPair::conversionPairForReaderOutput(nullptr, nullptr);
        // The size is read after the time was added, so the identifiers run from 1 to 4 and none
        // is used twice.
        map.insertConversionPair(pair, static_cast<std::int64_t>(times.size()), false);
        // The mutex is still held here, so the answer must come in a later block on the queue. A
        // handler called inside this request would lock the same mutex again.
        output->asynchronuslyRequestNextMediaBufferOnQueue(queue, take);
    };
    output->asynchronuslyRequestNextMediaBufferOnQueue(queue, take);
    {
        std::unique_lock lock(mutex);
        // The predicate covers an end that arrives before the wait begins, as well as spurious
        // wakeups. The time limit turns a lost answer into a failure instead of a hang.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }));
    }
    // The five frames lie 0.04 seconds apart, from 0 to 0.16. The skipped frame 0 is missing, and
    // equality also proves the order.
    EXPECT_EQ(times, (std::vector<double>{0.04, 0.08, 0.12, 0.16}));
    EXPECT_EQ(map.pairRegistry().size(), 4u);
    // After the end, a direct request answers null as well.
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);
}

TEST(AVCMediaReaderOutput, TheBaseOutputsAnswerNullOnTheQueue) {
    outside::foundation::SerialQueue queue("wrin base output");
    const std::vector<std::shared_ptr<AVCMediaReaderOutput>> outputs = {
        std::make_shared<AVCMediaReaderOutput>(), std::make_shared<AVCNativeMediaReaderOutput>(),
        std::make_shared<AVCFFMediaReaderOutput>(), std::make_shared<AVCImageSequenceMediaReaderOutput>()};
    // The handlers count on the queue while the test thread reads the result, hence the atomic.
    std::atomic<int> answered{0};
    for (const auto& output : outputs) {
        EXPECT_EQ(output->nextMediaBuffer(), nullptr);
        output->asynchronuslyRequestNextMediaBufferOnQueue(queue, [&](std::shared_ptr<AVCMediaBuffer> buffer) {
            EXPECT_EQ(buffer, nullptr);
            ++answered;
        });
        // A request without a handler must be accepted; it adds nothing to the count.
        output->asynchronuslyRequestNextMediaBufferOnQueue(queue, nullptr);
    }
    // The queue is serial, so this empty block runs after the handlers queued before it. The count
    // is then final, and no handler can touch the local variables after the test returns.
    queue.sync([] {});
    EXPECT_EQ(answered.load(), 4);
    EXPECT_EQ(AVCForeignMediaReaderOutput::foreignMediaReaderOutputWithStream(nullptr), nullptr);
    EXPECT_EQ(AVCFFMediaReaderOutput().readerStream(), nullptr);
}

TEST(MIOMediaQueue, CapacityIsStoredAsGiven) {
    // Without a given capacity the queue gets 2^63 - 1, the largest signed 64-bit value, held here
    // as an unsigned number.
    EXPECT_EQ(MIOMediaQueue::mediaQueue()->capacity(), 9223372036854775807ULL);
    EXPECT_TRUE(MIOMediaQueue::mediaQueue()->queue().empty());
    EXPECT_EQ(MIOMediaQueue::mediaQueueWithCapacity(8)->capacity(), 8u);

    // A new pipeline has no transformers and creates none of its three queues by itself.
    MIOMediaPipeline pipeline;
    EXPECT_TRUE(pipeline.transformers().empty());
    EXPECT_EQ(pipeline.readQueue(), nullptr);
    EXPECT_EQ(pipeline.transformationQueue(), nullptr);
    EXPECT_EQ(pipeline.consumerQueue(), nullptr);
    EXPECT_EQ(AVCMediaConversionMap().miscConversionOptions(), nullptr);
}

}  // namespace
}  // namespace mediorb
