// The bases of volumes, readers, reader outputs, frame-rate converters, writers and
// writer inputs, driven through small family subclasses as the reader families write them.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TemporaryFolder.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaBuffer.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaWriter.hpp"

using namespace outside::QuillonAVMediaFoundation;
namespace Crossconst = outside::Crossconst;
namespace foundation = outside::foundation;

namespace {

// Exercises the media bases through small subclasses whose output can be predicted. On the reading
// side a volume lists the frame files of a folder, a reader builds an output sized to that list,
// and the output hands out buffers whose pts value is the frame index, so a drained list shows
// which frames were kept, dropped or repeated. On the writing side an input and a writer count
// their finishing calls, which lets the tests prove that each runs once, or not at all after a
// failure or cancel. Several tests cross threads, so they wait on a promise before reading shared
// results.
class NumberedBuffer : public AVMMediaBuffer {
public:
    explicit NumberedBuffer(std::int64_t n) : AVMMediaBuffer(kAVMMediaTypeVideo, AVMTimeMake(n, 25), AVMTimeMake(1, 25)) {}
};

// An output that delivers the frame indexes of its volume, as the frame readers do.
class IndexOutput : public AVMFoundationMediaReaderOutput {
public:
    // Pull one buffer at a time: a frame is chosen together with its number of uses, then repeated
    // until those uses are spent. With uses 2, 1, 1, 1 the calls return frames 0, 0, 1, 2, 3.
    std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override {
        if (readingHasEnded()) return nullptr;
        // The converter is asked once for each new frame and not for a repeat, because its answers
        // follow a running pattern that an extra call would shift.
        std::uint64_t uses = remaining_ > 0 ? 0 : usageRateForNewlyReadFrame();
        // With uses 1, 0, 1, 0, 1 over five frames, index 1 is passed over for 2 and index 3 for
        // 4.
        while (remaining_ == 0 && uses == 0 && next_ < count_) {
            ++next_;  // a dropped frame is never read
            uses = usageRateForNewlyReadFrame();
        }
        if (remaining_ == 0) {
            // Tested after the skipping loop, since dropping frames can itself run past the last
            // one; any uses obtained then belong to no frame.
            if (next_ >= count_) {
                // The flag makes every later call return null at the top, so the converter is not
                // asked again after the end.
                setReadingHasEnded(true);
                return nullptr;
            }
            current_ = next_++;
            remaining_ = uses;
        }
        --remaining_;
        return std::make_shared<NumberedBuffer>(current_);
    }
    void setCount(std::int64_t count) { count_ = count; }

protected:
    // Returning false here is what makes the factory give back null for an audio output.
    bool configureOutput() override { return mediaType() == kAVMMediaTypeVideo; }

private:
    std::int64_t count_ = 0, next_ = 0, current_ = 0;
    // Deliveries still owed for current_; a new frame is picked only when this reaches zero.
    std::uint64_t remaining_ = 0;
};

class DpxVolume : public AVMFrameVolume {
public:
    std::vector<std::string> frameFileExtensions() const override { return {"dpx"}; }
};

class DpxReader : public AVMFrameSequenceMediaURLReader {
protected:
    std::shared_ptr<AVMFrameVolume> volumeForMediaURL(const std::filesystem::path& url) override {
        return AVMFrameVolume::volumeForURL<DpxVolume>(url);
    }
    // Decides by the runtime type, so a volume of another family is refused even though it shares
    // the base class.
    bool acceptsFrameVolume(const AVMFrameVolume& volume) const override {
        return dynamic_cast<const DpxVolume*>(&volume) != nullptr;
    }
    // Passes the volume's frame count to the output, which has no other way to know where to end.
    // A refused output becomes an empty list rather than a list holding null.
    std::vector<AVMReaderOutputPointer> unattachedVideoOutputs(const AVMOptions& options) override {
        auto output = AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<IndexOutput>(kAVMMediaTypeVideo, options);
        if (!output) return {};
        output->setCount(static_cast<std::int64_t>(frameVolume()->frameCount()));
        return {output};
    }
};

// Reads until the first null, so it returns only for an output that ends. The pts values are the
// frame indexes set by NumberedBuffer.
std::vector<std::int64_t> drain(AVMFoundationMediaReaderOutput& output) {
    std::vector<std::int64_t> frames;
    while (auto buffer = output.nextMediaBuffer()) frames.push_back(buffer->pts().value);
    return frames;
}

// Records how the base drives an input: how often it is finished, on which thread buffers arrive,
// and what follows a buffer that is refused.
class CountingInput : public AVMMediaWriterInput {
public:
    std::atomic<int> finishCalls{0};
    // A plain field written on whichever thread consumes; the test reads it only after the writer
    // has reported its final status.
    std::thread::id consumerThread;
    using AVMMediaWriterInput::consumeMediaBuffer;

    // Overriding one overload would hide the others of that name, so the using declaration above
    // keeps the two-argument form callable on this class.
    bool consumeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) override {
        consumerThread = std::this_thread::get_id();
        // Returns before the base is reached, so the refused buffer is not handed on. With failAt
        // at 3, buffers 0, 1 and 2 pass and the fourth is refused.
        if (buffer && buffer->pts().value == failAt) return false;
        return AVMMediaWriterInput::consumeMediaBuffer(buffer);
    }
    // NumberedBuffer values start at 0 in these tests, so -1 matches none and the input accepts
    // everything by default.
    std::int64_t failAt = -1;

protected:
    foundation::Status finishInput() override {
        ++finishCalls;
        return {};
    }
};

// Counts how often the writer base asks for the file to be closed; the empty status it returns
// stands for success.
class FileWriter : public AVMFoundationMediaURLWriter {
public:
    std::atomic<int> closes{0};

protected:
    foundation::Status finishWriting() override {
        ++closes;
        return {};
    }
};

}  // namespace

// Covers which directory entries count as frames, their order, the side files beside them and the
// cases where no volume is made.
TEST(AVMFrameVolume, ListsAndOrdersFrames) {
    testsupport::TemporaryFolder folder;
    // The names separate number order from text order and bring in an upper-case extension, a
    // hidden file and files that are not frames.
    for (const char* name : {"clip_10.dpx", "clip_9.dpx", "clip_0100.DPX", "clip_11.dpx", ".clip_1.dpx", "notes.txt",
                             "sound.wav", "meta.xml"})
        folder.write(std::string("A001/") + name, "x");
    // A directory with a frame extension must not be listed as a frame.
    std::filesystem::create_directories(folder.path() / "A001" / "sub.dpx");

    const auto volume = AVMFrameVolume::volumeForURL<DpxVolume>(folder.path() / "A001");
    ASSERT_TRUE(volume);
    std::vector<std::string> names;
    for (const auto& url : volume->orderedFrameURLs()) names.push_back(url.filename().string());
    // Digit runs compare by value, 9 < 10 < 11 < 100. Plain text order would put clip_0100 first
    // and clip_9 last.
    EXPECT_EQ(names, (std::vector<std::string>{"clip_9.dpx", "clip_10.dpx", "clip_11.dpx", "clip_0100.DPX"}));
    ASSERT_TRUE(volume->audioFileURL());
    EXPECT_EQ(volume->audioFileURL()->filename(), "sound.wav");
    EXPECT_EQ(volume->metadataURL()->filename(), "meta.xml");
    EXPECT_EQ(volume->presentationFrameRate(), 0u);

    // Four frames against a limit of 3 give no volume at all, not a list cut to three.
    EXPECT_FALSE(AVMFrameVolume::volumeForURL<DpxVolume>(folder.path() / "A001", 3));  // over the limit
    EXPECT_FALSE(AVMFrameVolume::volumeForURL<DpxVolume>(folder.path() / "missing"));
    EXPECT_FALSE(AVMFrameVolume::volumeForURL<DpxVolume>(folder.path() / "A001" / "notes.txt"));
    EXPECT_FALSE(AVMFrameVolume::volumeForURL(folder.path(), {}, std::nullopt, std::nullopt));

    EXPECT_TRUE(AVMFrameVolume::frameNameOrder("f2", "f10"));
    EXPECT_FALSE(AVMFrameVolume::frameNameOrder("f10", "f2"));
    // Shows that a later digit run is compared by value too: the first runs tie at 1, then 2 sorts
    // before 10.
    EXPECT_TRUE(AVMFrameVolume::frameNameOrder("a1b2", "a1b10"));
    // Both names hold the value 1, yet exactly one direction may be true. A tie would leave their
    // order to the sort and the directory listing.
    EXPECT_NE(AVMFrameVolume::frameNameOrder("f01", "f1"), AVMFrameVolume::frameNameOrder("f1", "f01"));
}

TEST(AVMMediaReader, FamilyReaderOutputsAndRange) {
    testsupport::TemporaryFolder folder;
    for (int i = 0; i < 5; ++i) folder.write("clip/f" + std::to_string(i) + ".dpx", "x");
    folder.write("other/f.tif", "x");

    // The folder holds only a .tif, which DpxVolume does not list, so the reader is not created.
    EXPECT_FALSE(AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<DpxReader>(folder.path() / "other"));
    const auto reader = AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<DpxReader>(folder.path() / "clip");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frameVolume()->frameCount(), 5u);
    EXPECT_FALSE(reader->audioURLReader());  // no sound file, no audio reader
    EXPECT_FALSE(reader->mediaRangeOfInterest().isValid());
    EXPECT_EQ(reader->status(), AVMMediaReaderStatus::unknown);

    auto outputs = reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(kAVMMediaTypeAudio, {}).empty());
    EXPECT_TRUE(reader->addOutput(outputs[0]));
    // An output can be attached once; adding it again is refused, as is null.
    EXPECT_FALSE(reader->addOutput(outputs[0]));
    EXPECT_FALSE(reader->addOutput(nullptr));
    // An audio output without an audio reader is refused.
    EXPECT_FALSE(reader->addOutput(AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMMediaTypeAudio, {})));

    // Each output is handed out once.
    EXPECT_EQ(reader->nextReaderOutputOfMediaType(kAVMMediaTypeVideo), outputs[0]);
    EXPECT_FALSE(reader->nextReaderOutputOfMediaType(kAVMMediaTypeVideo));
    EXPECT_FALSE(reader->nextReaderOutputOfMediaType(kAVMMediaTypeAudio));

    // No converter is set, so every frame is used once and the indexes run without gaps or
    // repeats.
    EXPECT_EQ(drain(*outputs[0]), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(outputs[0]->readingHasEnded());
    EXPECT_FALSE(outputs[0]->nextMediaBuffer());

    // A factory refuses an output type it cannot make.
    EXPECT_FALSE(AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<IndexOutput>(kAVMMediaTypeAudio, {}));

    reader->setError(foundation::Error::make("test", 1, "broken"));
    EXPECT_EQ(reader->status(), AVMMediaReaderStatus::failed);
    // Cancelling after a failure still moves the status on, and the check pins its raw value.
    reader->cancelReading();
    EXPECT_EQ(static_cast<int>(reader->status()), 4);
}

// Checks the converter first on its own, call by call, and then inside an output that applies its
// answers.
TEST(AVMMediaReader, FrameRateConvertersRepeatAndDrop) {
    struct Row {
        AVMFramesPerSeconds in, out;
        AVMRatio ratio;
        std::vector<std::uint64_t> uses;
    };
    // Each ratio is output rate over input rate in lowest terms: 30/24 is 5/4 and 24/60 is 2/5.
    // After n frames the uses add up to n times the ratio, rounded up, so at 2/5 the running
    // totals are 1, 1, 2, 2, 2. An invalid input rate falls back to 1/1, one use per frame.
    const Row rows[] = {
        {AVMFramesPerSecondsMake(24, 1), AVMFramesPerSecondsMake(30, 1), {5, 4}, {2, 1, 1, 1, 2, 1, 1, 1}},
        {AVMFramesPerSecondsMake(60, 1), AVMFramesPerSecondsMake(24, 1), {2, 5}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 0}},
        {AVMFramesPerSecondsMake(60000, 1001), AVMFramesPerSecondsMake(30000, 1001), {1, 2}, {1, 0, 1, 0}},
        {AVMFramesPerSecondsMake(25, 1), AVMFramesPerSecondsMake(25000, 1000), {1, 1}, {1, 1, 1}},
        {kInvalidFramesPerSeconds, AVMFramesPerSecondsMake(25, 1), {1, 1}, {1, 1}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(AVMFrameRateManager::frameRetentionRatioForInputFrameRate(r.in, r.out), r.ratio);
        auto converter = AVMFrameRateManager::frameRateConverterWithInputFrameRate(r.in, r.out);
        std::vector<std::uint64_t> uses;
        // One converter serves the whole row because it keeps its place in the pattern; a fresh
        // one per call would repeat the first answer.
        for (std::size_t i = 0; i < r.uses.size(); ++i) uses.push_back(converter->usageRateForNewlyReadFrame());
        EXPECT_EQ(uses, r.uses) << r.ratio.numerator << "/" << r.ratio.denominator;
    }

    // Through an output: 24 to 30 repeats every fourth frame; 50 to 25 drops every other.
    auto output = AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<IndexOutput>(kAVMMediaTypeVideo, {});
    output->setCount(4);
    output->setFrameRateConverter(AVMFrameRateManager::frameRateConverterWithInputFrameRate(
        AVMFramesPerSecondsMake(24, 1), AVMFramesPerSecondsMake(30, 1)));
    EXPECT_EQ(drain(*output), (std::vector<std::int64_t>{0, 0, 1, 2, 3}));
    auto halving = AVMFoundationMediaReaderOutput::mediaReaderOutputWithMediaType<IndexOutput>(kAVMMediaTypeVideo, {});
    // An odd count makes the last index, 4, a kept frame, so the drain shows that the end is not
    // lost to the dropping.
    halving->setCount(5);
    halving->setFrameRateConverter(AVMFrameRateManager::frameRateConverterWithInputFrameRate(
        AVMFramesPerSecondsMake(50, 1), AVMFramesPerSecondsMake(25, 1)));
    EXPECT_EQ(drain(*halving), (std::vector<std::int64_t>{0, 2, 4}));
}

// Push reading calls the block from another thread, once per buffer and then once with null to
// mark the end.
TEST(AVMMediaReader, PushReadingDeliversEveryBufferThenOneEnd) {
    testsupport::TemporaryFolder folder;
    for (int i = 0; i < 3; ++i) folder.write("clip/f" + std::to_string(i) + ".dpx", "x");
    auto reader = AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL<DpxReader>(folder.path() / "clip");
    ASSERT_TRUE(reader);
    // The output is attached before reading begins, since the frames come from attached outputs.
    for (auto& output : reader->unattachedReaderOutputForMediaType(kAVMMediaTypeVideo, {})) reader->addOutput(output);

    std::vector<std::int64_t> seen;
    int ends = 0;
    std::thread::id pushThread;
    std::promise<void> done;
    ASSERT_TRUE(reader->beginPushReadingWithMediaBufferSupplyBlock([&](const std::shared_ptr<AVMMediaBuffer>& buffer) {
        pushThread = std::this_thread::get_id();
        if (buffer) seen.push_back(buffer->pts().value);
        else if (++ends == 1) done.set_value();
    }));
    // The promise is set only at the first null, as setting it twice would throw; a further null
    // would still raise the count.
    done.get_future().wait();
    // Waiting for the end of push reading, not just for the null, means the block's writes and the
    // status are settled before they are read.
    reader->waitUntilPushReadingHasFinished();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(ends, 1);
    EXPECT_NE(pushThread, std::this_thread::get_id());
    EXPECT_EQ(reader->status(), AVMMediaReaderStatus::completed);
    EXPECT_FALSE(reader->beginPushReadingWithMediaBufferSupplyBlock(nullptr));
}

// Follows a whole write: naming the file, attaching inputs, one pulled and one fed input, then a
// single close.
TEST(AVMMediaWriter, InputsPullOnTheirOwnThreadAndFinishOnce) {
    testsupport::TemporaryFolder folder;
    AVMOptions options;
    options.set(Crossconst::kAVMPreferredExtensionKey, "mxf");
    // The .C002 part is not taken for an extension, so the preferred one is appended to the full
    // name.
    EXPECT_EQ(AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "A001.C002", options),
              folder.path() / "A001.C002.mxf");
    // Only the last path component is kept, so the file stays inside the given directory, and mov
    // is the default extension.
    EXPECT_EQ(AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "../../etc/x", {}),
              folder.path() / "x.mov");
    EXPECT_EQ(AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "", {}),
              folder.path() / "Untitled.mov");
    // An extension that is already there is recognised whatever its case and is not doubled.
    EXPECT_EQ(AVMFoundationMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "take.MOV", {}),
              folder.path() / "take.MOV");

    auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL<FileWriter>(folder.path() / "out.mov", {});
    ASSERT_TRUE(writer);
    auto video = AVMMediaWriterInput::mediaWriterInputWithMediaType<CountingInput>(kAVMMediaTypeVideo, {});
    auto audio = AVMMediaWriterInput::mediaWriterInputWithMediaType<CountingInput>(kAVMMediaTypeAudio, {});
    EXPECT_TRUE(writer->addInput(video));
    EXPECT_TRUE(writer->addInput(audio));
    EXPECT_FALSE(writer->addInput(video));
    ASSERT_TRUE(writer->beginWritingMedia());
    // Once writing has begun, neither a second start nor a new input is accepted.
    EXPECT_FALSE(writer->beginWritingMedia());
    EXPECT_FALSE(writer->addInput(AVMMediaWriterInput::mediaWriterInputWithMediaType(kAVMMediaTypeVideo, {})));

    // Touched only by the supply block, which hands out values 0 to 9 and then null, giving the
    // ten buffers checked below.
    int supplied = 0;
    std::atomic<int> videoCompletions{0};
    ASSERT_TRUE(video->requestMediaDataWithSupplyBlock(
        [&]() -> std::shared_ptr<AVMMediaBuffer> {
            if (supplied == 10) return nullptr;
            return std::make_shared<NumberedBuffer>(supplied++);
        },
        [&](AVMMediaWriterInputStatus status) {
            EXPECT_EQ(status, AVMMediaWriterInputStatus::completed);
            ++videoCompletions;
        }));
    EXPECT_FALSE(video->requestMediaDataWithSupplyBlock([] { return nullptr; }, nullptr));  // one pull only

    // The caller feeds the audio input itself.
    EXPECT_TRUE(audio->consumeMediaBuffer(std::make_shared<NumberedBuffer>(0), 0));
    int audioCompletions = 0;
    audio->markInputAsFinishedWithCompletionHandler([&](AVMMediaWriterInputStatus) { ++audioCompletions; });
    // Marking the input as finished closes it for good, so a late buffer is refused.
    EXPECT_FALSE(audio->consumeMediaBuffer(std::make_shared<NumberedBuffer>(1)));

    std::promise<AVMMediaWriterStatus> closed;
    // The video pull may still be running here; the handler reports only when the inputs are done,
    // which is why all ten buffers are counted afterwards.
    writer->finishMediaWritingWithCompletionHandler([&](AVMMediaWriterStatus s) { closed.set_value(s); });
    // A second finish request must not call its handler, nor close the file again.
    writer->finishMediaWritingWithCompletionHandler([&](AVMMediaWriterStatus) { ADD_FAILURE() << "second handler"; });
    // Blocks until the writer has closed, so the counters below are read in their final state.
    EXPECT_EQ(closed.get_future().get(), AVMMediaWriterStatus::completed);
    EXPECT_EQ(video->buffersConsumed(), 10u);
    EXPECT_NE(video->consumerThread, std::this_thread::get_id());
    EXPECT_EQ(videoCompletions.load(), 1);
    EXPECT_EQ(video->finishCalls.load(), 1);
    EXPECT_EQ(audioCompletions, 1);
    EXPECT_EQ(audio->finishCalls.load(), 1);
    EXPECT_EQ(writer->closes.load(), 1);
}

TEST(AVMMediaWriter, FailedAndCancelledInputs) {
    auto failing = AVMMediaWriterInput::mediaWriterInputWithMediaType<CountingInput>(kAVMMediaTypeVideo, {});
    failing->failAt = 3;
    int n = 0;
    std::promise<AVMMediaWriterInputStatus> outcome;
    // This supply never returns null, so only the refused buffer can stop the pull.
    failing->requestMediaDataWithSupplyBlock([&] { return std::make_shared<NumberedBuffer>(n++); },
                                             [&](AVMMediaWriterInputStatus s) { outcome.set_value(s); });
    EXPECT_EQ(static_cast<int>(outcome.get_future().get()), 3);
    EXPECT_EQ(failing->buffersConsumed(), 3u);
    EXPECT_TRUE(failing->error());
    // A failed input reports through its completion handler and error, and skips finishInput.
    EXPECT_EQ(failing->finishCalls.load(), 0);

    auto endless = AVMMediaWriterInput::mediaWriterInputWithMediaType<CountingInput>(kAVMMediaTypeVideo, {});
    std::promise<AVMMediaWriterInputStatus> cancelled;
    std::atomic<int> m{0};
    endless->requestMediaDataWithSupplyBlock(
        [&] {
            // The sixth call cancels from inside the supply block, on the pulling thread itself,
            // so cancel must not wait for that thread to end.
            if (m.fetch_add(1) == 5) endless->cancel();
            return std::make_shared<NumberedBuffer>(m.load());
        },
        [&](AVMMediaWriterInputStatus s) { cancelled.set_value(s); });
    EXPECT_EQ(static_cast<int>(cancelled.get_future().get()), 4);

    auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL<FileWriter>("/tmp/never-written.mov", {});
    auto input = AVMMediaWriterInput::mediaWriterInputWithMediaType<CountingInput>(kAVMMediaTypeVideo, {});
    writer->addInput(input);
    writer->beginWritingMedia();
    writer->cancelWriting();
    input->markInputAsFinishedWithCompletionHandler(nullptr);
    std::promise<AVMMediaWriterStatus> status;
    // Finishing after a cancel still calls the handler, with the cancelled status, so a waiting
    // caller is released; the file is not closed through finishWriting.
    writer->finishMediaWritingWithCompletionHandler([&](AVMMediaWriterStatus s) { status.set_value(s); });
    EXPECT_EQ(status.get_future().get(), AVMMediaWriterStatus::cancelled);
    EXPECT_EQ(writer->closes.load(), 0);
    EXPECT_FALSE(AVMFoundationMediaURLWriter::mediaWriterWithURL("", {}));
}
