// The raw decoder, the playback pipeline and track reader, and the raw converter whose
// movies ffprobe reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "MediaTestSupport.hpp"
#include "arri/ARRAssetVolumeIOPipeline.hpp"
#include "arri/ARRDecodedRGBFrame.hpp"
#include "arri/ARRGpuDecodeQueue.hpp"
#include "arri/ARRRawConverter.hpp"
#include "arri/ARRRawDecoder.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaFrame.hpp"
#include "outside/foundation/Log.hpp"

namespace rawbench {
namespace {

namespace fs = std::filesystem;
namespace sdk = outside::ArriRaw;
using testing::TemporaryFolder;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

std::uint16_t sampleOfFrame(std::size_t i) { return static_cast<std::uint16_t>(50 + 40 * (i % 90)); }

void writeClip(const fs::path& folder, std::size_t frames, std::uint32_t projectFps = 24000, std::uint32_t width = kWidth,
               std::uint32_t height = kHeight) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < frames; ++i) {
        auto header = testing::basicHeader(width, height);
        header.ProjectFps = projectFps;
        char name[32];
        std::snprintf(name, sizeof name, "C_%04zu.ari", i);
        testing::writeFile(folder / name, testing::ariFrame(header, testing::flatMosaic(width, height, sampleOfFrame(i))));
    }
}

// What a decoder reports, collected for the test thread.
class RecordingDelegate : public ARRRawDecoderDelegate {
public:
    struct Result {
        std::shared_ptr<ARRDecodedRGBFrame> frame;
        avm::AVMImageRef image;
        std::uint64_t index = 0;
    };
    void decodedRGBFrame(std::shared_ptr<ARRDecodedRGBFrame> frame, std::uint64_t index,
                         const std::shared_ptr<ARRRawDecoder>&) override {
        push(Result{std::move(frame), nullptr, index});
    }
    void decodedAVMImage(avm::AVMImageRef image, std::uint64_t index, const std::shared_ptr<ARRRawDecoder>&) override {
        push(Result{nullptr, std::move(image), index});
    }
    void coreVideoCompliantImage(avm::AVMImageRef, std::uint64_t, const std::shared_ptr<ARRRawDecoder>&) override {}
    std::uint32_t argbPixelFormat() const override { return ARRRawConverter::kB64aPixelFormat; }
    std::string videoCodec() const override { return {}; }
    std::shared_ptr<avm::AVMPixelConverter> pixelConverter() const override {
        return avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinitionR48p,
                                                                          avm::pixelFormatDefinitionForFourCC(32));
    }

    Result next() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, 20s, [this] { return !results_.empty(); }));
        if (results_.empty()) return {};
        Result r = std::move(results_.front());
        results_.erase(results_.begin());
        return r;
    }

private:
    void push(Result r) {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(r));
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Result> results_;
};

// The first 16-bit red value of a 'b64a' picture (A R G B, big-endian words).
unsigned redOfB64a(const avm::AVMPixelBufferRef& buffer) {
    const std::uint8_t* p = buffer->baseAddress();
    return static_cast<unsigned>(p[2]) << 8 | p[3];
}

TEST(ArriRawDecoder, ProxyOptionDictionaries) {
    struct Case {
        std::uint64_t factor, downscale, anamorph, sharpness;
        avm::AVMOptions expected;
    };
    const std::uint64_t none = kARRRawDecoderNotGiven;
    const std::vector<Case> cases = {
        {3, none, none, none, {{"proxyMode", true}, {"proxyFactor", std::uint64_t{2}}}},
        {1, none, none, none, {{"proxyMode", true}, {"proxyFactor", std::uint64_t{1}}}},
        {0, 4, 2, 100, {{"proxyMode", false}}},
        {2, 1, 2, 150,
         {{"proxyMode", true},
          {"proxyFactor", std::uint64_t{2}},
          {"downscale", std::uint64_t{1}},
          {"anamorph", std::uint64_t{2}},
          {"sharpness", std::uint64_t{150}}}},
    };
    for (const auto& c : cases) {
        const avm::AVMOptions got =
            ARRRawDecoder::proxyOptionsDictionaryWithProxyFactor(c.factor, c.downscale, c.anamorph, c.sharpness);
        EXPECT_EQ(got.keys(), c.expected.keys()) << "factor " << c.factor;
        for (const auto& key : c.expected.keys())
            EXPECT_EQ(got.unsignedValue(key).value_or(99), c.expected.unsignedValue(key).value_or(99)) << key;
    }
}

TEST(ArriRawDecoder, DecodeSettingsFromHeaderAndProxyOptions) {
    auto header = testing::basicHeader(kWidth, kHeight);
    header.PixelAspectRatio = 2.0f;
    sdk::RawImageMetadata metadata;
    metadata.setArriFileHeader(header);

    sdk::ArriRawDecoderSettings settings;
    EXPECT_FALSE(ARRRawDecoder::configureDecodeSettings(&settings, metadata, std::nullopt));
    // Proxy mode NO keeps the header's settings, and still answers YES.
    ASSERT_TRUE(ARRRawDecoder::configureDecodeSettings(&settings, metadata, avm::AVMOptions{{"proxyMode", false}}));
    EXPECT_FALSE(settings.proxyMode());
    EXPECT_DOUBLE_EQ(settings.anamorphicFactor(), 2.0);
    ASSERT_TRUE(ARRRawDecoder::configureDecodeSettings(
        &settings, metadata, ARRRawDecoder::proxyOptionsDictionaryWithProxyFactor(1, 3, 1, 120)));
    EXPECT_TRUE(settings.proxyMode());
    EXPECT_EQ(settings.proxyFactor(), 1);
    EXPECT_EQ(settings.downscaleMode(), 3);
    EXPECT_DOUBLE_EQ(settings.anamorphicFactor(), 1.0);
    EXPECT_EQ(settings.sharpness(), 120);

    ASSERT_TRUE(ARRRawDecoder::configureSnapShotSettings(&settings, metadata));
    EXPECT_EQ(settings.effectiveProxyFactor(), 2);
    EXPECT_FALSE(ARRRawDecoder::configureDefaultSettings(&settings, sdk::RawImageMetadata{}));
}

TEST(ArriRawDecoder, ListConfigurationAndAsynchronousDecodes) {
    TemporaryFolder folder;
    writeClip(folder.path(), 2);
    testing::writeFile(folder / "empty.ari", {});
    auto delegate = std::make_shared<RecordingDelegate>();

    // An empty list calls the handler at once, on this thread.
    bool called = false;
    ARRRawDecoder::configureDecoderSettingsForDecoders({}, folder / "C_0000.ari", std::nullopt, [&] { called = true; });
    EXPECT_TRUE(called);

    std::promise<ARRRawDecoder::DecoderList> made;
    ARRRawDecoder::createListOfRawDecoders(2, delegate, folder / "C_0000.ari", std::nullopt,
                                           [&](ARRRawDecoder::DecoderList list) { made.set_value(std::move(list)); });
    auto decoders = made.get_future().get();
    ASSERT_EQ(decoders.size(), 2u);
    for (const auto& d : decoders) {
        EXPECT_TRUE(d->configured());
        // Proxy factor 2 is a quarter of each side.
        EXPECT_EQ(d->decodedWidth(), kWidth / 4);
        EXPECT_EQ(d->decodedHeight(), kHeight / 4);
    }

    decoders[0]->decodeArriRawSequenceFileAtURL(folder / "empty.ari", 7);
    auto empty = delegate->next();
    EXPECT_EQ(empty.index, 7u);
    EXPECT_EQ(empty.frame, nullptr);

    decoders[1]->decodeArriRawSequenceFileAtURL(folder / "C_0001.ari", 1);
    auto decoded = delegate->next();
    EXPECT_EQ(decoded.index, 1u);
    ASSERT_NE(decoded.frame, nullptr);
    EXPECT_EQ(decoded.frame->pixelFormat(), ARRRawConverter::kB64aPixelFormat);
    EXPECT_EQ(decoded.frame->imageWidth(), kWidth / 4);
    auto buffer = decoded.frame->takePixelBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_NEAR(redOfB64a(buffer), testing::processedValue(sampleOfFrame(1)), 40.0);

    decoders[0]->decodeAndConvertArriRawSequenceFileAtURL(folder / "C_0000.ari", 0);
    auto converted = delegate->next();
    ASSERT_NE(converted.image, nullptr);
    EXPECT_EQ(converted.image->dimensions().width, kWidth / 4);
}

TEST(ArriRawDecoder, SynchronousBuffersSkipBadFilesAndTimecodeFields) {
    TemporaryFolder folder;
    auto header = testing::basicHeader(kWidth, kHeight);
    header.Master_TC.TimeBase = 30;
    header.Master_TC.DropFrameFlag = true;
    header.Master_TC.TimeCode = 0x01020304;
    testing::writeFile(folder / "a.ari", testing::ariFrame(header, testing::flatMosaic(kWidth, kHeight, 700)));
    testing::writeFile(folder / "bad.ari", {'A', 'R', 'R', 'I', 0, 1});

    auto decoder = ARRRawDecoder::decoderWithDelegate(nullptr);
    auto converter = avm::AVMPixelConverter::pixelConverterWithInputPixelFormat(avm::kAVMPixelFormatDefinitionR48p,
                                                                                 avm::pixelFormatDefinitionForFourCC(32));
    auto buffers = decoder->foundationMediaBuffersForFrameURLs(
        {folder / "bad.ari", folder / "missing.ari", folder / "a.ari"}, converter, avm::kAVMTimingInfoInvalid);
    ASSERT_EQ(buffers.size(), 1u);
    ASSERT_NE(buffers[0]->imageBuffer(), nullptr);
    EXPECT_EQ(buffers[0]->imageBuffer()->width(), static_cast<int>(kWidth));
    EXPECT_EQ(decoder->timeBase(), 30u);
    EXPECT_TRUE(decoder->dropFrame());
    EXPECT_EQ(decoder->arriEncodedTimecode(), 0x01020304u);
}

// ---- Playback ------------------------------------------------------------------------------

// Stands in for the player: collects the frames the track reader hands on, optionally
// slowly, so decodes are still in flight when a test halts the reader.
class FrameCollector : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    explicit FrameCollector(std::chrono::milliseconds delay = 0ms) : delay_(delay) {}
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override {
        std::this_thread::sleep_for(delay_);
        std::lock_guard lock(mutex_);
        starts_.push_back(frame->timeRange().start);
        cv_.notify_all();
    }
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t,
                      const std::function<void(bool)>&) override {
        enqueueFrame(frame);
    }
    std::vector<std::uint64_t> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return starts_.size() >= count; });
        return starts_;
    }
    std::vector<std::uint64_t> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint64_t> starts_;
};

std::shared_ptr<ARRVideoAssetTrackReader> readerFor(const fs::path& folder, const std::shared_ptr<FrameCollector>& collector,
                                                    const avm::AVMOptions& options = {},
                                                    const std::optional<fs::path>& configuredURL = std::nullopt) {
    auto asset = ARRAssetVolumeIOPipeline::assetForMediaVolume(ARRVolume::volumeForURL(folder));
    EXPECT_NE(asset, nullptr);
    if (!asset) return nullptr;
    auto reader = avm::AVMAssetTrackReader::trackReaderWithAssetTrack<ARRVideoAssetTrackReader>(
        asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front(), collector);
    reader->configureReaderWithVolumeAtURL(configuredURL.value_or(folder), options, nullptr);
    return reader;
}

TEST(ArriPlayback, AssetRatesFromTheProjectRate) {
    struct Case {
        std::uint32_t projectFps;
        avm::AVMSecondsPerClockTicks timeBase;
        avm::AVMFramesPerSeconds rate;
    };
    const std::vector<Case> cases = {
        {23976, avm::AVMTimeBaseMake(1001, 24000), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001)},
        {25000, avm::AVMTimeBaseMake(1000, 25000), avm::AVMFramesPerSecondsMakeWithRealAndNominal(25000, 1000, 1000)},
        {29970, avm::AVMTimeBaseMake(1001, 30000), avm::AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001)},
        {0, avm::AVMTimeBaseMake(1000, 25000), avm::AVMFramesPerSecondsMakeWithRealAndNominal(25000, 1000, 1000)},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        writeClip(folder.path(), 3, c.projectFps);
        auto asset = ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(folder.path());
        ASSERT_NE(asset, nullptr) << c.projectFps;
        EXPECT_EQ(asset->naturalTimeRange().timeBase, c.timeBase) << c.projectFps;
        EXPECT_EQ(asset->naturalTimeRange().duration, 3u);
        auto tracks = asset->tracksWithMediaType(avm::kAVMMediaTypeVideo);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0]->naturalFrameRate(), c.rate) << c.projectFps;
    }
    EXPECT_EQ(ARRAssetVolumeIOPipeline::assetForMediaVolume(nullptr), nullptr);
}

// The GPU setting of a playing track: the threaded GPU queue where a GPU path exists, else
// the processor queues, and the log says so once however many tracks fall back.
TEST(ArriPlayback, TheGpuSettingFallsBackToTheProcessorQueuesAndSaysSoOnce) {
    TemporaryFolder folder;
    writeClip(folder.path(), 3);
    const avm::AVMOptions gpu{{kARRUseGPUDecoderKey, true}};
    ARRGpuDecodeQueue::setRenderBackendFactory({});
    outside::foundation::log::Capture log;
    for (bool backend : {false, false, true}) {
        SCOPED_TRACE(backend);
        if (backend) ARRGpuDecodeQueue::setRenderBackendFactory([] { return std::make_unique<ARRCpuRenderBackend>(); });
        auto collector = std::make_shared<FrameCollector>();
        auto reader = readerFor(folder.path(), collector, gpu);
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(reader->arriDecodeQueue(), nullptr);
        EXPECT_EQ(dynamic_cast<ARRGpuDecodeQueue*>(reader->arriDecodeQueue().get()) != nullptr, backend);
        reader->readNextDataSegment();
        EXPECT_EQ(collector->waitFor(1).size(), 1u);
        reader->haltReadOperations();
    }
    EXPECT_EQ(log.count(outside::foundation::log::Level::info, "no GPU path exists on this system"), 1u);
    ARRGpuDecodeQueue::setRenderBackendFactory({});
}

TEST(ArriPlayback, ReadingPastTheEndRepeatsTheLastFrame) {
    TemporaryFolder folder;
    writeClip(folder.path(), 10);
    auto collector = std::make_shared<FrameCollector>();
    auto reader = readerFor(folder.path(), collector);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->arriDecodeQueue(), nullptr);
    for (int i = 0; i < 12; ++i) reader->readNextDataSegment();
    auto starts = collector->waitFor(12);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}));
    reader->haltReadOperations();
    EXPECT_EQ(reader->decodedDimensions(), (avm::AVMSize{kWidth, kHeight}));
}

TEST(ArriPlayback, SeekingDropsTheReadsQueuedBeforeIt) {
    TemporaryFolder folder;
    writeClip(folder.path(), 41);
    auto collector = std::make_shared<FrameCollector>();
    auto reader = readerFor(folder.path(), collector);
    ASSERT_NE(reader, nullptr);

    // Hold the read queue so the reads and the seek are all queued before any runs.
    std::promise<void> release;
    auto held = release.get_future().share();
    reader->readQueue().async([held] { held.wait(); });
    for (int i = 0; i < 3; ++i) reader->readNextDataSegment();
    std::promise<bool> seeked;
    reader->repositionReadHeadToFrameAtIndex(40, [&](bool ok) { seeked.set_value(ok); });
    reader->readNextDataSegment();
    release.set_value();
    EXPECT_TRUE(seeked.get_future().get());
    EXPECT_EQ(collector->waitFor(1), (std::vector<std::uint64_t>{40}));
    reader->haltReadOperations();
    EXPECT_EQ(collector->starts().size(), 1u);
    EXPECT_EQ(reader->nextIndexToDecode(), 41u);
}

TEST(ArriPlayback, ClosingWaitsForTheDecodesInFlight) {
    TemporaryFolder folder;
    writeClip(folder.path(), 5);
    auto collector = std::make_shared<FrameCollector>(150ms);
    auto asset = ARRAssetVolumeIOPipeline::assetForMediaVolume(ARRVolume::volumeForURL(folder.path()));
    ASSERT_NE(asset, nullptr);
    auto pipeline = avm::AVMAssetFileIOPipeline::pipelineForAsset<ARRAssetVolumeIOPipeline>(asset);
    auto trackPipeline = std::dynamic_pointer_cast<ARRAssetVolumeTrackIOPipeline>(pipeline->trackPipelineForAssetTrack(
        asset->tracksWithMediaType(avm::kAVMMediaTypeVideo).front(), folder.path(), {}));
    ASSERT_NE(trackPipeline, nullptr);
    EXPECT_EQ(trackPipeline->mediaFramesNeededForSmoothPlayback(), 0u);
    auto pipelineReader = std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(trackPipeline->trackReader());
    ASSERT_NE(pipelineReader, nullptr);
    // The collector takes the place of the player's channels.
    pipelineReader->setFrameManagementDelegate(collector);
    pipeline->fillAllPipelinesToCapacity();  // no decoder list: schedules nothing
    for (int i = 0; i < 3; ++i) pipelineReader->readNextDataSegment();
    pipelineReader->readQueue().sync([] {});  // all three are scheduled

    trackPipeline->closePipeline();
    EXPECT_EQ(collector->starts().size(), 3u);
    EXPECT_TRUE(pipelineReader->shutDownAllReading());
    pipelineReader->readNextDataSegment();
    pipelineReader->readQueue().sync([] {});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(collector->starts().size(), 3u);
}

TEST(ArriPlayback, SynchronousPullsAndConfiguration) {
    TemporaryFolder folder;
    writeClip(folder.path(), 4);
    auto collector = std::make_shared<FrameCollector>();
    // A volume handed in through the options is the one played.
    auto volume = ARRVolume::volumeForURL(folder.path());
    auto reader = readerFor(folder.path(), collector, avm::AVMOptions{{kARRRawVolumeObjectKey, volume}}, folder / "elsewhere");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->rawVolume(), volume);

    auto frames = reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(2);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->timeRange().start, 2u);
    EXPECT_EQ(reader->nextIndexToDecode(), 3u);
    EXPECT_EQ(reader->nextDecodedAndTransformedFrames().size(), 1u);
    EXPECT_TRUE(reader->nextDecodedAndTransformedFrames().empty());
    EXPECT_TRUE(reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(5).empty());
    EXPECT_EQ(reader->nextDecoder(), nullptr);
    ASSERT_NE(reader->decodeQueue(), nullptr);

    // Neither a volume nor an MXF file: nothing is configured, the handler still runs.
    TemporaryFolder empty;
    auto idle = std::make_shared<ARRVideoAssetTrackReader>();
    bool handled = false;
    idle->configureReaderWithVolumeAtURL(empty.path(), {}, [&] { handled = true; });
    EXPECT_TRUE(handled);
    EXPECT_EQ(idle->rawVolume(), nullptr);
    EXPECT_EQ(idle->decodedDimensions(), (avm::AVMSize{0, 0}));
    idle->readNextDataSegment();
    idle->haltReadOperations();
}

// ---- Converter ------------------------------------------------------------------------------

TEST(ArriRawConverter, FactoriesLeaveAnIdleConverter) {
    auto converter = ARRRawConverter::rawConverterForVolumeAtURL("/nowhere", fs::path("/tmp/out.mov"));
    EXPECT_EQ(converter->videoCodec(), "ap4h");
    EXPECT_EQ(converter->argbPixelFormat(), 1647719521u);
    EXPECT_EQ(converter->rawVolume(), nullptr);
    EXPECT_EQ(converter->loadStatusRegistry(), (std::map<std::string, std::uint64_t>{{"assetWriter", 0}, {"pixelAdaptor", 0}}));
    // Without a volume, handing out a frame does nothing but count.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto decoder = ARRRawDecoder::decoderWithDelegate(delegate);
    converter->decodeNextRawImageFileWithDecoder(decoder);
    converter->conversionQueue().sync([] {});
    EXPECT_EQ(converter->currentFrameIndex(), 1u);
    EXPECT_EQ(converter->status(), 0);
}

TEST(ArriRawConverter, AppendsInFrameOrder) {
    TemporaryFolder folder;
    writeClip(folder.path(), 3);
    auto converter = ARRRawConverter::rawConverterForVolumeAtURL(folder.path());
    converter->setRawVolume(ARRRawVolume::rawVolumeFromDirectoryURL(folder.path()));
    ARRRgbImage image;
    image.resize(8, 8);
    auto frame = [&] { return ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(&image, ARRRawConverter::kB64aPixelFormat); };
    // Frames 0 and 2 first: 0 is taken (no writer here, so the append fails and the
    // registry keeps it), then the step stops at the missing 1.
    converter->decodedRGBFrame(frame(), 0, nullptr);
    converter->decodedRGBFrame(frame(), 2, nullptr);
    converter->conversionQueue().sync([] {});
    EXPECT_EQ(converter->indexOfNextFrameToAppend(), 1u);
    converter->decodedRGBFrame(frame(), 1, nullptr);
    converter->conversionQueue().sync([] {});
    EXPECT_EQ(converter->indexOfNextFrameToAppend(), 3u);
    EXPECT_EQ(converter->totalFramesConverted(), 3u);
    EXPECT_EQ(converter->decodedFrameRegistrySnapshot(), (std::map<std::uint64_t, bool>{{0, true}, {1, true}, {2, true}}));
    converter->flagFrameForRemovalAtIndex(1);
    converter->conversionQueue().sync([] {});
    EXPECT_EQ(converter->decodedFrameRegistrySnapshot().at(1), false);
}

struct ConversionResult {
    int endedCalls = 0;
    std::int64_t status = -1;
};

ConversionResult convert(const fs::path& folder, const fs::path& movie, std::uint64_t proxyFactor) {
    std::promise<void> ended;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto converter = ARRRawConverter::rawConverterForVolumeAtURL(folder, movie, [&ended, calls] {
        if (calls->fetch_add(1) == 0) ended.set_value();
    });
    const auto started = converter->startConversion(2, proxyFactor);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().description);
    if (!started.ok()) return {};
    EXPECT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
    converter->conversionQueue().sync([] {});
    return ConversionResult{calls->load(), converter->status()};
}

TEST(ArriRawConverter, WritesProRes4444ThatFfprobeReadsBack) {
    namespace mt = outside::mediatest;
    TemporaryFolder folder;
    const fs::path clip = folder / "clip";
    writeClip(clip, 5, 24000, 128, 64);
    const fs::path movie = folder / "movie.mov";
    const auto result = convert(clip, movie, 0);
    EXPECT_EQ(result.endedCalls, 1);
    EXPECT_EQ(result.status, 0);  // no sound file
    EXPECT_EQ(mt::ffprobeValue(movie, "v:0", "stream=codec_name"), "prores");
    EXPECT_EQ(mt::ffprobeValue(movie, "v:0", "stream=profile"), "4444");
    EXPECT_EQ(mt::ffprobeInteger(movie, "v:0", "stream=nb_read_frames", true), 5);
    EXPECT_EQ(mt::ffprobeInteger(movie, "v:0", "stream=width"), 128);
    EXPECT_EQ(mt::ffprobeInteger(movie, "v:0", "stream=height"), 64);

    // Half size, and a damaged frame in the middle does not stall the conversion. The
    // writer keeps each picture at its own time, so the damaged frame's place holds the
    // picture before it and the frames after it keep their times: four frames, as the clip.
    const fs::path damaged = folder / "damaged";
    writeClip(damaged, 4, 24000, 128, 64);
    testing::writeFile(damaged / "C_0002.ari", {'A', 'R', 'R', 'I'});
    const fs::path half = folder / "half.mov";
    EXPECT_EQ(convert(damaged, half, 1).endedCalls, 1);
    EXPECT_EQ(mt::ffprobeInteger(half, "v:0", "stream=nb_read_frames", true), 4);
    EXPECT_EQ(mt::ffprobeInteger(half, "v:0", "stream=width"), 64);
    EXPECT_EQ(mt::ffprobeInteger(half, "v:0", "stream=height"), 32);
}

TEST(ArriRawConverter, AddsTheFolderSoundByPassthrough) {
    namespace mt = outside::mediatest;
    TemporaryFolder folder;
    const fs::path clip = folder / "clip";
    writeClip(clip, 3, 24000, 128, 64);
    ASSERT_TRUE(mt::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.2", "-c:a", "pcm_s16le",
                            (clip / "sound.wav").string()}));
    const fs::path movie = folder / "movie.mov";
    const auto result = convert(clip, movie, 0);
    EXPECT_EQ(result.endedCalls, 1);
    EXPECT_EQ(result.status, ARRRawConverter::kStatusSoundAdded);
    EXPECT_EQ(mt::ffprobeStreamTypes(movie), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(mt::ffprobeValue(movie, "v:0", "stream=profile"), "4444");
    EXPECT_EQ(mt::ffprobeInteger(movie, "v:0", "stream=nb_read_frames", true), 3);
    EXPECT_EQ(mt::ffprobeAudioSampleCount(movie), 9600);
    EXPECT_FALSE(fs::exists(folder / "movie_Audio.mov"));
}

TEST(ArriRawConverter, RefusesAFolderWithoutFrames) {
    TemporaryFolder folder;
    auto converter = ARRRawConverter::rawConverterForVolumeAtURL(folder.path(), folder / "movie.mov");
    EXPECT_FALSE(converter->startConversion(1).ok());
    EXPECT_FALSE(fs::exists(folder / "movie.mov"));
}

}  // namespace
}  // namespace rawbench
