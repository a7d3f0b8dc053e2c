// Paths a same-user peer names over the real named connection: a merge, a tool merge, a
// snapshot and a forced temporary folder that name an existing file or a folder that is
// not the daemon's are refused and leave it exactly as it was; a tool merge keeps a list
// file it did not make and merges ordinary camera clips.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framewell/AppDelegate.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "relaywick/NamedConnection.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/ScopedEnvironmentVariable.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace framewell::tests {
namespace {

namespace fs = std::filesystem;
namespace media = mediorb::testmedia;
using relaywick::Json;

constexpr const char* kDaemonName = "FramewellPeerPathTest";

std::string contentsOf(const fs::path& file) { return outside::foundation::readFileContents(file).value_or("<unreadable>"); }

class PeerPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeVariable_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
        ASSERT_TRUE(daemon_->vendCommunicationServicesUsingSignature(kDaemonName));
        proxy_ = relaywick::Proxy::lookup(kDaemonName);
        ASSERT_TRUE(proxy_);
        media::QuickTimeOptions movie;
        movie.video.frameCount = 5;
        ASSERT_TRUE(media::writeQuickTimeMovie(clip(), movie).ok());
    }
    void TearDown() override {
        proxy_.reset();
        daemon_.reset();
        runtimeVariable_.reset();
    }
    fs::path clip() const { return files_ / "clip.mov"; }

    // The daemon's answer to the call, or an error text.
    Json call(const char* method, Json arguments) {
        auto answer = proxy_->call(method, std::move(arguments));
        EXPECT_TRUE(answer.ok()) << method;
        return answer.ok() ? *answer : Json("no answer");
    }

    testsupport::TemporaryFolder runtime_{"peer-path-runtime"};
    std::optional<testsupport::ScopedEnvironmentVariable> runtimeVariable_;
    testsupport::TemporaryFolder files_{"peer-path-files"};
    std::unique_ptr<AppDelegate> daemon_ = std::make_unique<AppDelegate>();
    std::shared_ptr<relaywick::Proxy> proxy_;
};

TEST_F(PeerPathTest, MergesAndSnapshotsNeverReplaceWhatIsThere) {
    const fs::path existing = files_.write("existing.mov", "a file of the user's");
    const fs::path folder = files_ / "folder";
    files_.write("folder/inside.txt", "kept");
    const std::string input = clip().string();
    struct Row {
        const char* method;
        Json arguments;
        fs::path target;
    };
    const std::vector<Row> rows = {
        {"mergeFilesInList:outputFile:", Json::array({Json::array({input, input}), existing.string()}), existing},
        {"mergeFilesInList:outputFile:", Json::array({Json::array({input}), existing.string()}), existing},
        {"mergeFilesInList:outputFile:", Json::array({Json::array({input, input}), folder.string()}), folder / "inside.txt"},
        {"nonNativeMergeFilesInList:outputFile:tempFolder:",
         Json::array({Json::array({input, input}), existing.string(), (files_ / "merge-temp").string()}), existing},
        // Snapshots last: see below.
        {"createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:", Json::array({input, existing.string()}), existing},
        {"createSynchronusFFmpegSnapShotForFileAtPath:writeToFile:", Json::array({input, folder.string()}),
         folder / "inside.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + std::string(" ") + row.arguments.dump());
        const std::string before = contentsOf(row.target);
        EXPECT_EQ(call(row.method, row.arguments), Json(false));
        EXPECT_EQ(contentsOf(row.target), before);
    }
    // A daemon that served a snapshot ends itself a few seconds later; this one goes now.
    proxy_.reset();
    daemon_.reset();
    EXPECT_TRUE(fs::is_directory(folder));
    // Nothing half made is left beside them.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(files_.path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mov", "existing.mov", "folder", "merge-temp"}));
}

TEST_F(PeerPathTest, AToolMergeKeepsAListFileItDidNotMakeAndMergesCameraClips) {
    // AAC sound after H.264 with reordered frames: timestamps the tool's strict error mode
    // would take for an error.
    media::Mp4Options camera;
    camera.video.frameCount = 10;
    const fs::path mp4 = files_ / "camera.mp4";
    ASSERT_TRUE(media::writeMp4Movie(mp4, camera).ok());
    const fs::path temp = files_ / "merge-temp";
    const fs::path foreignList = files_.write("merge-temp/mergeText.txt", "the user's own notes");
    const fs::path output = files_ / "joined.mp4";
    EXPECT_EQ(call("nonNativeMergeFilesInList:outputFile:tempFolder:",
                   Json::array({Json::array({mp4.string(), mp4.string()}), output.string(), temp.string()})),
              Json(true));
    EXPECT_EQ(contentsOf(foreignList), "the user's own notes");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(temp)) left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mergeText.txt"}) << "the daemon's own list is gone";
    const auto probe = testsupport::ffprobeJson(output);
    ASSERT_TRUE(probe);
    int frames = -1;
    for (const auto& stream : (*probe)["streams"])
        if (stream["codec_type"] == "video") frames = std::stoi(stream["nb_read_frames"].get<std::string>());
    EXPECT_EQ(frames, 20);
}

TEST_F(PeerPathTest, AForcedTemporaryFolderMustBeTheDaemonsOrAnEmptyPrivateFolder) {
    const auto before = daemon_->applicationTempFolder();
    const fs::path file = files_.write("a-file", "not a folder");
    const fs::path shared = files_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
    const fs::path full = files_ / "full";
    files_.write("full/work.txt", "the user's work");
    fs::permissions(full, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(files_ / "empty-target", files_ / "link");
    fs::create_directories(files_ / "empty-target");
    fs::permissions(files_ / "empty-target", fs::perms::owner_all, fs::perm_options::replace);
    for (const fs::path& refused : {file, shared, full, files_ / "link", files_ / "missing" / "deeper",
                                    fs::path("relative/folder"), files_ / "full" / ".." / "full"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({refused.string()})), Json(false));
        EXPECT_EQ(daemon_->applicationTempFolder(), before);
    }
    EXPECT_EQ(contentsOf(file), "not a folder");
    EXPECT_EQ(contentsOf(full / "work.txt"), "the user's work");
    EXPECT_TRUE(fs::is_empty(shared));
    EXPECT_FALSE(fs::exists(files_ / "missing"));
    EXPECT_FALSE(fs::exists("relative"));

    // An empty private folder of the user's is taken as it is; a new one is made private.
    const fs::path empty = files_ / "empty-target";
    EXPECT_EQ(call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({empty.string()})), Json(true));
    EXPECT_EQ(daemon_->applicationTempFolder(), empty.string());
    const fs::path made = files_ / "made";
    EXPECT_EQ(call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({made.string()})), Json(true));
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    // Ours, it stays acceptable once it holds the daemon's work.
    files_.write("made/Conversion-1/part.mov", "work of the daemon");
    EXPECT_EQ(call(AppDelegate::kFWForceTemporaryFolderMethod, Json::array({made.string()})), Json(true));
}

}  // namespace
}  // namespace framewell::tests
