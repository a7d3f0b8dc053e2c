// The generator's digests are checked against the coreutils and xxhash tools,
// run on the same files, so a mistake in our wiring cannot hide behind a
// constant copied from our own output.

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/QuillonSecurity/ChecksumGeneratorFd.hpp"
#include "testsupport/Files.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace outside::QuillonSecurity {
namespace {

namespace fs = std::filesystem;
// Test sizes are built from the read size, so the cases around a block boundary follow it if it
// changes.
constexpr std::size_t kBlock = ChecksumGenerator::kReadSize;

// This order differs from the slot order of DescriptorChecksummer, so a pass that supplied its
// digests in slot order would fail the order check in expectCompletedPass.
const std::vector<ChecksumType> kAllAlgorithms = {kChecksumTypeSHA512, kChecksumTypeXXHash64,
                                                  kChecksumTypeSHA256, kChecksumTypeMD5,
                                                  kChecksumTypeSHA1};

// The tool that prints each algorithm's digest as "<hex>  <name>".
std::vector<std::string> oracleCommand(ChecksumType algorithm) {
    switch (algorithm) {
        case kChecksumTypeMD5: return {"md5sum"};
        case kChecksumTypeSHA1: return {"sha1sum"};
        case kChecksumTypeSHA256: return {"sha256sum"};
        case kChecksumTypeSHA512: return {"sha512sum"};
        case kChecksumTypeXXHash64: return {"xxhsum", "-H64"};
        default: return {};
    }
}

// Keeps the first word of the tool's output. A tool that printed nothing yields an empty string,
// which callers have to rule out before they trust a comparison. File names should hold no
// backslash or newline, since the coreutils tools then put a backslash in front of the digest.
std::string oracleDigest(ChecksumType algorithm, const fs::path& file) {
    std::vector<std::string> command = oracleCommand(algorithm);
    command.push_back(file.string());
    const std::string output = testsupport::toolOutput(command);
    return output.substr(0, output.find_first_of(" \t\n"));
}

// The same size and seed give the same bytes on every run, so a failure can be repeated. Whole
// 8-byte words are copied first and the tail takes one engine call per byte: a size of 11 uses one
// word and then three single bytes.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 engine(seed);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word = engine();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    for (; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(engine());
    return bytes;
}

void writeFile(const fs::path& file, const std::vector<std::uint8_t>& bytes) { testsupport::writeBytes(file, bytes); }

// One progress report as the pass delivered it, kept so that order and monotonic growth can be
// checked afterwards.
struct ProgressCall {
    double fraction;
    std::uint64_t bytes;
};

// Everything a pass told its caller, and on which threads.
struct Recording {
    // Both lists keep the order of the calls, which the checks on supply order and on rising
    // progress depend on.
    std::vector<ProgressCall> progress;
    std::vector<std::pair<ChecksumType, std::string>> supplied;
    // These flags are set inside the callbacks and checked after the pass, so a misplaced call is
    // noticed without interrupting the pass.
    bool progressAfterSupply = false;
    bool wrongThread = false;
    // Stop at this progress call (1-based); 0 never stops.
    std::size_t stopAtCall = 0;

    // The returned callback holds a pointer to this Recording, which must stay alive and in place
    // until the pass ends. The expected thread is the one that calls this method, so it has to be
    // called on the thread that runs the pass.
    ChecksumGenerator::ProgressBlock progressBlock() {
        const auto caller = std::this_thread::get_id();
        return [this, caller](double fraction, std::uint64_t bytes, bool& stop) {
            if (std::this_thread::get_id() != caller) wrongThread = true;
            if (!supplied.empty()) progressAfterSupply = true;
            progress.push_back({fraction, bytes});
            // The call is recorded before the comparison, so size() is its 1-based number. With
            // stopAtCall at 3, the third report sets stop; 0 can never match because the list
            // already holds an entry.
            if (progress.size() == stopAtCall) stop = true;
        };
    }
    ChecksumGenerator::SupplyBlock supplyBlock() {
        const auto caller = std::this_thread::get_id();
        return [this, caller](const std::string& checksum, ChecksumType algorithm) {
            if (std::this_thread::get_id() != caller) wrongThread = true;
            supplied.emplace_back(algorithm, checksum);
        };
    }
    // Gives lookup by algorithm and loses the supply order. If an algorithm was supplied twice,
    // the map keeps the first digest, so repeats have to be checked on supplied itself.
    std::map<ChecksumType, std::string> digests() const {
        return {supplied.begin(), supplied.end()};
    }
};

// Checks what every successful pass over `size` bytes must show to its caller.
void expectCompletedPass(const Recording& recording, const std::vector<ChecksumType>& algorithms,
                         std::uint64_t size) {
    EXPECT_FALSE(recording.wrongThread);
    EXPECT_FALSE(recording.progressAfterSupply);
    // A failed ASSERT leaves only this helper, not the calling test. It guards the index into
    // supplied in the loop below.
    ASSERT_EQ(recording.supplied.size(), algorithms.size());
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        EXPECT_EQ(recording.supplied[i].first, algorithms[i]) << "supply order";
    }
    ASSERT_FALSE(recording.progress.empty());
    // Rounds up to whole blocks: kBlock bytes make 1 and kBlock + 1 bytes make 2. Zero bytes make
    // 0, which the next check raises to 1 because an empty input must still report once.
    const std::size_t blocks = static_cast<std::size_t>((size + kBlock - 1) / kBlock);
    // A lower bound, not an exact count, so a pass may report in steps smaller than a block.
    EXPECT_GE(recording.progress.size(), std::max<std::size_t>(1, blocks));
    for (std::size_t i = 0; i < recording.progress.size(); ++i) {
        const ProgressCall& call = recording.progress[i];
        EXPECT_GE(call.fraction, 0.0);
        EXPECT_LE(call.fraction, 1.0);
        // Neither value may fall from one report to the next; equal neighbours are allowed.
        if (i > 0) {
            EXPECT_GE(call.fraction, recording.progress[i - 1].fraction);
            EXPECT_GE(call.bytes, recording.progress[i - 1].bytes);
        }
    }
    // Compared exactly: the last report has to be 1.0 itself, not a quotient that comes close to
    // it.
    EXPECT_EQ(recording.progress.back().fraction, 1.0);
    EXPECT_EQ(recording.progress.back().bytes, size);
}

// --- digests against the tools ----------------------------------------------

class OracleTest : public ::testing::TestWithParam<std::size_t> {};

// For each size the tools give the expected digests first. The generator then has to match them
// with one algorithm at a time, with all in one file pass, and with all over the same bytes in
// memory.
TEST_P(OracleTest, DigestsEqualTheToolsAloneAndInOnePass) {
    const std::size_t size = GetParam();
    testsupport::TemporaryFolder folder("checksum-tests");
    ASSERT_FALSE(folder.path().empty());
    const fs::path file = folder.path() / "random.bin";
    // The seed depends on the size, so a short input is not simply the beginning of a longer one.
    const std::vector<std::uint8_t> content = randomBytes(size, 0x5eed + size);
    writeFile(file, content);

    std::map<ChecksumType, std::string> expected;
    for (ChecksumType algorithm : kAllAlgorithms) {
        expected[algorithm] = oracleDigest(algorithm, file);
        // A tool that is missing or fails shows up here as a failure of the reference, not later
        // as a wrong digest.
        ASSERT_FALSE(expected[algorithm].empty()) << "oracle for " << algorithm << " did not run";
    }

    // Each algorithm alone.
    for (ChecksumType algorithm : kAllAlgorithms) {
        Recording recording;
        ChecksumGenerator generator({algorithm});
        auto status = generator.generateChecksumsForFile(file, recording.progressBlock(), recording.supplyBlock());
        ASSERT_TRUE(status.ok()) << status.error().message();
        expectCompletedPass(recording, {algorithm}, size);
        EXPECT_EQ(recording.digests()[algorithm], expected[algorithm]) << "algorithm " << algorithm;
    }

    // All of them in one pass over the file, and over the same bytes in memory.
    ChecksumGenerator generator(kAllAlgorithms);
    Recording filePass;
    auto fileStatus = generator.generateChecksumsForFile(file, filePass.progressBlock(), filePass.supplyBlock());
    ASSERT_TRUE(fileStatus.ok()) << fileStatus.error().message();
    expectCompletedPass(filePass, kAllAlgorithms, size);
    // Comparing the maps checks the values only; the order was already checked by
    // expectCompletedPass.
    EXPECT_EQ(filePass.digests(), expected);

    Recording dataPass;
    auto dataStatus = generator.generateChecksumForData(content, dataPass.progressBlock(), dataPass.supplyBlock());
    ASSERT_TRUE(dataStatus.ok()) << dataStatus.error().message();
    expectCompletedPass(dataPass, kAllAlgorithms, size);
    // Compares the lists themselves, so file and memory passes must agree on order as well as on
    // digests.
    EXPECT_EQ(dataPass.supplied, filePass.supplied);
}

// Covers nothing, a single byte, both sides of a block boundary and the boundary itself, and 100
// << 20 = 104857600 bytes for a pass of many blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, OracleTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1,
                                           std::size_t{100} << 20),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so two equal sizes in the list
                             // would clash.
                             return "bytes_" + std::to_string(info.param);
                         });

TEST(ChecksumGeneratorTest, ZeroBytesReportProgressOnceWithOne) {
    testsupport::TemporaryFolder folder("checksum-tests");
    const fs::path file = folder.path() / "empty";
    writeFile(file, {});
    ChecksumGenerator generator({kChecksumTypeMD5, kChecksumTypeXXHash64});
    // The first round reads the empty file and the second hashes an empty range in memory; both
    // must behave alike.
    for (int pass = 0; pass < 2; ++pass) {
        Recording recording;
        auto status = pass == 0 ? generator.generateChecksumsForFile(file, recording.progressBlock(),
                                                                     recording.supplyBlock())
                                : generator.generateChecksumForData({}, recording.progressBlock(),
                                                                    recording.supplyBlock());
        ASSERT_TRUE(status.ok());
        // Exactly one report is required, so a caller that waits for 1.0 gets it even when there
        // is no block to hash.
        ASSERT_EQ(recording.progress.size(), 1u);
        EXPECT_EQ(recording.progress[0].fraction, 1.0);
        EXPECT_EQ(recording.progress[0].bytes, 0u);
        // These are the published digests of empty input, the second with seed 0, so this test
        // needs no outside tool.
        EXPECT_EQ(recording.digests()[kChecksumTypeMD5], "d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_EQ(recording.digests()[kChecksumTypeXXHash64], "ef46db3751d8e999");
    }
}

// Kernel files claim a size of zero yet have content: the pass reads to the end
// instead of trusting the size, and the fraction still ends at 1.
TEST(ChecksumGeneratorTest, FileLargerThanItsStatedSizeIsReadToTheEnd) {
    const fs::path file = "/proc/version";
    if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
    // The tool reads the same kernel file, whose content does not change while the system runs, so
    // the two digests can be compared.
    const std::string expected = oracleDigest(kChecksumTypeMD5, file);
    ASSERT_FALSE(expected.empty());
    ChecksumGenerator generator({kChecksumTypeMD5});
    Recording recording;
    ASSERT_TRUE(generator.generateChecksumsForFile(file, recording.progressBlock(), recording.supplyBlock()).ok());
    EXPECT_EQ(recording.digests()[kChecksumTypeMD5], expected);
    ASSERT_FALSE(recording.progress.empty());
    EXPECT_EQ(recording.progress.back().fraction, 1.0);
    // A pass that trusted the stated size of zero would end with zero bytes here.
    EXPECT_GT(recording.progress.back().bytes, 0u);
    for (const ProgressCall& call : recording.progress) {
        EXPECT_GE(call.fraction, 0.0);
        EXPECT_LE(call.fraction, 1.0);
    }
}

// One generator serves several threads at once, each on its own file.
TEST(ChecksumGeneratorTest, ConcurrentPassesOnOneGeneratorAgree) {
    testsupport::TemporaryFolder folder("checksum-tests");
    constexpr int kFiles = 4;
    std::vector<fs::path> files;
    std::vector<std::vector<std::uint8_t>> contents;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(folder.path() / ("file" + std::to_string(i)));
        // Each file gets its own seed and a length 1000 bytes longer than the one before, starting
        // at three blocks. State shared between passes by mistake would therefore change at least
        // one digest.
        contents.push_back(randomBytes(3 * kBlock + 1000u * static_cast<std::size_t>(i), 77u + static_cast<unsigned>(i)));
        writeFile(files.back(), contents.back());
    }
    const ChecksumGenerator generator(kAllAlgorithms);
    std::vector<Recording> alone(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        // The reference digests come from passes run one after another over the bytes in memory.
        // No progress callback is given, which the generator has to accept.
        ASSERT_TRUE(generator.generateChecksumForData(contents[static_cast<std::size_t>(i)], {},
                                                      alone[static_cast<std::size_t>(i)].supplyBlock()).ok());
    }
    // Sized before the threads start, so no element moves while a thread writes to it through its
    // callbacks.
    std::vector<Recording> together(kFiles);
    // Holds int because vector<bool> packs its elements into shared words, and threads writing
    // neighbouring entries would then race.
    std::vector<int> ok(kFiles, 0);
    {
        // The threads join when this scope ends, so the results below are read only after every
        // pass has finished.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < kFiles; ++i) {
            // The index is captured by value because the loop goes on changing its own copy while
            // the threads run.
            threads.emplace_back([&, i] {
                // The callbacks are made inside the thread, so the thread they record as the
                // caller is the one running this pass.
                ok[i] = generator.generateChecksumsForFile(files[i], together[i].progressBlock(),
                                                           together[i].supplyBlock()).ok();
            });
        }
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(ok[i]);
        EXPECT_FALSE(together[i].wrongThread);
        EXPECT_EQ(together[i].supplied, alone[i].supplied) << files[i];
    }
}

// --- passes that must supply nothing ------------------------------------------

struct StopCase {
    const char* name;
    std::size_t size;
    // Number of the progress call that asks for the stop, counted from 1. It must not exceed the
    // reports the pass makes, or the pass completes and the test fails.
    std::size_t stopAtCall;
    std::vector<ChecksumType> algorithms;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopTest : public ::testing::TestWithParam<StopCase> {};

// Runs each case as a file pass, a memory pass and a descriptor pass. Each must end with the
// stopped error, supply no digest, and make no progress call after the one that asked for the
// stop.
TEST_P(StopTest, StoppedPassSuppliesNothingAndCallsNoMore) {
    const StopCase& c = GetParam();
    testsupport::TemporaryFolder folder("checksum-tests");
    const fs::path file = folder.path() / "input";
    const std::vector<std::uint8_t> content = randomBytes(c.size, 9);
    writeFile(file, content);
    ChecksumGenerator generator(c.algorithms);
    for (int pass = 0; pass < 2; ++pass) {
        Recording recording;
        recording.stopAtCall = c.stopAtCall;
        auto status = pass == 0 ? generator.generateChecksumsForFile(file, recording.progressBlock(),
                                                                     recording.supplyBlock())
                                : generator.generateChecksumForData(content, recording.progressBlock(),
                                                                    recording.supplyBlock());
        ASSERT_FALSE(status.ok()) << (pass == 0 ? "file" : "data");
        EXPECT_EQ(status.error().code, kChecksumErrorStopped);
        EXPECT_EQ(status.error().domain, kChecksumErrorDomain);
        EXPECT_TRUE(recording.supplied.empty());
        // An equal count shows both that the stop was reached and that no report followed it.
        EXPECT_EQ(recording.progress.size(), c.stopAtCall);
    }
    // The descriptor pass the verifier runs: a stop ends it at once, with
    // nothing supplied and not one read past the block that was reported. An
    // empty descriptor has no block to report, so there is nothing to stop.
    if (c.size == 0) return;
    // Made anew for each case, so no digest state from another stopped pass takes part.
    DescriptorChecksummer checksummer;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Recording recording;
    recording.stopAtCall = c.stopAtCall;
    auto status = checksummer.generateChecksumsForDescriptor(fd, c.size, c.algorithms, recording.progressBlock(),
                                                             recording.supplyBlock());
    // Moves nothing; it only tells how far the pass has read, and has to be taken before the
    // descriptor is closed.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    ASSERT_FALSE(status.ok()) << "descriptor";
    EXPECT_EQ(status.error().code, kChecksumErrorStopped);
    EXPECT_TRUE(recording.supplied.empty());
    EXPECT_EQ(recording.progress.size(), c.stopAtCall);
    // For 5 * kBlock + 7 bytes stopped at call 3, the offset must be the smaller of the size and
    // three reads. For 1000 bytes stopped at call 1, it is 1000, since the single read ends with
    // the file.
    EXPECT_EQ(static_cast<std::uint64_t>(offset),
              std::min<std::uint64_t>(c.size, std::uint64_t{c.stopAtCall} * DescriptorChecksummer::kReadSize))
        << "the pass read on after its stop";
}

// The stops fall at the first, a middle and the last block. In the last case two blocks are
// stopped at call 2, when every byte has been read, and still nothing may be supplied.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopTest,
    ::testing::Values(StopCase{"EmptyInputAtItsOnlyCall", 0, 1, {kChecksumTypeMD5}},
                      StopCase{"SmallInputAtFirstCall", 1000, 1, {kChecksumTypeSHA256, kChecksumTypeMD5}},
                      StopCase{"OneAlgorithmAtFirstCall", 5 * kBlock + 7, 1, {kChecksumTypeXXHash64}},
                      StopCase{"OneAlgorithmMidway", 5 * kBlock + 7, 3, {kChecksumTypeSHA1}},
                      StopCase{"AllAlgorithmsAtFirstCall", 5 * kBlock + 7, 1, kAllAlgorithms},
                      StopCase{"AllAlgorithmsMidway", 5 * kBlock + 7, 3, kAllAlgorithms},
                      StopCase{"AllAlgorithmsAtLastBlock", 2 * kBlock, 2, kAllAlgorithms}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(ChecksumGeneratorTest, InputsThatAreNoReadableFileFailAndSupplyNothing) {
    testsupport::TemporaryFolder folder("checksum-tests");
    const fs::path plain = folder.path() / "plain";
    writeFile(plain, {1, 2, 3});
    const fs::path folderInput = folder.path() / "folder";
    fs::create_directory(folderInput);
    const fs::path fifo = folder.path() / "fifo";
    // A FIFO with no writer would hold up a plain read-only open, so a pass that did not guard
    // against this would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        fs::path path;
        std::int64_t code;
    };
    // The codes separate paths that cannot be opened or read from paths that open but are
    // something other than a regular file. The memory file counts as regular, so it gets past the
    // type check and fails only at the read.
    const std::vector<Case> cases = {
        {"missing", folder.path() / "missing", kChecksumErrorRead},
        {"under a plain file", plain / "child", kChecksumErrorRead},
        {"folder", folderInput, kChecksumErrorNotARegularFile},
        // Nobody writes to it: the pass must refuse it instead of waiting.
        {"fifo", fifo, kChecksumErrorNotARegularFile},
        // Reading address zero of our own memory fails with EIO on every read().
        {"read error", "/proc/self/mem", kChecksumErrorRead},
    };
    ChecksumGenerator generator(kAllAlgorithms);
    // One generator serves all cases in turn, so a failed pass must not spoil the result of the
    // next.
    for (const Case& c : cases) {
        Recording recording;
        auto status = generator.generateChecksumsForFile(c.path, recording.progressBlock(), recording.supplyBlock());
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().code, c.code) << c.name << ": " << status.error().message();
        EXPECT_FALSE(status.error().description.empty()) << c.name;
        EXPECT_TRUE(recording.supplied.empty()) << c.name;
        // No report is allowed either, since each of these inputs fails before a first block has
        // been hashed.
        EXPECT_TRUE(recording.progress.empty()) << c.name;
    }
}

// The stamp of a pass describes the file that was opened and read, and says
// whether it changed during the reads: a file appended to while it is read, or
// one written over in place, is reported changed; a steady file (also one
// that claims no size yet has content) is not.
TEST(ChecksumGeneratorTest, StampDescribesTheFileReadAndWhetherItChanged) {
    testsupport::TemporaryFolder folder("checksum-tests");
    struct Case {
        const char* name;
        std::size_t size;
        // Called at the first progress report, between two reads or after the only one.
        std::function<void(const fs::path&)> duringPass;
        // Whether the stamp must say that the file changed during the pass.
        bool changed;
    };
    // The temporary stream closes at the end of the statement, so the added bytes are in the file
    // before the pass goes on.
    auto append = [](const fs::path& file) { std::ofstream(file, std::ios::app | std::ios::binary) << "more"; };
    // Leaves content, size and access time alone and sets the modification time to a fixed past
    // second. The change can therefore be noticed only through the file's times.
    auto touch = [](const fs::path& file) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    };
    // In the two cases that append, the difference is whether a read is still to come. With 4096
    // bytes the file has already been read in full, so the digest alone could not show the change.
    const std::vector<Case> cases = {
        {"steady small file", 4096, {}, false},
        {"steady file of two blocks", kBlock + 1, {}, false},
        {"appended between two reads", kBlock + 1, append, true},
        {"appended after its only read", 4096, append, true},
        {"written over in place", 4096, touch, true},
    };
    ChecksumGenerator generator({kChecksumTypeXXHash64});
    for (const Case& c : cases) {
        const fs::path file = folder.path() / (std::string(c.name) + ".bin");
        writeFile(file, randomBytes(c.size, c.size));
        struct stat status{};
        // Taken before the pass, so the stamp's first half can be compared with the file as it was
        // before the callback altered it.
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        bool called = false;
        ChecksummedFileStamp stamp;
        std::string digest;
        const auto result = generator.generateChecksumsForFile(
            file,
            [&](double, std::uint64_t, bool&) {
                // Acts on the first report only. The steady cases carry an empty function, which
                // tests false and must not be called.
                if (!called && c.duringPass) c.duringPass(file);
                called = true;
            },
            [&](const std::string& value, ChecksumType) { digest = value; }, stamp);
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(stamp.changedWhileRead, c.changed) << c.name;
        EXPECT_EQ(stamp.before.inode, status.st_ino) << c.name;
        // Expects the original size even for the appended files, since this half of the stamp
        // describes the file before the reads.
        EXPECT_EQ(stamp.before.size, c.size) << c.name;
        EXPECT_EQ(stamp.before.type, foundation::FileType::regular) << c.name;
        // The tool runs after the pass and sees the altered file, so its digest is a fair
        // reference only when nothing changed.
        if (!c.changed) {
            EXPECT_EQ(digest, oracleDigest(kChecksumTypeXXHash64, file)) << c.name;
        }
    }

    const fs::path kernelFile = "/proc/version";
    // Returns instead of skipping, because the cases above have already run and a skip would hide
    // their result.
    if (!fs::exists(kernelFile)) return;
    ChecksummedFileStamp stamp;
    std::string digest;
    ASSERT_TRUE(generator
                    .generateChecksumsForFile(
                        kernelFile, {}, [&](const std::string& value, ChecksumType) { digest = value; }, stamp)
                    .ok());
    // More bytes are read here than the file claims to have, and that alone must not count as a
    // change.
    EXPECT_FALSE(stamp.changedWhileRead);
    EXPECT_EQ(digest, oracleDigest(kChecksumTypeXXHash64, kernelFile));
}

// Another program cuts a file short while it is hashed (its pages past the new
// end vanish under a pass that hashes the file where it lies in memory): the
// pass either fails with a read error and supplies nothing, or succeeds and
// says the file changed; it never ends the program nor hands out a digest as
// the file's own. A bus error that is no pass's still ends the program.
TEST(ChecksumGeneratorTest, FileCutShortWhileReadFailsOrIsReportedChanged) {
    testsupport::TemporaryFolder folder("checksum-tests");
    struct Case {
        const char* name;
        std::vector<ChecksumType> algorithms;
        // Length left after the cut. kBlock + 100 keeps the first block whole and ends the file
        // inside the second, while 0 takes away every page.
        std::uint64_t cutTo;
    };
    const std::vector<Case> cases = {
        {"one digest, cut to nothing", {kChecksumTypeXXHash64}, 0},
        {"one digest, cut within a later block", {kChecksumTypeSHA256}, kBlock + 100},
        {"every digest, cut to nothing", kAllAlgorithms, 0},
        {"every digest, cut within a later block", kAllAlgorithms, kBlock + 100},
    };
    for (const Case& c : cases) {
        const fs::path file = folder.path() / (std::string(c.name) + ".bin");
        // Five blocks leave plenty unread after the first report, and the seed varies with the
        // case.
        writeFile(file, randomBytes(5 * kBlock, c.cutTo + c.algorithms.size()));
        ChecksumGenerator generator(c.algorithms);
        Recording recording;
        // Made once and called from the lambda below, so the cut can be placed ahead of the normal
        // recording.
        const auto record = recording.progressBlock();
        bool cut = false;
        ChecksummedFileStamp stamp;
        const auto status = generator.generateChecksumsForFile(
            file,
            [&](double fraction, std::uint64_t bytes, bool& stop) {
                // The file is cut at the first report and only then. Later reports must not touch
                // it again.
                if (!cut) fs::resize_file(file, c.cutTo);
                cut = true;
                record(fraction, bytes, stop);
            },
            recording.supplyBlock(), stamp);
        // Without a progress report the file would never have been cut, and the checks below would
        // prove nothing.
        ASSERT_TRUE(cut) << c.name;
        // Both outcomes are legitimate, depending on how the pass reads the file. A success is
        // acceptable only if the stamp warns that the digest may not belong to the file.
        if (status.ok()) {
            EXPECT_TRUE(stamp.changedWhileRead) << c.name;
        } else {
            EXPECT_EQ(status.error().code, kChecksumErrorRead) << c.name << ": " << status.error().message();
            EXPECT_TRUE(recording.supplied.empty()) << c.name;
        }
    }

    // The same generator over a whole file afterwards: nothing of the fault lingers.
    const fs::path whole = folder.path() / "whole.bin";
    // Three blocks and five bytes, so the pass has to go through full blocks and a short tail
    // after the earlier faults.
    writeFile(whole, randomBytes(3 * kBlock + 5, 3));
    Recording recording;
    ASSERT_TRUE(ChecksumGenerator({kChecksumTypeXXHash64})
                    .generateChecksumsForFile(whole, recording.progressBlock(), recording.supplyBlock())
                    .ok());
    EXPECT_EQ(recording.digests()[kChecksumTypeXXHash64], oracleDigest(kChecksumTypeXXHash64, whole));

    // The statement runs in a child process. It maps the file, cuts it to nothing and touches a
    // page that is gone, which raises a bus error. A failed setup and a survived read both exit
    // with 0, which the macro counts as not having died, so neither can pass unnoticed. The
    // volatile pointer keeps the read from being optimised away.
    EXPECT_DEATH(
        {
            const int fd = ::open(whole.c_str(), O_RDWR | O_CLOEXEC);
            auto* bytes = static_cast<volatile const char*>(::mmap(nullptr, kBlock, PROT_READ, MAP_SHARED, fd, 0));
            if (fd < 0 || bytes == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(0);
            (void)bytes[kBlock / 2];
            std::_Exit(0);
        },
        "");
}

// A caller that opened (and confined) a file itself hands over the
// descriptor: the pass hashes the whole file whatever the descriptor's offset,
// on the mapped path for one digest over a large file and on the read path
// otherwise, refuses what the descriptor shows is no regular file before any
// read, and fails a file cut short under its mapping.
TEST(ChecksumGeneratorTest, DescriptorPassesHashTheWholeOpenFileAndRefuseWhatIsNoRegularFile) {
    testsupport::TemporaryFolder folder("checksum-tests");
    struct FileCase {
        const char* name;
        std::size_t size;
        std::vector<ChecksumType> algorithms;
    };
    // The first case has one digest over several blocks, the second has the same size with every
    // digest, and the third fits in one block, so both ways of reading are exercised.
    const std::vector<FileCase> files = {
        {"one digest over several blocks", 3 * kBlock + 5, {kChecksumTypeXXHash64}},
        {"every digest over several blocks", 3 * kBlock + 5, kAllAlgorithms},
        {"one digest over one block", 4096, {kChecksumTypeXXHash64}},
    };
    for (const FileCase& c : files) {
        const fs::path file = folder.path() / (std::string(c.name) + ".bin");
        writeFile(file, randomBytes(c.size, c.size + c.algorithms.size()));
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd, 0) << c.name;
        char skipped[1000];
        // Moves the offset forward by 1000 bytes, so a pass that started at the current offset
        // would miss them and give a wrong digest. Every file here must be at least that long for
        // the assertion to hold.
        ASSERT_EQ(::read(fd, skipped, sizeof skipped), static_cast<ssize_t>(sizeof skipped)) << c.name;
        ChecksumGenerator generator(c.algorithms);
        Recording recording;
        ChecksummedFileStamp stamp;
        const auto status = generator.generateChecksumsForDescriptor(fd, file.string(), recording.progressBlock(),
                                                                     recording.supplyBlock(), stamp);
        struct stat status2{};
        // A successful fstat after the pass shows that the generator left the descriptor open;
        // closing it is the caller's job.
        ASSERT_EQ(::fstat(fd, &status2), 0) << c.name << ": the descriptor stays open";
        ::close(fd);
        ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().message();
        expectCompletedPass(recording, c.algorithms, c.size);
        for (ChecksumType algorithm : c.algorithms) {
            // The tool opens the file by name and reads it from the start, which is what the pass
            // must match despite the moved offset.
            EXPECT_EQ(recording.digests()[algorithm], oracleDigest(algorithm, file)) << c.name << " " << algorithm;
        }
        EXPECT_FALSE(stamp.changedWhileRead) << c.name;
        EXPECT_EQ(stamp.before.inode, status2.st_ino) << c.name;
        EXPECT_EQ(stamp.before.size, c.size) << c.name;
    }

    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct RefusedCase {
        const char* name;
        fs::path path;
        // Flags for opening the path in the test itself, since the generator receives only the
        // finished descriptor.
        int flags;
    };
    // The FIFO needs O_NONBLOCK so that the test's own open returns without a writer. The device
    // never reaches an end, so a pass that began to read it would not finish.
    const std::vector<RefusedCase> refused = {
        // Nobody writes to it: the pass must refuse it instead of waiting.
        {"fifo", fifo, O_RDONLY | O_NONBLOCK},
        {"device", "/dev/zero", O_RDONLY},
        {"folder", folder.path(), O_RDONLY | O_DIRECTORY},
    };
    const ChecksumGenerator generator({kChecksumTypeXXHash64});
    for (const RefusedCase& c : refused) {
        const int fd = ::open(c.path.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.name;
        Recording recording;
        ChecksummedFileStamp stamp;
        const auto status =
            generator.generateChecksumsForDescriptor(fd, c.path.string(), recording.progressBlock(), recording.supplyBlock(), stamp);
        ::close(fd);
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().code, kChecksumErrorNotARegularFile) << c.name << ": " << status.error().message();
        EXPECT_TRUE(recording.supplied.empty()) << c.name;
        // No progress shows that the refusal came before any data was hashed.
        EXPECT_TRUE(recording.progress.empty()) << c.name;
    }

    // Cut short under the mapping, after the first block was hashed.
    const fs::path cut = folder.path() / "cut.bin";
    // The cut leaves one whole block and 100 bytes of these five, so the pass meets the missing
    // pages after its first report.
    writeFile(cut, randomBytes(5 * kBlock, 11));
    const int fd = ::open(cut.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Recording recording;
    const auto record = recording.progressBlock();
    ChecksummedFileStamp stamp;
    const auto status = generator.generateChecksumsForDescriptor(
        fd, cut.string(),
        [&](double fraction, std::uint64_t bytes, bool& stop) {
            // The list is still empty only at the first report, because record adds to it
            // afterwards. That makes a separate flag unnecessary.
            if (recording.progress.empty()) fs::resize_file(cut, kBlock + 100);
            record(fraction, bytes, stop);
        },
        recording.supplyBlock(), stamp);
    ::close(fd);
    // Stricter than the test that cuts a file opened by name: here success with a change mark is
    // not accepted, the pass has to fail.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, kChecksumErrorRead);
    // The same code also covers ordinary read failures, so the text is checked to tell this one
    // apart. Rewording the message means changing this line too.
    EXPECT_NE(status.error().message().find("The file was cut short while it was read"), std::string::npos)
        << status.error().message();
    EXPECT_TRUE(recording.supplied.empty());
}

TEST(ChecksumGeneratorTest, UnknownAlgorithmFailsEveryPass) {
    testsupport::TemporaryFolder folder("checksum-tests");
    const fs::path file = folder.path() / "input";
    writeFile(file, {1, 2, 3});
    const std::vector<std::uint8_t> data = {1, 2, 3};
    for (ChecksumType unknown : {ChecksumType{0}, ChecksumType{3}, ChecksumType{4}, ChecksumType{64}}) {
        // The unknown value stands behind a supported one, so looking only at the first entry
        // would not catch it. Constructing the generator is allowed; the failure comes from the
        // passes.
        ChecksumGenerator generator({kChecksumTypeMD5, unknown});
        EXPECT_FALSE(ChecksumGenerator::isSupportedAlgorithm(unknown));
        for (int pass = 0; pass < 2; ++pass) {
            Recording recording;
            auto status = pass == 0 ? generator.generateChecksumsForFile(file, recording.progressBlock(),
                                                                         recording.supplyBlock())
                                    : generator.generateChecksumForData(data, recording.progressBlock(),
                                                                        recording.supplyBlock());
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().code, kChecksumErrorUnsupportedAlgorithm);
            EXPECT_TRUE(recording.supplied.empty());
            // The refusal has to come before the first block, although MD5 alone could have been
            // computed.
            EXPECT_TRUE(recording.progress.empty());
        }
    }
    // The counterpart to the check above: a function that answered false for everything would fail
    // here.
    for (ChecksumType known : kAllAlgorithms) EXPECT_TRUE(ChecksumGenerator::isSupportedAlgorithm(known));
}

// --- hexadecimal text -----------------------------------------------------------

TEST(ChecksumGeneratorTest, HexTextRoundTrips) {
    struct Case {
        const char* text;
        // Holds the parsed bytes, or nothing for text that must be rejected. An empty vector is a
        // valid result and differs from a rejection.
        std::optional<std::vector<std::uint8_t>> bytes;
        // Expected text when the bytes are printed again; null for rejected input, which has
        // nothing to print.
        const char* lowerCase;
    };
    // Upper and mixed case are accepted but come back in lower case. Rejected are odd lengths,
    // letters beyond f, a 0x prefix, surrounding spaces, a trailing newline and a sign, so the
    // parser must not skip or ignore characters as number parsing functions do.
    const std::vector<Case> cases = {
        {"", std::vector<std::uint8_t>{}, ""},
        {"00", std::vector<std::uint8_t>{0x00}, "00"},
        {"00ff7f80", std::vector<std::uint8_t>{0x00, 0xff, 0x7f, 0x80}, "00ff7f80"},
        {"ABCDEF", std::vector<std::uint8_t>{0xab, 0xcd, 0xef}, "abcdef"},
        {"aBc9", std::vector<std::uint8_t>{0xab, 0xc9}, "abc9"},
        {"abc", std::nullopt, nullptr},
        {"0", std::nullopt, nullptr},
        {"0g", std::nullopt, nullptr},
        {"zz", std::nullopt, nullptr},
        {"0x00", std::nullopt, nullptr},
        {" 00 ", std::nullopt, nullptr},
        {"00\n", std::nullopt, nullptr},
        {"-1", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const auto bytes = ChecksumGenerator::dataFromHexString(c.text);
        EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
        // Only text that parsed is printed back, because there are no bytes to format otherwise.
        if (bytes) {
            EXPECT_EQ(ChecksumGenerator::hexString(*bytes), c.lowerCase);
        }
    }
    // Every byte value survives the round trip.
    std::vector<std::uint8_t> all(256);
    // Each index becomes its own byte value, 0x00 to 0xff, so the text has 512 characters and uses
    // every pair of hex digits.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string text = ChecksumGenerator::hexString(all);
    // Finds any character outside the lower-case digits, which a round trip alone would miss
    // because the parser also accepts upper case.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(ChecksumGenerator::dataFromHexString(text), all);
}

}  // namespace
}  // namespace outside::QuillonSecurity
