#include "conversion/transcode/RelayedFileConversionSource.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "conversion/transcode/tests/GeneratedSources.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "relaywick/ArchiveSupport.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
using conversion_fixtures::GeneratedSources;
using conversion_fixtures::sourceOfFile;
using json = nlohmann::json;

// The transcoder takes either kind of source through the same calls.
TEST_F(GeneratedSources, RelayedSourcesAnswerLikeOurOwn) {
    const auto path = file("two-tracks.mov");
    auto own = sourceOfFile(path);
    auto relayed = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        relaywick::mediaFileDetailForFileAtPath(path.string()), own->videoMediaEssence()->archiveObject(), json(nullptr));
    auto adapted = RelayedFileConversionSource::sourceWithRelayedSource(relayed);
    ASSERT_TRUE(adapted.ok()) << adapted.error().message();

    std::vector<std::shared_ptr<FileConversionSource>> sources{own, *adapted};
    for (const auto& source : sources) {
        ASSERT_NE(source->mediaFileDetail(), nullptr);
        EXPECT_EQ(source->mediaFileDetail()->filePath(), path.string());
        ASSERT_NE(source->videoMediaEssence(), nullptr);
        EXPECT_TRUE(source->videoMediaEssence()->isEqual(*own->videoMediaEssence()));
        // What the transcoder fills in while it prepares.
        auto audio = avm::AVMFoundationAudioMediaEssence::mediaEssence();
        audio->setBitRate(1536000);
        source->setAudioMediaEssence(audio);
        EXPECT_EQ(source->audioMediaEssence(), audio);
    }
    // The task's own source carries what was set, as an archive it can send on.
    auto carried = avm::AVMMediaEssence::essenceFromArchiveObject(relayed->audioMediaEssence(),
                                                                  avm::AVMMediaEssenceRegistry::registeredClassNames());
    ASSERT_TRUE(carried.ok());
    EXPECT_TRUE((*carried)->isEqual(*own->audioMediaEssence()));
    (*adapted)->setVideoMediaEssence(nullptr);
    EXPECT_TRUE(relayed->videoMediaEssence().is_null());

    // A relayed source holding an essence of the wrong kind is refused.
    auto wrong = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        json(nullptr), own->audioMediaEssence()->archiveObject(), json(nullptr));
    EXPECT_FALSE(RelayedFileConversionSource::sourceWithRelayedSource(wrong).ok());
    EXPECT_FALSE(RelayedFileConversionSource::sourceWithRelayedSource(nullptr).ok());
}

// A source with the platform layer's essences, sent through the communication
// services as a peer would, arrives whole once the conversion classes are registered.
TEST_F(GeneratedSources, RelayedSourcesCrossTheWireWithTheirEssences) {
    RelayedFileConversionSource::registerArchiveClassesWithCommunicationServices();
    const auto allowed = relaywick::archivableClasses();
    for (const auto& name : QAVFileConversionSource::archiveClassNames()) EXPECT_EQ(allowed->count(name), 1u) << name;

    auto own = sourceOfFile(file("two-tracks.mov"));
    auto relayed = relaywick::RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        own->mediaFileDetail()->archiveObject(), own->videoMediaEssence()->archiveObject(),
        own->audioMediaEssence()->archiveObject());
    const auto data = relaywick::encodeArchive(relayed->archive());
    auto decoded = relaywick::decodeArchive(data, relaywick::RCSFileConversionSource::kClassName, *allowed);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    auto arrived = relaywick::RCSFileConversionSource::fromArchive(*decoded);
    ASSERT_TRUE(arrived.ok()) << arrived.error().message();
    auto adapted = RelayedFileConversionSource::sourceWithRelayedSource(*arrived);
    ASSERT_TRUE(adapted.ok()) << adapted.error().message();
    EXPECT_EQ((*adapted)->mediaFileDetail()->archiveObject(), own->mediaFileDetail()->archiveObject());
    EXPECT_TRUE((*adapted)->videoMediaEssence()->isEqual(*own->videoMediaEssence()));
    EXPECT_TRUE((*adapted)->audioMediaEssence()->isEqual(*own->audioMediaEssence()));
}

}  // namespace
}  // namespace mediorb
