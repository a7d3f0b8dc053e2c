// The Blackmagic RAW and Canon RAW providers registered by the library answer the media
// road with the real queues and readers.
#include <gtest/gtest.h>

#include "canon/tests/CrmBoxWriter.hpp"
#include "mediorb/services/BlackmagicRawServices.hpp"
#include "mediorb/services/CanonRawServices.hpp"
#include "outside/ClipRawDecode/ClipRaw.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "services/RawbenchServices.hpp"

namespace rawbench {
namespace {

namespace services = mediorb::services;
namespace cc = outside::Crossconst;

TEST(BlackmagicAndCanonServices, AnswerWithTheRealQueuesAndReaders) {
    registerRawbenchServices();
    ASSERT_TRUE(services::BlackmagicRawServices::isRegistered());
    ASSERT_TRUE(services::CanonRawServices::isRegistered());
    testsupport::TemporaryFolder folder("rawservices");

    outside::ClipRawDecode::SyntheticClip clip;
    clip.width = 8;
    clip.height = 4;
    clip.frameCount = 2;
    crmtest::writeFile(folder.path() / "a.braw", outside::ClipRawDecode::writeSyntheticClip(clip));
    auto bmd = services::BlackmagicRawServices::current();
    EXPECT_TRUE(bmd->canLoadClipFileAtURL(folder.path() / "a.braw"));
    auto queue = bmd->decodeQueueForRawFileAtURL(folder.path() / "a.braw", {});
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->totalClipFrames(), 2u);
    EXPECT_NE(queue->decodedFrameAtIndex(1), nullptr);
    EXPECT_NE(bmd->mediaFileReaderWithMediaVolumeAtURL(folder.path() / "a.braw", {}), nullptr);
    EXPECT_EQ(bmd->decodeQueueForRawFileAtURL(folder.path() / "none.braw", {}), nullptr);

    crmtest::writeFile(folder.path() / "a.crm", crmtest::movie(crmtest::syntheticMovie(8, 4, 2)));
    auto canon = services::CanonRawServices::current();
    EXPECT_EQ(canon->totalFramesInCRMFileAtURL(folder.path() / "a.crm"), 2u);
    auto metadata = canon->metadataForCRMFileAtURL(folder.path() / "a.crm");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->sizeValue(cc::kHDFMediaMetadataDimensions), (services::AVMSize{8, 4}));
    auto crm = canon->decodeQueueForCRMFileAtURL(folder.path() / "a.crm");
    ASSERT_TRUE(crm);
    EXPECT_NE(crm->decodedFrameAtIndex(0), nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(canon->metadataForCRMFileAtURL(folder.path() / "a.braw"));
    EXPECT_EQ(canon->mediaFileReaderWithMediaVolumeAtURL(folder.path() / "a.braw", {}), nullptr);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace rawbench
