/*
 * Progress reporting, cancelling and delegate lifetime of a converter are tested without
 * converting any media, followed by the archive format of the converter's input. A small subclass
 * triggers reports and a recording delegate counts what arrives. The threaded tests depend on the
 * converter holding its delegate weakly and on the recorder's fields being atomic. The input tests
 * write values out, read them back and check that malformed archives are refused.
 */
#include "conversion/converters/AVCMediaConverter.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converters/AVCMediaConverterInput.hpp"

namespace mediorb {
namespace {

// A converter that makes progress the way every converter does.
class SteppingConverter : public AVCUniversalMediaConverter {
public:
    // Gives the tests a public way to trigger the converter's own reporting, which both stores the
    // fraction and tells the delegate.
    void step(float fraction) { reportPercentComplete(fraction); }
};

// Records what it is told and nothing more. The fields are atomic because one test reports from a
// worker thread while the test thread reads the counter.
class RecordingDelegate : public AVCMediaConverterDelegate {
public:
    void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) override {
        last.store(percentComplete);
        lastConverter.store(&converter);
        reports.fetch_add(1);
    }
    void conversionTasksEndedForConverter(AVCMediaConverter&, const std::optional<outside::foundation::Error>&) override {
        ended.fetch_add(1);
    }
    std::atomic<int> reports{0};
    std::atomic<int> ended{0};
    // Starts outside the 0 to 1 range, so a reported 0 can be told apart from no report at all.
    std::atomic<float> last{-1.0f};
    std::atomic<AVCMediaConverter*> lastConverter{nullptr};
};

TEST(AVCMediaConverter, StartsUnstartedAndStoresWithoutTelling) {
    SteppingConverter converter;
    EXPECT_EQ(converter.percentComplete(), 0.0f);
    EXPECT_FALSE(converter.canceled());
    EXPECT_EQ(converter.delegate(), nullptr);

    auto delegate = std::make_shared<RecordingDelegate>();
    converter.setDelegate(delegate);
    EXPECT_EQ(converter.delegate(), delegate);
    // The plain setter stores the value silently; the step further down goes through the reporting
    // path and produces exactly one call.
    converter.setPercentComplete(0.5f);
    EXPECT_EQ(converter.percentComplete(), 0.5f);
    EXPECT_EQ(delegate->reports.load(), 0);

    converter.step(0.75f);
    EXPECT_EQ(delegate->reports.load(), 1);
    EXPECT_EQ(delegate->last.load(), 0.75f);
    EXPECT_EQ(delegate->lastConverter.load(), &converter);
    EXPECT_EQ(delegate->ended.load(), 0);
}

TEST(AVCMediaConverter, FractionsStayBetweenNothingAndAll) {
    struct Case {
        float given;
        float stored;
    };
    // Values outside 0 to 1 go to the nearer end, so 100 becomes 1 and is not read as a
    // percentage. NaN needs handling of its own, because its comparisons are false and an ordinary
    // clamp would let it through; it is expected to become 0.
    const std::vector<Case> cases{
        {0.0f, 0.0f},
        {0.25f, 0.25f},
        {1.0f, 1.0f},
        {-0.5f, 0.0f},
        {1.5f, 1.0f},
        {100.0f, 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        SteppingConverter converter;
        auto delegate = std::make_shared<RecordingDelegate>();
        converter.setDelegate(delegate);
        converter.step(c.given);
        EXPECT_EQ(converter.percentComplete(), c.stored);
        // The delegate hears the value as stored, never the raw one.
        EXPECT_EQ(delegate->last.load(), c.stored);
    }
}

TEST(AVCMediaConverter, CancelSetOnAnotherThreadIsSeen) {
    SteppingConverter converter;
    std::thread canceller([&] { converter.setCanceled(true); });
    // Joining first guarantees that the write has happened before the flag is read.
    canceller.join();
    EXPECT_TRUE(converter.canceled());
    converter.setCanceled(false);
    EXPECT_FALSE(converter.canceled());
}

TEST(AVCMediaConverter, TheDelegateIsNotKeptAlive) {
    SteppingConverter converter;
    auto delegate = std::make_shared<RecordingDelegate>();
    std::weak_ptr<RecordingDelegate> watch = delegate;
    converter.setDelegate(delegate);
    // Still one owner after setDelegate, so the converter took no strong reference.
    EXPECT_EQ(delegate.use_count(), 1);
    delegate.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(converter.delegate(), nullptr);
    converter.step(0.5f);  // nobody to tell, and no crash
    EXPECT_EQ(converter.percentComplete(), 0.5f);
}

// The delegate goes away while the converter reports from its own thread: every report
// either reaches a live delegate or finds none, and none arrives after the release.
TEST(AVCMediaConverter, ADelegateReleasedDuringAConversionHearsNoMore) {
    SteppingConverter converter;
    auto delegate = std::make_shared<RecordingDelegate>();
    std::weak_ptr<RecordingDelegate> watch = delegate;
    converter.setDelegate(delegate);
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        int step = 0;
        while (!stop.load()) {
            // Fractions cycle through 0, 0.001 and so on up to 0.999, so the worker can keep
            // reporting for as long as the test needs.
            converter.step(static_cast<float>(step++ % 1000) / 1000.0f);
            // Set after the step, so once the test thread sees it at least one report has been
            // delivered. That is what makes the count read below greater than 0.
            started.store(true);
        }
    });
    while (!started.load()) std::this_thread::yield();
    // The raw pointer is used only on the next line, while the shared pointer still keeps the
    // delegate alive; it must not be used after the reset.
    RecordingDelegate* raw = delegate.get();
    const int before = raw->reports.load();
    delegate.reset();  // the last outside reference
    // A report in flight may still hold the delegate; it is gone once that one ends.
    while (!watch.expired()) std::this_thread::yield();
    EXPECT_EQ(converter.delegate(), nullptr);
    // The worker keeps reporting during this pause, now with no delegate to reach.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    // The worker uses the converter and both flags by reference, so it has to end before they go
    // out of scope. The checks before this line do not return early on failure; one that did would
    // destroy a joinable thread and end the process.
    worker.join();
    EXPECT_GT(before, 0);
}

TEST(AVCMediaConverterInput, ValuesAndNoneSurviveTheArchive) {
    AVCMediaConverterInput empty;
    // An input with nothing set must come back with its fields absent, not as an empty string or
    // empty lists.
    auto emptyBack = AVCMediaConverterInput::unarchive(empty.archivedData());
    ASSERT_TRUE(emptyBack.ok()) << emptyBack.error().message();
    EXPECT_FALSE((*emptyBack)->sourceMediaFile().has_value());
    EXPECT_FALSE((*emptyBack)->sourceHDUtilityNames().has_value());
    EXPECT_FALSE((*emptyBack)->sourceAudioFilePaths().has_value());

    AVCMediaConverterInput input;
    input.setSourceMediaFile("/media/card/A001.mov");
    input.setSourceHDUtilityNames(AVCMediaConverterInput::Strings{"HDFAppleAVUtility"});
    input.setSourceAudioFilePaths(AVCMediaConverterInput::Strings{"/media/card/A001-1.wav", "/media/card/A001-2.wav"});
    const auto archived = input.archiveObject();
    // These short keys are the stored format, so renaming one would break the reading of existing
    // archives.
    EXPECT_EQ(archived.at("source"), "/media/card/A001.mov");
    EXPECT_EQ(archived.at("uts").size(), 1u);
    EXPECT_EQ(archived.at("audio").size(), 2u);
    auto back = AVCMediaConverterInput::unarchive(input.archivedData());
    ASSERT_TRUE(back.ok()) << back.error().message();
    // Comparing the archive objects covers the three fields at once.
    EXPECT_EQ((*back)->archiveObject(), archived);

    // A copy and the values handed to the setters are independent of each other.
    auto copy = input.copy();
    // The list is changed after it was handed over and the input after it was copied. The setter's
    // value must stay at one name, and the copy must keep the name from before the second set.
    AVCMediaConverterInput::Strings names{"HDFMXFUtility"};
    input.setSourceHDUtilityNames(names);
    names.push_back("changed");
    EXPECT_EQ(input.sourceHDUtilityNames(), AVCMediaConverterInput::Strings{"HDFMXFUtility"});
    EXPECT_EQ(copy->sourceHDUtilityNames(), AVCMediaConverterInput::Strings{"HDFAppleAVUtility"});
}

TEST(AVCMediaConverterInput, ArchivesOfTheWrongShapeAreRefused) {
    // In order: another class name, a number where the path belongs, a bare string where a list
    // belongs, and a list whose element is not a string. Each has one defect, so a failure points
    // to the check that is responsible.
    const std::vector<nlohmann::json> cases{
        nlohmann::json{{"$class", "AVCMediaConverter"}},
        nlohmann::json{{"$class", AVCMediaConverterInput::kClassName}, {"source", 12}},
        nlohmann::json{{"$class", AVCMediaConverterInput::kClassName}, {"uts", "HDFMXFUtility"}},
        nlohmann::json{{"$class", AVCMediaConverterInput::kClassName}, {"audio", nlohmann::json::array({1})}},
    };
    for (const auto& archived : cases) {
        SCOPED_TRACE(archived.dump());
        EXPECT_FALSE(AVCMediaConverterInput::fromArchiveObject(archived).ok());
    }
}

}  // namespace
}  // namespace mediorb
