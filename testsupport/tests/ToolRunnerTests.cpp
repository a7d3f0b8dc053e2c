/*
 * Runs real command-line tools and checks what comes back: exit status, signal, both output
 * streams, time limit and start failure. Options carry the input, the timeout and the working
 * directory into a run. The last tests put ffprobe on top, with ffmpeg making the sample, so both
 * must be installed.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace fs = std::filesystem;
using testsupport::runTool;
using testsupport::ToolOptions;

namespace {

TEST(ToolRunner, AnswersTheExitStatus) {
    struct Case {
        const char* script;
        int status;
    };
    // Exit statuses fit in eight bits, so 255 is the largest one; only 0 counts as success.
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 1", 1}, Case{"exit 3", 3}, Case{"exit 255", 255}}) {
        const auto result = runTool({"sh", "-c", c.script});
        ASSERT_TRUE(result.started) << result.startError;
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, c.status) << c.script;
        EXPECT_EQ(result.succeeded(), c.status == 0) << c.script;
    }
}

TEST(ToolRunner, ASignalIsNotAnExitStatus) {
    // The shell signals itself through $$, so it dies without an exit status; -1 lies outside 0 to
    // 255 and can't be mistaken for one.
    const auto result = runTool({"sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_FALSE(result.succeeded());
}

TEST(ToolRunner, KeepsStandardErrorApartFromStandardOutput) {
    const auto result = runTool({"sh", "-c", "echo out; echo err >&2; echo more"});
    EXPECT_EQ(result.standardOutput, "out\nmore\n");
    EXPECT_EQ(result.standardError, "err\n");
    EXPECT_NE(result.describe().find("err"), std::string::npos);
}

TEST(ToolRunner, PassesArgumentsAsTheyStandWithoutAShell) {
    testsupport::TemporaryFolder folder("tsup-args");
    const std::string awkward = (folder / "it's a $HOME; `x` \"y\" *").string();
    // printf repeats its format for each argument, so every argument ends in a bar and the empty
    // one shows up as "||". A shell in between would have expanded or split the awkward name.
    const auto result = runTool({"printf", "%s|", awkward, "", "two words"});
    ASSERT_TRUE(result.succeeded()) << result.describe();
    EXPECT_EQ(result.standardOutput, awkward + "||two words|");
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(ToolRunner, AMissingToolIsReportedAsNotStarted) {
    const auto result = runTool({"testsupport-no-such-tool-anywhere", "--version"});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.succeeded());
    EXPECT_NE(result.startError.find("testsupport-no-such-tool-anywhere"), std::string::npos) << result.startError;
    EXPECT_EQ(testsupport::toolOutput({"testsupport-no-such-tool-anywhere"}), "");
    // An empty argument list is answered as not started, too.
    EXPECT_FALSE(runTool({}).started);
}

TEST(ToolRunner, PassesStandardInput) {
    ToolOptions options;
    // cat writes while it's still being fed, so input and output must be served together; sending
    // all 3145745 bytes before reading would block both sides.
    std::string large(3 * 1024 * 1024 + 17, 'q');  // more than a pipe holds, both ways
    large[12345] = '\0';
    options.standardInput = large;
    const auto result = runTool({"cat"}, options);
    ASSERT_TRUE(result.succeeded()) << result.describe();
    EXPECT_EQ(result.standardOutput.size(), large.size());
    // Compared as a bool so that a failure doesn't print megabytes.
    EXPECT_TRUE(result.standardOutput == large);

    options.standardInput = "three\nlines\nhere\n";
    EXPECT_EQ(runTool({"wc", "-l"}, options).standardOutput, "3\n");
    // An empty string is still given as input: the tool sees end of file at once.
    options.standardInput = std::string();
    EXPECT_EQ(runTool({"wc", "-c"}, options).standardOutput, "0\n");
}

TEST(ToolRunner, WithoutStandardInputTheToolReadsNothing) {
    const auto result = runTool({"wc", "-c"});
    ASSERT_TRUE(result.succeeded()) << result.describe();
    EXPECT_EQ(result.standardOutput, "0\n");
}

TEST(ToolRunner, AToolThatStopsReadingItsInputDoesNotEndTheTest) {
    ToolOptions options;
    // head leaves after three bytes with most of the input unsent. Writing on to the closed pipe
    // raises SIGPIPE, which by default would end the test process.
    options.standardInput = std::string(4 * 1024 * 1024, 'x');
    const auto result = runTool({"head", "-c", "3"}, options);
    ASSERT_TRUE(result.succeeded()) << result.describe();
    EXPECT_EQ(result.standardOutput, "xxx");
}

TEST(ToolRunner, KillsAToolThatRunsPastItsTimeLimit) {
    ToolOptions options;
    // The limit of 300 ms is far below the 30 second sleep, and the 10 second bound below leaves
    // slack for a slow machine.
    options.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    // The shell's own child keeps the pipes open: the whole group must go.
    const auto result = runTool({"sh", "-c", "echo begun; sleep 30; echo never"}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    // Output written before the kill is kept.
    EXPECT_EQ(result.standardOutput, "begun\n");
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(result.describe().find("time limit"), std::string::npos);

    // Here the shell closes both its outputs, so the pipes reach their end while it still runs.
    // The time limit must also cover the wait for exit after that.
    const auto closed = runTool({"sh", "-c", "exec >&- 2>&-; sleep 30"}, options);
    EXPECT_TRUE(closed.timedOut);
}

TEST(ToolRunner, StartsInTheWorkingDirectory) {
    testsupport::TemporaryFolder folder("tsup-cwd");
    ToolOptions options;
    options.workingDirectory = folder.path();
    // pwd -P prints the path with links resolved, so this match needs folder.path() to be free of
    // links.
    EXPECT_EQ(runTool({"pwd", "-P"}, options).standardOutput, folder.path().string() + "\n");
}

TEST(FFprobe, AnswersNothingForAFileItCannotRead) {
    testsupport::TemporaryFolder folder("tsup-ffprobe");
    const fs::path junk = folder.write("junk.mov", "not a movie at all");
    EXPECT_FALSE(testsupport::ffprobeJson(junk).has_value());
    EXPECT_FALSE(testsupport::ffprobeOutput(folder / "missing.mov", {"-show_format"}).has_value());
}

TEST(FFprobe, ReadsAFileWhoseNameLooksLikeAProtocol) {
    testsupport::TemporaryFolder folder("tsup-ffprobe");
    const fs::path file = folder / "pipe:1.wav";
    // Makes 0.1 seconds of silence, 800 samples at 8000 Hz. The "file:" prefix has ffmpeg take the
    // rest as a path, whatever colons it holds.
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0.1",
                         "file:" + file.string()})
                    .succeeded());
    const auto probe = testsupport::ffprobeJson(file);
    ASSERT_TRUE(probe.has_value());
    ASSERT_EQ(probe->at("streams").size(), 1U);
    EXPECT_EQ(probe->at("streams")[0].at("codec_type"), "audio");
    // ffprobe writes the sample rate as a JSON string, hence the quotes.
    EXPECT_EQ(probe->at("streams")[0].at("sample_rate"), "8000");
}

}  // namespace
