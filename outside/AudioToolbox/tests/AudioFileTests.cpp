// WAVE and AIFF files written by the audio file layer, read back by ffprobe/ffmpeg; what the
// layer refuses; and that it never replaces or follows anything at the path.

#include "outside/AudioToolbox/AudioFile.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program; run() passes it on so that the child gets the same
// environment.
extern char** environ;

namespace {

using namespace outside::AudioToolbox;
using outside::QuillonAVMediaFoundation::AVMAudioStreamBasicDescription;
namespace avm = outside::QuillonAVMediaFoundation;

// A fresh temporary directory for one test, removed with its contents when the test's scope ends,
// also after a failed ASSERT.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the X's in place, so it needs a writable string rather than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "audiofile-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a program found through PATH and answers its standard output. A failed spawn, a non-zero
// exit or a signal gives an empty string, so the callers' searches and comparisons fail instead of
// passing on partial output.
std::string run(std::vector<std::string> arguments) {
    int out[2];
    // Both pipe ends close themselves when the child starts its program; the copy that adddup2
    // puts on standard output lacks the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which outlive the spawn call; the list
    // must end in a null pointer.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end had to be closed first: read reports the end only when no writer is
    // left.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit.
    if (spawned == 0) ::waitpid(pid, &status, 0);
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// Builds a consistent packed description, so a test can break one property at a time. Three
// channels of 24 bits give 24 / 8 × 3 = 9 bytes a frame.
AVMAudioStreamBasicDescription pcm(double rate, std::uint32_t channels, std::uint32_t bits, std::uint32_t flags) {
    AVMAudioStreamBasicDescription d;
    d.sampleRate = rate;
    d.formatID = avm::kAVMAudioFormatLinearPCM;
    d.formatFlags = flags | avm::kAVMLinearPCMFormatFlagIsPacked;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = bits;
    d.framesPerPacket = 1;
    d.bytesPerFrame = d.bytesPerPacket = bits / 8 * channels;
    return d;
}

constexpr std::uint32_t kFloat = avm::kAVMLinearPCMFormatFlagIsFloat;
constexpr std::uint32_t kSignedBig = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsBigEndian;
constexpr std::uint32_t kSigned = avm::kAVMLinearPCMFormatFlagIsSignedInteger;

TEST(AudioFileTests, WrittenFilesReadBackAsTheyWereDescribed) {
    struct Case {
        AudioFileTypeID type;
        AVMAudioStreamBasicDescription description;
        std::string codec;
        std::vector<std::uint8_t> bytes;  // one frame's worth or more, as stored
        std::string raw;                  // the samples as ffmpeg gives them back (little-endian)
    };
    // The float case adds the "fact" chunk, three channels take the extensible format, and the
    // 9-byte and 3-byte cases have odd data that needs a pad byte. The float bytes are 1.0 and
    // -0.5.
    const std::vector<Case> cases{
        {kAudioFileWAVEType, pcm(48000, 2, 16, kSigned), "pcm_s16le", {0x01, 0x02, 0xff, 0x7f}, "s16le"},
        {kAudioFileWAVEType, pcm(44100, 1, 32, kFloat), "pcm_f32le", {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xbf}, "f32le"},
        {kAudioFileWAVEType, pcm(96000, 3, 24, kSigned), "pcm_s24le", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "s24le"},
        {kAudioFileAIFFType, pcm(48000, 2, 16, kSignedBig), "pcm_s16be", {0x01, 0x02, 0x7f, 0xff}, "s16be"},
        {kAudioFileAIFFType, pcm(22050, 1, 24, kSignedBig), "pcm_s24be", {1, 2, 3}, "s24be"},
    };
    Folder folder;
    int n = 0;
    for (const auto& c : cases) {
        const auto path = folder / ("file" + std::to_string(n++) + (c.type == kAudioFileWAVEType ? ".wav" : ".aiff"));
        auto file = AudioFile::createWithURL(path, c.type, c.description);
        ASSERT_TRUE(file.ok()) << file.error().message();
        // Written back to front: offsets inside the sample data place the bytes.
        const std::size_t half = c.bytes.size() / c.description.bytesPerFrame / 2 * c.description.bytesPerFrame;
        // `half` is rounded down to whole frames. The float case has 8 / 4 = 2 frames, so bytes 4
        // to 7 go first and 0 to 3 after; the one-frame cases get 0, which makes the second write
        // empty.
        ASSERT_TRUE((*file)->writeBytes(half, std::span(c.bytes).subspan(half)).ok());
        ASSERT_TRUE((*file)->writeBytes(0, std::span(c.bytes).first(half)).ok());
        ASSERT_TRUE((*file)->close().ok());
        EXPECT_FALSE((*file)->writeBytes(0, c.bytes).ok());

        // With nw=1 ffprobe leaves out the section wrappers and prints plain key=value lines,
        // which the searches below rely on.
        const std::string probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts",
                                       "-of", "default=nw=1", "file:" + path.string()});
        EXPECT_NE(probe.find("codec_name=" + c.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(static_cast<int>(c.description.sampleRate))), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.description.channelsPerFrame)), std::string::npos) << probe;
        // Copying the stream skips decoding, so the stored bytes come back in their own order and
        // AIFF needs no swapping. A pad byte taken for sample data would show up here as an extra
        // byte.
        const std::string raw = run({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path.string(), "-f", c.raw, "-c:a", "copy", "-"});
        EXPECT_EQ(raw, std::string(c.bytes.begin(), c.bytes.end())) << c.codec;
    }
}

TEST(AudioFileTests, DescriptionsTheContainerCannotHoldAreRefused) {
    struct Case {
        AudioFileTypeID type;
        AVMAudioStreamBasicDescription description;
    };
    // 16-bit stereo needs 4 bytes a frame, so 3 contradicts the other fields.
    auto mismatched = pcm(48000, 2, 16, kSigned);
    mismatched.bytesPerFrame = 3;
    auto planar = pcm(48000, 2, 16, kSigned);
    planar.formatFlags |= avm::kAVMLinearPCMFormatFlagIsNonInterleaved;
    auto coded = pcm(48000, 2, 16, kSigned);
    coded.formatID = avm::kAVMAudioFormatMPEG4AAC;
    // The 12-bit case has a matching frame size (12 / 8 × 2 = 2 in whole bytes), so it is the
    // whole-byte rule that refuses it. The last case has valid samples and fails on its file type
    // alone.
    const std::vector<Case> cases{
        {kAudioFileWAVEType, pcm(48000, 2, 16, kSignedBig)},  // WAVE is little-endian
        {kAudioFileAIFFType, pcm(48000, 2, 32, kFloat)},      // AIFF holds integers
        {kAudioFileAIFFType, pcm(48000, 2, 16, kSigned)},     // ... big-endian ones
        {kAudioFileWAVEType, pcm(48000, 2, 12, kSigned)},
        {kAudioFileWAVEType, pcm(0, 2, 16, kSigned)},
        {kAudioFileWAVEType, pcm(48000, 0, 16, kSigned)},
        {kAudioFileWAVEType, mismatched},
        {kAudioFileWAVEType, planar},
        {kAudioFileWAVEType, coded},
        {avm::makeFourCharCode('c', 'a', 'f', 'f'), pcm(48000, 2, 16, kSigned)},
    };
    Folder folder;
    for (const auto& c : cases) {
        // One path serves all cases because validation comes before the file is made; the exists
        // check would catch a case that left something behind.
        auto file = AudioFile::createWithURL(folder / "refused.wav", c.type, c.description);
        EXPECT_FALSE(file.ok());
        EXPECT_FALSE(std::filesystem::exists(folder / "refused.wav"));
    }
}

TEST(AudioFileTests, NothingAtThePathIsReplacedOrFollowed) {
    Folder folder;
    std::ofstream(folder / "taken.wav") << "keep";
    // The link dangles on purpose: an open that followed it would create elsewhere.wav, which is
    // checked for after the loop.
    std::filesystem::create_symlink(folder / "elsewhere.wav", folder / "link.wav");
    for (const std::string name : {"taken.wav", "link.wav"}) {
        auto file = AudioFile::createWithURL(folder / name, kAudioFileWAVEType, pcm(48000, 1, 16, kSigned));
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().code, static_cast<std::int64_t>(AudioFileError::fileExists));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.wav"));
    // The old content shows that the refused open did not truncate the file either.
    std::ifstream kept(folder / "taken.wav");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");

    auto file = AudioFile::createWithURL(folder / "big.wav", kAudioFileWAVEType, pcm(48000, 1, 16, kSigned));
    ASSERT_TRUE(file.ok());
    const std::uint8_t two[2] = {1, 2};
    // One byte of room is left at this offset and two are offered, so the limit refuses the write
    // before anything reaches the disk, and no file of nearly 4 GiB is needed.
    EXPECT_FALSE((*file)->writeBytes(AudioFile::kMaximumDataBytes - 1, two).ok());
    EXPECT_EQ((*file)->dataBytes(), 0u);
    (*file)->abandon();
    EXPECT_FALSE(std::filesystem::exists(folder / "big.wav"));
}

}  // namespace
