/*
 * Exercises the base track converter without media: the choice of pixel formats that need a
 * resize, the state of a new object, the end messages of a conversion that does nothing, and the
 * ownership of writer and delegate. A recording delegate and a completion recorder stand at the
 * two ends where a converter reports, and each case builds converters of its own, so no queue or
 * count carries over. Only the writer case touches the disk.
 */
#include "conversion/converters/AVCMediaTrackConverter.hpp"

#include <gtest/gtest.h>

#include "TrackConverterRecorders.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
using track_fixtures::CompletionRecorder;
using track_fixtures::RecordingTrackDelegate;

TEST(AVCMediaTrackConverter, OnlyTheTwoSixteenBitFormatsNeedExplicitResizing) {
    struct Case {
        avm::FourCharCode format;
        bool needs;
    };
    // The last row is no format at all: zero must fall through to false like any format outside
    // the pair.
    const Case cases[] = {
        {avm::makeFourCharCode('y', '4', '1', '6'), true},  {avm::makeFourCharCode('b', '6', '4', 'a'), true},
        {avm::makeFourCharCode('2', 'v', 'u', 'y'), false}, {avm::makeFourCharCode('v', '2', '1', '0'), false},
        {avm::makeFourCharCode('4', '2', '0', 'v'), false}, {0, false},
    };
    AVCMediaTrackConverter converter;
    for (const auto& c : cases) {
        EXPECT_EQ(AVCMediaTrackConverter::outputPixelFormatNeedsExplicitResizing(c.format), c.needs)
            << avm::fourCharCodeString(c.format);
        // The static function and the member must agree, since callers may hold either a format
        // alone or a converter.
        EXPECT_EQ(converter.outputNeedsExplicitResizingForPixelFormat(c.format), c.needs);
    }
}

TEST(AVCMediaTrackConverter, FreshConvertersHaveQueuesOfTheirOwnAndNothingDone) {
    AVCMediaTrackConverter first;
    AVCMediaTrackConverter second;
    ASSERT_NE(first.serializationQueue(), nullptr);
    EXPECT_EQ(first.serializationQueue()->label(), "serial queue");
    // Both queues carry the same label, so only the pointers can tell that two converters do not
    // share one.
    EXPECT_NE(first.serializationQueue(), second.serializationQueue());
    EXPECT_FALSE(first.finished());
    EXPECT_EQ(first.totalFramesConverted(), 0u);
    EXPECT_EQ(first.compressionSession(), nullptr);
    EXPECT_EQ(first.assetWriterInput(), nullptr);
    EXPECT_EQ(first.conversionOptions(), nullptr);
    EXPECT_EQ(first.writer(), nullptr);
    EXPECT_EQ(first.trackDelegate(), nullptr);
    EXPECT_FALSE(first.hasVideo());
    EXPECT_FALSE(AVCMediaTrackConverter::trackConvertersForMediaVolumeAtURL("/nowhere.mov").has_value());
}

// The base converts nothing, and says so to each party that is there.
TEST(AVCMediaTrackConverter, BaseConversionReportsNothingConvertedToWhoeverListens) {
    struct Case {
        bool handler;
        bool delegate;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        AVCMediaTrackConverter converter;
        // Made in every round, even when it is not attached, so that its counters can show zero
        // for the rounds without a delegate.
        auto follower = std::make_shared<RecordingTrackDelegate>();
        if (c.delegate) converter.setTrackDelegate(follower);
        CompletionRecorder completion;
        converter.convertMediaTrackWithCompletionHandler(c.handler ? completion.handler() : nullptr);
        const auto calls = completion.calls();
        // Read with no wait in between: the base has to call its handler before
        // convertMediaTrackWithCompletionHandler returns. A null handler must be passed over.
        ASSERT_EQ(calls.size(), c.handler ? 1u : 0u);
        if (c.handler) {
            // The handler does get an error object, but a blank one with code 0. A caller that
            // tests only for presence takes this as a failure.
            ASSERT_TRUE(calls[0].has_value());
            EXPECT_TRUE(calls[0]->domain.empty());
            EXPECT_EQ(calls[0]->code, 0);
        }
        EXPECT_EQ(follower->endedWithoutRange.load(), c.delegate ? 1 : 0);
        EXPECT_TRUE(follower->ranges().empty());
        EXPECT_EQ(follower->frames.load(), 0);
    }
}

TEST(AVCMediaTrackConverter, WriterAndTrackDelegateAreHeldWeakly) {
    AVCMediaTrackConverter converter;
    {
        auto follower = std::make_shared<RecordingTrackDelegate>();
        converter.setTrackDelegate(follower);
        EXPECT_EQ(converter.trackDelegate(), follower);
    }
    EXPECT_EQ(converter.trackDelegate(), nullptr);

    testsupport::TemporaryFolder folder("track-weak");
    auto writer = outside::AVFoundation::AVAssetWriter::assetWriterWithURL(folder / "out.mov",
                                                                             outside::AVFoundation::AVFileTypeQuickTimeMovie);
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    converter.setWriter(*writer);
    EXPECT_EQ(converter.writer(), *writer);
    // Overwriting the result with an error drops the strong reference it held. The converter's own
    // reference must not keep the writer alive, so writer() turns null.
    writer = outside::foundation::Error{};
    EXPECT_EQ(converter.writer(), nullptr);
}

}  // namespace
}  // namespace mediorb
