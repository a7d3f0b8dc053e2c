// The Blackmagic RAW and Canon RAW essences: constant bit depths, their own archive keys
// (an archive of one family is not read by the other), and the short frame-rate array.

#include <gtest/gtest.h>

#include "braw/BMDRawVideoMediaEssence.hpp"
#include "canon/CRMVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace rawbench {
namespace {

TEST(FamilyEssence, BitDepthIsTheFamilysWhateverThePixelFormat) {
    auto bmd = BMDRawVideoMediaEssence::mediaEssence();
    auto crm = CRMVideoMediaEssence::mediaEssence();
    for (std::int64_t format : {std::int64_t{avm::kAVMPixelFormatY416}, std::int64_t{avm::kAVMPixelFormatB48r}, std::int64_t{0x42475241}}) {
        bmd->setPixelFormat(format);
        crm->setPixelFormat(format);
        EXPECT_EQ(bmd->pixelBitDepth(), 8);
        EXPECT_EQ(crm->pixelBitDepth(), 16);
    }
}

TEST(FamilyEssence, ArchivesRoundTripAndStayWithinTheirFamily) {
    auto bmd = BMDRawVideoMediaEssence::mediaEssence();
    EXPECT_EQ(bmd->scaleFactor(), avm::kAVMUnsetInteger);
    EXPECT_EQ(bmd->pixelFormat(), avm::kAVMUnsetInteger);
    EXPECT_EQ(bmd->frameRate(), avm::kInvalidFramesPerSeconds);
    bmd->setPixelFormat(avm::kAVMPixelFormatY416);
    bmd->setScaleFactor(2);
    bmd->setDimensions({2048, 1080});
    bmd->setNativeDimensions({4096, 2160});
    bmd->setFrameRate(avm::AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1001, 1001));

    auto back = avm::AVMMediaEssence::unarchiveEssence(bmd->archivedData(), BMDRawEssenceTraits::kClassName);
    ASSERT_TRUE(back.ok()) << back.error().message();
    auto* same = dynamic_cast<BMDRawVideoMediaEssence*>(back.value().get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->pixelFormat(), avm::kAVMPixelFormatY416);
    EXPECT_EQ(same->scaleFactor(), 2);
    EXPECT_EQ(same->dimensions(), (avm::AVMSize{2048, 1080}));
    EXPECT_EQ(same->nativeDimensions(), (avm::AVMSize{4096, 2160}));
    EXPECT_EQ(same->frameRate(), bmd->frameRate());
    const nlohmann::json archive = bmd->archiveObject();
    EXPECT_TRUE(archive.contains("bmdRawProxyFactor"));

    // A Canon essence read from the Blackmagic archive finds none of its keys.
    auto crm = CRMVideoMediaEssence::mediaEssence();
    ASSERT_TRUE(crm->initWithCoder(archive).ok());
    EXPECT_EQ(crm->pixelFormat(), 0);
    EXPECT_EQ(crm->scaleFactor(), 0);
    EXPECT_FALSE(avm::AVMFrameDimensionsAreValid(crm->dimensions()));
    EXPECT_EQ(crm->frameRate(), avm::kInvalidFramesPerSeconds);

    // A copy is independent.
    auto copy = std::static_pointer_cast<BMDRawVideoMediaEssence>(bmd->copy());
    copy->setDimensions({1, 1});
    EXPECT_EQ(bmd->dimensions(), (avm::AVMSize{2048, 1080}));
    EXPECT_EQ(copy->frameRate(), bmd->frameRate());

    // Two or fewer rate numbers leave the rate alone.
    nlohmann::json shortRate = CRMVideoMediaEssence::mediaEssence()->archiveObject();
    shortRate["crmFrameRate"] = nlohmann::json::array({25, 1});
    auto fresh = CRMVideoMediaEssence::mediaEssence();
    ASSERT_TRUE(fresh->initWithCoder(shortRate).ok());
    EXPECT_EQ(fresh->frameRate(), avm::kInvalidFramesPerSeconds);
}

}  // namespace
}  // namespace rawbench
