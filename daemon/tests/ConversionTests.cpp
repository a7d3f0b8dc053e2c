// Per-file conversion: small generated movies converted through the daemon's per-file
// entries and conversions, the results checked with ffprobe, the reports heard by a
// client's receiver over the real named connection; the presets, the readable-audio
// rule and the RED audio step.

#include <condition_variable>
#include <limits>
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCMediaConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/panasonic/tests/P2CardBuilder.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "mediorb/services/testing/FakeArriRawServices.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/AVFoundation/AVAssetWriter.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioStreamDescription.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/MainQueue.hpp"
#include "relaywick/RCSServicesProviderInternal.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace framewell {
namespace {

namespace fs = std::filesystem;
namespace avf = outside::AVFoundation;
namespace avm = outside::QuillonAVMediaFoundation;
using mediorb::AVCMediaConversionOptions;
using mediorb::AVCMediaConversionOptionsPtr;
using relaywick::RCSInternalDistributedMediaFileConversionTask;
using relaywick::RCSServicesProviderInternal;

constexpr const char* kClientName = "RCSServicesClient-conversion";
constexpr auto kConversionLimit = std::chrono::seconds(60);

std::string fourCC(std::uint32_t code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8), static_cast<char>(code)};
}

// The client's receiver: what the daemon sends of per-file tasks, as it arrives.
class Receiver : public RCSServicesProviderInternal {
public:
    using RCSServicesProviderInternal::RCSServicesProviderInternal;
    struct End {
        std::string taskId;
        std::int64_t status = 0;
        std::string path;
        std::string message;
    };
    void updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(const std::optional<std::string>& taskId,
                                                                              double percentage) override {
        std::lock_guard lock(mutex_);
        progress_[taskId.value_or("")].push_back(percentage);
    }
    void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::optional<std::string>& taskId, std::int64_t status,
                                                           const std::optional<std::string>& path, std::uint64_t,
                                                           const std::optional<std::string>& message) override {
        std::lock_guard lock(mutex_);
        ends_.push_back({taskId.value_or(""), status, path.value_or(""), message.value_or("")});
        cv_.notify_all();
    }
    using RCSServicesProviderInternal::distributedFileConversionTaskWithIDHasComeToAnEnd;

    std::optional<End> waitForEnd(const std::string& taskId) {
        std::unique_lock lock(mutex_);
        std::optional<End> found;
        cv_.wait_for(lock, kConversionLimit, [&] {
            for (const auto& end : ends_)
                if (end.taskId == taskId) found = end;
            return found.has_value();
        });
        return found;
    }
    std::optional<End> endFor(const std::string& taskId) {
        std::lock_guard lock(mutex_);
        for (const auto& end : ends_)
            if (end.taskId == taskId) return end;
        return std::nullopt;
    }
    std::vector<double> progress(const std::string& taskId) {
        std::lock_guard lock(mutex_);
        return progress_[taskId];
    }
    std::size_t endCount() {
        std::lock_guard lock(mutex_);
        return ends_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<double>> progress_;
    std::vector<End> ends_;
};

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        receiver = RCSServicesProviderInternal::servicesProviderForApplication<Receiver>(nullptr);
        ASSERT_TRUE(receiver->vendCommunicationServicesUsingSignature(kClientName).ok());
        daemon->setApplicationTempFolder((files.path() / "daemon-temp").string());
    }
    void TearDown() override {
        daemon.reset();
        receiver.reset();
        runtimeVariable_.reset();
    }

    // A ProRes movie with a stereo PCM track.
    fs::path movie(const std::string& name, int frames = 6) {
        mediorb::testmedia::QuickTimeOptions options;
        options.video.frameCount = frames;
        const auto path = files.path() / name;
        EXPECT_TRUE(mediorb::testmedia::writeQuickTimeMovie(path, options).ok());
        return path;
    }

    static ReportFileTaskPtr task(const std::string& id, const fs::path& source, std::optional<std::string> convertedFile,
                                 const AVCMediaConversionOptionsPtr& options, const std::string& signature = kClientName) {
        auto made = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            id, signature, source.string(), std::move(convertedFile), std::nullopt);
        made->setTaskWeight(1.0);
        if (options) {
            relaywick::Json archived = outside::foundation::archiveObject(AVCMediaConversionOptions::kArchiveClassName);
            options->encodeWithCoder(archived);
            made->setConversionOptions(archived);
        }
        return made;
    }

    static AVCMediaConversionOptionsPtr h264Options(avf::AVFileType type) {
        auto options = AppDelegate::genericProRes422ConversionOptions();
        auto video = options->videoConversionOptions();
        video->setVideoCodec(std::string(avf::AVVideoCodecH264));
        video->setConvertedPixelFormat(mediorb::AVCVideoConversionOptions::optimizedPixelFormatForVideoCodec(avf::AVVideoCodecH264));
        options->setVideoConversionOptions(video);
        options->setConvertedFileType(std::string(type));
        return options;
    }

    // Runs the main queue until the task has ended (or the limit is reached).
    std::optional<Receiver::End> runUntilEnd(const std::string& taskId) {
        outside::foundation::MainQueue::shared().runUntil([&] { return receiver->endFor(taskId).has_value(); },
                                                          kConversionLimit);
        return receiver->endFor(taskId);
    }

    std::string temporaryFolder() const { return daemon->applicationTempFolder().value_or(""); }

    struct Probe {
        std::string format;
        std::string videoCodec;
        int width = 0;
        int height = 0;
        int frames = 0;
        std::vector<std::string> audioCodecs;
        int sampleRate = 0;
        int channels = 0;
    };
    static std::optional<Probe> probe(const fs::path& file) {
        const auto json = testsupport::ffprobeJson(file);
        if (!json) return std::nullopt;
        Probe result;
        result.format = json->at("format").value("format_name", "");
        for (const auto& stream : json->at("streams")) {
            const std::string type = stream.value("codec_type", "");
            if (type == "video") {
                result.videoCodec = stream.value("codec_name", "");
                result.width = stream.value("width", 0);
                result.height = stream.value("height", 0);
                result.frames = std::stoi(stream.value("nb_read_frames", "0"));
            } else if (type == "audio") {
                result.audioCodecs.push_back(stream.value("codec_name", ""));
                result.sampleRate = std::stoi(stream.value("sample_rate", "0"));
                result.channels = stream.value("channels", 0);
            }
        }
        return result;
    }

    testsupport::TemporaryFolder runtime_{"conversion-runtime"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
    testsupport::TemporaryFolder files{"conversion-files"};
    std::unique_ptr<AppDelegate> daemon = std::make_unique<AppDelegate>();
    std::shared_ptr<Receiver> receiver;
};

TEST(ConversionPresets, EachPresetHoldsItsFixedSettings) {
    struct Case {
        const char* name;
        AVCMediaConversionOptionsPtr options;
        const char* codec;
        const char* exportPreset;
        const char* pixelFormat;
        bool maintainBitDepth;
        std::uint64_t bitDepth;
    };
    const auto notSet = mediorb::AVCVideoConversionOptions().desiredOutputBitDepth();
    const std::vector<Case> cases{
        {"4444", AppDelegate::default10BitProRes422To16BitProRes4444ConversionOptions(), avf::AVVideoCodecAppleProRes4444,
         "AVAssetExportPresetPassthrough", "y416", true, 16},
        {"422 to 16", AppDelegate::default10BitProRes422To16BitProResConversionOptions(), avf::AVVideoCodecAppleProRes422,
         "AVAssetExportPresetPassthrough", "v216", true, 16},
        {"422 10", AppDelegate::default10BitProRes422ConversionOptions(), avf::AVVideoCodecAppleProRes422,
         "AVAssetExportPresetPassthrough", "v210", true, 10},
        {"generic", AppDelegate::genericProRes422ConversionOptions(), avf::AVVideoCodecAppleProRes422,
         "AVAssetExportPresetPassthrough", "2vuy", false, notSet},
        {"dovo", AppDelegate::dovoConversionOptions(), avf::AVVideoCodecH264, "AVAssetExportPreset640x480", "420v", false, notSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.options);
        EXPECT_EQ(c.options->convertedFileType(), std::string(avf::AVFileTypeQuickTimeMovie));
        const auto video = c.options->videoConversionOptions();
        ASSERT_TRUE(video);
        EXPECT_EQ(video->videoCodec(), std::string(c.codec));
        EXPECT_EQ(video->exportPreset(), std::string(c.exportPreset));
        EXPECT_EQ(fourCC(video->convertedPixelFormat()), c.pixelFormat);
        EXPECT_FALSE(video->gpuAcceleration());
        EXPECT_EQ(video->maintainBitDepth(), c.maintainBitDepth);
        EXPECT_EQ(video->desiredOutputBitDepth(), c.bitDepth);
        EXPECT_FALSE(video->overlaysAreNeeded());
        // Each call builds a new object.
        EXPECT_NE(c.options, AppDelegate::genericProRes422ConversionOptions());
    }
    // The first character of a code is its most significant byte.
    EXPECT_EQ(AppDelegate::default10BitProRes422To16BitProRes4444ConversionOptions()->videoConversionOptions()->convertedPixelFormat(),
              0x79343136u);

    const auto dovo = AppDelegate::dovoConversionOptions();
    const auto video = dovo->videoConversionOptions();
    EXPECT_EQ(fourCC(video->videoCodecCode()), "avc1");
    EXPECT_EQ(video->desiredWidth(), 480u);
    EXPECT_EQ(video->desiredHeight(), 270u);
    EXPECT_TRUE(video->halfStepConversion());
    EXPECT_TRUE(dovo->prepareForInternetStreaming());
    const auto audio = dovo->audioConversionOptions();
    ASSERT_TRUE(audio);
    EXPECT_EQ(fourCC(audio->convertedFormatId()), "aac ");
    EXPECT_EQ(audio->convertedSampleRate(), 44100u);
    EXPECT_EQ(audio->convertedBitRate(), 96000u);
    EXPECT_EQ(audio->convertedNumberOfChannels(), 2u);
    for (const auto& other : {AppDelegate::genericProRes422ConversionOptions(), AppDelegate::default10BitProRes422ConversionOptions()}) {
        EXPECT_FALSE(other->audioConversionOptions());
        EXPECT_FALSE(other->prepareForInternetStreaming());
    }
}

TEST_F(ConversionTest, AQuickTimeTaskIsConvertedWholeWithItsSoundAndReported) {
    const auto source = movie("clip.mov", 6);
    const std::string output = (fs::path(temporaryFolder()) / "clip-out.mov").string();
    auto converted = task("one tier", source, output, AppDelegate::genericProRes422ConversionOptions());
    EXPECT_FALSE(AppDelegate::conversionTaskNeedsMultiTieredProcessing(converted));
    daemon->findHDUtilityForAndExecuteConversionTask(converted);
    const auto end = receiver->waitForEnd("one tier");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 5);
    EXPECT_EQ(end->path, output);
    const auto probed = probe(output);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->videoCodec, "prores");
    EXPECT_EQ(probed->width, 64);
    EXPECT_EQ(probed->height, 36);
    EXPECT_EQ(probed->frames, 6);
    EXPECT_FALSE(probed->audioCodecs.empty());
    daemon->waitForQueuedReports();
    const auto progress = receiver->progress("one tier");
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The conversion worked in a folder of its own inside the temporary folder.
    bool perFileFolder = false;
    for (const auto& entry : fs::directory_iterator(temporaryFolder()))
        if (entry.is_directory() && entry.path().filename().string().starts_with("clip-")) perFileFolder = true;
    EXPECT_TRUE(perFileFolder);
}

TEST_F(ConversionTest, ConversionsOfOneSourceAtOnceKeepTheirFoldersApart) {
    const auto source = movie("shared.mov", 8);
    const std::vector<std::string> ids{"first", "second", "third"};
    for (const auto& id : ids) {
        daemon->findHDUtilityForAndExecuteConversionTask(task(id, source, (fs::path(temporaryFolder()) / (id + ".mov")).string(),
                                                              AppDelegate::genericProRes422ConversionOptions()));
    }
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const auto end = receiver->waitForEnd(id);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 5);
        const auto probed = probe(end->path);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->frames, 8);
    }
    std::set<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(temporaryFolder()))
        if (entry.is_directory()) folders.insert(entry.path());
    EXPECT_EQ(folders.size(), ids.size());
}

// The threads of the process, as the kernel counts them.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(ConversionTest, AFinishedConversionKeepsNoThreadsOfItsConverter) {
    const auto source = movie("threads.mov", 3);
    const auto convert = [&](const std::string& id) {
        daemon->findHDUtilityForAndExecuteConversionTask(
            task(id, source, (fs::path(temporaryFolder()) / (id + ".mov")).string(), AppDelegate::genericProRes422ConversionOptions()));
        const auto end = receiver->waitForEnd(id);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 5);
    };
    convert("warm-up");
    daemon->waitForPerFileConversions();
    const std::size_t before = threadCount();
    for (int n = 0; n < 6; ++n) convert(fmt::format("run {}", n));
    daemon->waitForPerFileConversions();
    daemon->waitForQueuedReports();
    // Every converter stays registered with its task, but its queues end with its run.
    EXPECT_LE(threadCount(), before + 2);
}

TEST_F(ConversionTest, AnMPEG4TaskIsMadeInTwoTiersAndEndsWithTheWrappedFile) {
    // With AAC sound the wrap succeeds; linear PCM cannot go into an MPEG-4 file, so that
    // wrap fails and the first tier's QuickTime movie is the result.
    struct Case {
        const char* name;
        bool aac;
        const char* expectedFile;
    };
    for (const Case c : {Case{"aac", true, "aac-wrapped.mp4"}, Case{"pcm", false, "pcm.mov"}}) {
        SCOPED_TRACE(c.name);
        const auto source = movie(fmt::format("{}.mov", c.name), 5);
        const std::string output = (fs::path(temporaryFolder()) / fmt::format("{}.mp4", c.name)).string();
        auto options = h264Options(avf::AVFileTypeMPEG4);
        if (c.aac) {
            auto audio = mediorb::AVCAudioConversionOptions::audioConversionOptions();
            audio->setConvertedFormatId(avm::kAVMAudioFormatMPEG4AAC);
            audio->setConvertedSampleRate(48000);
            audio->setConvertedNumberOfChannels(2);
            options->setAudioConversionOptions(audio);
        }
        auto converted = task(c.name, source, output, options);
        EXPECT_TRUE(AppDelegate::conversionTaskNeedsMultiTieredProcessing(converted));
        daemon->findHDUtilityForAndExecuteConversionTask(converted);
        const auto end = receiver->waitForEnd(c.name);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 5);
        const std::string expected = (fs::path(temporaryFolder()) / c.expectedFile).string();
        EXPECT_EQ(end->path, expected);
        EXPECT_EQ(converted->convertedFilePath(), expected);
        const auto probed = probe(expected);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->videoCodec, "h264");
        EXPECT_EQ(probed->frames, 5);
        const auto brand = testsupport::ffprobeOutput(expected, {"-show_entries", "format_tags=major_brand", "-of", "csv=p=0"});
        ASSERT_TRUE(brand);
        EXPECT_EQ(*brand == "qt  \n", !c.aac) << *brand;
        daemon->waitForQueuedReports();
        const auto progress = receiver->progress(c.name);
        ASSERT_FALSE(progress.empty());
        if (c.aac) {
            ASSERT_GE(progress.size(), 2u);
            EXPECT_DOUBLE_EQ(progress.back(), 1.0);
            EXPECT_NEAR(progress[progress.size() - 2], 0.9, 1e-6);  // the first tier counts 90 %
            EXPECT_FALSE(fs::exists(fs::path(temporaryFolder()) / "aac.mov"));  // the first tier's movie is gone
        } else {
            EXPECT_NEAR(progress.back(), 0.9, 1e-6);
        }
    }
}

TEST_F(ConversionTest, TheEncodedEntriesNameTheOutputAndKeepTheTasksOwnOptions) {
    // The older entry also drops a colour-correction file that does not load and converts.
    auto withMissingColourFile = AppDelegate::genericProRes422ConversionOptions();
    auto video = withMissingColourFile->videoConversionOptions();
    video->setColorCorrectionFileURL(files.path() / "missing.cube");
    withMissingColourFile->setVideoConversionOptions(video);
    struct Case {
        const char* id;
        AVCMediaConversionOptionsPtr options;
        void (AppDelegate::*entry)(std::span<const std::uint8_t>, std::uint64_t, std::uint64_t);
        const char* expectedName;
    };
    void (AppDelegate::*encoded)(std::span<const std::uint8_t>, std::uint64_t, std::uint64_t) =
        &AppDelegate::invokeEncodedVideoConversionTaskForDovoPreset;
    const std::vector<Case> cases{
        {"encoded", AppDelegate::genericProRes422ConversionOptions(), encoded, "encoded.mov"},
        {"older", withMissingColourFile, &AppDelegate::old_invokeEncodeVideoConversionForTask, "older.mov"},
        // An output still lying in the temporary folder is not written over.
        {"taken", AppDelegate::genericProRes422ConversionOptions(), encoded, "taken-2.mov"},
    };
    fs::create_directories(temporaryFolder());
    const fs::path taken = fs::path(temporaryFolder()) / "taken.mov";
    std::ofstream(taken) << "an earlier output";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto source = movie(fmt::format("{}.mov", c.id), 4);
        auto converted = task(c.id, source, std::nullopt, c.options);
        ((*daemon).*c.entry)(converted->archivedData(), 0, 0);
        EXPECT_TRUE(daemon->receivedInstruction());
        const auto end = runUntilEnd(c.id);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 5);
        // No converted path: the source's name with the extension of the file type.
        EXPECT_EQ(end->path, (fs::path(temporaryFolder()) / c.expectedName).string());
        const auto probed = probe(end->path);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->videoCodec, "prores");
        EXPECT_EQ(probed->width, 64);
        EXPECT_EQ(probed->frames, 4);
    }
    EXPECT_EQ(outside::foundation::readFileContents(taken.string()).value_or(""), "an earlier output");
}

TEST_F(ConversionTest, TheDovoEntryConvertsWithTheDovoPreset) {
    const auto source = movie("dovo.mov", 4);
    // A peer's path: only its last component is used, inside the temporary folder.
    auto converted = task("dovo", source, std::string("/elsewhere/proxy.mov"), AppDelegate::genericProRes422ConversionOptions());
    daemon->invokeVideoConversionTaskForDovoPreset(converted);
    const auto end = runUntilEnd("dovo");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 5);
    EXPECT_EQ(end->path, (fs::path(temporaryFolder()) / "proxy.mov").string());
    const auto probed = probe(end->path);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->videoCodec, "h264");
    EXPECT_EQ(probed->width, 480);
    EXPECT_EQ(probed->height, 270);
    ASSERT_EQ(probed->audioCodecs.size(), 1u);
    EXPECT_EQ(probed->audioCodecs[0], "aac");
    EXPECT_EQ(probed->sampleRate, 44100);
    EXPECT_EQ(probed->channels, 2);
}

TEST_F(ConversionTest, DataThatHoldsNoTaskOrATaskNobodyWaitsForIsDroppedWithoutAReport) {
    const auto source = movie("dropped.mov", 3);
    fs::path text = files.path() / "notes.txt";
    std::ofstream(text) << "no media here";
    const std::vector<std::uint8_t> garbage{0xde, 0xad, 0xbe, 0xef};
    auto listTask = relaywick::RCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        "list", std::string(kClientName), {}, std::nullopt, nullptr);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Case> cases{
        {"no data", {}},
        {"damaged data", garbage},
        {"another class", listTask->archivedData()},
        {"nobody answers", task("absent peer", source, std::nullopt, AppDelegate::genericProRes422ConversionOptions(),
                                "RCSServicesClient-nobody")->archivedData()},
        {"no usable name", task("dot dot", source, std::string("/out/.."), AppDelegate::genericProRes422ConversionOptions())->archivedData()},
    };
    for (const auto& c : cases) daemon->invokeEncodedVideoConversionTaskForDovoPreset(c.data);
    // The older entry reads its data the same way.
    for (const auto& c : cases) {
        if (c.data.empty() || c.data == garbage || c.data == cases[2].data) daemon->old_invokeEncodeVideoConversionForTask(c.data, 0, 0);
    }
    outside::foundation::MainQueue::shared().drain();
    daemon->waitForPerFileConversions();
    daemon->waitForQueuedReports();
    EXPECT_EQ(receiver->endCount(), 0u);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(temporaryFolder(), ec)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

TEST_F(ConversionTest, ASourceNoFormatUtilityClaimsEndsFailedWithAReport) {
    fs::path text = files.path() / "notes.txt";
    std::ofstream(text) << "no media here";
    daemon->invokeEncodedVideoConversionTaskForDovoPreset(
        task("unclaimed", text, std::nullopt, AppDelegate::genericProRes422ConversionOptions())->archivedData());
    outside::foundation::MainQueue::shared().drain();
    const auto end = receiver->waitForEnd("unclaimed");
    ASSERT_TRUE(end) << "the parent must hear the end of every task it handed over";
    EXPECT_EQ(end->status, 4);
    daemon->waitForPerFileConversions();
    daemon->waitForQueuedReports();
    EXPECT_EQ(receiver->endCount(), 1u);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(temporaryFolder(), ec)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

TEST_F(ConversionTest, ASourceNoConverterReadsEndsAsFailedWithTheConverterError) {
    fs::path text = files.path() / "plain.txt";
    std::ofstream(text) << "not a movie";
    auto failing = task("no converter", text, (fs::path(temporaryFolder()) / "plain.mov").string(),
                        AppDelegate::genericProRes422ConversionOptions());
    daemon->executeConversionTask(failing, nullptr);
    const auto end = receiver->waitForEnd("no converter");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 4);
    daemon->waitForQueuedReports();
    ASSERT_TRUE(failing->conversionError());
    EXPECT_EQ(failing->conversionError()->error.domain, "Converter could not be created");
    EXPECT_EQ(failing->conversionError()->error.code, 0);
    EXPECT_EQ(failing->conversionStatus(), 4);
}

TEST_F(ConversionTest, OnlyFilesThePlatformLayerReadsAreTakenAsTheyAreUnlessConversionIsAllowed) {
    const fs::path wave = files.path() / "native.wav";
    ASSERT_TRUE(mediorb::testmedia::writeWaveFile(wave, {}).ok());
    mediorb::testmedia::NutOptions nutOptions;
    nutOptions.withVideo = false;
    nutOptions.audio = {mediorb::testmedia::AudioOptions{}};
    nutOptions.data = {};
    const fs::path nut = files.path() / "foreign.nut";
    ASSERT_TRUE(mediorb::testmedia::writeNutFile(nut, nutOptions).ok());
    const fs::path text = files.path() / "text.txt";
    std::ofstream(text) << "not audio";
    const std::vector<std::string> paths{wave.string(), nut.string(), text.string()};

    struct Case {
        const char* name;
        bool force;
        bool convertUnreadable;
        std::vector<std::string> takenAsTheyAre;
        std::size_t extracted;  // files written into the folder
    };
    const std::vector<Case> cases{
        {"neither", false, false, {wave.string()}, 0},
        {"unreadable converted", false, true, {wave.string()}, 1},
        {"forced", true, false, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = files.path() / fmt::format("extracted-{}", c.name);
        fs::create_directories(folder);
        const auto readable = AppDelegate::audioPathsAppleCanUnderstandFromListOfAudioFiles(paths, c.force, c.convertUnreadable,
                                                                                           folder.string());
        std::vector<std::string> asTheyAre, extracted;
        for (const auto& path : readable) (fs::path(path).parent_path() == folder ? extracted : asTheyAre).push_back(path);
        EXPECT_EQ(asTheyAre, c.takenAsTheyAre);
        EXPECT_EQ(extracted.size(), c.extracted);
        for (const auto& path : extracted) {
            const auto probed = probe(path);
            ASSERT_TRUE(probed) << path;
            EXPECT_EQ(probed->audioCodecs.size(), 1u);
        }
    }
}

TEST_F(ConversionTest, ARedClipAddsItsExtractedAudioAfterTheTasksOwn) {
    auto red = std::make_shared<mediorb::services::testing::FakeRedServices>();
    red->clipsWithAudio.setFallback(true);
    red->extractableAudio.setFallback(true);
    auto previous = mediorb::services::RedServices::registerProvider(red);
    const auto redUtility = std::make_shared<mediorb::HDFRedUtility>();
    const std::string folder = (files.path() / "per-file").string();
    fs::create_directories(folder);
    const std::string extracted = (fs::path(folder) / "ExtractedR3DAudio.au").string();

    struct Case {
        const char* source;
        bool redUtility;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"/cards/A001/clip.R3D", true, {"/audio/own.wav", extracted}},
        {"/cards/A001/clip.r3d", true, {"/audio/own.wav", extracted}},
        {"/cards/A001/clip.mov", true, {"/audio/own.wav"}},
        {"/cards/A001/clip.R3D", false, {"/audio/own.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto t = RCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
            "red", std::string(kClientName), std::string(c.source), std::string("/out/clip.mov"),
            std::vector<std::string>{"/audio/own.wav"});
        const HDFUtilityPtr utility = c.redUtility ? HDFUtilityPtr(redUtility) : nullptr;
        EXPECT_EQ(AppDelegate::externalAudioPathsForConversion(t, utility, folder), c.expected);
        // The task's own list is left as it was.
        EXPECT_EQ(t->externalAudioFilePaths(), std::vector<std::string>{"/audio/own.wav"});
    }
    // A clip without audio, or one whose extraction fails, adds nothing.
    red->clipsWithAudio.setFallback(false);
    EXPECT_FALSE(AppDelegate::extractRedAudioFromR3DFileAtPath("/cards/A001/clip.R3D", folder));
    red->clipsWithAudio.setFallback(true);
    red->extractableAudio.setFallback(false);
    EXPECT_FALSE(AppDelegate::extractRedAudioFromR3DFileAtPath("/cards/A001/clip.R3D", folder));
    mediorb::services::RedServices::registerProvider(previous);
}

}  // namespace
}  // namespace framewell

namespace framewell {
namespace {

TEST_F(ConversionTest, AP2ClipBringsItsAudioChannelFilesBeforeTheTasksOwn) {
    const auto card = mediorb::formats_tests::makeP2Card(files.path() / "card", {{"0001AB", {}, {}, {0, 1}}}, false, "VIDEO",
                                                         /*realMXF=*/true);
    auto clip = task("p2", card.essences[0], std::string("/out/p2.mov"), AppDelegate::genericProRes422ConversionOptions());
    clip->setExternalAudioFilePaths(std::vector<std::string>{"/audio/own.wav"});
    const auto utility = daemon->hdUtilityForTask(clip);
    ASSERT_TRUE(utility);
    if (utility->className() != "HDFPanasonicP2Utility") GTEST_SKIP() << "the clip is claimed by " << utility->className();
    const fs::path audio = card.contents / "AUDIO";
    EXPECT_EQ(clip->externalAudioFilePaths(),
              (std::vector<std::string>{(audio / "0001AB00.MXF").string(), (audio / "0001AB01.MXF").string(), "/audio/own.wav"}));
}

TEST_F(ConversionTest, ARawImageSequenceTakesTheSoundFileOfItsVolume) {
    const fs::path reel = files.path() / "reel";
    fs::create_directories(reel);
    for (int frame = 0; frame < 3; ++frame) {
        mediorb::testmedia::ImageOptions image;
        image.frameIndex = frame;
        ASSERT_TRUE(mediorb::testmedia::writeImageFrame(reel / fmt::format("reel.{:07d}.dpx", frame), image).ok());
    }
    auto arri = std::make_shared<mediorb::services::testing::FakeArriRawServices>();
    arri->volumes.setFallback(outside::QuillonAVMediaFoundation::AVMFrameVolume::volumeForURL(
        reel, {reel / "reel.0000000.dpx"}, fs::path("/sound/reel.wav"), std::nullopt));
    auto previous = mediorb::services::ArriRawServices::registerProvider(arri);
    auto sequence = task("sequence", reel, std::string("/out/reel.mov"), AppDelegate::genericProRes422ConversionOptions());
    sequence->setExternalAudioFilePaths(std::vector<std::string>{"/audio/own.wav"});
    const auto utility = daemon->hdUtilityForTask(sequence);
    mediorb::services::ArriRawServices::registerProvider(previous);
    ASSERT_TRUE(utility);
    EXPECT_TRUE(dynamic_cast<const mediorb::HDFRawImageSequenceUtility*>(utility.get())) << utility->className();
    EXPECT_EQ(sequence->externalAudioFilePaths(), (std::vector<std::string>{"/sound/reel.wav", "/audio/own.wav"}));
}

TEST_F(ConversionTest, ExternalAudioGivesASilentMovieItsSound) {
    mediorb::testmedia::QuickTimeOptions silent;
    silent.video.frameCount = 5;
    silent.audio = {};
    const fs::path source = files.path() / "silent.mov";
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(source, silent).ok());
    const fs::path wave = files.path() / "extra.wav";
    mediorb::testmedia::WavOptions mono;
    mono.audio.channels = 1;
    mono.audio.sampleCount = 9600;
    ASSERT_TRUE(mediorb::testmedia::writeWaveFile(wave, mono).ok());
    const std::string output = (fs::path(temporaryFolder()) / "silent-out.mov").string();
    auto converted = task("external", source, output, AppDelegate::genericProRes422ConversionOptions());
    // A file that is not there is left out; the conversion goes on.
    converted->setExternalAudioFilePaths(std::vector<std::string>{(files.path() / "missing.wav").string(), wave.string()});
    daemon->findHDUtilityForAndExecuteConversionTask(converted);
    const auto end = receiver->waitForEnd("external");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 5);
    const auto probed = probe(output);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->videoCodec, "prores");
    ASSERT_EQ(probed->audioCodecs.size(), 1u);
    EXPECT_EQ(probed->channels, 1);
    EXPECT_EQ(probed->sampleRate, 48000);
}

// An external sound file that is there but gives no sound (no converter takes it) fails
// the job, naming the file: the job once ended as a success without that sound, and only
// the log said so.
TEST_F(ConversionTest, AnExternalSoundFileThatGivesNoSoundFailsTheJobNamingIt) {
    mediorb::testmedia::QuickTimeOptions silent;
    silent.video.frameCount = 5;
    silent.audio = {};
    const fs::path source = files.path() / "silent.mov";
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(source, silent).ok());
    const fs::path notSound = files.path() / "notes.wav";
    files.write("notes.wav", "these are the camera notes, not a sound file\n");
    const std::string output = (fs::path(temporaryFolder()) / "unheard-out.mov").string();
    auto converted = task("unheard", source, output, AppDelegate::genericProRes422ConversionOptions());
    converted->setExternalAudioFilePaths(std::vector<std::string>{notSound.string()});
    daemon->findHDUtilityForAndExecuteConversionTask(converted);
    const auto end = receiver->waitForEnd("unheard");
    ASSERT_TRUE(end);
    EXPECT_NE(end->status, 5);
    const auto error = converted->conversionError();
    ASSERT_TRUE(error);
    EXPECT_NE(error->error.message().find(notSound.string()), std::string::npos) << error->error.message();
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(ConversionTest, ThePerFileEntriesAreReachedOverTheDaemonsConnection) {
    constexpr const char* kDaemonName = "framewell-conversion-test";
    ASSERT_TRUE(daemon->vendCommunicationServicesUsingSignature(kDaemonName));
    auto proxy = relaywick::Proxy::lookup(kDaemonName);
    ASSERT_TRUE(proxy);
    using relaywick::Json;
    struct Case {
        const char* id;
        const char* method;
        bool withTimes;
        const char* codec;
    };
    const std::vector<Case> cases{
        {"remote encoded", AppDelegate::kFWDovoPresetMethod, false, "prores"},
        {"remote range", AppDelegate::kFWDovoPresetRangeMethod, true, "prores"},
        {"remote dovo", AppDelegate::kFWDovoPresetTaskMethod, false, "h264"},
        {"remote older", AppDelegate::kFWOldInvokeEncodeMethod, true, "prores"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto source = movie(fmt::format("{}.mov", c.id), 3);
        const auto data = task(c.id, source, std::nullopt, AppDelegate::genericProRes422ConversionOptions())->archivedData();
        Json arguments = Json::array({Json::binary(data)});
        if (c.withTimes) {
            arguments.push_back(std::numeric_limits<std::int64_t>::max());
            arguments.push_back(0);
        }
        ASSERT_TRUE(proxy->send(c.method, arguments).ok());
        const auto end = runUntilEnd(c.id);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, 5);
        const auto probed = probe(end->path);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->videoCodec, c.codec);
    }
    proxy.reset();
}

TEST_F(ConversionTest, ATaskThatArrivesBeforeAnyTemporaryFolderGetsTheDefaultOne) {
    testsupport::ScopedEnvironmentVariable systemTemporary("TMPDIR", files.path().string());
    daemon->setApplicationTempFolder(std::nullopt);
    const auto source = movie("early.mov", 3);
    daemon->invokeEncodedVideoConversionTaskForDovoPreset(
        task("early", source, std::nullopt, AppDelegate::genericProRes422ConversionOptions())->archivedData());
    const auto end = runUntilEnd("early");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 5);
    EXPECT_EQ(daemon->applicationTempFolder(), AppDelegate::defaultTempFolderPath());
    EXPECT_EQ(fs::path(end->path), fs::path(AppDelegate::defaultTempFolderPath()) / "early.mov");
    EXPECT_EQ(fs::path(end->path).parent_path().parent_path(), files.path());
}

}  // namespace
}  // namespace framewell
