// The registry: what every family answers with nothing registered, registering and
// replacing providers, and lookups while providers change on another thread.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mediorb/services/ArriRawServices.hpp"
#include "mediorb/services/AvidDnxServices.hpp"
#include "mediorb/services/AvidMxfServices.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "mediorb/services/CineFormServices.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/CodexHdeServices.hpp"
#include "mediorb/services/ConversionServices.hpp"
#include "mediorb/services/ImageVolumeServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "mediorb/services/TranscodeServices.hpp"
#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"

namespace mediorb::services {
namespace {

using testing::FakeArriRawServices;
using testing::FakeRedServices;
using testing::ScopedService;

// Checks what each service family answers through its current() provider, and how registerProvider
// swaps that provider. The first test calls the families with nothing registered and expects
// empty, null or fixed answers. The second walks the ARRI slot from empty through several fakes
// and back to empty, and the third replaces the RED provider on one thread while four others look
// it up. Registrations outlive the statement that makes them, so a test that leaves a provider
// behind would change what a later test in the same process sees.
const URL kMissing = "/nonexistent/clip/A001C001.mxf";

TEST(ServiceRegistry, UnregisteredFamiliesAnswerAsForAnUnreadableFile) {
    // A fatal check, since with a provider in the slot the ARRI answers below would be that
    // provider's. The other families are not checked up front, yet their expectations need empty
    // slots just the same.
    ASSERT_FALSE(ArriRawServices::isRegistered());
    auto arri = ArriRawServices::current();
    ASSERT_NE(arri, nullptr);
    EXPECT_TRUE(arri->metadataForRawVolumeWithSampleFileURL(kMissing).empty());
    EXPECT_EQ(arri->projectFPSForRawVolumeWithSampleFileURL(kMissing), kUnknownCount);
    EXPECT_FALSE(arri->isAnArriMXFMediaFile(kMissing));
    EXPECT_EQ(arri->decodeQueue(), nullptr);
    EXPECT_EQ(arri->volumeForURL(kMissing), nullptr);
    EXPECT_EQ(arri->imageForSequenceFileAtURL(kMissing, {}), nullptr);
    EXPECT_EQ(arri->assetForMediaFileAtURL(kMissing), nullptr);
    EXPECT_EQ(arri->mediaFileReaderWithMediaVolumeAtURL(
                  ArriRawServices::ReaderClass::ARRMxfMediaURLReader, kMissing, {}),
              nullptr);
    // The proxy settings are fixed values, not read from a file.
    const AVMOptions proxy = arri->defaultProxySettings();
    EXPECT_EQ(proxy.boolValue(kARRProxyModeKey), true);
    EXPECT_EQ(proxy.unsignedValue(kARRProxyFactorKey), 2u);
    EXPECT_EQ(proxy.unsignedValue(kARRISOFactorKey), 800u);
    // The count closes the set: the three keys above account for each entry, so an added default
    // setting fails here until it gets its own check.
    EXPECT_EQ(proxy.size(), 3u);

    // Not even an asset made elsewhere gets an ARRI pipeline.
    auto asset = std::make_shared<avm::AVMAsset>(avm::AVMTimeRange{});
    EXPECT_EQ(arri->pipelineForAsset(asset), nullptr);

    auto hde = CodexHdeServices::current();
    EXPECT_TRUE(hde->fileHeaderMetadataForARXFileAtURL(kMissing).empty());
    EXPECT_EQ(hde->posterImageForRawARXFileAtURL(kMissing), nullptr);
    EXPECT_EQ(hde->validImageFilesExtensions(), std::vector<std::string>{"ARX"});

    auto red = RedServices::current();
    EXPECT_FALSE(red->canLoadClipFileAtURL(kMissing));
    EXPECT_FALSE(red->clipFileAtURLHasAudio(kMissing));
    // Families differ in how they say "no metadata": RED and Canon answer nullopt, ARRI and
    // Blackmagic an empty container. Callers depend on the form, so the two are not
    // interchangeable.
    EXPECT_EQ(red->clipMetadataForR3DFileAtURL(kMissing), std::nullopt);
    EXPECT_EQ(red->sidecarURLForR3DFileAtURL(kMissing), std::nullopt);
    EXPECT_EQ(red->posterImagePixelFormatType(), 32u);
    EXPECT_EQ(red->decodeQueueForRedFileAtURL(kMissing, {}), nullptr);
    EXPECT_FALSE(red->extractAudioFromR3DFileAtURL(kMissing, "/nonexistent/out.au"));
    EXPECT_EQ(red->assetForR3DFileAtURL(kMissing), nullptr);
    EXPECT_EQ(red->pipelineForAsset(asset), nullptr);
    EXPECT_EQ(red->videoAssetTrackReaderWithAssetTrack(nullptr, nullptr), nullptr);

    auto braw = BlackmagicRawServices::current();
    EXPECT_FALSE(braw->canLoadClipFileAtURL(kMissing));
    EXPECT_TRUE(braw->clipMetadataForRAWFileAtURL(kMissing).empty());
    EXPECT_EQ(braw->sidecarURLForRAWFileAtURL(kMissing), std::nullopt);
    EXPECT_EQ(braw->decodeQueueForRawFileAtURL(kMissing), nullptr);

    auto canon = CanonRawServices::current();
    EXPECT_FALSE(canon->canLoadCRMFileAtURL(kMissing));
    EXPECT_EQ(canon->metadataForCRMFileAtURL(kMissing), std::nullopt);
    // Zero stands for "no frames known" here, whereas the ARRI frame rate above uses
    // kUnknownCount.
    EXPECT_EQ(canon->totalFramesInCRMFileAtURL(kMissing), 0u);

    auto dnx = AvidDnxServices::current();
    EXPECT_EQ(dnx->pixelFormatOfAvidImageFormat(1), 0u);
    EXPECT_EQ(dnx->encodeQueueWithImageFormat(1), nullptr);

    auto dng = CinemaDngServices::current();
    // This call takes the folder, /nonexistent/clip, while frameURLCanBeRead below takes the file
    // itself.
    EXPECT_EQ(dng->volumeForURL(kMissing.parent_path()), nullptr);
    EXPECT_FALSE(dng->frameURLCanBeRead(kMissing));
    EXPECT_EQ(dng->decodeQueue(), nullptr);
    EXPECT_EQ(dng->pipelineForAsset(asset), nullptr);

    auto cineform = CineFormServices::current();
    // Vector equality compares order as well as content, so reordering the extensions fails this
    // check too.
    EXPECT_EQ(cineform->validCineFormExtensions(),
              (std::vector<std::string>{"avi", "mov", "mxf", "mp4"}));
    EXPECT_FALSE(cineform->isCineformFileAtURL(kMissing));
    EXPECT_EQ(cineform->cineformDecoderDictionaryForFileAtURL(kMissing), std::nullopt);
    EXPECT_EQ(cineform->mediaFileReaderWithMediaVolumeAtURL(kMissing), nullptr);
    EXPECT_EQ(cineform->pipelineForAsset(asset), nullptr);

    auto mxf = AvidMxfServices::current();
    EXPECT_EQ(mxf->mediaWriterWithURL(kMissing, {}), nullptr);
    EXPECT_EQ(mxf->videoTransformerWithInputEssence(nullptr, nullptr, {}), nullptr);

    auto images = ImageVolumeServices::current();
    EXPECT_EQ(images->imageVolumeAtURL(kMissing.parent_path(), {kMissing}, std::nullopt,
                                       std::nullopt, std::nullopt),
              nullptr);
    EXPECT_EQ(images->assetForImageVolume(nullptr), nullptr);
    EXPECT_EQ(images->pipelineForAsset(asset), nullptr);

    auto conversion = ConversionServices::current();
    EXPECT_EQ(conversion->mediaAssetConverterForMultiMediaVolumeAtURL(
                  kMissing, "/nonexistent/out.mov", nullptr, nullptr, std::nullopt, "/tmp"),
              nullptr);
    EXPECT_EQ(conversion->mediaAssetConverterForMultiMediaFileAtURL(kMissing, std::nullopt, "/tmp"),
              nullptr);
    EXPECT_EQ(conversion->extractedAudioURLsFromMultiMediaFileAtURL(kMissing, "/tmp"),
              std::nullopt);
    // The counter is read straight after the call with no waiting, so the completion has to run
    // before the call returns, and exactly once.
    int lpcmCalls = 0;
    conversion->asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
        kMissing.string(), "/tmp", std::nullopt,
        [&](std::vector<std::string> paths, std::optional<Error> error) {
            ++lpcmCalls;
            EXPECT_TRUE(paths.empty());
            // Having no converter is not reported as an error: the caller can only tell from the
            // empty path list.
            EXPECT_FALSE(error.has_value());
        });
    EXPECT_EQ(lpcmCalls, 1);

    // A transcode without the engine fails at its set-up, through its completion.
    auto transcoder =
        TranscodeServices::current()->transcoderWithGroupsOfSources({}, nullptr, "/tmp");
    ASSERT_NE(transcoder, nullptr);
    // Both callbacks append to this one vector, so a progress report ahead of the completion would
    // show up as an extra entry. As with the audio extraction, the comparison follows without
    // waiting, so the status must arrive before the execute call returns.
    std::vector<std::int64_t> statuses;
    transcoder->executeTranscodeTaskWithUpdateBlock(
        [&](double, std::int64_t status) { statuses.push_back(status); },
        [&](std::int64_t status) { statuses.push_back(status); });
    EXPECT_EQ(statuses, std::vector<std::int64_t>{kTranscodeStatusError});
    EXPECT_EQ(transcoder->transcodedFile(), std::nullopt);
    EXPECT_EQ(TranscodeServices::current()->mediaSourceWithURL(kMissing, 0), nullptr);
}

// registerProvider hands back the provider it displaces, and the returned values trace the slot:
// nullptr, then first, then second, then nullptr again. The first of them needs the ARRI slot to
// be empty on entry, and the removal at the end leaves it empty for other tests.
TEST(ServiceRegistry, RegisterReplaceRemoveAndRestore) {
    auto first = std::make_shared<FakeArriRawServices>();
    auto second = std::make_shared<FakeArriRawServices>();
    // Only first is told to say yes; the unavailable provider says no to the same question, so a
    // true answer below proves the call reached first.
    first->arriMxfFiles.setFallback(true);

    EXPECT_EQ(ArriRawServices::registerProvider(first), nullptr);
    EXPECT_TRUE(ArriRawServices::isRegistered());
    EXPECT_EQ(ArriRawServices::current(), first);
    EXPECT_TRUE(ArriRawServices::current()->isAnArriMXFMediaFile(kMissing));
    // Families do not share a slot.
    EXPECT_FALSE(RedServices::isRegistered());

    EXPECT_EQ(ArriRawServices::registerProvider(second), first);
    EXPECT_EQ(ArriRawServices::current(), second);
    {
        auto third = std::make_shared<FakeArriRawServices>();
        // Installs third for this block only. Its destructor puts back the provider that was
        // current before, which the check after the brace confirms is second.
        ScopedService<ArriRawServices> scoped(third);
        EXPECT_EQ(ArriRawServices::current(), third);
    }
    EXPECT_EQ(ArriRawServices::current(), second);

    // Removing brings the unavailable answers back.
    EXPECT_EQ(ArriRawServices::registerProvider(nullptr), second);
    EXPECT_FALSE(ArriRawServices::isRegistered());
    // Compares pointers, not answers: an empty slot has to yield the very object unavailable()
    // returns, not a fresh equivalent.
    EXPECT_EQ(ArriRawServices::current(), ArriRawServices::unavailable());
    // Removing from an empty slot returns nullptr; the unavailable provider is never handed back
    // as if it had been registered.
    EXPECT_EQ(ArriRawServices::registerProvider(nullptr), nullptr);
    // The one isAnArriMXFMediaFile call was made while first was current, so it must be recorded
    // there and not on second. The local pointers keep both fakes readable after the registry has
    // let them go.
    EXPECT_EQ(second->calls.count("isAnArriMXFMediaFile"), 0u);
    EXPECT_EQ(first->calls.count("isAnArriMXFMediaFile"), 1u);
}

TEST(ServiceRegistry, LookupsStaySoundWhileProvidersChange) {
    // Both providers claim every file, the unavailable one none: a lookup that ever
    // answered the unavailable provider or a torn pointer would show as a NO.
    auto a = std::make_shared<FakeRedServices>();
    auto b = std::make_shared<FakeRedServices>();
    a->loadableClips.setFallback(true);
    b->loadableClips.setFallback(true);
    ScopedService<RedServices> installed(a);

    // A provider looked up stays usable after it was replaced and released elsewhere.
    std::shared_ptr<RedServices> held = RedServices::current();
    // A weak pointer does not keep b alive, so it can show at the end whether anything else still
    // does.
    std::weak_ptr<FakeRedServices> watch = b;

    std::atomic<bool> stop{false};
    std::atomic<int> refusals{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Each reader stops after 5000 lookups or as soon as the writer has finished,
            // whichever comes first. All four may be inside the same fake at once, so its
            // canLoadClipFileAtURL has to tolerate concurrent calls.
            for (int i = 0; i < 5000 && !stop; ++i) {
                if (!RedServices::current()->canLoadClipFileAtURL(kMissing)) ++refusals;
            }
        });
    }
    std::thread writer([&] {
        // Even steps install b and odd steps a, so the loop's last step, i = 1999, already leaves
        // a in place. The extra registration after it keeps that true if the count changes; with b
        // left in the slot, the expiry check below would fail.
        for (int i = 0; i < 2000; ++i) RedServices::registerProvider(i % 2 ? a : b);
        RedServices::registerProvider(a);
    });
    // The writer is joined before stop is set, so the readers are not told to quit while providers
    // are still changing. The readers are joined before the checks, which makes the refusal count
    // final and ends any hold a lookup had on b.
    writer.join();
    stop = true;
    for (auto& r : readers) r.join();

    EXPECT_EQ(refusals.load(), 0);
    // Drops the test's own reference to b. With a registered and the threads gone, only a
    // reference kept inside the registry could still hold it.
    b.reset();
    EXPECT_TRUE(watch.expired());  // the registry keeps no provider it replaced
    EXPECT_TRUE(held->canLoadClipFileAtURL(kMissing));
}

}  // namespace
}  // namespace mediorb::services
