// What a file can do to the command-line transcode, through the real program: an output
// named as the input, an existing output with a bad input, a FIFO as the input, a source
// cut short, a folder or an existing file at the output, and a run killed midway. None
// may lose the source or an earlier output, hang, or leave a partial file at the name.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dng/tests/DngFixtures.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

extern char** environ;

namespace framewell::tests {
namespace {

namespace fs = std::filesystem;
namespace media = mediorb::testmedia;
using Clock = std::chrono::steady_clock;

std::string contentsOf(const fs::path& file) { return outside::foundation::readFileContents(file).value_or("<unreadable>"); }

// The file cut to its first `fraction` of bytes, beside it under `name`.
fs::path cutShort(const fs::path& file, const fs::path& name, double fraction) {
    const std::string bytes = contentsOf(file);
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) return {};
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction), out);
    std::fclose(out);
    return name;
}

// The staged files a writer left beside an output.
std::vector<fs::path> partialFilesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(".partial-") != std::string::npos) found.push_back(entry.path());
    return found;
}

class HostileInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new testsupport::TemporaryFolder("hostile-media");
        // Two seconds at 24 frames a second, sound beside the picture.
        media::QuickTimeOptions movie;
        movie.codec = media::QuickTimeVideoCodec::MJPEG;
        movie.video.frameRate = {24, 1};
        movie.video.frameCount = 48;
        movie.audio[0].sampleCount = 96000;
        ASSERT_TRUE(media::writeQuickTimeMovie(*media_ / "written.mov", movie).ok());
        // The index first, as cameras write it, so that a cut file still says how long it is.
        const auto remuxed = testsupport::runTool({"ffmpeg", "-v", "error", "-i", "file:" + (*media_ / "written.mov").string(),
                                                   "-c", "copy", "-movflags", "+faststart", "file:" + clip().string()});
        ASSERT_TRUE(remuxed.succeeded()) << remuxed.describe();
        media::MxfOptions mxf;
        mxf.video.frameRate = {24, 1};
        mxf.video.frameCount = 48;
        mxf.audio[0].sampleCount = 96000;
        ASSERT_TRUE(media::writeMxfFile(*media_ / "clip.mxf", mxf).ok());
        movie.video.width = 320;
        movie.video.height = 180;
        movie.video.frameCount = 1200;
        movie.audio[0].sampleCount = 48000 * 50;
        ASSERT_TRUE(media::writeQuickTimeMovie(longClip(), movie).ok());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    static fs::path clip() { return *media_ / "clip.mov"; }
    static fs::path longClip() { return *media_ / "long.mov"; }

    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const fs::path folder = home_ / name;
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
            variables_.emplace_back(std::make_unique<testsupport::ScopedEnvironmentVariable>(name, folder.string()));
        }
    }

    static testsupport::ToolResult transcode(const fs::path& input, const fs::path& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{FRAMEWELL_PROGRAM, "-input", input.string(), "-output_file", output.string()};
        // The first -video_format given is the one taken, so a row's own format replaces h264.
        if (std::find(extra.begin(), extra.end(), "-video_format") == extra.end())
            arguments.insert(arguments.end(), {"-video_format", "h264"});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        testsupport::ToolOptions options;
        // Far beyond what any of these runs takes; a run that blocks is killed and fails.
        options.timeout = std::chrono::seconds(30);
        return testsupport::runTool(arguments, options);
    }

    static inline testsupport::TemporaryFolder* media_ = nullptr;
    testsupport::TemporaryFolder home_{"hostile-home"};
    testsupport::TemporaryFolder files_{"hostile-files"};
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> variables_;
};

TEST_F(HostileInputTest, NoInputOrOutputLosesAFileHangsOrEndsAsDone) {
    struct Row {
        std::string name;
        // Makes the input and the output; answers the file that must stay byte for byte.
        std::function<fs::path(fs::path& input, fs::path& output)> setUp;
        std::vector<std::string> extra;
        std::string message;
    };
    const std::string oldOutput = "an earlier output";
    const std::vector<Row> rows = {
        {"output named as the input",
         [&](fs::path& input, fs::path& output) {
             fs::copy_file(clip(), files_ / "same.mov");
             input = output = files_ / "same.mov";
             return input;
         },
         {}, "is the input"},
        {"output named as the input, overwriting",
         [&](fs::path& input, fs::path& output) {
             fs::copy_file(clip(), files_ / "same-ow.mov");
             input = output = files_ / "same-ow.mov";
             return input;
         },
         {"-overwrite_existing"}, "is the input"},
        {"output reached through a link to the input, overwriting",
         [&](fs::path& input, fs::path& output) {
             fs::copy_file(clip(), files_ / "linked.mov");
             fs::create_symlink(files_ / "linked.mov", files_ / "link-out.mov");
             input = files_ / "linked.mov";
             output = files_ / "link-out.mov";
             return input;
         },
         {"-overwrite_existing"}, "is the input"},
        {"bad input over an existing output, overwriting",
         [&](fs::path& input, fs::path& output) {
             input = files_.write("bad.mov", "no movie at all");
             output = files_.write("kept.mov", oldOutput);
             return output;
         },
         {"-overwrite_existing"}, "No reader can read"},
        {"existing output without overwriting",
         [&](fs::path& input, fs::path& output) {
             input = clip();
             output = files_.write("exists.mov", oldOutput);
             return output;
         },
         {}, "exists; choose another name or -overwrite_existing"},
        {"a folder at the output, overwriting",
         [&](fs::path& input, fs::path& output) {
             input = clip();
             output = files_ / "folder.mov";
             files_.write("folder.mov/inside.txt", oldOutput);
             return output / "inside.txt";
         },
         {"-overwrite_existing"}, "is a folder"},
        {"a FIFO as the input",
         [&](fs::path& input, fs::path& output) {
             input = files_ / "pipe.mxf";
             EXPECT_EQ(::mkfifo(input.c_str(), 0600), 0);
             output = files_ / "from-pipe.mov";
             return fs::path();
         },
         {}, "no regular file"},
        {"a MOV cut short",
         [&](fs::path& input, fs::path& output) {
             input = cutShort(clip(), files_ / "cut.mov", 0.4);
             output = files_ / "from-cut.mov";
             return input;
         },
         {}, "ends at frame"},
        {"an MXF cut short",
         [&](fs::path& input, fs::path& output) {
             input = cutShort(*media_ / "clip.mxf", files_ / "cut.mxf", 0.4);
             output = files_ / "from-cut-mxf.mov";
             return input;
         },
         // The reader itself finds the last picture cut by the end of the file.
         {}, "it is cut short"},
        // One small frame comes out below the size an output must have; the run fails
        // before the file takes its name.
        {"a single CinemaDNG frame to ProRes without sound",
         [&](fs::path& input, fs::path& output) {
             input = negvault::testing::writeClip(files_ / "dng", 1).front();
             output = files_ / "from-dng.mov";
             return input;
         },
         {"-video_format", "prores422", "-audio_none"}, "too small to be a conversion"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path input, output;
        const fs::path kept = row.setUp(input, output);
        const std::string before = kept.empty() ? std::string() : contentsOf(kept);
        const bool outputExisted = fs::exists(fs::symlink_status(output));
        const auto started = Clock::now();
        const auto result = transcode(input, output, row.extra);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << "the program must not wait on its input";
        EXPECT_TRUE(result.started && !result.timedOut && result.signal == 0) << result.describe();
        EXPECT_NE(result.exitStatus, 0) << result.describe();
        EXPECT_NE(result.standardError.find(row.message), std::string::npos) << result.standardError;
        if (!kept.empty()) {
            EXPECT_EQ(contentsOf(kept), before) << kept << " was changed";
        }
        if (!outputExisted) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "a failed run leaves nothing at " << output;
        }
        EXPECT_TRUE(partialFilesIn(output.parent_path()).empty()) << "a failed run leaves no staged file";
    }
}

TEST_F(HostileInputTest, OverwritingReplacesTheOldOutputOnlyWithTheCompletedFile) {
    const fs::path output = files_.write("replaced.mov", "an earlier output");
    const auto result = transcode(clip(), output, {"-overwrite_existing"});
    ASSERT_EQ(result.exitStatus, 0) << result.describe();
    const auto probe = testsupport::ffprobeJson(output);
    ASSERT_TRUE(probe);
    ASSERT_FALSE((*probe)["streams"].empty());
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "h264");
    EXPECT_EQ((*probe)["streams"][0]["nb_read_frames"], "48");
    EXPECT_TRUE(partialFilesIn(files_.path()).empty());
}

TEST_F(HostileInputTest, ARunKilledMidwayLeavesNothingAtTheOutputName) {
    const fs::path output = files_ / "killed.mov";
    std::vector<std::string> arguments{FRAMEWELL_PROGRAM, "-input", longClip().string(), "-output_file", output.string(),
                                       "-video_format", "h264"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Killed once the writer is writing: its staged file has grown past its header.
    bool writing = false;
    for (const auto end = Clock::now() + std::chrono::seconds(30); !writing && Clock::now() < end;) {
        for (const auto& staged : partialFilesIn(files_.path())) {
            std::error_code ec;
            if (fs::file_size(staged, ec) > 64 * 1024) writing = true;
        }
        int status = 0;
        if (!writing && ::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(writing) << "the transcode ended before it could be killed midway";
    EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "a killed run left a file at the output name";
}

}  // namespace
}  // namespace framewell::tests
