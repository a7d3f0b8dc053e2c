// Each double driven once through its family's interface, looked up through the
// registry the way the media road's callers look up the real providers.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "mediorb/services/testing/FakeAvidDnxServices.hpp"
#include "mediorb/services/testing/FakeAvidMxfServices.hpp"
#include "mediorb/services/testing/FakeBlackmagicRawServices.hpp"
#include "mediorb/services/testing/FakeCanonRawServices.hpp"
#include "mediorb/services/testing/FakeCineFormServices.hpp"
#include "mediorb/services/testing/FakeCinemaDngServices.hpp"
#include "mediorb/services/testing/FakeCodexHdeServices.hpp"
#include "mediorb/services/testing/FakeConversionServices.hpp"
#include "mediorb/services/testing/FakeImageVolumeServices.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"
#include "mediorb/services/testing/FakeTranscodeServices.hpp"

namespace mediorb::services {
namespace {

using namespace mediorb::services::testing;

// The tests compare images by reference and don't look at the pixels, so a tiny one will do.
ImageRef smallImage() { return avm::AVMImage::imageWithWidth(4, 2, avm::kAVMPixelFormat32BGRA); }

// Takes the ARRI double through header lookup, queued decoding, a refusal and MXF reading.
// Requests go through the interface found in the registry, while `fake` and `queue` are kept to
// prepare answers and to check what arrived.
TEST(ServiceDoubles, ArriHeaderDecodeQueueAndMxfReader) {
    auto fake = std::make_shared<FakeArriRawServices>();
    // The double has to be installed before `current()` is asked for below, or the lookup would
    // not reach it.
    ScopedService<ArriRawServices> installed(fake);
    const URL frame0 = "/card/A001C001/A001C001.0000000.ari";
    const URL frame1 = "/card/A001C001/A001C001.0000001.ari";
    // Only frame0 gets a header; frame1 is left out to show that an unknown URL answers with empty
    // options.
    fake->headerMetadata.set(frame0, AVMOptions{{std::string(kARRHeaderWidthKey), 2880u},
                                                {std::string(kARRHeaderHeightKey), 1620u}});
    auto queue = std::make_shared<FakeARRDecodeQueue>();
    const ImageRef decoded = smallImage();
    ASSERT_NE(decoded, nullptr);
    queue->decodableFrames[frame0] = decoded;
    fake->nextDecodeQueue = queue;

    auto arri = ArriRawServices::current();
    EXPECT_EQ(arri->metadataForRawVolumeWithSampleFileURL(frame0).unsignedValue(kARRHeaderWidthKey),
              2880u);
    EXPECT_TRUE(arri->metadataForRawVolumeWithSampleFileURL(frame1).empty());

    // The handler runs on the queue's own serial queue with the frames that decoded.
    auto decodeQueue = arri->decodeQueue();
    ASSERT_EQ(decodeQueue, queue);
    // The handler runs later on the queue, so its findings travel through a promise. Waiting on
    // the future also keeps the locals captured by reference alive until the handler has used
    // them.
    std::promise<std::pair<bool, std::optional<ImagesByURL>>> done;
    decodeQueue->asynchronuslyDecodeFrameURLs(
        {frame0, frame1}, arri->defaultProxySettings(), [&](std::optional<ImagesByURL> images) {
            // Whether the queue is current has to be asked in here, since outside the handler the
            // answer would be about the test's own thread.
            done.set_value({queue->queue().isCurrent(), std::move(images)});
        });
    auto [onQueue, images] = done.get_future().get();
    EXPECT_TRUE(onQueue);
    ASSERT_TRUE(images.has_value());
    // Two frames were asked for but only frame0 is stored, so the map has one entry and the
    // request still counts as accepted.
    EXPECT_EQ(images->size(), 1u);
    EXPECT_EQ(images->at(frame0), decoded);

    // With the settings refused, even the stored frame0 isn't delivered. The handler is still
    // called, with no map at all, and without that call the wait below would not end.
    queue->acceptsSettings = false;
    std::promise<bool> refused;
    decodeQueue->asynchronuslyDecodeFrameURLs({frame0}, {}, [&](std::optional<ImagesByURL> none) {
        refused.set_value(!none.has_value());
    });
    EXPECT_TRUE(refused.get_future().get());

    // The factory answers a base-layer reader; its own operations are one cast away.
    const URL mxf = "/card/A001C001_190101_R1AB.mxf";
    auto mxfReader = std::make_shared<FakeARRMxfMediaURLReader>();
    mxfReader->frames = 2;
    // Frame 5 is stored although the reader counts only 2 frames. Its absence from the result then
    // shows that the count is applied, and not merely that the table has no such entry.
    mxfReader->decodableFrames = {{0, decoded}, {1, decoded}, {5, decoded}};
    fake->readers.set(mxf, mxfReader);
    MediaReaderRef reader = arri->mediaFileReaderWithMediaVolumeAtURL(
        ArriRawServices::ReaderClass::ARRMxfMediaURLReader, mxf, {});
    auto arriMxf = std::dynamic_pointer_cast<ARRMxfMediaURLReader>(reader);
    ASSERT_NE(arriMxf, nullptr);
    // It leaves out frames past its count and calls nothing for no frames.
    ImagesByIndex got;
    int handlerCalls = 0;
    arriMxf->decodeRawFramesAtIndexes({0, 1, 5}, {}, [&](ImagesByIndex frames) {
        ++handlerCalls;
        got = std::move(frames);
    });
    // A callback for this empty request would raise the count to 2. The reader calls its handler
    // before returning, so plain locals are enough here and no promise is needed.
    arriMxf->decodeRawFramesAtIndexes({}, {}, [&](ImagesByIndex) { ++handlerCalls; });
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(got.count(5));

    // No reader is set for this folder, so the answer is null, but the class and options of the
    // request are kept and can be checked.
    EXPECT_EQ(arri->mediaFileReaderWithMediaVolumeAtURL(
                  ArriRawServices::ReaderClass::ARRMediaURLReader, frame0.parent_path(),
                  AVMOptions{{"omitAudio", true}}),
              nullptr);
    EXPECT_EQ(fake->lastReaderClass, ArriRawServices::ReaderClass::ARRMediaURLReader);
    EXPECT_EQ(fake->lastReaderOptions.boolValue("omitAudio"), true);
    // Both header requests are listed in call order, including the one for frame1 that found
    // nothing.
    EXPECT_EQ(fake->calls.arguments("metadataForRawVolumeWithSampleFileURL"),
              (std::vector<std::string>{frame0.string(), frame1.string()}));
}

// Covers clip questions, decoding by index, the track reader's way to the same queue, and
// cancelling. The cancelled run comes last because the flag stays set until someone clears it.
TEST(ServiceDoubles, RedDecodeQueueDecodesOnItsQueueAndHonoursCancel) {
    auto fake = std::make_shared<FakeRedServices>();
    ScopedService<RedServices> installed(fake);
    const URL clip = "/card/A001_C001_0101XY.RDC/A001_C001_0101XY_001.R3D";
    auto queue = std::make_shared<FakeREDDecodeQueue>();
    // The frame count and the stored frames are independent: this only feeds totalClipFrames, and
    // decoding looks only at the table below.
    queue->frames = 48;
    queue->decodableFrames = {{0, smallImage()}, {7, smallImage()}};
    fake->decodeQueues.set(clip, queue);
    fake->loadableClips.set(clip, true);
    fake->frameRates.set(clip, 23.976);

    auto red = RedServices::current();
    EXPECT_TRUE(red->canLoadClipFileAtURL(clip));
    EXPECT_DOUBLE_EQ(red->videoFrameRateForR3DFile(clip), 23.976);
    auto decodeQueue = red->decodeQueueForRedFileAtURL(
        clip, AVMOptions{{"formatType", 32u}}, RedServices::DecodeQueueClass::REDOpenCLDecodeQueue);
    ASSERT_EQ(decodeQueue, queue);
    EXPECT_EQ(fake->lastDecodeQueueClass, RedServices::DecodeQueueClass::REDOpenCLDecodeQueue);
    EXPECT_EQ(decodeQueue->totalClipFrames(), 48u);

    std::promise<std::pair<bool, std::size_t>> decoded;
    // Four indexes give two images: 7 is repeated and 30 is not stored.
    decodeQueue->asynchronuslyDecodeFramesAtIndexes({7, 0, 7, 30}, [&](ImagesByIndex images) {
        decoded.set_value({queue->queue().isCurrent(), images.size()});
    });
    EXPECT_EQ(decoded.get_future().get(), std::make_pair(true, std::size_t{2}));

    // The converter reaches the queue through a track reader it makes itself.
    fake->trackReaderDecodeQueue = queue;
    // The check is only about the queue the reader carries, so the track and the delegate can be
    // null.
    TrackReaderRef trackReader = red->videoAssetTrackReaderWithAssetTrack(nullptr, nullptr);
    auto redTrackReader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(trackReader);
    ASSERT_NE(redTrackReader, nullptr);
    // Both routes lead to the same queue object, so cancelling through one would also stop
    // decoding asked for through the other.
    EXPECT_EQ(redTrackReader->decodeQueue(), decodeQueue);

    // Set before the request, so the task meets the flag at its first frame and delivers none,
    // though frame 0 is stored. The handler still runs, with an empty map.
    decodeQueue->setCancelDecoding(true);
    std::promise<std::size_t> cancelled;
    decodeQueue->asynchronuslyDecodeFramesAtIndexes(
        {0}, [&](ImagesByIndex images) { cancelled.set_value(images.size()); });
    EXPECT_EQ(cancelled.get_future().get(), 0u);
    EXPECT_FALSE(decodeQueue->activelyDecoding());
}

// Installs three families side by side and checks that each interface reaches its own double. Each
// per-URL table is asked about a URL that was set, and most also about one that wasn't, to pin
// down the default answers.
TEST(ServiceDoubles, VendorProbesAnswerPerURL) {
    auto hde = std::make_shared<FakeCodexHdeServices>();
    auto braw = std::make_shared<FakeBlackmagicRawServices>();
    auto canon = std::make_shared<FakeCanonRawServices>();
    ScopedService<CodexHdeServices> a(hde);
    ScopedService<BlackmagicRawServices> b(braw);
    ScopedService<CanonRawServices> c(canon);
    const URL arx = "/card/clip/frame.0000.arx";
    const URL brawClip = "/card/A001_01011200_C001.braw";
    const URL crm = "/card/DCIM/100CANON/A001C001.CRM";
    const ImageRef poster = smallImage();
    hde->posters.set(arx, poster);
    braw->loadableClips.set(brawClip, true);
    braw->sidecars.set(brawClip, URL("/card/A001_01011200_C001.sidecar"));
    auto brawQueue = std::make_shared<FakeBMDRawDecodeQueue>();
    // Only frame 3 is stored, so asking for frame 4 below gives null.
    brawQueue->decodableFrames[3] = poster;
    braw->decodeQueues.set(brawClip, brawQueue);
    canon->frameCounts.set(crm, 120);
    auto crmQueue = std::make_shared<FakeCRMDecodeQueue>();
    canon->decodeQueues.set(crm, crmQueue);

    EXPECT_EQ(CodexHdeServices::current()->posterImageForRawARXFileAtURL(arx), poster);
    // A URL that belongs to another family is simply one without an answer here, so no poster
    // comes back.
    EXPECT_EQ(CodexHdeServices::current()->posterImageForRawARXFileAtURL(brawClip), nullptr);

    auto b1 = BlackmagicRawServices::current();
    EXPECT_TRUE(b1->canLoadClipFileAtURL(brawClip));
    EXPECT_FALSE(b1->canLoadClipFileAtURL(crm));
    EXPECT_EQ(b1->sidecarURLForRAWFileAtURL(brawClip), URL("/card/A001_01011200_C001.sidecar"));
    // The options passed here are checked through `lastOptions`, as the queue handed out is the
    // one prepared above, whatever the options say.
    auto q = b1->decodeQueueForRawFileAtURL(brawClip, AVMOptions{{"scaleFactor", 2u}});
    ASSERT_EQ(q, brawQueue);
    EXPECT_EQ(braw->lastOptions.unsignedValue("scaleFactor"), 2u);
    // The test gave this queue no count, and it then reports kUnknownCount and not 0.
    EXPECT_EQ(q->totalClipFrames(), kUnknownCount);
    // Set through the interface and read back from the double's field, which shows that the value
    // arrives.
    q->setScaleFactor(4);
    EXPECT_EQ(brawQueue->scaleFactor, 4u);
    EXPECT_EQ(q->decodedFrameAtIndex(3), poster);
    EXPECT_EQ(q->decodedFrameAtIndex(4), nullptr);

    auto c1 = CanonRawServices::current();
    EXPECT_EQ(c1->totalFramesInCRMFileAtURL(crm), 120u);
    // For a file without a count this family answers 0, unlike the queue above.
    EXPECT_EQ(c1->totalFramesInCRMFileAtURL(arx), 0u);
    // Nothing is stored in this queue, so the frame is null, yet the request is logged with its
    // index as text.
    EXPECT_EQ(c1->decodeQueueForCRMFileAtURL(crm)->decodedFrameAtIndex(0), nullptr);
    EXPECT_EQ(crmQueue->calls.arguments("decodedFrameAtIndex"), std::vector<std::string>{"0"});
}

// Follows an encode queue from one family to another. The writer has to give back the very object
// the DNx double made, since the test compares references.
TEST(ServiceDoubles, AvidEncodeQueueGoesUnchangedToTheMxfWriter) {
    auto dnx = std::make_shared<FakeAvidDnxServices>();
    auto mxf = std::make_shared<FakeAvidMxfServices>();
    ScopedService<AvidDnxServices> a(dnx);
    ScopedService<AvidMxfServices> b(mxf);
    // Image format 1 is the only one mapped. Format 11, used below, is unknown and gets pixel
    // format 0 and no encode queue.
    dnx->pixelFormats = {{1, avm::makeFourCharCode('2', 'v', 'u', 'y')}};
    dnx->makesEncodeQueues = true;

    EXPECT_EQ(AvidDnxServices::current()->pixelFormatOfAvidImageFormat(1),
              avm::makeFourCharCode('2', 'v', 'u', 'y'));
    EXPECT_EQ(AvidDnxServices::current()->pixelFormatOfAvidImageFormat(11), 0u);
    auto encodeQueue = AvidDnxServices::current()->encodeQueueWithImageFormat(1);
    ASSERT_NE(encodeQueue, nullptr);
    // The cast back to the double gives access to the field that tells which format the queue was
    // made for.
    EXPECT_EQ(std::dynamic_pointer_cast<FakeAVDEncodeQueue>(encodeQueue)->imageFormat, 1);
    EXPECT_EQ(AvidDnxServices::current()->encodeQueueWithImageFormat(11), nullptr);

    FakeQDMAvidMXFMediaURLWriter writer;
    writer.setEncodeQueue(encodeQueue);
    EXPECT_EQ(writer.encodeQueue(), encodeQueue);

    const URL out = "/out/clip.mxf";
    // No writer was set for this URL, so the answer is null, but the request's options and URL are
    // still there to check.
    EXPECT_EQ(AvidMxfServices::current()->mediaWriterWithURL(out, AVMOptions{{"videoFormat", 100}}),
              nullptr);
    EXPECT_EQ(mxf->lastOptions.integerValue("videoFormat"), 100);
    EXPECT_EQ(mxf->calls.arguments("mediaWriterWithURL"), std::vector<std::string>{out.string()});
}

// Checks lookups by folder and by frame, and how a volume is passed on. The volume is built by the
// base layer's factory, and its dimensions are set on the double afterwards.
TEST(ServiceDoubles, CinemaDngVolumeAndAssetRules) {
    auto fake = std::make_shared<FakeCinemaDngServices>();
    ScopedService<CinemaDngServices> installed(fake);
    const URL folder = "/card/A001_C001";
    const URLList frames{folder / "A001_C001_000000.dng", folder / "A001_C001_000001.dng"};
    auto volume = avm::AVMFrameVolume::volumeForURL<FakeADBCinemaDNGVolume>(
        folder, frames, std::nullopt, std::nullopt);
    ASSERT_NE(volume, nullptr);
    volume->dimensions = AVMSize{4096, 2160};
    fake->volumes.set(folder, volume);
    // Only the first frame is marked readable; the last one shows that an unmarked frame answers
    // false.
    fake->readableFrames.set(frames.front(), true);

    auto dng = CinemaDngServices::current();
    // The limit of 1 is recorded but not applied: the stored volume comes back with both of its
    // frames.
    FrameVolumeRef found = dng->volumeForURL(folder, 1);
    ASSERT_EQ(found, volume);
    EXPECT_EQ(fake->lastFrameLimit, 1u);
    EXPECT_EQ(found->orderedFrameURLs(), frames);
    // The services answer with the base-layer type, so the native dimensions are reached through a
    // cast.
    auto cinemaDng = std::dynamic_pointer_cast<ADBCinemaDNGVolume>(found);
    ASSERT_NE(cinemaDng, nullptr);
    EXPECT_EQ(cinemaDng->nativeDimensions().width, 4096.0);
    EXPECT_TRUE(dng->frameURLCanBeRead(frames.front()));
    EXPECT_FALSE(dng->frameURLCanBeRead(frames.back()));
    EXPECT_EQ(dng->volumeForURL("/card/other"), nullptr);
    // A null volume is a permitted argument and gives a null asset.
    EXPECT_EQ(dng->assetForMediaVolume(nullptr), nullptr);

    // The volume travels to the track reader in the options under its own static type.
    AVMOptions options{{std::string(kADBCinemaDNGVolumeObjectKey), found}};
    // The options were filled from `found`, so the type named here is the base-layer one and not
    // the double's.
    EXPECT_EQ(options.objectValue<avm::AVMFrameVolume>(kADBCinemaDNGVolumeObjectKey), volume);
}

// Checks the file questions, the reader's size callback and the early stop of the thumbnail run.
TEST(ServiceDoubles, CineFormThumbnailsStopWhenAsked) {
    auto fake = std::make_shared<FakeCineFormServices>();
    ScopedService<CineFormServices> installed(fake);
    const URL movie = "/card/GOPR0001.MOV";
    fake->cineformFiles.set(movie, true);
    fake->decoderDictionaries.set(movie,
                                  AVMOptions{{"nativeVideoDimensions", AVMSize{1920, 1080}}});
    EXPECT_TRUE(CineFormServices::current()->isCineformFileAtURL(movie));
    EXPECT_EQ(CineFormServices::current()->cineformDecoderDictionaryForFileAtURL(movie)->sizeValue(
                  "nativeVideoDimensions"),
              (AVMSize{1920, 1080}));

    auto made = std::make_shared<FakeCINMediaURLReader>();
    made->nativeWidth = 1920;
    made->nativeHeight = 1080;
    // There are as many images as locations asked for below, so a shorter result can only come
    // from the stop flag.
    made->thumbnails = {smallImage(), smallImage(), smallImage()};
    fake->readers.set(movie, made);
    auto cineformReader = std::dynamic_pointer_cast<CINMediaURLReader>(
        CineFormServices::current()->mediaFileReaderWithMediaVolumeAtURL(movie));
    ASSERT_NE(cineformReader, nullptr);
    CINMediaURLReader& reader = *cineformReader;
    // Start values that no movie has, so a block that was not called would show up in the checks
    // below.
    std::int64_t w = -1, h = -1;
    reader.nativeWidthAndHeightWithBlock([&](std::int64_t width, std::int64_t height) {
        w = width;
        h = height;
    });
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(reader.duration(), 0.0);
    std::vector<double> seen;
    reader.imageThumbnailsAtLocations({0.1, 0.5, 0.9},
                                      [&](const ImageRef& image, double at, bool& stop) {
                                          EXPECT_NE(image, nullptr);
                                          seen.push_back(at);
                                          // The location is noted before the flag is set, so the
                                          // one that stops the run is still in the list. At 0.1
                                          // the flag stays false, at 0.5 it turns true, and 0.9 is
                                          // not reached.
                                          stop = at >= 0.5;
                                      });
    EXPECT_EQ(seen, (std::vector<double>{0.1, 0.5}));
}

// Follows the chain from image volume to asset to pipeline, and checks the null answers at its
// first and last step.
TEST(ServiceDoubles, ImageVolumeAndItsPipeline) {
    auto fake = std::make_shared<FakeImageVolumeServices>();
    ScopedService<ImageVolumeServices> installed(fake);
    const URL folder = "/card/seq";
    auto images = ImageVolumeServices::current();
    // An empty frame list gives no volume even though `makesVolumes` is on by default.
    EXPECT_EQ(images->imageVolumeAtURL(folder, {}, std::nullopt, std::nullopt, std::nullopt),
              nullptr);
    auto volume =
        images->imageVolumeAtURL(folder, {folder / "f_0001.dpx"}, URLList{folder / "a.wav"},
                                 std::nullopt, std::string("vol"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->videoFrameRate(), 0u);
    // The rate starts at 0 because it isn't part of the request. The double stores the value as it
    // is and doesn't interpret it.
    volume->setVideoFrameRate(0x70019);
    EXPECT_EQ(volume->videoFrameRate(), 0x70019u);
    // The request's arguments are kept in fields of the double, hence the cast.
    EXPECT_EQ(std::dynamic_pointer_cast<FakeAVPImageVolume>(volume)->audioFiles->size(), 1u);

    // The family's pipeline of an asset is a base-layer pipeline; the track pipelines
    // come from its own operations, with the volume in the options.
    auto asset = std::make_shared<avm::AVMAsset>(avm::AVMTimeRange{});
    // The asset isn't derived from the volume. The double hands this one out for any volume that
    // isn't null.
    fake->asset = asset;
    fake->pipeline = avm::AVMAssetFileIOPipeline::pipelineForAsset(asset);
    EXPECT_EQ(images->assetForImageVolume(volume), asset);
    FilePipelineRef pipeline = images->pipelineForAsset(images->assetForImageVolume(volume));
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->asset(), asset);
    // A null asset gives null even though `pipeline` is set by now.
    EXPECT_EQ(images->pipelineForAsset(nullptr), nullptr);
    AVMOptions options{{std::string(kAVPImageVolumeObjectKey), volume}};
    EXPECT_EQ(options.objectValue<AVPImageVolume>(kAVPImageVolumeObjectKey), volume);
}

// Keeps the reported values in order of arrival. The parameter is named percent, but the double
// passes fractions, such as 0.25 for a quarter. No lock is needed because the double reports on
// the calling thread.
class ProgressRecorder final : public AVCMediaConverterDelegate {
public:
    std::vector<float> fractions;
    void updateCompletionPercentageForConverter(AVCMediaAssetConverter2&, float percent) override {
        fractions.push_back(percent);
    }
};

// Covers one conversion with a delegate, one after the delegate is gone, and the channel
// extraction. Each call has finished when it returns, so the results are checked straight away
// without waiting.
TEST(ServiceDoubles, AssetConverterReportsToItsDelegateAndEndsOnce) {
    auto fake = std::make_shared<FakeConversionServices>();
    ScopedService<ConversionServices> installed(fake);
    auto converter = std::make_shared<FakeAVCMediaAssetConverter2>();
    converter->progress = {0.25f, 0.5f, 1.0f};
    fake->nextConverter2 = converter;
    // The key has to be the same string as the path passed to the extraction call further down.
    fake->channelFiles["/in/clip.mov"] = {"/work/AudioFile-1-1.0.wav"};

    auto conversion = ConversionServices::current();
    auto made = conversion->mediaAssetConverterForMultiMediaVolumeAtURL(
        "/in/clip.mov", "/out/clip.mov", nullptr, nullptr, URLList{"/in/extra.wav"}, "/work");
    ASSERT_EQ(made, converter);
    EXPECT_EQ(fake->lastOutputFile, URL("/out/clip.mov"));
    EXPECT_EQ(fake->lastAdditionalAudioFiles, (URLList{"/in/extra.wav"}));

    auto delegate = std::make_shared<ProgressRecorder>();
    // Has to come before the conversion, which reports all its progress inside the next call.
    made->setDelegate(delegate);
    int completions = 0;
    made->asynchronuslyConvertMediaAssetWithUniversalAudioFiles({"/work/audio-1.wav"},
                                                                [&](std::optional<Error> error) {
                                                                    ++completions;
                                                                    EXPECT_FALSE(error.has_value());
                                                                });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(delegate->fractions, (std::vector<float>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(converter->universalAudioFiles, std::vector<std::string>{"/work/audio-1.wav"});

    // The delegate is held weakly: a converter outliving it reports to no one.
    delegate.reset();
    converter->error = Error::make("Writer config error", 0, "Writer config error");
    std::optional<Error> failure;
    // The same converter is used again. Its weak pointer no longer locks, so the three fractions
    // are skipped, and the handler still gets the error.
    made->asynchronuslyConvertMediaAssetWithCompletionHandler(
        [&](std::optional<Error> error) { failure = std::move(error); });
    // Stops the test here if there is no error, since the next line reads through the optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain, "Writer config error");

    std::vector<std::string> channels;
    conversion->asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        "/in/clip.mov", "/work", std::nullopt,
        [&](std::vector<std::string> paths, std::optional<Error>) { channels = std::move(paths); });
    EXPECT_EQ(channels, std::vector<std::string>{"/work/AudioFile-1-1.0.wav"});
}

// Runs one transcoder to its end and another that is cancelled before it starts, and compares
// updates, final status and output file.
TEST(ServiceDoubles, TranscoderCompletesOrEndsCancelled) {
    auto fake = std::make_shared<FakeTranscodeServices>();
    ScopedService<TranscodeServices> installed(fake);
    auto transcoder = std::make_shared<FakeQAVTranscoder>();
    transcoder->outputFile = "/work/Conversion-1.0/out.mov";
    fake->nextTranscoder = transcoder;

    auto made =
        TranscodeServices::current()->transcoderWithGroupsOfSources({{}, {}}, nullptr, "/work");
    ASSERT_EQ(made, transcoder);
    EXPECT_EQ(fake->lastGroupCount, 2u);
    std::vector<double> fractions;
    std::vector<std::int64_t> ends;
    made->executeTranscodeTaskWithUpdateBlock(
        [&](double f, std::int64_t) { fractions.push_back(f); },
        [&](std::int64_t status) { ends.push_back(status); });
    // The first two values are the default `progress`; the closing 1.0 is added by the run because
    // it completes.
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.75, 1.0}));
    EXPECT_EQ(ends, std::vector<std::int64_t>{kTranscodeStatusComplete});
    EXPECT_EQ(made->transcodedFile(), transcoder->outputFile);

    auto second = std::make_shared<FakeQAVTranscoder>();
    // Cancelled before it starts, so the run breaks off at its first check and goes straight to
    // the cancelled status.
    second->cancelTranscode();
    // The list is reused, so the first run's status has to go or the comparison below would see
    // two entries.
    ends.clear();
    // The update block may be null; the completion block is still called.
    second->executeTranscodeTaskWithUpdateBlock(
        nullptr, [&](std::int64_t status) { ends.push_back(status); });
    EXPECT_EQ(ends, std::vector<std::int64_t>{kTranscodeStatusCancelled});
    EXPECT_EQ(second->transcodedFile(), std::nullopt);
}

}  // namespace
}  // namespace mediorb::services
