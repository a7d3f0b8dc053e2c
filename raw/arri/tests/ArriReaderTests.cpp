// Volumes, the essence, the CPU and render-backend queues, and the frame-sequence reader
// read frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>

#include "arri/ARRGpuDecodeQueue.hpp"
#include "arri/ARRMediaURLReader.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRateConverter.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;
namespace cc = outside::Crossconst;
using testing::TemporaryFolder;

// Both sides halve evenly down to the proxy sizes the tests expect: 64 x 32, 32 x 16, 16 x 8, and
// a width of 8 at scale factor 3.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

// Frame i is flat with sample 50 + 40 i, so its index can be read back from any pixel.
std::uint16_t sampleOfFrame(std::size_t i) { return static_cast<std::uint16_t>(50 + 40 * i); }

// The rate is given in thousandths: the default 24000 reads back as 24 frames a second, and 0
// makes a frame without a rate.
std::vector<std::uint8_t> numberedFrame(std::size_t i, std::uint32_t projectFps = 24000) {
    auto header = testing::basicHeader(kWidth, kHeight);
    header.ProjectFps = projectFps;
    return testing::ariFrame(header, testing::flatMosaic(kWidth, kHeight, sampleOfFrame(i)));
}

// Zero-padded names keep name order and frame order the same: C_0002.ari sorts before C_0010.ari,
// where plain numbers would put 10 before 2.
void writeClip(const fs::path& folder, std::size_t frames, std::uint32_t projectFps = 24000) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "C_%04zu.ari", i);
        testing::writeFile(folder / name, numberedFrame(i, projectFps));
    }
}

// The frame index a 32 ARGB picture shows.
// Averaged over the picture, as the reduction to 8 bits dithers.
long indexOfPicture(const avm::AVMPixelBufferRef& buffer) {
    // Byte 1 of each group of four is red, as alpha comes first. Rows are reached through
    // bytesPerRow, since a row may be longer than 4 x width.
    double sum = 0;
    for (int y = 0; y < buffer->height(); ++y)
        for (int x = 0; x < buffer->width(); ++x) sum += buffer->baseAddress()[y * buffer->bytesPerRow() + 4 * x + 1];
    const double red8 = sum / (buffer->width() * buffer->height());
    const double sample = testing::sampleOfProcessed(red8 * 256.0);  // the converter keeps the high byte, rounded
    // Undoes sampleOfFrame: a sample of 130 gives (130 - 50) / 40 = 2. Neighbouring frames lie 40
    // apart, so an error below 20 still rounds to the right index.
    return std::lround((sample - 50.0) / 40.0);
}

TEST(ArriVolume, OrdersFramesAndFindsSideFiles) {
    TemporaryFolder root;
    const fs::path clip = root / "clip";
    fs::create_directories(clip / "sub");
    // Written out of order, with one upper-case extension, one hidden file and one in a subfolder.
    // One byte is enough for each, since the checks here rest on names and folders, not on picture
    // content.
    for (const char* name : {"C_0010.ari", "C_0002.ari", "C_0001.ARI", ".hidden.ari", "sub/inner.ari", "notes.xmlx"})
        testing::writeFile(clip / name, {1});
    // The folder beside the clip supplies sound and metadata, as the clip has no WAV yet and its
    // notes.xmlx does not count.
    fs::create_directories(root / "sound");
    testing::writeFile(root / "sound/take.wav", {1});
    testing::writeFile(root / "sound/desc.XMLX", {1});

    auto volume = ARRVolume::volumeForURL(clip);
    ASSERT_NE(volume, nullptr);
    std::vector<std::string> names;
    for (const auto& url : volume->orderedFrameURLs()) names.push_back(url.filename().string());
    // Upper-case .ARI counts as a frame; the hidden file and the one in the subfolder are left
    // out.
    EXPECT_EQ(names, (std::vector<std::string>{"C_0001.ARI", "C_0002.ari", "C_0010.ari"}));
    ASSERT_TRUE(volume->audioFileURL().has_value());
    EXPECT_EQ(volume->audioFileURL()->filename(), "take.wav");
    // In the frame folder only "XML" counts; a neighbour's extension need only contain it.
    ASSERT_TRUE(volume->metadataURL().has_value());
    EXPECT_EQ(volume->metadataURL()->filename(), "desc.XMLX");
    EXPECT_FALSE(volume->volumeId().has_value());
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(volume->cachedFrameSize()));

    // With a WAV in the frame folder as well, that one is taken before the neighbour's take.wav.
    testing::writeFile(clip / "own.WAV", {1});
    EXPECT_EQ(ARRVolume::volumeForURL(clip)->audioFileURL()->filename(), "own.WAV");
    // The second argument caps the frames taken: 1 leaves one of the three.
    EXPECT_EQ(ARRVolume::volumeForURL(clip, 1)->frameCount(), 1u);
    // A path to a single frame, a folder without .ari frames and a path that does not exist all
    // give null, not an empty volume.
    EXPECT_EQ(ARRVolume::volumeForURL(clip / "C_0002.ari"), nullptr);
    EXPECT_EQ(ARRVolume::volumeForURL(root / "sound"), nullptr);
    EXPECT_EQ(ARRVolume::volumeForURL(root / "missing"), nullptr);
    auto registry = ARRVolume::arriFileRegistryForVolumeAtURL(clip, kARRUnset);
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(registry->id, "clip");

    auto raw = ARRRawVolume::rawVolumeFromDirectoryURL(clip);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->frameURLs().size(), 3u);
}

// Needs whole frames with a header, unlike the one-byte files of the test above, since the size is
// read from the frame.
TEST(ArriVolume, NativeDimensionsComeFromTheFirstFrame) {
    TemporaryFolder root;
    writeClip(root / "clip", 2);
    auto volume = ARRVolume::volumeForURL(root / "clip");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->nativeDimensions(), (avm::AVMSize{kWidth, kHeight}));
}

TEST(ArriEssence, DefaultsCopiesAndArchives) {
    auto essence = ARRVideoMediaEssence::mediaEssence();
    // Of the values checked here, only the bit depth starts with a real one; the others hold
    // markers that tell an unset value from a chosen one.
    EXPECT_EQ(essence->pixelFormat(), avm::kAVMUnsetInteger);
    EXPECT_EQ(essence->scaleFactor(), avm::kAVMUnsetInteger);
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(essence->dimensions()));
    EXPECT_EQ(essence->frameRate(), avm::kInvalidFramesPerSeconds);
    EXPECT_EQ(essence->pixelBitDepth(), 16);

    essence->setPixelFormat(avm::kAVMPixelFormatY416);
    essence->setScaleFactor(2);
    essence->setDimensions({960, 540});
    essence->setNativeDimensions({3840, 2160});
    // 24000 / 1001 is about 23.976, so an archive that kept a whole-number rate would fail the
    // comparison below.
    essence->setFrameRate(avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1001, 1001));
    auto back = avm::AVMMediaEssence::unarchiveEssence(essence->archivedData(), ARRVideoMediaEssence::kClassName);
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The archive is opened through the base class, so the cast shows that the class name led back
    // to the ARRI type.
    auto* arri = dynamic_cast<ARRVideoMediaEssence*>(back.value().get());
    ASSERT_NE(arri, nullptr);
    EXPECT_EQ(arri->pixelFormat(), avm::kAVMPixelFormatY416);
    EXPECT_EQ(arri->scaleFactor(), 2);
    EXPECT_EQ(arri->dimensions(), (avm::AVMSize{960, 540}));
    EXPECT_EQ(arri->nativeDimensions(), (avm::AVMSize{3840, 2160}));
    EXPECT_EQ(arri->frameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1001, 1001));

    auto copy = std::static_pointer_cast<ARRVideoMediaEssence>(essence->copy());
    // Changing the copy must leave the first essence at 960 x 540.
    copy->setDimensions({1, 1});
    EXPECT_EQ(essence->dimensions(), (avm::AVMSize{960, 540}));

    nlohmann::json archive = essence->archiveObject();
    // A rate of two numbers is not accepted, yet the archive still loads: initWithCoder succeeds
    // and the rate stays invalid.
    archive["arrFrameRate"] = nlohmann::json::array({25, 1});
    auto fresh = ARRVideoMediaEssence::mediaEssence();
    ASSERT_TRUE(fresh->initWithCoder(archive).ok());
    EXPECT_EQ(fresh->frameRate(), avm::kInvalidFramesPerSeconds);
}

// Collects what a queue hands over, including the null that stands for a failed frame, so a test
// can wait for a number of answers. The mutex guards frames_, as deliveries may come from another
// thread than the test's.
class RecordingDelegate : public ARRDecodeQueueDelegate {
public:
    void videoFrameDecoded(std::shared_ptr<avm::AVMVideoMediaFrame> frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    }
    // The wait has no time limit, so count must not exceed the number of answers the queue will
    // give in total. The result is a copy made under the lock and can hold more than count
    // entries.
    std::vector<std::shared_ptr<avm::AVMVideoMediaFrame>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so frames delivered before this call count
        // too, and a spurious wake-up goes back to waiting.
        changed_.wait(lock, [&] { return frames_.size() >= count; });
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<avm::AVMVideoMediaFrame>> frames_;
};

TEST(ArriCpuQueue, BatchesLeaveOutFramesThatFail) {
    TemporaryFolder root;
    writeClip(root / "clip", 3);
    const std::vector<fs::path> urls{root / "clip/C_0000.ari", root / "clip/C_0001.ari", root / "clip/C_0002.ari"};
    // Deleted after the list is made, so the queue is asked for a path that no longer exists.
    fs::remove(urls[1]);
    auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    auto images = queue->decodedFrameRegistryForFrameURLs(urls, avm::AVMOptions{});
    ASSERT_TRUE(images.has_value());
    // One unreadable frame costs its own entry and not the batch; the URLs as keys tell which
    // frames came through.
    EXPECT_EQ(images->size(), 2u);
    EXPECT_TRUE(images->count(urls[0]) && images->count(urls[2]));

    std::promise<std::optional<ARRImagesByURL>> done;
    queue->asynchronuslyDecodeFrameURLs(urls, ARRDecodeQueue::defaultProxySettings(),
                                        [&done](std::optional<ARRImagesByURL> result) { done.set_value(std::move(result)); });
    // Blocks until the completion handler has run, so the promise it captured by reference is
    // still alive then. The handler must run once: a second set_value would throw.
    auto async = done.get_future().get();
    ASSERT_TRUE(async.has_value());
    EXPECT_EQ(async->size(), 2u);
    // The default proxy settings decode at a quarter of each side: 64 x 32 becomes 16 x 8.
    EXPECT_EQ(async->at(urls[0])->dimensions(), (avm::AVMSize{kWidth / 4, kHeight / 4}));

    std::promise<std::optional<ARRImagesByURL>> empty;
    queue->asynchronuslyDecodeFrameURLs({}, avm::AVMOptions{},
                                        [&empty](std::optional<ARRImagesByURL> result) { empty.set_value(std::move(result)); });
    // The handler runs for an empty list too, but gets no registry at all rather than an empty
    // one.
    EXPECT_FALSE(empty.get_future().get().has_value());
}

TEST(ArriCpuQueue, ScheduledFrameWithAMissingFileGivesTheDelegateNothing) {
    TemporaryFolder root;
    writeClip(root / "clip", 1);
    auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    auto delegate = std::make_shared<RecordingDelegate>();
    queue->setDelegate(delegate);
    const auto range = avm::AVMTimeRangeMake(5, 1, avm::AVMTimeBaseMake(1, 24));
    queue->scheduleFrameAtURLForDecoding(root / "clip/C_0000.ari", range, avm::AVMOptions{});
    queue->scheduleFrameAtURLForDecoding(root / "clip/missing.ari", range, avm::AVMOptions{});
    // Answers come in the order of scheduling, so entry 0 belongs to the real file and entry 1 to
    // the missing one. The null keeps the number of answers equal to the number of requests.
    auto frames = delegate->waitFor(2);
    ASSERT_NE(frames[0], nullptr);
    EXPECT_EQ(frames[0]->timeRange(), range);
    EXPECT_EQ(frames[1], nullptr);
}

TEST(ArriGpuQueue, ThreadedCycleDeliversInOrderThroughTheRenderBackend) {
    // The factory is shared by the whole process, so this holds only if no earlier test left one
    // installed.
    EXPECT_FALSE(ARRGpuDecodeQueue::isGpuModeAvailable());
    ARRGpuDecodeQueue::setRenderBackendFactory([] { return std::make_unique<ARRCpuRenderBackend>(); });
    ASSERT_TRUE(ARRGpuDecodeQueue::isGpuModeAvailable());

    TemporaryFolder root;
    writeClip(root / "clip", 4);
    {
        // The inner scopes let go of the queues before the factory is cleared at the end of the
        // test.
        auto queue = ARRGpuDecodeQueue::decodeQueue();
        auto delegate = std::make_shared<RecordingDelegate>();
        queue->setDelegate(delegate);
        ASSERT_TRUE(queue->configureSettingsBasedOnRawFile(root / "clip/C_0000.ari", avm::AVMOptions{}).ok());
        // Scheduled out of name order and with a file that does not exist, so the expected result
        // differs both from sorting by name and from silently skipping the failed frame.
        const char* order[] = {"C_0003.ari", "C_0001.ari", "missing.ari", "C_0002.ari"};
        for (std::uint64_t i = 0; i < 4; ++i)
            queue->scheduleFrameAtURLForDecoding(root / "clip" / order[i],
                                                 avm::AVMTimeRangeMake(i, 1, avm::AVMTimeBaseMake(1, 24)), std::nullopt);
        auto frames = delegate->waitFor(4);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[2], nullptr);
        // The -1 is a placeholder for the missing file; the loop below leaves out entry 2, whose
        // frame is null.
        const long expected[] = {3, 1, -1, 2};
        // Configured from the same sample file and options as the GPU queue, so the pictures of
        // the two can be compared.
        auto cpu = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
        ASSERT_TRUE(cpu->configureSettingsBasedOnRawFile(root / "clip/C_0000.ari", avm::AVMOptions{}).ok());
        for (int i : {0, 1, 3}) {
            ASSERT_NE(frames[i], nullptr);
            // The start was set to i at scheduling, so a match ties the picture to its request and
            // not just to its place in the list.
            EXPECT_EQ(frames[i]->timeRange().start, static_cast<std::uint64_t>(i));
            const auto picture = frames[i]->coreVideoCapableImage()->pixelBuffer();
            EXPECT_EQ(indexOfPicture(picture), expected[i]);
            // The read-back equals the CPU queue's picture of the same frame, within rounding.
            const auto reference = cpu->imageForRawFileAtURL(root / "clip" / order[i])->pixelBuffer();
            ASSERT_EQ(picture->width(), reference->width());
            // Compares the four bytes of the first pixel, which can stand for the picture because
            // the frame is flat.
            for (int b = 0; b < 4; ++b)
                EXPECT_NEAR(picture->baseAddress()[b], reference->baseAddress()[b], 1) << "byte " << b;
        }
    }
    {
        // A sample that cannot be read still answers every frame, with nothing.
        auto queue = ARRGpuDecodeQueue::decodeQueue();
        auto delegate = std::make_shared<RecordingDelegate>();
        queue->setDelegate(delegate);
        // Configuring succeeds though the sample does not exist. The failure shows later: a
        // readable frame is answered with null, and the queue still counts as not configured.
        ASSERT_TRUE(queue->configureSettingsBasedOnRawFile(root / "clip/none.ari", avm::AVMOptions{}).ok());
        queue->scheduleFrameAtURLForDecoding(root / "clip/C_0001.ari", {}, std::nullopt);
        EXPECT_EQ(delegate->waitFor(1)[0], nullptr);
        EXPECT_FALSE(queue->alreadyConfigured());
    }
    {
        // The sequential queue is used without a delegate: imageForRawFileAtURL returns the
        // picture straight to the caller.
        auto sequential = ARRGpuDecodeQueue::sequentialDecodeQueue();
        ASSERT_TRUE(sequential->configureSettingsBasedOnRawFile(root / "clip/C_0000.ari", avm::AVMOptions{}).ok());
        EXPECT_EQ(sequential->imageWidth(), kWidth);
        auto image = sequential->imageForRawFileAtURL(root / "clip/C_0002.ari");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(indexOfPicture(image->pixelBuffer()), 2);
    }
    // Takes the backend away again, so that tests run later in this process find no GPU path.
    ARRGpuDecodeQueue::setRenderBackendFactory({});
    EXPECT_FALSE(ARRGpuDecodeQueue::isGpuModeAvailable());
}

// Delivers 2, 0, 1 for successive new frames, then 1.
class ScriptedConverter : public avm::AVMFrameRateConverter {
public:
    explicit ScriptedConverter(std::deque<std::uint64_t> uses) : uses_(std::move(uses)) {}
    // The answer is how often the frame just read is to be delivered: 2 repeats it and 0 drops it.
    std::uint64_t usageRateForNewlyReadFrame() override {
        if (uses_.empty()) return 1;
        const auto u = uses_.front();
        uses_.pop_front();
        return u;
    }

private:
    std::deque<std::uint64_t> uses_;
};

// Entry i of both lists comes from the same buffer, so the lists have equal length.
struct Pulled {
    std::vector<long> frames;
    std::vector<avm::AVMTime> stamps;
};

// Reads one output to its end. The converter goes in before the output is added and the range
// after, both ahead of the first buffer. If the set-up fails, the result is empty, which then
// differs from the frames the callers expect.
Pulled pullAll(const std::shared_ptr<ARRMediaURLReader>& reader, const avm::AVMOptions& options,
               std::shared_ptr<avm::AVMFrameRateConverter> converter = nullptr,
               std::optional<avm::AVMMediaTimeRange> range = std::nullopt) {
    Pulled pulled;
    auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, options);
    if (outputs.size() != 1) return pulled;
    if (converter) outputs[0]->setFrameRateConverter(std::move(converter));
    if (!reader->addOutput(outputs[0])) return pulled;
    if (range) reader->setMediaRangeOfInterest(*range);
    while (auto buffer = outputs[0]->nextMediaBuffer()) {
        auto media = std::static_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer);
        pulled.frames.push_back(indexOfPicture(media->imageBuffer()));
        pulled.stamps.push_back(media->sampleBuffer()->presentationTimeStamp());
    }
    // After the null that ended the loop, the output must report its end, and a further request
    // must give null again rather than start over.
    EXPECT_TRUE(outputs[0]->readingHasEnded());
    EXPECT_EQ(outputs[0]->nextMediaBuffer(), nullptr);
    return pulled;
}

// The end is left out: iota(48, 72) gives the 24 numbers 48 to 71.
std::vector<long> iota(long from, long to) {
    std::vector<long> v;
    for (long i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(ArriReader, ReadsFramesInOrderWithRangesAndRepeats) {
    TemporaryFolder root;
    // The last of the 100 frames has sample 50 + 40 x 99 = 4010.
    writeClip(root / "clip", 100);
    // Makes a new reader for each pull, since pullAll reads an output to its end.
    auto reader = [&] { return ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "clip"); };
    ASSERT_NE(reader(), nullptr);

    const auto all = pullAll(reader(), {});
    EXPECT_EQ(all.frames, iota(0, 100));
    ASSERT_EQ(all.stamps.size(), 100u);
    EXPECT_EQ(all.stamps[1], avm::AVMTimeMake(1, 24));

    // 2 s for 1 s at 24 frames a second: frames 48 to 71, the first stamped 0.
    const auto ranged = pullAll(reader(), {}, nullptr,
                                avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(2, 1), avm::AVMTimeMake(1, 1)));
    EXPECT_EQ(ranged.frames, iota(48, 72));
    EXPECT_EQ(ranged.stamps.front(), avm::AVMTimeMake(0, 24));

    // 4 s x 24 is frame 96. The 10 s would run to frame 336, but reading stops after the last of
    // the 100 frames.
    const auto pastEnd = pullAll(reader(), {}, nullptr,
                                 avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(4, 1), avm::AVMTimeMake(10, 1)));
    EXPECT_EQ(pastEnd.frames, iota(96, 100));

    auto short3 = root / "three";
    writeClip(short3, 3);
    // Frame 0 is used twice, frame 1 not at all and frame 2 once. That makes three pictures, the
    // last stamped 2/24 s.
    const auto repeated = pullAll(ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(short3), {},
                                  std::make_shared<ScriptedConverter>(std::deque<std::uint64_t>{2, 0, 1}));
    EXPECT_EQ(repeated.frames, (std::vector<long>{0, 0, 2}));
    ASSERT_EQ(repeated.stamps.size(), 3u);
    EXPECT_EQ(repeated.stamps[2], avm::AVMTimeMake(2, 24));
}

TEST(ArriReader, TrackRangeEssenceAndProxyChoice) {
    TemporaryFolder root;
    writeClip(root / "clip", 10);
    auto reader = ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "clip");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->canAutoScaleVideo());
    EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(avm::kAVMMediaTypeVideo), 16);
    const auto range = reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {});
    ASSERT_TRUE(range.isValid());
    // Ten frames at the clip's own 24 a second. The rate option in the next check takes the place
    // of that rate and gives 10 / 25 = 0.4 s.
    EXPECT_DOUBLE_EQ(avm::AVMTimeGetSeconds(range.duration), 10.0 / 24.0);
    EXPECT_DOUBLE_EQ(avm::AVMTimeGetSeconds(reader->timeRangeOfFirstTrackWithMediaType(
                         avm::kAVMMediaTypeVideo, {{cc::kAVMNumericFrameRateKey, 25.0}}).duration),
                     10.0 / 25.0);

    // The proxy walk keeps the smallest decode that covers the target (64x32, 32x16, 16x8).
    struct Case {
        // Without a target the full size is offered. The factor counts halvings, so 1 is 32 x 16
        // and 2 is 16 x 8.
        std::optional<avm::AVMSize> target;
        avm::AVMSize dimensions;
        std::int64_t factor;
    };
    // 20 x 10 does not fit in 16 x 8, so it gets 32 x 16, while 10 x 4 is covered by 16 x 8.
    for (const Case c : {Case{std::nullopt, {64, 32}, 0}, Case{avm::AVMSize{32, 16}, {32, 16}, 1},
                         Case{avm::AVMSize{20, 10}, {32, 16}, 1}, Case{avm::AVMSize{16, 8}, {16, 8}, 2},
                         Case{avm::AVMSize{10, 4}, {16, 8}, 2}}) {
        avm::AVMOptions options;
        if (c.target) {
            auto target = ARRVideoMediaEssence::mediaEssence();
            target->setDimensions(*c.target);
            options.set(cc::kAVMOutputEssenceKey, std::static_pointer_cast<avm::AVMMediaEssence>(target));
        }
        const auto essences = reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, options);
        ASSERT_EQ(essences.size(), 1u);
        auto* e = dynamic_cast<ARRVideoMediaEssence*>(essences[0].get());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->dimensions(), c.dimensions);
        EXPECT_EQ(e->scaleFactor(), c.factor);
        // The native size describes the clip, so it stays 64 x 32 whichever proxy is picked.
        EXPECT_EQ(e->nativeDimensions(), (avm::AVMSize{64, 32}));
        EXPECT_EQ(e->pixelFormat(), avm::kAVMPixelFormat32ARGB);
        EXPECT_EQ(e->frameRate().frames / e->frameRate().nominalSeconds, 24u);
    }

    // The input essence's scale factor picks the decode size of the output.
    struct ScaleCase {
        std::int64_t scale;
        int width;
    };
    // A set factor halves the width that many times: 3 turns 64 into 8. An unset factor does not
    // mean full size but gives 16, a quarter.
    for (const ScaleCase c : {ScaleCase{0, 64}, ScaleCase{avm::kAVMUnsetInteger, 16}, ScaleCase{1, 32}, ScaleCase{3, 8}}) {
        SCOPED_TRACE(c.scale);
        auto input = ARRVideoMediaEssence::mediaEssence();
        input->setScaleFactor(c.scale);
        auto fresh = ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "clip");
        auto outputs = fresh->unattachedReaderOutputForMediaType(
            avm::kAVMMediaTypeVideo, {{cc::kAVMInputEssenceKey, std::static_pointer_cast<avm::AVMMediaEssence>(input)}});
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_TRUE(fresh->addOutput(outputs[0]));
        // Casting a null pointer gives null, so the check on the next line also covers a read that
        // gave nothing.
        auto buffer = std::static_pointer_cast<avm::AVMFoundationMediaBuffer>(outputs[0]->nextMediaBuffer());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->imageBuffer()->width(), c.width);
    }

    // Asking for 16 bits changes the offered format from the 32ARGB seen above to Y416.
    auto deep = ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "clip",
                                                                       {{cc::kAVMDesiredOutputBitDepthKey, 16}});
    EXPECT_EQ(dynamic_cast<ARRVideoMediaEssence*>(deep->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {})[0].get())
                  ->pixelFormat(),
              avm::kAVMPixelFormatY416);
}

// A duration cannot be worked out from a frame count alone, so the track range is invalid. At 24
// frames a second the range used below would start at frame 24, past the end of this three-frame
// clip; getting all three frames shows that it is set aside.
TEST(ArriReader, ClipWithoutRateHasNoTrackRange) {
    TemporaryFolder root;
    writeClip(root / "clip", 3, 0);
    auto reader = ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "clip");
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->timeRangeOfFirstTrackWithMediaType(avm::kAVMMediaTypeVideo, {}).isValid());
    EXPECT_EQ(reader->volumeFrameRateFromMetadata(), 0u);
    // Without a rate the whole volume is read, whatever the range.
    EXPECT_EQ(pullAll(reader, {}, nullptr, avm::AVMMediaTimeRangeMake(avm::AVMTimeMake(1, 1), avm::AVMTimeMake(1, 1)))
                  .frames,
              iota(0, 3));
    EXPECT_EQ(ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "missing"), nullptr);
}

}  // namespace
}  // namespace rawbench

namespace rawbench {
namespace {

TEST(ArriReader, GpuDecodeOptionUsesTheRenderBackendOnlyWhenOneExists) {
    TemporaryFolder root;
    writeClip(root / "clip", 3);
    const avm::AVMOptions gpu{{kARRUseGPUDecoderKey, true}};
    // Cleared first, so the rounds without a backend do not depend on what ran before.
    ARRGpuDecodeQueue::setRenderBackendFactory({});
    outside::foundation::log::Capture log;
    // Two rounds without a backend show that the fallback is logged once and not for each reader.
    // The round with a backend comes last, as the factory stays installed from then on.
    for (bool backend : {false, false, true}) {
        SCOPED_TRACE(backend);
        if (backend) ARRGpuDecodeQueue::setRenderBackendFactory([] { return std::make_unique<ARRCpuRenderBackend>(); });
        auto reader = ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(root / "clip");
        auto factory = reader->readerOutputClassForMediaType(avm::kAVMMediaTypeVideo);
        ASSERT_TRUE(factory);
        auto outputs = reader->unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, gpu);
        ASSERT_EQ(outputs.size(), 1u);
        auto* output = dynamic_cast<ARRVideoMediaReaderOutput*>(outputs[0].get());
        ASSERT_NE(output, nullptr);
        // The type of the queue shows which path was taken; the frames read below must be the same
        // on both.
        EXPECT_EQ(dynamic_cast<ARRGpuDecodeQueue*>(output->decodeQueue().get()) != nullptr, backend);
        ASSERT_TRUE(reader->addOutput(outputs[0]));
        std::vector<long> frames;
        while (auto buffer = outputs[0]->nextMediaBuffer())
            frames.push_back(indexOfPicture(std::static_pointer_cast<avm::AVMFoundationMediaBuffer>(buffer)->imageBuffer()));
        EXPECT_EQ(frames, (std::vector<long>{0, 1, 2}));
    }
    // Two readers fell back to the processor queues; the log says so once.
    EXPECT_EQ(log.count(outside::foundation::log::Level::info, "no GPU path exists on this system"), 1u);
    // Leaves the process without a backend, as the GPU queue test expects at its start.
    ARRGpuDecodeQueue::setRenderBackendFactory({});
}

}  // namespace
}  // namespace rawbench
