// The CinemaDNG playback pipeline: the composition, the decoder settings the track
// reader derives, n parallel decoders handing frames over in order, halting, the
// synchronous pulls, damaged frames, and the services the media road calls.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "DngFixtures.hpp"
#include "dng/ADBAssetVolumeIOPipeline.hpp"
#include "dng/ADBMediaURLReader.hpp"
#include "dng/NegvaultServices.hpp"
#include "dng/reference/AdobeDNGInterface.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace negvault {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using testing::DngRecipe;
using testing::TemporaryFolder;

class RecordingDelegate : public avm::AVMAssetTrackFrameManagementDelegate {
public:
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::dynamic_pointer_cast<avm::AVMVideoMediaFrame>(frame));
    }
    void enqueueFrame(const std::shared_ptr<avm::AVMMediaFrame>& frame, std::int64_t,
                      const std::function<void(bool)>& completion) override {
        enqueueFrame(frame);
        if (completion) completion(true);
    }
    std::vector<std::shared_ptr<avm::AVMVideoMediaFrame>> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Waits (bounded) until the delegate holds `count` frames.
    bool waitForFrames(std::size_t count) const {
        for (int i = 0; i < 4000; ++i) {
            if (frames().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<avm::AVMVideoMediaFrame>> frames_;
};

bool waitForImage(const std::shared_ptr<avm::AVMVideoMediaFrame>& frame) {
    for (int i = 0; i < 4000; ++i) {
        if (frame->coreVideoCapableImage()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

double meanOf(const avm::AVMImageRef& image) {
    const auto& buffer = image->pixelBuffer();
    double sum = 0;
    for (int y = 0; y < buffer->height(); ++y)
        for (std::size_t x = 0; x < std::size_t(buffer->width()) * 4; ++x) sum += buffer->baseAddress()[y * buffer->bytesPerRow() + x];
    return sum / (double(buffer->width()) * buffer->height());
}

struct Playback {
    TemporaryFolder folder;
    std::vector<fs::path> frames;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ADBVideoAssetTrackReader> reader;

    Playback(std::size_t count, avm::AVMOptions options, DngRecipe recipe = DngRecipe{256, 32}) {
        frames = testing::writeClip(folder.path(), count, recipe);
        reader = ADBVideoAssetTrackReader::initWithAssetTrack(nullptr, delegate);
        bool completed = false;
        reader->configureReaderWithVolumeAtURL(folder.path(), options, [&] { completed = true; });
        EXPECT_TRUE(completed);
    }
};

TEST(DngPipeline, CompositionRateFollowsThePresentationRate) {
    struct Row {
        avm::AVMVideoFrameRate code;
        std::uint64_t timescale;
        std::uint64_t frameDuration;
    };
    for (const Row row : {Row{avm::kAVMFrameRate23_976, 24000, 1001}, Row{avm::kAVMFrameRate25, 25000, 1000},
                          Row{avm::kAVMFrameRate29_97, 30000, 1001}, Row{0, 25000, 1000},
                          Row{kADBDefaultPresentationFrameRate, 25000, 1000}}) {
        const auto rate = ADBAssetVolumeIOPipeline::trackFrameRateForPresentationFrameRate(row.code);
        EXPECT_EQ(rate, avm::AVMFramesPerSecondsMakeWithRealAndNominal(row.timescale, 1000, row.frameDuration)) << row.code;
    }
    TemporaryFolder folder;
    testing::writeClip(folder.path(), 3);
    const auto volume = ADBCinemaDNGVolume::volumeForURL(folder.path());
    ASSERT_NE(volume, nullptr);
    volume->setPresentationFrameRate(avm::kAVMFrameRate23_976);
    const auto composition = ADBAssetVolumeIOPipeline::assetForMediaVolume(volume);
    ASSERT_NE(composition, nullptr);
    EXPECT_EQ(composition->naturalTimeRange(), avm::AVMTimeRangeMake(0, 3, avm::AVMTimeBaseMake(1001, 24000)));
    const auto tracks = composition->tracksWithMediaType(avm::kAVMMediaTypeVideo);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->trackID(), 0);
    EXPECT_EQ(tracks[0]->naturalFrameRate(), avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    EXPECT_EQ(tracks[0]->playbackFrameRate(), tracks[0]->naturalFrameRate());
    EXPECT_EQ(ADBAssetVolumeIOPipeline::assetForMediaVolume(nullptr), nullptr);
    EXPECT_EQ(ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(folder / "missing"), nullptr);
    ASSERT_NE(ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(folder.path()), nullptr);

    // The pipelines: a video track gets the CinemaDNG reader, configured with the volume.
    const auto pipeline = ADBAssetVolumeIOPipeline::pipelineForAsset(composition);
    const auto trackPipeline = pipeline->trackPipelineForAssetTrack(
        tracks[0], folder.path(), avm::AVMOptions{{kADBCinemaDNGVolumeObjectKey, volume}, {kADBMaximumProcessors, 2}});
    ASSERT_NE(trackPipeline, nullptr);
    EXPECT_EQ(trackPipeline->mediaFramesNeededForSmoothPlayback(), 0u);
    const auto reader = std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(trackPipeline->trackReader());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->rawVolume(), volume);
    EXPECT_EQ(reader->videoDecoders().size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(
                  ADBAssetVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(avm::kAVMMediaTypeVideo)),
              nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<ADBVideoAssetTrackReader>(
                  ADBAssetVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(avm::kAVMMediaTypeAudio)),
              nullptr);
    pipeline->fillAllPipelinesToCapacity();
    pipeline->closeAllPipelines();
    EXPECT_TRUE(reader->shutDownAllReading());
}

TEST(DngPipeline, DecoderSettingsTable) {
    struct Row {
        const char* label;
        avm::AVMOptions options;
        DngRecipe firstFrame;
        std::uint32_t maximum, preferred, minimum;
    };
    const std::vector<Row> rows = {
        {"desired output 1920 x 1080", {{cc::kAVMDesiredOutputDimensionsValue, avm::AVMSize{1920, 1080}}}, DngRecipe{256, 32},
         3840, 1920, 960},
        {"scale 0.5 of a 4096-wide first frame", {{cc::kAVMScaleFactorKey, 0.5}}, DngRecipe{4096, 32}, 4096, 2048, 1024},
        {"no options: the first frame's width", {}, DngRecipe{640, 32}, 640, 640, 320},
        {"Dimensions given", {{"Dimensions", avm::AVMSize{1000, 500}}}, DngRecipe{256, 32}, 1000, 1000, 500},
        {"dimensions given", {{"dimensions", avm::AVMSize{800, 400}}, {cc::kAVMScaleFactorKey, 0.5}}, DngRecipe{256, 32},
         800, 400, 200},
        {"Dimensions that are no size are ignored", {{"Dimensions", "1000x500"}}, DngRecipe{300, 32}, 300, 300, 150},
    };
    for (const Row& row : rows) {
        avm::AVMOptions options = row.options;
        options.set(kADBMaximumProcessors, 2);
        Playback playback(1, options, row.firstFrame);
        const auto decoders = playback.reader->videoDecoders();
        ASSERT_EQ(decoders.size(), 2u) << row.label;
        for (const auto& decoder : decoders) {
            EXPECT_EQ(decoder->maximumWidth(), row.maximum) << row.label;
            EXPECT_EQ(decoder->preferredWidth(), row.preferred) << row.label;
            EXPECT_EQ(decoder->minimumWidth(), row.minimum) << row.label;
            EXPECT_NE(decoder->executionQueue(), nullptr) << row.label;
        }
        EXPECT_NE(decoders[0]->executionQueue(), decoders[1]->executionQueue());
    }
    // Without a count, one decoder per processor.
    Playback byDefault(1, {});
    EXPECT_EQ(byDefault.reader->videoDecoders().size(),
              std::min<std::size_t>(kADBLargestDecoderCount, std::max(1u, std::thread::hardware_concurrency())));
}

TEST(DngPipeline, ThreeDecodersDeliverInOrderWhenFrameTwoFinishesFirst) {
    Playback playback(4, {{kADBMaximumProcessors, 3}});
    const auto decoders = playback.reader->videoDecoders();
    ASSERT_EQ(decoders.size(), 3u);
    // Decoders 0 and 1 are held up, so frame 2 (decoder 2) finishes first.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    for (int d : {0, 1}) decoders[d]->executionQueue()->async([open] { open.wait(); });

    for (int i = 0; i < 4; ++i) playback.reader->readNextDataSegment();
    ASSERT_TRUE(playback.delegate->waitForFrames(4));
    const auto frames = playback.delegate->frames();
    ASSERT_EQ(frames.size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i]->timeRange().start, i) << "placeholders in index order";
    ASSERT_TRUE(waitForImage(frames[2]));
    EXPECT_EQ(frames[0]->coreVideoCapableImage(), nullptr);
    EXPECT_EQ(frames[1]->coreVideoCapableImage(), nullptr);
    EXPECT_EQ(frames[3]->coreVideoCapableImage(), nullptr);  // frame 3 waits behind frame 0 on decoder 0
    EXPECT_EQ(playback.reader->decoderToUseIndex(), 1u);

    gate.set_value();
    playback.reader->haltReadOperations();
    // Halting returned only after every started decode completed.
    double previous = -1;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto image = frames[i]->coreVideoCapableImage();
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image->dimensions(), (avm::AVMSize{256, 32})) << i;
        const double mean = meanOf(image);
        EXPECT_GT(mean, previous) << "frame " << i << " shows its own picture";
        previous = mean;
    }
    EXPECT_TRUE(playback.reader->decodeFailures().empty());
    // After the halt no read starts.
    playback.reader->readNextDataSegment();
    playback.reader->readQueue().sync([] {});
    EXPECT_EQ(playback.delegate->frames().size(), 4u);
}

TEST(DngPipeline, DamagedFrameKeepsNoPictureAndTheRestAreRead) {
    Playback playback(4, {{kADBMaximumProcessors, 2}});
    testing::writeText(playback.frames[1], "not a frame");
    for (int i = 0; i < 4; ++i) playback.reader->readNextDataSegment();
    ASSERT_TRUE(playback.delegate->waitForFrames(4));
    playback.reader->haltReadOperations();
    const auto frames = playback.delegate->frames();
    EXPECT_NE(frames[0]->coreVideoCapableImage(), nullptr);
    EXPECT_EQ(frames[1]->coreVideoCapableImage(), nullptr);
    EXPECT_NE(frames[2]->coreVideoCapableImage(), nullptr);
    EXPECT_NE(frames[3]->coreVideoCapableImage(), nullptr);
    const auto failures = playback.reader->decodeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.begin()->first, 1u);
    EXPECT_EQ(failures.begin()->second.domain, kAdobeDNGErrorDomain);
}

// The synchronous pulls give the damaged frame as a frame without a picture, never the
// empty answer of the clip's end, and go on with the next frame.
TEST(DngPipeline, SynchronousPullsGiveADamagedFrameWithoutAPicture) {
    Playback playback(3, {{kADBMaximumProcessors, 1}});
    testing::writeText(playback.frames[1], "not a frame");
    std::vector<std::shared_ptr<avm::AVMMediaFrame>> pulled;
    for (int i = 0; i < 3; ++i) {
        const auto frames = playback.reader->nextDecodedAndTransformedFrames();
        ASSERT_EQ(frames.size(), 1u) << "pull " << i;
        pulled.push_back(frames.front());
    }
    EXPECT_TRUE(playback.reader->nextDecodedAndTransformedFrames().empty());
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(pulled[i]->timeRange().start, i);
    auto picture = [](const std::shared_ptr<avm::AVMMediaFrame>& frame) {
        auto* video = dynamic_cast<avm::AVMVideoMediaFrame*>(frame.get());
        return video ? video->coreVideoCapableImage() : nullptr;
    };
    EXPECT_NE(picture(pulled[0]), nullptr);
    EXPECT_EQ(picture(pulled[1]), nullptr);
    EXPECT_NE(picture(pulled[2]), nullptr);
    ASSERT_EQ(playback.reader->decodeFailures().size(), 1u);
    EXPECT_EQ(playback.reader->decodeFailures().begin()->first, 1u);
    playback.reader->haltReadOperations();
}

TEST(DngPipeline, NoDecodersMeansNoReadsAndAHaltThatReturns) {
    Playback playback(3, {{kADBMaximumProcessors, 0}});
    EXPECT_TRUE(playback.reader->videoDecoders().empty());
    EXPECT_EQ(playback.reader->nextDecoder(), nullptr);
    playback.reader->readNextDataSegment();
    playback.reader->readQueue().sync([] {});
    EXPECT_TRUE(playback.delegate->frames().empty());
    EXPECT_EQ(playback.reader->nextIndexToDecode(), 0u);
    playback.reader->haltReadOperations();
    EXPECT_EQ(playback.reader->imageForDNGFileAtURL(playback.frames[0]), nullptr);

    // Unconfigured: no volume, the handler still runs.
    auto unconfigured = ADBVideoAssetTrackReader::initWithAssetTrack(nullptr, nullptr);
    bool called = false;
    unconfigured->configureReaderWithVolumeAtURL(playback.folder / "missing", {}, [&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_EQ(unconfigured->rawVolume(), nullptr);
    unconfigured->readNextDataSegment();
    unconfigured->haltReadOperations();
}

TEST(DngPipeline, SynchronousPullsAndRepositioning) {
    Playback playback(10, {{kADBMaximumProcessors, 2}});
    const auto first = playback.reader->nextDecodedAndTransformedFrames();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->timeRange().start, 0u);
    EXPECT_EQ(playback.reader->nextIndexToDecode(), 1u);

    const auto skipped = playback.reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(3);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0]->timeRange().start, 4u);
    EXPECT_EQ(playback.reader->nextIndexToDecode(), 5u);

    std::promise<bool> moved;
    playback.reader->repositionReadHeadToFrameAtIndex(8, [&](bool ok) { moved.set_value(ok); });
    EXPECT_TRUE(moved.get_future().get());
    EXPECT_EQ(playback.reader->nextIndexToDecode(), 8u);
    EXPECT_TRUE(playback.reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(5).empty());
    EXPECT_EQ(playback.reader->nextIndexToDecode(), 11u);
    EXPECT_TRUE(playback.reader->nextDecodedAndTransformedFrames().empty());

    const auto image = playback.reader->imageForDNGFileAtURL(playback.frames[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->dimensions(), playback.reader->decodedDimensions());
    playback.reader->haltReadOperations();
}

TEST(DngServices, RegisteredProviderServesTheMediaRoad) {
    namespace services = mediorb::services;
    TemporaryFolder folder;
    testing::writeClip(folder.path(), 3, DngRecipe{256, 32});
    registerNegvaultServices();
    const auto dng = services::CinemaDngServices::current();
    ASSERT_TRUE(services::CinemaDngServices::isRegistered());
    const auto volume = dng->volumeForURL(folder.path(), 1);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->frameCount(), 2u);
    const auto cinemaDng = std::dynamic_pointer_cast<services::ADBCinemaDNGVolume>(volume);
    ASSERT_NE(cinemaDng, nullptr);
    EXPECT_EQ(cinemaDng->nativeDimensions(), (avm::AVMSize{256, 32}));
    EXPECT_TRUE(dng->frameURLCanBeRead(volume->orderedFrameURLs()[0]));

    const auto queue = dng->decodeQueue();
    ASSERT_NE(queue, nullptr);
    const auto poster = queue->imageForDNGFrameAtURL(volume->orderedFrameURLs()[0]);
    ASSERT_NE(poster, nullptr);
    EXPECT_EQ(poster->dimensions(), (avm::AVMSize{256, 32}));
    EXPECT_EQ(queue->frameSizeForDNGFrameAtURL(volume->orderedFrameURLs()[0]), (avm::AVMSize{256, 32}));

    const auto asset = dng->assetForMediaFileAtURL(folder.path());
    ASSERT_NE(asset, nullptr);
    EXPECT_NE(dng->pipelineForAsset(asset), nullptr);
    EXPECT_NE(dng->mediaFileReaderWithMediaVolumeAtURL(folder.path(), {}), nullptr);
    EXPECT_EQ(dng->mediaFileReaderWithMediaVolumeAtURL(folder / "missing", {}), nullptr);
    services::CinemaDngServices::registerProvider(nullptr);
}

}  // namespace
}  // namespace negvault
