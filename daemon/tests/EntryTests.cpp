// The daemon's entry: which run mode each argument list selects, the names it registers
// under and answers to, how it ends when its parents go away (real processes: a small
// parent program starts the daemon and leaves), bad arguments, the folders it may empty,
// its log line and the pause of its watches.

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "../src/OwnedFolders.hpp"
#include "../src/PowerAssertion.hpp"
#include "../src/WatchSleep.hpp"
#include "framewell/AppDelegate.hpp"
#include "framewell/MediaDaemonLogFormatter.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/Log.hpp"
#include "braw/tests/CameraMovieWriter.hpp"
#include "canon/tests/CrmBoxWriter.hpp"
#include "mxf/tests/MxfTestWriter.hpp"
#include "outside/ClipRawDecode/ClipRaw.hpp"
#include "red/tests/REDTestSupport.hpp"
#include "testsupport/FFprobe.hpp"
#include "relaywick/NamedConnection.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace framewell::tests {
namespace {

namespace fs = std::filesystem;
using Mode = AppDelegate::RunMode;
using Clock = std::chrono::steady_clock;

// Names never meet across tests: each test has a runtime folder of its own, which the
// processes it starts inherit.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_.emplace("XDG_RUNTIME_DIR", runtimeFolder_.path().string()); }
    void TearDown() override { runtime_.reset(); }

    testsupport::TemporaryFolder runtimeFolder_{"framewell-entry-runtime"};
    testsupport::TemporaryFolder folder_{"framewell-entry"};

private:
    std::optional<testsupport::ScopedEnvironmentVariable> runtime_;
};

std::vector<std::string> withProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), FRAMEWELL_PROGRAM);
    return arguments;
}

testsupport::ToolResult runDaemon(const std::vector<std::string>& arguments) {
    testsupport::ToolOptions options;
    options.timeout = std::chrono::seconds(60);
    return testsupport::runTool(withProgram(arguments), options);
}

// The value after "key " on a line of the text.
std::optional<std::string> lineValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

TEST(EntryModes, EachArgumentListSelectsItsMode) {
    struct Row {
        std::vector<std::string> arguments;
        Mode mode;
    };
    const std::vector<Row> rows = {
        {{"fw"}, Mode::transcodeDaemon},
        {{"fw", "-input", "A", "-output_file", "B"}, Mode::commandLineTranscode},
        {{"fw", "parent", "P", "broadcastName", "N", "-input", "A", "-output_file", "B"}, Mode::commandLineTranscode},
        // "-output_file" asks for a command-line transcode whatever follows it: a value
        // that begins with "-" is a file's name, and a missing one fails saying so. Both
        // once started a transcode daemon that nobody waited for.
        {{"fw", "-input", "A", "-output_file", "-o.mov"}, Mode::commandLineTranscode},
        {{"fw", "-output_file", "-input", "A"}, Mode::commandLineTranscode},
        {{"fw", "-input", "A", "-output_file"}, Mode::commandLineTranscode},
        {{"fw", "-input", "A", "-output_file", ""}, Mode::commandLineTranscode},
        {{"fw", "-output_file", "-input", "A", "parent", "P", "broadcastName", "N"}, Mode::commandLineTranscode},
        // A value that reads "-output_file" is no flag.
        {{"fw", "-transcode_id", "-output_file", "parent", "P", "broadcastName", "N"}, Mode::discovery},
        {{"fw", "parent", "P", "broadcastName", "N"}, Mode::discovery},
        {{"fw", "broadcastName", "N", "parent", "P"}, Mode::discovery},
        {{"fw", "broadcastName", "N"}, Mode::transcodeDaemon},
        {{"fw", "parent", "P"}, Mode::transcodeDaemon},
        {{"fw", "Parent", "P", "broadcastname", "N"}, Mode::transcodeDaemon},
        {{"fw", "-parent", "P", "broadcastName", "N"}, Mode::transcodeDaemon},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const auto& a : row.arguments) shown += "'" + a + "' ";
        EXPECT_EQ(AppDelegate::runModeForArguments(row.arguments), row.mode) << shown;
    }
}

TEST(EntryModes, FlagValuesAreTheNextWordWhenThereIsOne) {
    EXPECT_EQ(AppDelegate::argumentValueAfter({"fw", "-output_file", "out.mov"}, "-output_file"), "out.mov");
    EXPECT_EQ(AppDelegate::argumentValueAfter({"fw", "-output_file", "-x"}, "-output_file"), "-x");
    EXPECT_FALSE(AppDelegate::argumentValueAfter({"fw", "-output_file", ""}, "-output_file"));
    EXPECT_FALSE(AppDelegate::argumentValueAfter({"fw", "-output_file"}, "-output_file"));
    EXPECT_FALSE(AppDelegate::argumentValueAfter({"fw"}, "-output_file"));
}

TEST(EntryNames, TheDaemonsNamesComeFromItsProcessAndTheCommServer) {
    EXPECT_EQ(AppDelegate::processSignature(), "framewellproc1_" + std::to_string(::getpid()));
    AppDelegate delegate;
    EXPECT_EQ(delegate.parentSignatures(), (std::vector<std::string>{"ReelforgeCommServer", "ReelforgeCommServices"}));
    delegate.addAdditionalNecessaryProcess("helper");
    delegate.addAdditionalNecessaryProcess("helper");
    delegate.addAdditionalNecessaryProcess("ReelforgeCommServer");
    EXPECT_EQ(delegate.parentSignatures(),
              (std::vector<std::string>{"ReelforgeCommServer", "ReelforgeCommServices", "helper"}));
}

TEST(EntryFolders, DefaultAndPerFileTemporaryFolderNames) {
    EXPECT_EQ(AppDelegate::defaultTempFolderPath("/var/T", 4711), "/var/T/CLProcDaemon-T_pid4711");
    EXPECT_EQ(AppDelegate::defaultTempFolderPath("/var/T/", 4711), "/var/T/CLProcDaemon-T_pid4711");
    fs::path system = fs::temp_directory_path();
    if (!system.has_filename()) system = system.parent_path();
    EXPECT_EQ(AppDelegate::defaultTempFolderPath(),
              (system / ("CLProcDaemon-" + system.filename().string() + "_pid" + std::to_string(::getpid()))).string());

    AppDelegate delegate;
    delegate.setApplicationTempFolder("/work/T");
    const std::string path = delegate.tempFolderPathForMediaFile("/cards/A001/clip.name.mov");
    ASSERT_EQ(path.rfind("/work/T/clip.name-", 0), 0u) << path;
    const std::string stamp = path.substr(std::string("/work/T/clip.name-").size());
    const auto dot = stamp.find('.');
    ASSERT_NE(dot, std::string::npos) << path;
    EXPECT_EQ(stamp.size() - dot - 1, 6u) << path;
    EXPECT_GT(std::stod(stamp), 800000000.0) << "seconds since 2001";
}

TEST_F(EntryTest, OnlyFoldersTheDaemonMadeAreEmptiedOrRemoved) {
    AppDelegate delegate;
    // Made with the folders leading to it, private.
    const fs::path made = folder_ / "deep/er/made";
    ASSERT_TRUE(delegate.createCleanFolderAtPath(made.string()));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Made again: emptied, and a link inside is removed as a link.
    const fs::path outsideFile = folder_.write("outside/keep.txt", "keep");
    testsupport::writeFile(made / "sub/file.bin", "x");
    fs::create_directory_symlink(outsideFile.parent_path(), made / "link");
    ASSERT_TRUE(delegate.createCleanFolderAtPath(made.string()));
    EXPECT_TRUE(fs::is_empty(made));
    EXPECT_EQ(testsupport::readFile(outsideFile), "keep");

    // A folder the daemon did not make is left exactly as it is, and so is a link to one.
    const fs::path users = folder_.write("users/work.txt", "work").parent_path();
    const fs::path link = folder_ / "link-to-users";
    fs::create_directory_symlink(users, link);
    outside::foundation::log::Capture capture;
    EXPECT_FALSE(delegate.createCleanFolderAtPath(users.string()));
    EXPECT_FALSE(delegate.createCleanFolderAtPath(link.string()));
    EXPECT_FALSE(delegate.createCleanFolderAtPath("relative/folder"));
    EXPECT_EQ(testsupport::readFile(users / "work.txt"), "work");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_GE(capture.count(outside::foundation::log::Level::error, "not made by this daemon"), 2u);

    // The temporary folder is removed only when the daemon made it.
    delegate.setApplicationTempFolder(users.string());
    delegate.removeTempFolder();
    EXPECT_TRUE(fs::exists(users / "work.txt"));
    delegate.setApplicationTempFolder(made.string());
    testsupport::writeFile(made / "left.txt", "x");
    delegate.removeTempFolder();
    EXPECT_FALSE(fs::exists(made));

    // A folder put in the place of one of ours is not ours.
    const fs::path replaced = folder_ / "replaced";
    ASSERT_TRUE(delegate.createCleanFolderAtPath(replaced.string()));
    fs::remove(replaced);
    testsupport::writeFile(replaced / "theirs.txt", "theirs");
    EXPECT_FALSE(delegate.createCleanFolderAtPath(replaced.string()));
    delegate.setApplicationTempFolder(replaced.string());
    delegate.applicationWillTerminate();
    EXPECT_EQ(testsupport::readFile(replaced / "theirs.txt"), "theirs");
}

TEST_F(EntryTest, PeersAreLookedUpOnceAndForgottenWhenTheyGo) {
    AppDelegate delegate;
    EXPECT_EQ(delegate.distantObjectForSignature("nobody"), nullptr);
    auto peer = relaywick::NamedConnection::vend("peer", relaywick::MethodTable("Peer"));
    ASSERT_TRUE(peer) << peer.error().message();
    auto first = delegate.distantObjectForSignature("peer");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->peerPid(), ::getpid());
    EXPECT_EQ(delegate.distantObjectForSignature("peer"), first) << "the cached proxy is used again";
    (*peer)->invalidate();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (first->isValid() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(delegate.distantObjectForSignature("peer"), nullptr);
}

TEST_F(EntryTest, TheDaemonRegistersItsTableAndEndsWhenItsNameIsTaken) {
    {
        AppDelegate delegate;
        ASSERT_TRUE(delegate.vendCommunicationServicesUsingSignature("framewell-free"));
        EXPECT_EQ(delegate.connectionSignature(), "framewell-free");
        EXPECT_FALSE(delegate.terminationRequested());
        auto proxy = relaywick::Proxy::lookup("framewell-free");
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy->interfaceName(), "FramewellDaemon");
        ASSERT_TRUE(proxy->send("issueKillMessage"));
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!delegate.killMessageIssued() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(delegate.killMessageIssued());
        // Nothing else of the delegate is offered.
        EXPECT_FALSE(proxy->call("vendCommunicationServicesUsingSignature:vendError:", relaywick::Json::array({"x"})));
    }
    auto holder = relaywick::NamedConnection::vend("framewell-taken", relaywick::MethodTable("Holder"));
    ASSERT_TRUE(holder);
    AppDelegate delegate;
    EXPECT_FALSE(delegate.vendCommunicationServicesUsingSignature("framewell-taken"));
    EXPECT_EQ(delegate.terminationRequested(), AppDelegate::kExitStatusFailure);
    EXPECT_FALSE(delegate.connectionSignature());
    EXPECT_TRUE((*holder)->isValid()) << "the first registration stays";
}

// ---- The daemon as a process ----

// The daemon ends up as a child of the test process once its parent is gone, so the
// test can reap it and read how it ended.
class DaemonProcessTest : public EntryTest {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    // The daemon's wait status, once it ended; none within the limit.
    static std::optional<int> reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            const pid_t waited = ::waitpid(pid, &status, WNOHANG);
            if (waited == pid) return status;
            if (waited < 0) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        return std::nullopt;
    }

    static testsupport::ToolResult runParent(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{FRAMEWELL_TEST_PARENT, "--daemon", FRAMEWELL_PROGRAM};
        arguments.insert(arguments.end(), options.begin(), options.end());
        testsupport::ToolOptions tool;
        tool.timeout = std::chrono::seconds(90);
        // The daemon keeps the parent's output open, so this returns once the daemon ended too.
        return testsupport::runTool(arguments, tool);
    }
};

TEST_F(DaemonProcessTest, ATranscodeDaemonRegistersUnderItsProcessNameAndEndsWhenItsParentGoes) {
    const auto parent = runParent({"--mode", "transcode"});
    ASSERT_TRUE(parent.succeeded()) << parent.describe();
    ASSERT_FALSE(parent.timedOut);
    const auto daemon = lineValue(parent.standardOutput, "daemon");
    ASSERT_TRUE(daemon) << parent.standardOutput;
    const pid_t pid = std::stoi(*daemon);
    EXPECT_EQ(lineValue(parent.standardOutput, "signature"), "framewellproc1_" + *daemon + " " + *daemon);
    EXPECT_TRUE(lineValue(parent.standardOutput, "alive").has_value() || parent.standardOutput.find("alive\n") != std::string::npos)
        << "the daemon lives while its parent does: " << parent.standardOutput;
    const auto status = reap(pid);
    ASSERT_TRUE(status) << "the daemon did not end";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), AppDelegate::kExitStatusNormal) << parent.standardError;
    EXPECT_NE(parent.standardError.find("no parent answers"), std::string::npos) << parent.standardError;
}

TEST_F(DaemonProcessTest, ADiscoveryDaemonEndsWhenItsParentGoes) {
    const auto parent = runParent({"--mode", "discovery"});
    ASSERT_TRUE(parent.succeeded()) << parent.describe();
    const auto daemon = lineValue(parent.standardOutput, "daemon");
    ASSERT_TRUE(daemon) << parent.standardOutput;
    EXPECT_NE(parent.standardOutput.find("alive\n"), std::string::npos) << parent.standardOutput;
    const auto status = reap(std::stoi(*daemon));
    ASSERT_TRUE(status) << "the daemon did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == AppDelegate::kExitStatusNormal) << parent.standardError;
    EXPECT_NE(parent.standardError.find("no longer answers"), std::string::npos) << parent.standardError;
}

TEST_F(DaemonProcessTest, AKillMessageEndsTheDaemonOnTheNextPassWhileItsParentLives) {
    const auto parent = runParent({"--mode", "transcode", "--hold-ms", "200", "--kill-message"});
    ASSERT_TRUE(parent.succeeded()) << parent.describe();
    const auto ended = lineValue(parent.standardOutput, "ended");
    ASSERT_TRUE(ended) << parent.standardOutput << parent.standardError;
    // Noticed on the pass after the message and acted on one pass later: 5 to 10 s.
    EXPECT_GE(std::stoll(*ended), 4000) << parent.standardOutput;
    EXPECT_LE(std::stoll(*ended), 30000) << parent.standardOutput;
    const auto daemon = lineValue(parent.standardOutput, "daemon");
    ASSERT_TRUE(daemon);
    const auto status = reap(std::stoi(*daemon));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == AppDelegate::kExitStatusNormal);
}

TEST_F(DaemonProcessTest, ADaemonWithoutParentsOrWithBadArgumentsEndsAtOnceAndSaysWhy) {
    const fs::path input = folder_.write("clip.mov", "not really a movie");
    const fs::path output = folder_ / "out.mov";
    struct Row {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{}, AppDelegate::kExitStatusFailure, "no parent answers"},
        {{"parent", "P", "broadcastName"}, AppDelegate::kExitStatusBadArguments, "must each be followed"},
        {{"broadcastName", "N", "parent"}, AppDelegate::kExitStatusBadArguments, "must each be followed"},
        {{"parent", "", "broadcastName", "N"}, AppDelegate::kExitStatusBadArguments, "must each be followed"},
        {{"parent", "same", "broadcastName", "same"}, AppDelegate::kExitStatusBadArguments, "must differ"},
        {{"parent", "absent-parent", "broadcastName", "N"}, AppDelegate::kExitStatusFailure, "does not answer"},
        {{"-output_file", output.string()}, AppDelegate::kExitStatusBadArguments, "No input file"},
        {{"-input", (folder_ / "missing.mov").string(), "-output_file", output.string()},
         AppDelegate::kExitStatusBadArguments, "No input file"},
        {{"-input", folder_.path().string(), "-output_file", output.string()}, AppDelegate::kExitStatusBadArguments,
         "No input file"},
        {{"-input", input.string(), "-output_file", output.string(), "-progress_file", (folder_ / "progress").string()},
         AppDelegate::kExitStatusBadArguments, "describe no conversion"},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const auto& a : row.arguments) shown += "'" + a + "' ";
        const auto result = runDaemon(row.arguments);
        EXPECT_TRUE(result.started && !result.timedOut && result.signal == 0) << shown << result.describe();
        EXPECT_EQ(result.exitStatus, row.exitStatus) << shown << result.describe();
        EXPECT_NE(result.standardError.find(row.message), std::string::npos) << shown << result.standardError;
    }
    EXPECT_FALSE(fs::exists(output)) << "a transcode that cannot run writes nothing";
    // The status file of a command line refused before it ran ends with the reason.
    const std::string status = fs::exists(folder_ / "progress") ? testsupport::readFile(folder_ / "progress") : std::string();
    EXPECT_NE(status.find("Transcoding has finished with status:\nErrored\nThe arguments describe no conversion"),
              std::string::npos)
        << status;
}

TEST_F(DaemonProcessTest, ACommandLineTranscodeOfFramesThatCannotBeDecodedFailsAndSaysWhy) {
    // A RED camera clip: its container is read, its frames cannot be decoded here.
    rawbench::testing::CameraClipLayout layout;
    layout.width = 64;
    layout.height = 32;
    layout.frames = 3;
    const auto bytes = rawbench::testing::cameraClip(layout);
    const fs::path red = folder_.write("A001_C001_0101AB_001.R3D", std::string(bytes.begin(), bytes.end()));
    // An ARRI MXF clip without the ARRI header its decoder is configured from.
    rawbench::testing::MxfClipRecipe recipe;
    recipe.frames = 3;
    recipe.audioChannels = 0;
    const fs::path arri = folder_ / "A001C001_0101AB.mxf";
    rawbench::testing::writeMxfClipFile(recipe, arri);
    const std::vector<std::pair<fs::path, std::string>> clips{{red, outside::Cinderclip::kCameraFrameMessage},
                                                              {arri, "No MXF records"}};
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& [input, reason] = clips[i];
        SCOPED_TRACE(input.string());
        const fs::path output = folder_ / ("out-" + std::to_string(i) + ".mov");
        const fs::path progress = folder_ / ("progress-" + std::to_string(i) + ".txt");
        const auto result = runDaemon({"-input", input.string(), "-output_file", output.string(), "-video_format", "h264",
                                       "-dimensions", "32x16", "-audio_none", "-progress_file", progress.string()});
        ASSERT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusFailure) << result.describe();
        // The program's last word names the reason (the reader's own log line is not enough).
        const auto last = result.standardError.find("The transcode of " + input.string() + " failed");
        ASSERT_NE(last, std::string::npos) << result.standardError;
        const auto lastLine = result.standardError.substr(last, result.standardError.find('\n', last) - last);
        EXPECT_NE(lastLine.find(reason), std::string::npos) << lastLine;
        // The status file: the status word, then the reason on the next line.
        const auto text = fs::exists(progress) ? testsupport::readFile(progress) : std::string();
        EXPECT_NE(text.find("Transcoding has finished with status:\nErrored\n"), std::string::npos) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(output)) << "a failed transcode leaves no output";
    }
}

// A format word the arguments do not take ends the command before anything runs: it
// once left that track out and the transcode succeeded with what remained.
TEST_F(DaemonProcessTest, ACommandLineTranscodeWithAnUnknownFormatWordFailsAtOnceAndWritesNothing) {
    const fs::path input = folder_ / "take.mov";
    mediorb::testmedia::QuickTimeOptions movie;
    movie.video.frameCount = 3;
    ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(input, movie).ok());
    struct Row {
        std::vector<std::string> format;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{"-video_format", "prores", "-audio_format", "lpcm"},
         "\"prores\" is not a video format of -video_format (dnxhd, h264, h265, mjpeg, mp4, prores422, prores422hq, "
         "prores422lt, prores422proxy, prores4444, prores4444xq)"},
        {{"-video_format", "prores422", "-audio_format", "mp3"},
         "\"mp3\" is not an audio format of -audio_format (lpcm, aac, apple_lossless)"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].message);
        const fs::path output = folder_ / ("out-" + std::to_string(i) + ".mov");
        std::vector<std::string> arguments{"-input", input.string(), "-output_file", output.string()};
        arguments.insert(arguments.end(), rows[i].format.begin(), rows[i].format.end());
        const auto result = runDaemon(arguments);
        ASSERT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusBadArguments) << result.describe();
        EXPECT_NE(result.standardError.find("The arguments describe no conversion"), std::string::npos)
            << result.standardError;
        EXPECT_NE(result.standardError.find(rows[i].message), std::string::npos) << result.standardError;
        EXPECT_FALSE(fs::exists(output)) << "nothing is written";
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_.path(), error))
        EXPECT_EQ(entry.path(), input) << "only the source is in the folder";
}

// A QuickTime take of `frames` pictures under 48 kHz stereo 16-bit sound; true when written.
bool writeTakeWithStereoSound(const fs::path& path, int frames) {
    mediorb::testmedia::QuickTimeOptions movie;
    movie.video.frameCount = frames;
    movie.audio = {mediorb::testmedia::AudioOptions{48000, 2, 16}};
    return mediorb::testmedia::writeQuickTimeMovie(path, movie).ok();
}

// A -file_format is written as asked (the brand ffprobe reads) into a name that agrees with
// it or has no ending, and one the name disagrees with ends the
// command before anything runs, naming the fitting endings, with nothing written. An MPEG-4
// format once wrote a QuickTime movie under a .mov name and reported success.
TEST_F(DaemonProcessTest, ACommandLineTranscodeWritesTheAskedFileFormatOrRefusesANameThatDisagrees) {
    const fs::path input = folder_ / "take.mov";
    ASSERT_TRUE(writeTakeWithStereoSound(input, 3));
    struct Row {
        const char* format;
        const char* extension;
        std::string brand;  // the major brand ffprobe reads; empty: refused with the message
        std::string message = {};
        // The platform writer's road; DNxHD pictures go through the FFmpeg writer.
        std::vector<std::string> video = {"-video_format", "h264", "-dimensions", "32x16"};
    };
    const std::vector<std::string> dnxhd{"-video_format", "dnxhd", "-dimensions", "1920x1080"};
    const std::vector<Row> rows = {
        {"qt", ".mov", "qt  "},
        {"mp4", ".mp4", "isom"},
        {"mp4", ".m4v", "M4V "},
        // A name without an ending is written as asked: the writers once chose by the name
        // alone and made no writer for it.
        {"mp4", "", "isom"},
        {"qt", "", "qt  "},
        {"qt", "", "qt  ", "", dnxhd},
        {"mp4", ".mov", "", "-file_format \"mp4\" asks for an MPEG-4 file, but the output file's name ends in \".mov\""},
        {"qt", ".mp4", "", "-file_format \"qt\" asks for a QuickTime movie, but the output file's name ends in \".mp4\""},
        {"wav", ".mov", "", "give it a name ending in .wav, .wave, .bwf"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.format) + " " + row.extension + " " + row.video[1]);
        const fs::path output = folder_ / ("format-" + std::to_string(i) + row.extension);
        std::vector<std::string> words{"-input", input.string(), "-output_file", output.string(), "-file_format", row.format,
                                       "-audio_format", "aac", "-audio_channel_layout", "stereo"};
        words.insert(words.end(), row.video.begin(), row.video.end());
        const auto result = runDaemon(words);
        ASSERT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        if (row.brand.empty()) {
            EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusBadArguments) << result.describe();
            EXPECT_NE(result.standardError.find("The arguments describe no conversion"), std::string::npos)
                << result.standardError;
            EXPECT_NE(result.standardError.find(row.message), std::string::npos) << result.standardError;
            EXPECT_FALSE(fs::exists(output)) << "nothing is written";
            continue;
        }
        EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusNormal) << result.describe();
        EXPECT_EQ(testsupport::ffprobeOutput(output, {"-show_entries", "format_tags=major_brand", "-of", "csv=p=0"}),
                  row.brand + "\n");
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_.path(), error)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "take.mov" || name.rfind("format-", 0) == 0) << "left behind: " << name;
    }
}

// The sound words of the command line, checked by ffprobe on what the program wrote from a
// 48 kHz stereo 16-bit source. Without -audio_format the source's own format is kept; rate
// and layout not asked for are the command line's 44.1 kHz mono. An MPEG-4 name with linear
// PCM sound (the source's, or asked for), or with ProRes or DNxHD pictures, fails before
// anything is written, naming the cause: the writer used to fail at its start with no
// reason given. The FFmpeg writer's road
// kept the source's PCM whatever format was asked for. A container the name selects that
// cannot hold the pictures or the sound, or a name whose ending selects none, fails with
// the writer's own reason under the quoted name, in the message and the status file: the
// caller was once told only to see the log.
TEST_F(DaemonProcessTest, ACommandLineTranscodeWritesTheSoundItsWordsAskForAndRefusesWhatItsContainerCannotHold) {
    const fs::path input = folder_ / "take.mov";
    ASSERT_TRUE(writeTakeWithStereoSound(input, 4));
    const std::vector<std::string> platform{"-video_format", "h264"};
    // DNxHD goes through the FFmpeg writer, whose essences name codecs, not formats.
    const std::vector<std::string> ffmpeg{"-video_format", "dnxhd", "-dimensions", "1920x1080"};
    struct Row {
        const char* name;
        std::vector<std::string> words;
        const char* extension;
        std::string sound;  // "codec,rate,channels" as ffprobe prints it; empty: the transcode fails
        std::vector<std::string> video;
        const char* reason = "An MPEG-4 file cannot hold linear PCM sound";  // of a transcode that fails
        bool noWriter = false;  // the reason follows "No writer could be made for the output <name>: "
    };
    const std::vector<std::string> prores{"-video_format", "prores422"};
    const std::vector<Row> rows = {
        {"no format word", {}, ".mov", "pcm_s16le,44100,1", platform},
        {"lpcm", {"-audio_format", "lpcm"}, ".mov", "pcm_s32le,44100,1", platform},
        {"lpcm at an asked rate, layout and depth",
         {"-audio_format", "lpcm", "-audio_sample_rate", "48000", "-audio_channel_layout", "stereo",
          "-audio_bits_per_channel", "24"},
         ".mov", "pcm_s24le,48000,2", platform},
        {"aac", {"-audio_format", "aac", "-audio_channel_layout", "stereo"}, ".mov", "aac,44100,2", platform},
        {"apple_lossless", {"-audio_format", "apple_lossless"}, ".mov", "alac,44100,1", platform},
        {"aac in MPEG-4", {"-audio_format", "aac", "-audio_sample_rate", "48000"}, ".mp4", "aac,48000,1", platform},
        {"the source's PCM in MPEG-4", {}, ".mp4", "", platform},
        {"lpcm in MPEG-4", {"-audio_format", "lpcm"}, ".m4v", "", platform},
        {"ProRes pictures in MPEG-4", {"-audio_format", "aac"}, ".mp4", "", prores,
         "An MPEG-4 file cannot hold ProRes pictures"},
        {"DNxHD pictures in MPEG-4", {"-audio_none"}, ".mp4", "", ffmpeg, "An MPEG-4 file cannot hold VC3/DNxHD pictures"},
        {"FFmpeg writer, no format word", {}, ".mov", "pcm_s16le,44100,1", ffmpeg},
        {"FFmpeg writer, lpcm at an asked depth", {"-audio_format", "lpcm", "-audio_bits_per_channel", "24"}, ".mov",
         "pcm_s24le,44100,1", ffmpeg},
        {"FFmpeg writer, aac", {"-audio_format", "aac", "-audio_channel_layout", "stereo"}, ".mov", "aac,44100,2", ffmpeg},
        {"FFmpeg writer, apple_lossless", {"-audio_format", "apple_lossless", "-audio_sample_rate", "48000"}, ".mov",
         "alac,48000,1", ffmpeg},
        {"DNxHD pictures in a PNG name", {"-audio_none"}, ".png", "", ffmpeg,
         "the container image2 sequence cannot hold VC3/DNxHD pictures", true},
        {"sound in a raw DNxHD stream", {"-audio_format", "aac"}, ".dnxhd", "", ffmpeg,
         "the container raw DNxHD (SMPTE VC-3) holds no sound", true},
        {"FFmpeg writer, an ending no container has", {"-audio_none"}, ".xyz", "", ffmpeg,
         "no container has the ending \".xyz\"", true},
        {"platform writer, an ending no container has", {"-audio_format", "aac"}, ".xyz", "", platform,
         "no container has the ending \".xyz\"", true},
        // The name is quoted and the reason's copy of the ending loses its line break.
        {"an ending with a line break", {"-audio_none"}, ".x\ny", "", ffmpeg, "no container has the ending \".x?y\"",
         true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const fs::path output = folder_ / ("out-" + std::to_string(i) + row.extension);
        const fs::path progress = folder_ / ("progress-" + std::to_string(i));
        std::vector<std::string> arguments{"-input", input.string(), "-output_file", output.string(),
                                           "-progress_file", progress.string()};
        arguments.insert(arguments.end(), row.video.begin(), row.video.end());
        arguments.insert(arguments.end(), row.words.begin(), row.words.end());
        const auto result = runDaemon(arguments);
        ASSERT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        if (row.sound.empty()) {
            EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusFailure) << result.describe();
            std::string reason = row.reason;
            if (row.noWriter) {
                std::string shownName;
                for (const char c : output.string()) shownName += c == '\n' ? std::string("\\x0A") : std::string(1, c);
                reason = "No writer could be made for the output \"" + shownName + "\": " + reason;
                // The program's last line and the status file both carry it.
                EXPECT_NE(result.standardError.find("failed (" + reason), std::string::npos) << result.standardError;
                const auto text = fs::exists(progress) ? testsupport::readFile(progress) : std::string();
                EXPECT_NE(text.find("Transcoding has finished with status:\nErrored\n" + reason), std::string::npos) << text;
            }
            EXPECT_NE(result.standardError.find(reason), std::string::npos) << result.standardError;
            EXPECT_FALSE(fs::exists(output)) << "nothing is written";
            continue;
        }
        EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusNormal) << result.describe();
        const auto sound = testsupport::ffprobeOutput(
            output, {"-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0"});
        EXPECT_EQ(sound, row.sound + "\n");
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_.path(), error)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "take.mov" || name.rfind("progress-", 0) == 0 ||
                    (name.rfind("out-", 0) == 0 && name.find('\n') == std::string::npos))
            << "left behind: " << name;
    }
}

// A DPX frame whose header, written by hand from the public layout (SMPTE 268M: file
// header at 0, image header at 768), announces 65535 by 65535 pixels of 10-bit RGB; the
// pixels themselves are only a few bytes.
std::string dpxHeaderOfSize(std::uint32_t width, std::uint32_t height) {
    std::string bytes(2048 + 4096, '\0');
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    };
    const auto put16 = [&](std::size_t at, std::uint16_t value) {
        bytes[at] = static_cast<char>(value >> 8);
        bytes[at + 1] = static_cast<char>(value & 0xff);
    };
    bytes.replace(0, 4, "SDPX");                      // big-endian magic
    put32(4, 2048);                                   // offset to the image data
    bytes.replace(8, 4, "V2.0");                      // header version
    put32(16, static_cast<std::uint32_t>(bytes.size()));  // file size
    put16(768, 0);                                    // orientation: left to right, top to bottom
    put16(770, 1);                                    // one image element
    put32(772, width);                                // pixels per line
    put32(776, height);                               // lines per element
    bytes[780 + 20] = 50;                             // element descriptor: RGB
    bytes[780 + 23] = 10;                             // bits per sample
    put16(780 + 24, 1);                               // packing: filled to 32-bit words
    put32(780 + 28, 2048);                            // offset to the element's data
    return bytes;
}

// Every way a command-line transcode ended with only "see the log" now says why: the
// exit status, the program's last line and the status file name the cause, and nothing
// is left at the output name (nor a staging file beside it). A full disk is a file size
// limit (SIGXFSZ ignored, so the write fails with EFBIG); the log once said "Done writing
// to" the staging file it had failed to write. Values that begin with "-" are values: the
// file "-dash.mov" was refused as missing, and "-output_file -o.mov" started a transcode
// daemon instead. A flag without its value fails naming it; an unknown flag is warned of
// by name and the transcode runs.
TEST_F(DaemonProcessTest, ACommandLineTranscodeSaysWhyItFailedAndLeavesNothingAtTheOutputName) {
    const fs::path take = folder_ / "take.mov";
    {
        mediorb::testmedia::QuickTimeOptions movie;
        movie.video.frameCount = 25;
        movie.audio = {mediorb::testmedia::AudioOptions{48000, 2, 16}};
        ASSERT_TRUE(mediorb::testmedia::writeQuickTimeMovie(take, movie).ok());
    }
    const fs::path dash = folder_ / "-dash.mov";
    fs::copy_file(take, dash);
    const fs::path dpx = folder_.write("huge_000001.dpx", dpxHeaderOfSize(65535, 65535));
    std::string red2(4096, '\x5a');
    red2.replace(0, 8, std::string("\0\0\0\x40RED2", 8));
    const fs::path red = folder_.write("A002_C003_0202EF_001.R3D", red2);
    // A plain file where the output's folder should be.
    const fs::path notAFolder = folder_.write("notafolder", "a file");
    // A folder on a read-only bind mount, where this machine allows one.
    const fs::path readOnly = folder_ / "readonly";
    fs::create_directory(readOnly);
    bool mounted = ::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted && ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(readOnly.c_str(), MNT_DETACH);
        mounted = false;
    }
    struct Unmount {
        const fs::path& at;
        bool mounted;
        ~Unmount() {
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{readOnly, mounted};

    const std::string noSpace = "no space left on the output's disk";
    const std::string unwritable = "the output folder cannot be written";
    struct Row {
        std::string name;
        std::vector<std::string> words;  // after the program; "-progress_file" is added
        fs::path output;                 // the output name, in the folder
        int exitStatus;
        std::vector<std::string> cause;  // in the last line and the status file; empty: it completes
        int fileSizeBlocks = 0;          // a file size limit (512-byte blocks), 0 for none
        std::string warning = {};
    };
    const std::vector<std::string> prores{"-video_format", "prores422", "-audio_format", "lpcm"};
    const auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    std::vector<Row> rows = {
        {"full disk", with({"-input", "take.mov", "-output_file", "full.mov"}, prores), "full.mov",
         AppDelegate::kExitStatusFailure, {"The output file \"full.mov\" could not be written: " + noSpace}, 16},
        {"a file where the folder should be", with({"-input", "take.mov", "-output_file", "notafolder/out.mov"}, prores),
         "notafolder/out.mov", AppDelegate::kExitStatusBadArguments,
         {"The output file \"notafolder/out.mov\" cannot be written: " + unwritable}},
        {"65535x65535 DPX", {"-input", "huge_000001.dpx", "-output_file", "huge.mov", "-video_format", "prores422"},
         "huge.mov", AppDelegate::kExitStatusFailure,
         {"The picture size 65535x65535 of \"huge_000001.dpx\" is larger than the decoders and encoders here take"}},
        {"65535x65535 DPX to DNxHD",
         {"-input", "huge_000001.dpx", "-output_file", "huge.mxf", "-video_format", "dnxhd", "-dimensions", "1920x1080"},
         "huge.mxf", AppDelegate::kExitStatusFailure, {"The picture size 65535x65535 of \"huge_000001.dpx\" is larger than"}},
        {"a bit rate the encoder refuses",
         {"-input", "take.mov", "-output_file", "rate.mov", "-video_format", "h264", "-video_bit_rate", "0.000001"},
         "rate.mov", AppDelegate::kExitStatusFailure,
         // libx264's own words, then the writer's.
         {"The encoder or the container refused the output's settings: bitrate not specified", "The encoder does not open with the essence"}},
        {"RED2 clip", {"-input", red.filename().string(), "-output_file", "red.mov", "-video_format", "prores422"},
         "red.mov", AppDelegate::kExitStatusFailure,
         {"The pictures of \"" + red.filename().string() + "\" cannot be read: " + outside::Cinderclip::kRed2ClipMessage}},
        {"-input -dash.mov", with({"-input", "-dash.mov", "-output_file", "dash.mov"}, prores), "dash.mov",
         AppDelegate::kExitStatusNormal, {}},
        {"-output_file -o.mov and an unknown flag", with({"-input", "take.mov", "-output_file", "-o.mov", "-frobnicate"}, prores),
         "-o.mov", AppDelegate::kExitStatusNormal, {}, 0, "\"-frobnicate\" is not a known flag and is ignored"},
        {"a missing value", {"-input", "take.mov", "-output_file", "miss.mov", "-progress_file", "status-missing.txt", "-video_format"},
         "miss.mov", AppDelegate::kExitStatusBadArguments,
         {"\"-video_format\" has no value: it is the last word and its value must follow it"}},
    };
    if (mounted) {
        rows.push_back({"a read-only folder", with({"-input", "take.mov", "-output_file", "readonly/out.mov"}, prores),
                        "readonly/out.mov", AppDelegate::kExitStatusBadArguments,
                        {"The output file \"readonly/out.mov\" cannot be written: " + unwritable}});
    } else {
        std::fprintf(stderr, "No read-only bind mount can be made here; that row is left out\n");
    }

    std::set<std::string> expected{"take.mov", "-dash.mov", "huge_000001.dpx", red.filename().string(), "notafolder",
                                   "readonly"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // The missing value's row names its status file before the flag that lacks one.
        const std::string status = row.name == "a missing value" ? "status-missing.txt" : "status-" + std::to_string(i) + ".txt";
        std::vector<std::string> words = row.words;
        if (row.name != "a missing value") words.insert(words.end(), {"-progress_file", status});
        std::vector<std::string> command{FRAMEWELL_PROGRAM};
        if (row.fileSizeBlocks > 0) {
            command = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(row.fileSizeBlocks) + "; exec \"$0\" \"$@\"",
                       FRAMEWELL_PROGRAM};
        }
        command.insert(command.end(), words.begin(), words.end());
        testsupport::ToolOptions options;
        options.timeout = std::chrono::seconds(90);
        options.workingDirectory = folder_.path();
        const auto result = testsupport::runTool(command, options);
        ASSERT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        EXPECT_EQ(result.exitStatus, row.exitStatus) << result.describe();
        expected.insert(status);
        const std::string statusText = fs::exists(folder_ / status) ? testsupport::readFile(folder_ / status) : std::string();
        if (!row.warning.empty()) {
            EXPECT_NE(result.standardError.find(row.warning), std::string::npos) << result.standardError;
        }
        if (row.cause.empty()) {
            expected.insert(row.output.string());
            EXPECT_NE(statusText.find("Transcoding has finished with status:\nCompleted"), std::string::npos) << statusText;
            EXPECT_EQ(testsupport::ffprobeOutput(folder_ / row.output, {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
                      "prores\npcm_s32le\n");  // -audio_format lpcm: 32 bits unless asked
            continue;
        }
        // The program's last line says why.
        const auto at = result.standardError.rfind("Framewell: ");
        ASSERT_NE(at, std::string::npos) << result.standardError;
        const std::string lastLine = result.standardError.substr(at, result.standardError.find('\n', at) - at);
        EXPECT_NE(statusText.find("Transcoding has finished with status:\nErrored\n"), std::string::npos) << statusText;
        for (const auto& words : row.cause) {
            EXPECT_NE(lastLine.find(words), std::string::npos) << lastLine << "\n" << result.standardError;
            EXPECT_NE(statusText.find(words), std::string::npos) << statusText;
        }
        EXPECT_EQ(result.standardError.find("Done writing to"), std::string::npos) << "a failed write is never done";
        EXPECT_EQ(result.standardError.find("see the log"), std::string::npos) << result.standardError;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / row.output))) << "nothing at the output name";
    }
    // Nothing else was left in the folder: no staging file, no output of a failed row.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_.path(), error))
        EXPECT_TRUE(expected.contains(entry.path().filename().string())) << "left behind: " << entry.path();
    EXPECT_TRUE(fs::is_empty(readOnly, error));
}

// A Blackmagic RAW camera clip (a QuickTime-structured movie whose frames cannot be
// decoded here) on the command line: a transcode with pictures fails, says why and leaves
// nothing; one that asks for sound alone converts the clip's sound.
TEST_F(DaemonProcessTest, ACommandLineTranscodeOfACameraBlackmagicRawClipFailsWithItsReasonOrGivesItsSound) {
    rawtest::CameraMovieLayout layout;
    layout.frames = 6;
    layout.samplesPerFrame = 2000;
    const fs::path input = folder_ / "A001_0101_C001.braw";
    ASSERT_TRUE(rawtest::writeCameraMovie(input, layout));
    const std::string reason = outside::ClipRawDecode::kCameraFrameMessage;

    // Pictures asked for, with sound or without, in either container.
    const std::vector<std::vector<std::string>> withPictures{
        {"-video_format", "h264", "-dimensions", "32x16"},
        {"-video_format", "prores422"},
        {"-video_format", "h264", "-dimensions", "32x16", "-audio_none"},
        {"-file_format", "mp4", "-video_format", "h264", "-dimensions", "32x16", "-audio_none"},
    };
    for (std::size_t i = 0; i < withPictures.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path movie = folder_ / ("pictures-" + std::to_string(i) + (i == 3 ? ".mp4" : ".mov"));
        const fs::path progress = folder_ / ("progress-" + std::to_string(i) + ".txt");
        std::vector<std::string> arguments{"-input", input.string(), "-output_file", movie.string(), "-progress_file",
                                           progress.string()};
        arguments.insert(arguments.end(), withPictures[i].begin(), withPictures[i].end());
        const auto failed = runDaemon(arguments);
        ASSERT_TRUE(failed.started && !failed.timedOut && failed.signal == 0) << failed.describe();
        EXPECT_EQ(failed.exitStatus, AppDelegate::kExitStatusFailure) << failed.describe();
        const auto last = failed.standardError.find("The transcode of " + input.string() + " failed");
        ASSERT_NE(last, std::string::npos) << failed.standardError;
        EXPECT_NE(failed.standardError.substr(last, failed.standardError.find('\n', last) - last).find(reason), std::string::npos)
            << failed.standardError;
        const auto text = fs::exists(progress) ? testsupport::readFile(progress) : std::string();
        EXPECT_NE(text.find("Transcoding has finished with status:\nErrored\n"), std::string::npos) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(movie)) << "a failed transcode leaves no output";
    }

    const fs::path sound = folder_ / "sound.mov";
    const auto converted = runDaemon({"-input", input.string(), "-output_file", sound.string(), "-video_none",
                                      "-audio_format", "lpcm", "-audio_sample_rate", "48000", "-audio_bits_per_channel", "16",
                                      "-audio_channel_layout", "stereo"});
    ASSERT_TRUE(converted.started && !converted.timedOut && converted.signal == 0) << converted.describe();
    EXPECT_EQ(converted.exitStatus, AppDelegate::kExitStatusNormal) << converted.describe();
    const auto probed = testsupport::ffprobeJson(sound);
    ASSERT_TRUE(probed) << converted.standardError;
    int video = 0, audio = 0;
    for (const auto& stream : probed->at("streams")) {
        const std::string type = stream.value("codec_type", "");
        video += type == "video";
        if (type != "audio") continue;
        ++audio;
        EXPECT_EQ(stream.value("channels", 0), layout.channels);
        // The clip's 6 x 2000 samples, whole.
        EXPECT_NEAR(std::stod(stream.value("duration", "0")), 6 * 2000 / 48000.0, 0.01);
    }
    EXPECT_EQ(video, 0);
    EXPECT_EQ(audio, 1);
}

// Canon RAW and Blackmagic RAW clips in the synthetic format their readers decode here go
// through the transcode's reader table on the command line: every frame is written, at the
// clip's size and rate (with neither reader in the table, such a job ended with error 4).
TEST_F(DaemonProcessTest, ACommandLineTranscodeOfSyntheticCanonAndBlackmagicRawClipsWritesEveryFrame) {
    const fs::path canon = folder_ / "A001C001_0101AB.CRM";
    rawbench::crmtest::writeFile(canon, rawbench::crmtest::movie(rawbench::crmtest::syntheticMovie(16, 8, 5)));
    outside::ClipRawDecode::SyntheticClip clip;
    clip.width = 16;
    clip.height = 8;
    clip.frameCount = 5;
    clip.frameRate = 25.0f;
    const fs::path braw = folder_ / "A001_0101_C001.braw";
    {
        const auto bytes = outside::ClipRawDecode::writeSyntheticClip(clip);
        folder_.write(braw.filename().string(), std::string(bytes.begin(), bytes.end()));
    }
    for (const fs::path& input : {canon, braw}) {
        SCOPED_TRACE(input.filename().string());
        const fs::path output = folder_ / (input.stem().string() + "-out.mov");
        const auto result = runDaemon({"-input", input.string(), "-output_file", output.string(), "-video_format",
                                       "prores422", "-audio_none"});
        ASSERT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        EXPECT_EQ(result.exitStatus, AppDelegate::kExitStatusNormal) << result.describe();
        const auto probed = testsupport::ffprobeOutput(
            output, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0"});
        EXPECT_EQ(probed, "prores,16,8,25/1,5\n") << result.standardError;
    }
}

// ---- Pieces of the entry ----

TEST(EntryWatchSleep, APauseEndsWhenItsProcessEndsOrTheWatchStops) {
    detail::WatchSleep sleep;
    auto start = Clock::now();
    EXPECT_EQ(sleep.sleepFor(std::chrono::milliseconds(50)), detail::WatchSleep::Wake::timeUp);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::usleep(300000);
        ::_exit(0);
    }
    start = Clock::now();
    EXPECT_EQ(sleep.sleepFor(std::chrono::seconds(60), child), detail::WatchSleep::Wake::processEnded);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(detail::processHasEnded(child)) << "a process that ended but was not reaped has ended";
    int status = 0;
    ::waitpid(child, &status, 0);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sleep.stop();
    });
    start = Clock::now();
    EXPECT_EQ(sleep.sleepFor(std::chrono::seconds(60), ::getpid()), detail::WatchSleep::Wake::stopped);
    stopper.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(sleep.sleepFor(std::chrono::seconds(60)), detail::WatchSleep::Wake::stopped) << "stopped for ever";
}

TEST(EntryPower, WithoutASystemBusTheAssertionHoldsNothingAndSaysSo) {
    testsupport::TemporaryFolder folder("framewell-bus");
    testsupport::ScopedEnvironmentVariable bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    outside::foundation::log::Capture capture;
    detail::PowerAssertion assertion("Framewell", detail::PowerAssertion::kNoIdleSleepAssertionType);
    EXPECT_FALSE(assertion.isHeld());
    EXPECT_FALSE(assertion.failure().empty());
    EXPECT_EQ(capture.count(outside::foundation::log::Level::info, "Idle sleep is not held off"), 1u);
}

// A bus of its own (dbus-daemon, forked off; its address and pid are read back) on which
// a stand-in for logind owns login1 and answers Inhibit with one end of a pipe: the lock
// is held while the other end sees no end of file.
class FakeLogind {
public:
    FakeLogind() {
        const auto started = testsupport::runTool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        std::istringstream lines(started.standardOutput);
        std::string pid;
        if (!started.succeeded() || !std::getline(lines, address_) || !std::getline(lines, pid)) return;
        busPid_ = std::stoi(pid);
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address_.c_str(), &error);
        if (connection_ != nullptr && dbus_bus_register(connection_, &error)) {
            owned_ = dbus_bus_request_name(connection_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                     DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        }
        dbus_error_free(&error);
        if (owned_) thread_ = std::thread([this] { serve(); });
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
        if (lockEnd_ >= 0) ::close(lockEnd_);
        if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    }
    bool owned() const { return owned_; }
    const std::string& address() const { return address_; }
    std::vector<std::string> request() {
        std::lock_guard lock(mutex_);
        return request_;
    }
    // True once every copy of the lock descriptor handed out is closed.
    bool lockReleased() {
        std::lock_guard lock(mutex_);
        if (lockEnd_ < 0) return false;
        char byte;
        return ::read(lockEnd_, &byte, 1) == 0;
    }

private:
    void serve() {
        while (!stop_ && dbus_connection_read_write(connection_, 50)) {
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) answer(message);
                dbus_message_unref(message);
            }
        }
    }
    void answer(DBusMessage* message) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        DBusError error;
        dbus_error_init(&error);
        dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                              DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
        dbus_error_free(&error);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        {
            std::lock_guard lock(mutex_);
            request_ = {what ? what : "", who ? who : "", why ? why : "", mode ? mode : ""};
            lockEnd_ = ends[0];
        }
        DBusMessage* reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(reply);
        ::close(ends[1]);  // the message carries a copy of its own
    }

    std::string address_;
    pid_t busPid_ = -1;
    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> request_;
    int lockEnd_ = -1;
};

TEST(EntryPower, TheAssertionIsAnIdleInhibitorLockHeldUntilItGoes) {
    FakeLogind logind;
    ASSERT_TRUE(logind.owned()) << "no private bus with a stand-in logind";
    testsupport::ScopedEnvironmentVariable bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    {
        detail::PowerAssertion assertion("Framewell", detail::PowerAssertion::kNoIdleSleepAssertionType);
        ASSERT_TRUE(assertion.isHeld()) << assertion.failure();
        EXPECT_EQ(logind.request(), (std::vector<std::string>{"idle", "Framewell", "NoIdleSleepAssertion", "block"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(logind.lockReleased());
    }
    EXPECT_TRUE(logind.lockReleased()) << "the lock goes with the assertion";
}

TEST(EntryLogFormat, LinesCarryLevelMessageAndTheEncodedSource) {
    MediaDaemonLogFormatter formatter;
    const std::string line = formatter.formatLogMessage({kMediaDaemonLogFlagWarning, "x", "Entry.m", "launch", 12});
    const auto marker = line.find(" W: - x | ");
    ASSERT_NE(marker, std::string::npos) << line;
    EXPECT_GT(marker, 0u) << "the date and time come first";
    ASSERT_EQ(line.back(), '\n');
    const std::string encoded = line.substr(marker + 10, line.size() - marker - 11);
    const auto decoded = outside::foundation::base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "Entry.m launch 12");

    const std::string verbose = formatter.formatLogMessage({kMediaDaemonLogFlagVerbose, "v", "f", "g", 1});
    EXPECT_TRUE(verbose.ends_with(" V: - v | \n")) << verbose;
    for (const auto& [flag, letter] : std::vector<std::pair<std::uint32_t, char>>{{1, 'E'}, {2, 'W'}, {4, 'I'}, {8, 'D'}, {3, 'V'}, {16, 'V'}})
        EXPECT_EQ(MediaDaemonLogFormatter::levelLetter(flag), letter) << flag;

    // 100 bytes are 136 Base64 characters: lines of 64, 64 and 8.
    const std::string lines = MediaDaemonLogFormatter::base64String(std::string(100, 'a'));
    EXPECT_EQ(lines.find("\r\n"), 64u);
    EXPECT_EQ(lines.find("\r\n", 66), 130u);
    EXPECT_EQ(lines.size(), 136u + 4u);
    EXPECT_EQ(MediaDaemonLogFormatter::base64String("ab"), "YWI=");
}

}  // namespace
}  // namespace framewell::tests
