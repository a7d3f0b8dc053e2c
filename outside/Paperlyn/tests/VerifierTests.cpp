// The verifiers against a card made at test time: lists written by md5sum and
// xxhsum, MHL 1.1 and ASC MHL 2.0 written by hand from checksums those tools
// computed, then the card damaged in known ways.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTReportChecksumFileVerifier.hpp"
#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/QuillonSecurity/ChecksumGeneratorFd.hpp"
#include "outside/foundation/testing/HostileFiles.hpp"

namespace {

using namespace outside::Paperlyn;
using namespace paperlyn_test;
namespace fs = std::filesystem;

// One call of the entry block. The error argument is kept beside the entry so that a test can
// compare it with the problem bits the entry itself carries.
struct Seen {
    std::shared_ptr<RPTVerificationFileEntry> entry;
    RPTVerificationFileError error;
};

// Everything one run reported, in the order of the calls, so that order and progress can be judged
// after the run has ended.
struct VerifyRun {
    std::vector<Seen> entries;
    std::vector<double> fractions;
    // The value the verify call returned: the problem bits of the reported entries combined, or
    // the unreadable-list bit when the list gave none.
    RPTVerificationFileError overall = 0;
};

// Works for both verifier classes because they take the same two blocks. The entry is recorded
// before the count is compared, so stopAfter 2 sets the flag during the second call and that call
// is still in the result. The default SIZE_MAX is never reached and lets the run go to its end.
template <class Verifier>
VerifyRun verify(Verifier& verifier, std::size_t stopAfter = SIZE_MAX) {
    VerifyRun run;
    run.overall = verifier.verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError error, bool& stop) {
            run.entries.push_back({entry, error});
            if (run.entries.size() >= stopAfter) stop = true;
        },
        [&](double fraction) { run.fractions.push_back(fraction); });
    // An assertion on this result belongs in the caller: nothing is checked here, so the same
    // helper serves runs that should succeed and runs that should not.
    return run;
}

// The card: what each listed path is, and what the verifier must say about it.
struct Listed {
    // The path exactly as it is written into the list, relative to the card or absolute. It must
    // not be empty, because peer() and sizeOf() look at its first character.
    std::string path;
    RPTVerificationFileError expected;
};

// The order of steps in a test matters: write the lists while the files are intact, then call
// damage(), then verify. The digests and sizes in the lists are taken from the files on disk at
// the moment the list text is built, so a list written after damage() would describe the damaged
// card, and missing.mov could not be read at all.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path();
        card = root / "card";
        // The target of the escaping paths really exists and is listed with its true digest. A
        // verifier that followed such a path would find a match and report 0, so only the check of
        // the location can give the expected error.
        writeFile(root / "outside", "secret outside the card");
        writeFile(card / "A001/good.mov", "good content of a clip");
        writeFile(card / "A001/byte.mov", "abcdefgh");
        writeFile(card / "A001/size.mov", "12345");
        writeFile(card / "A001/missing.mov", "soon gone");
        writeFile(card / "beside.txt", "beside the list");
        writeFile(card / "unlisted.txt", "never listed");
        // The link's target is resolved from A001, so two steps up lead from card/A001 to the root
        // folder and its file "outside". The listed path itself looks like one inside the card.
        fs::create_symlink("../../outside", card / "A001/link.mov");
        // A folder with the name of a clip. It is not in the list below; the test for items that
        // are not regular files names it in a manifest of its own.
        fs::create_directories(card / "A001/folder.mov");
        // The positions matter as well as the contents: expectCard() compares by index, and it
        // takes entry 0 as the good file, 1 as the one with the changed byte and 2 as the one that
        // grew. New entries belong at the end.
        listed = {
            {"A001/good.mov", 0},
            {"A001/byte.mov", kRPTVerificationFileErrorChecksumMismatch},
            {"A001/size.mov", kRPTVerificationFileErrorSizeMismatch},
            {"A001/missing.mov", kRPTVerificationFileErrorFileMissing},
            {"beside.txt", 0},
            {"../outside", kRPTVerificationFileErrorPathOutsideRoot},
            {(root / "outside").string(), kRPTVerificationFileErrorPathOutsideRoot},
            {"A001/link.mov", kRPTVerificationFileErrorPathOutsideRoot},
        };
    }

    // The checksum a peer tool gives for a listed path (outside entries included).
    std::string peer(const std::string& tool, const std::string& path) {
        // Normalising turns card/../outside into the path of the file beside the card, so the tool
        // is started in the folder that really holds the file and gets just its name.
        const fs::path file = path.front() == '/' ? fs::path(path) : (card / path).lexically_normal();
        return toolChecksum(tool, file);
    }
    // file_size follows symbolic links, so link.mov is listed with the size of the file it points
    // to. Its listed size is therefore right and cannot be the reason for its error.
    std::uint64_t sizeOf(const std::string& path) {
        const fs::path file = path.front() == '/' ? fs::path(path) : card / path;
        return fs::file_size(file);
    }

    // After the lists are written: change one byte, grow one file, remove one.
    void damage() {
        // The new text has the same 8 bytes in length as the old, so the size check passes and
        // only the digest can tell the difference.
        writeFile(card / "A001/byte.mov", "abcdXfgh");
        // Five bytes become six. A list with sizes reports this as a size mismatch, one without
        // sizes as a checksum mismatch.
        writeFile(card / "A001/size.mov", "123456");
        fs::remove(card / "A001/missing.mov");
    }

    // Builds an MHL 1.1 list with one hash element for each listed path, in the order of the
    // fixture's list. The element name goes into the text as given, and the digest comes from the
    // peer tool, so the verifier's own hashing plays no part in the expected values.
    std::string mhl11(const std::string& element, const std::string& tool, bool littleEndian) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n<creatorinfo>"
                           "<username>u</username><hostname>h</hostname><tool>hand</tool>"
                           "<startdate>2024-01-01T00:00:00Z</startdate><finishdate>2024-01-01T00:00:00Z</finishdate>"
                           "</creatorinfo>\n";
        for (const auto& l : listed) {
            std::string sum = peer(tool, l.path);
            // Catches a peer tool that failed or printed something else before its output becomes
            // a listed digest: 32 hex digits for md5, 40 for sha1, 16 for the 64-bit xxHash forms.
            EXPECT_EQ(sum.size(), element == "md5" ? 32u : element == "sha1" ? 40u : 16u) << l.path;
            if (littleEndian && sum.size() == 16) {
                std::string reversed;
                // Takes the digest two hex digits at a time from the end, which reverses its bytes
                // but not the digits within a byte: 0123456789abcdef becomes efcdab8967452301. The
                // index is unsigned, so the loop ends at i >= 2 and stops when i reaches 0 instead
                // of wrapping round.
                for (std::size_t i = sum.size(); i >= 2; i -= 2) reversed += sum.substr(i - 2, 2);
                sum = reversed;
            }
            text += "<hash><file>" + l.path + "</file><size>" + std::to_string(sizeOf(l.path)) +
                    "</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate><" + element + ">" +
                    sum + "</" + element + "><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n";
        }
        return text + "</hashlist>\n";
    }

    // Same entries as the 1.1 list, but with the size as an attribute of the path and the digest
    // in plain xxhsum order, without the byte reversal.
    std::string ascManifest() {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<creatorinfo/>\n<hashes>\n";
        for (const auto& l : listed)
            text += "<hash><path size=\"" + std::to_string(sizeOf(l.path)) + "\">" + l.path +
                    "</path><xxh64 action=\"original\">" + peer("xxhsum -H64", l.path) + "</xxh64></hash>\n";
        // A record for a folder stands among those for files. The test that uses this manifest
        // counts the reported entries exactly, so a verifier that reported this one too would fail
        // it.
        text += "<directoryhash><path>A001</path><content><xxh64>0000000000000000</xxh64></content></directoryhash>\n";
        return text + "</hashes>\n</hashlist>\n";
    }

    // Digest, two spaces, path: the line layout md5sum prints, used here for the other tools as
    // well. The listed path is written instead of the file name the tool saw, since toolChecksum()
    // runs the tool in the file's own folder.
    std::string peerList(const std::string& tool) {
        std::string text;
        for (const auto& l : listed) text += peer(tool, l.path) + "  " + l.path + "\n";
        return text;
    }

    // A checksum list records no sizes: a grown file shows as a changed checksum.
    void expectCard(const VerifyRun& run, const fs::path& base, bool listsSizes = true) {
        // This changes the fixture's own list and lasts for the rest of the test, so one test
        // should call expectCard() either with sizes or without them, not both.
        if (!listsSizes) listed[2].expected = kRPTVerificationFileErrorChecksumMismatch;
        ASSERT_EQ(run.entries.size(), listed.size());
        RPTVerificationFileError overall = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE(listed[i].path);
            const auto& seen = run.entries[i];
            EXPECT_EQ(seen.entry->pathFromRoot, listed[i].path);
            EXPECT_EQ(seen.error, listed[i].expected);
            // The entry must carry the same problem bits as the block's argument, since a caller
            // that keeps only the entry reads them from there.
            EXPECT_EQ(seen.entry->problemsWithMHLFileEntry, listed[i].expected);
            // The path is joined as text because operator/ drops the left side when the right side
            // is absolute. For the absolute entry the verifier is expected to report a path below
            // the base, not the outside file. The doubled slash makes no difference, as fs::path
            // compares element by element.
            EXPECT_EQ(seen.entry->filePath, fs::path(base.string() + "/" + listed[i].path));
            overall |= listed[i].expected;
        }
        // The run's result is the union of the bits of its entries, so one failure shows however
        // many good entries follow it.
        EXPECT_EQ(run.overall, overall);
        // The good file carries both checksums, equal.
        const auto& good = *run.entries[0].entry;
        // An assertion, not an expectation, because the next line dereferences both optionals.
        ASSERT_TRUE(good.cachedChecksum && good.currentChecksum);
        EXPECT_EQ(*good.cachedChecksum, *good.currentChecksum);
        // "good content of a clip" is 22 bytes long. A list without sizes leaves cachedSize at 0,
        // while currentSize is still read from the file.
        EXPECT_EQ(good.currentSize, 22u);
        EXPECT_EQ(good.cachedSize, listsSizes ? 22u : 0u);
        const auto& byte = *run.entries[1].entry;
        ASSERT_TRUE(byte.cachedChecksum && byte.currentChecksum);
        EXPECT_NE(*byte.cachedChecksum, *byte.currentChecksum);
        // The grown file shows what is on disk now, 6 bytes, beside the 5 that were listed before
        // damage().
        EXPECT_EQ(run.entries[2].entry->currentSize, 6u);
        EXPECT_EQ(run.entries[2].entry->cachedSize, listsSizes ? 5u : 0u);
        // Progress: within 0..1, never down, ends at 1.
        ASSERT_FALSE(run.fractions.empty());
        for (std::size_t i = 0; i < run.fractions.size(); ++i) {
            EXPECT_GE(run.fractions[i], 0.0);
            EXPECT_LE(run.fractions[i], 1.0);
            // The first fraction has no predecessor to compare with. Equal neighbours are allowed;
            // only a step back fails.
            if (i) { EXPECT_GE(run.fractions[i], run.fractions[i - 1]); }
        }
        EXPECT_DOUBLE_EQ(run.fractions.back(), 1.0);
    }

    TempDir temp;
    fs::path root, card;
    std::vector<Listed> listed;
};

// Runs the same card through four kinds of MHL 1.1 digest. The two xxHash rows use the same tool
// and differ only in element name and byte order, so a verifier that read both elements alike
// would report the good file as changed in one of them.
TEST_F(CardTest, MHLVerifierJudgesEveryEntryInListOrder) {
    const struct {
        const char* name;
        const char* element;
        const char* tool;
        bool littleEndian;
    } kinds[] = {
        {"md5", "md5", "md5sum", false},
        {"sha1", "sha1", "sha1sum", false},
        {"xxhash64be", "xxhash64be", "xxhsum -H64", false},
        {"xxhash64 little-endian", "xxhash64", "xxhsum -H64", true},
    };
    // The lists are all written first because damage() can be done only once and every digest must
    // come from the intact files. One damaged card then serves the four runs.
    std::vector<fs::path> lists;
    for (const auto& k : kinds) {
        lists.push_back(card / (std::string("card_") + k.name + ".mhl"));
        writeFile(lists.back(), mhl11(k.element, k.tool, k.littleEndian));
    }
    damage();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(kinds[i].name);
        auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(lists[i]);
        ASSERT_TRUE(verifier);
        expectCard(verify(*verifier), card);
        // Failed entries are not a failure to read the list, so readError() stays empty although
        // several files are bad.
        EXPECT_FALSE(verifier->readError());
    }
}

TEST_F(CardTest, ASCManifestPathsAreBelowTheFolderThatHoldsAscmhl) {
    // The manifest lies in card/ascmhl, yet its paths start at card. Had the verifier used the
    // manifest's own folder as the root, A001/good.mov would be looked for below ascmhl and not
    // found.
    const fs::path manifest = card / "ascmhl" / "0001_card_2024-01-01_000000Z.mhl";
    writeFile(manifest, ascManifest());
    damage();
    auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(manifest);
    ASSERT_TRUE(verifier);
    VerifyRun run = verify(*verifier);
    // The history seals the card: its one file never listed comes last.
    ASSERT_EQ(run.entries.size(), listed.size() + 1);
    // One entry more than listed leaves no room for others: neither the manifest in the ascmhl
    // folder nor the empty folder.mov may be reported as unlisted.
    EXPECT_EQ(run.entries.back().entry->pathFromRoot, "unlisted.txt");
    EXPECT_EQ(run.entries.back().error, kRPTVerificationFileErrorNotListed);
    // Takes the extra entry back out, its bit here and the entry itself next, so that what remains
    // can be judged by the same rules as a run over listed files alone.
    run.overall &= ~kRPTVerificationFileErrorNotListed;
    run.entries.pop_back();
    expectCard(run, card);
}

// Covers a digest type for each extension, and card.txt, whose extension names no algorithm
// although its lines hold md5 digests.
TEST_F(CardTest, ChecksumListVerifierJudgesEveryEntryInListOrder) {
    const struct {
        const char* file;
        const char* tool;
    } kinds[] = {
        {"card.md5", "md5sum"},     {"card.sha1", "sha1sum"},     {"card.sha256", "sha256sum"},
        {"card.sha512", "sha512sum"}, {"card.xxh64", "xxhsum -H64"}, {"card.txt", "md5sum"},
    };
    for (const auto& k : kinds) writeFile(card / k.file, peerList(k.tool));
    damage();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.file);
        // The MHL factory must turn these files down with an empty result, which is how a caller
        // that tries it first learns to go on to the checksum list verifier.
        EXPECT_FALSE(RPTReportMHLVerifier::mhlVerifierForFile(card / k.file));
        auto verifier = RPTReportChecksumFileVerifier::verifierForFile(card / k.file);
        ASSERT_TRUE(verifier);
        // The earlier lists lie in the card as unlisted files during these runs. A checksum list
        // does not seal its folder, so they must not show up as entries.
        expectCard(verify(*verifier), card, false);
    }
}

// The three stop points fall on different results: after 1 entry nothing has failed, after 2 there
// is the checksum mismatch, and after 5 also the missing file. The outside paths further down are
// never reached.
TEST_F(CardTest, TheStopFlagEndsTheCallsAtOnce) {
    writeFile(card / "card.md5", peerList("md5sum"));
    damage();
    for (std::size_t stopAfter : {1u, 2u, 5u}) {
        SCOPED_TRACE(stopAfter);
        auto verifier = RPTReportChecksumFileVerifier::verifierForFile(card / "card.md5");
        ASSERT_TRUE(verifier);
        std::size_t updatesAfterStop = 0;
        std::size_t calls = 0;
        bool stopped = false;
        RPTVerificationFileError expected = 0;
        const auto overall = verifier->verifyWithFileEntryEnumerationBlock(
            [&](const std::shared_ptr<RPTVerificationFileEntry>&, RPTVerificationFileError error, bool& stop) {
                EXPECT_FALSE(stopped) << "an entry call after the stop flag was set";
                // Gathers the bits of the entries really reported. The returned value must equal
                // just these, so a stopped run may not add bits for the entries it left out.
                expected |= error;
                if (++calls == stopAfter) {
                    stop = true;
                    stopped = true;
                }
            },
            [&](double) { updatesAfterStop += stopped ? 1 : 0; });
        EXPECT_EQ(calls, stopAfter);
        EXPECT_EQ(updatesAfterStop, 0u);
        EXPECT_EQ(overall, expected);
    }
}

// A list that cannot be used must end with an error that says why, and must not look like a run in
// which files failed. Each case gives the file name, its bytes, the expected code and a part of
// the message.
TEST_F(CardTest, ListsThatNameNothingToCheckEndWithTheirReasonAndNoEntry) {
    const std::string full = mhl11("md5", "md5sum", false);
    // The cut falls behind several complete hash elements. They are not reported either: a
    // truncated MHL is refused as a whole.
    const std::string half = full.substr(0, full.size() / 2);
    const std::string halfLines = std::to_string(std::count(half.begin(), half.end(), '\n') + 1);
    std::string garbage;
    // A fixed sequence, so a failure can be repeated. The values run from 1 to 251 and leave out
    // the NUL byte. The first two are 14 and 152; 152 (0x98) is a UTF-8 continuation byte with no
    // lead byte before it, which makes the text invalid UTF-8 from the start.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251 + 1));
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        std::int64_t code;
        std::string says;
    } cases[] = {
        {"empty checksum list", "empty.md5", "", kPaperlynErrorNoEntries, "no entries"},
        {"blank lines", "blank.sha1", "\n\n   \n\t\n\r\n", kPaperlynErrorNoEntries, "no entries"},
        {"garbage bytes", "garbage.xxh64", garbage, kPaperlynErrorNotAList, "not a hash list"},
        {"text that is no list", "notes.md5", "hello\nworld\n", kPaperlynErrorNotAList, "not a hash list"},
        {"empty MHL", "empty.mhl", "", kPaperlynErrorNoEntries, "no entries"},
        {"MHL without entries", "none.mhl", "<?xml version=\"1.0\"?><hashlist version=\"1.1\"></hashlist>",
         kPaperlynErrorNoEntries, "no entries"},
        {"truncated MHL", "cut.mhl", half, kPaperlynErrorTruncated, "truncated at line " + halfLines},
        {"MHL of an unknown version", "v3.mhl", "<hashlist version=\"3.0\"><hash><file>beside.txt</file></hash></hashlist>",
         kPaperlynErrorUnsupportedVersion, "unsupported version \"3.0\""},
        {"garbage MHL", "garbage.mhl", garbage, kPaperlynErrorEncoding, "not valid UTF-8"},
        {"not an MHL", "page.mhl", "<html><body/></html>", kPaperlynErrorNotAnMHL, "not an MHL"},
        {"wrong declaration", "utf16.mhl",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + full.substr(full.find("<hashlist")), kPaperlynErrorEncoding, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path list = card / c.file;
        writeFile(list, c.bytes);
        VerifyRun run;
        std::optional<outside::foundation::Error> error;
        // Chooses the verifier as a caller would: the MHL factory first, the checksum list one
        // when it declines. The file name in the table thus decides which reader a case exercises.
        if (auto mhl = RPTReportMHLVerifier::mhlVerifierForFile(list)) {
            run = verify(*mhl);
            error = mhl->readError();
            EXPECT_EQ(mhl->summary().reportedEntries, 0u);
        } else {
            auto verifier = RPTReportChecksumFileVerifier::verifierForFile(list);
            ASSERT_TRUE(verifier);
            run = verify(*verifier);
            error = verifier->readError();
        }
        // No entry, and no list passed off as a failed file that was read.
        EXPECT_TRUE(run.entries.empty());
        // No progress is reported either, so a caller sees no bar that reaches its end for a list
        // of which nothing was checked.
        EXPECT_TRUE(run.fractions.empty());
        // Compared as a whole and not as one bit among others: no problem of a single file may be
        // mixed in.
        EXPECT_EQ(run.overall, kRPTVerificationFileErrorUnreadableList);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code) << error->message();
        EXPECT_NE(error->message().find(c.says), std::string::npos) << error->message();
    }
}

// Reported and unchecked entries must add up to the listed ones, here 2 + 4 = 6, so a report on a
// stopped run can name what it did not look at.
TEST_F(CardTest, AStoppedRunAccountsForEveryEntry) {
    // Six entries, the second damaged; the caller stops at the first failure.
    std::string list;
    // good.mov is listed twice. A repeated path is an entry of its own and is neither merged nor
    // dropped, which the last check on notChecked relies on.
    for (const char* name : {"A001/good.mov", "A001/byte.mov", "beside.txt", "unlisted.txt", "A001/size.mov", "A001/good.mov"})
        list += peer("md5sum", name) + "  " + name + "\n";
    writeFile(card / "six.md5", list);
    writeFile(card / "A001/byte.mov", "abcdXfgh");
    auto verifier = RPTReportChecksumFileVerifier::verifierForFile(card / "six.md5");
    ASSERT_TRUE(verifier);
    std::vector<RPTVerificationFileError> seen;
    verifier->verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>&, RPTVerificationFileError error, bool& stop) {
            seen.push_back(error);
            // Assigned on each call, so the flag stays false for the good first entry and becomes
            // true at the mismatch of the second.
            stop = error != 0;
        },
        {});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0u);
    EXPECT_EQ(seen[1], kRPTVerificationFileErrorChecksumMismatch);
    const auto& summary = verifier->summary();
    EXPECT_EQ(summary.listedEntries, 6u);
    EXPECT_EQ(summary.reportedEntries, 2u);
    // Stopping through the block's flag is not the same as cancelling through the cancel flag;
    // only the latter sets this.
    EXPECT_FALSE(summary.cancelled);
    ASSERT_EQ(summary.notChecked.size(), 4u);
    // The unchecked entries keep the order of the list: the third line comes first and the sixth
    // last.
    EXPECT_EQ(summary.notChecked[0]->pathFromRoot, "beside.txt");
    EXPECT_EQ(summary.notChecked[3]->pathFromRoot, "A001/good.mov");
    for (const auto& entry : summary.notChecked) {
        // An unchecked entry still shows the digest from the list but has no current one, since
        // its file was not hashed.
        EXPECT_EQ(entry->problemsWithMHLFileEntry, kRPTVerificationFileErrorNotChecked);
        EXPECT_TRUE(entry->cachedChecksum);
        EXPECT_FALSE(entry->currentChecksum);
    }
}

// Bytes this process has read so far, as the kernel counts them.
std::uint64_t bytesReadByProcess() {
    // Each line is a name with its colon and a number, which the loop takes as a pair. rchar
    // counts bytes handed over by read calls, including those served from the page cache; pages
    // reached through a mapping are not in it. Where the file cannot be opened the result is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Bytes of file in the page cache: what was read or mapped of it, where a
// read of a hole is cached like data (as on ext4; not on tmpfs).
std::uint64_t cachedBytesOf(const fs::path& file) {
    // Asks the kernel which pages of the file are resident without touching them, so the
    // measurement does not itself bring data in. An empty file, which cannot be mapped, gives 0,
    // as does any failed call.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    // mincore fills one byte per page and needs room for a last partial page, hence the rounding
    // up: 5000 bytes with pages of 4096 need 2. Each resident page is counted in full, so the
    // result can exceed the file's size by less than a page.
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::uint64_t cached = 0;
    if (::mincore(map, size, resident.data()) == 0)
        for (unsigned char r : resident) cached += (r & 1) ? page : 0;
    ::munmap(map, size);
    return cached;
}

// A cancel must take effect inside a large file and not only between files. The progress block
// sets the flag, and the reads after that moment are measured in two ways, since a file may be
// read by calls or through a mapping.
TEST(VerificationCancel, StopsReadingWithinOneReadBuffer) {
    TempDir temp;
    const fs::path big = temp.path() / "big.mov";
    {
        // 2 GiB without data on disk: the reads are real, the disk is spared.
        std::ofstream out(big, std::ios::binary);
    }
    // Extends the empty file to 2 GiB as a hole on file systems that support it. It reads as
    // zeros.
    fs::resize_file(big, 2ull << 30);
    // The digest only has to be well formed: the run is cancelled long before it could be
    // compared.
    writeFile(temp.path() / "big.md5", "900150983cd24fb0d6963f7d28e17f72  big.mov\n");
    auto verifier = RPTReportChecksumFileVerifier::verifierForFile(temp.path() / "big.md5");
    ASSERT_TRUE(verifier);
    RPTVerificationCancelFlag cancel{false};
    std::uint64_t readAtCancel = 0;
    double partAtCancel = 0;
    std::size_t entries = 0;
    std::vector<double> fractions;
    verifier->verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>&, RPTVerificationFileError, bool&) { ++entries; },
        [&](double fraction) {
            fractions.push_back(fraction);
            // Fires once, at the first progress past 5 percent, about 107 MB into the file.
            // Checking the flag first keeps later progress calls from moving the recorded marks.
            if (!cancel.load() && fraction > 0.05) {
                // Taken before the flag is set, so whatever is read once the verifier could know
                // of the cancel counts against the limit.
                readAtCancel = bytesReadByProcess();
                partAtCancel = fraction;
                cancel.store(true);
            }
        },
        &cancel);
    // Taken directly after the run, before cachedBytesOf() and the other checks do work of their
    // own.
    const std::uint64_t readAfter = bytesReadByProcess() - readAtCancel;
    ASSERT_TRUE(cancel.load()) << "the run never reported progress within the file";
    // One read may already be under way when the flag is set, so a full read buffer is allowed.
    // The extra 64 KiB leave room for small reads, such as those of the counter file itself.
    EXPECT_LE(readAfter, outside::QuillonSecurity::DescriptorChecksummer::kReadSize + 64 * 1024);
    // A file this large is hashed where the page cache holds it, a few blocks
    // mapped ahead, which the count of reads does not see: the part of it
    // that was ever brought in ends a few blocks past the cancel.
    EXPECT_LE(static_cast<double>(cachedBytesOf(big)), partAtCancel * static_cast<double>(2ull << 30) + (64 << 20));
    // The file that was interrupted has no verdict, so it gets no entry call and is found among
    // the unchecked ones instead.
    EXPECT_EQ(entries, 0u);
    EXPECT_TRUE(verifier->summary().cancelled);
    ASSERT_EQ(verifier->summary().notChecked.size(), 1u);
    // The fraction moved within the file, as a row's percentage does.
    EXPECT_GT(fractions.size(), 10u);
}

// A large file (past the size the checksum generator hashes in place) judged
// against its listed digest while another program changes it: cut short,
// written over ahead of the read or grown, it fails as a checksum mismatch
// with the digest of what it now holds; left alone it verifies.
TEST(LargeFileVerify, AFileChangedWhileReadFailsAsAMismatchAndAnUntouchedOneVerifies) {
    // What the other program does to the file while it is being read. "none" goes through the same
    // steps without a change and shows that the mismatches come from the change and not from the
    // setup.
    enum class Change { none, cutShort, writtenOver, grown };
    const struct {
        const char* name;
        Change change;
        RPTVerificationFileError expected;
    } cases[] = {
        {"untouched", Change::none, kRPTVerificationFileErrorNone},
        {"cut short", Change::cutShort, kRPTVerificationFileErrorChecksumMismatch},
        {"written over", Change::writtenOver, kRPTVerificationFileErrorChecksumMismatch},
        {"grown", Change::grown, kRPTVerificationFileErrorChecksumMismatch},
    };
    // 16 MiB is large enough for progress to be reported several times within the file, which the
    // change depends on.
    constexpr std::uint64_t kSize = 16u << 20;
    for (const char* tool : {"md5sum", "sha256sum"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tool) + ", " + c.name);
            TempDir temp;
            const fs::path big = temp.path() / "big.mov";
            writeFile(big, "a large clip");
            // The rest of the file is filled with zeros. This must come before the tool runs, as
            // the listed digest has to cover the full 16 MiB.
            fs::resize_file(big, kSize);
            const auto written = runIn(temp.path(), {tool, "big.mov"}, false);
            ASSERT_EQ(written.status, 0);
            // The verifier goes by the extension, which is chosen by the first letter of the
            // tool's name: md5sum gives big.md5, sha256sum gives big.sha256.
            const fs::path list = temp.path() / (std::string("big.") + (tool[0] == 'm' ? "md5" : "sha256"));
            writeFile(list, written.output);
            auto verifier = RPTReportChecksumFileVerifier::verifierForFile(list);
            ASSERT_TRUE(verifier);
            // Makes the change happen once, and later proves that it happened: a run without
            // progress between 5 and 50 percent would otherwise test nothing.
            bool changed = false;
            std::vector<std::shared_ptr<RPTVerificationFileEntry>> seen;
            verifier->verifyWithFileEntryEnumerationBlock(
                [&](const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError, bool&) {
                    seen.push_back(entry);
                },
                [&](double fraction) {
                    // Below one half, less than about 8 MiB has been reported as read, so the end
                    // of the file, where two of the changes take place, is still well ahead.
                    if (changed || fraction <= 0.05 || fraction >= 0.5) return;
                    changed = true;
                    switch (c.change) {
                        case Change::none: break;
                        // Leaves 1 MiB of 16. If the file is read through a mapping, the pages
                        // past the new end are gone, and touching them raises SIGBUS; the run must
                        // come through this with a mismatch.
                        case Change::cutShort: fs::resize_file(big, 1u << 20); break;
                        case Change::writtenOver: {
                            // Opened for reading and writing because an output stream opened with
                            // out alone would empty the file, and this case has to keep its
                            // length.
                            std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
                            // Writes at 4096 bytes before the end, at offset 16773120. The size
                            // stays the same, so only the digest can reveal the change.
                            out.seekp(static_cast<std::streamoff>(kSize - 4096));
                            out << "written over";
                            break;
                        }
                        // Adds 5 bytes behind the listed end. Hashing just the first 16 MiB would
                        // still give the listed digest, so the verifier has to notice the growth
                        // to report the mismatch.
                        case Change::grown: std::ofstream(big, std::ios::app | std::ios::binary) << "grown"; break;
                    }
                });
            ASSERT_TRUE(changed) << "the run never reported progress within the file";
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0]->problemsWithMHLFileEntry, c.expected);
            // The size is expected to be the one from before the change in all four cases, even
            // for the file cut to 1 MiB, whereas the digest below must be that of the changed
            // file.
            EXPECT_EQ(seen[0]->currentSize, kSize);
            // The digest shown is that of the file as it is now.
            const auto now = runIn(temp.path(), {tool, "big.mov"}, false);
            // The tool hashes the file again after the run, so the expected digest follows from
            // the file's present contents and not from a constant.
            ASSERT_EQ(now.status, 0);
            ASSERT_TRUE(seen[0]->currentChecksum);
            EXPECT_EQ(*seen[0]->currentChecksum, now.output.substr(0, now.output.find(' ')));
            EXPECT_EQ(*seen[0]->cachedChecksum, written.output.substr(0, written.output.find(' ')));
        }
    }
}

// Puts each hostile kind of item where a list is expected, once under an MHL name and once under a
// checksum name, so both readers meet all kinds.
TEST_F(CardTest, HostileItemsInPlaceOfAListGiveAnErrorWithoutBlocking) {
    using namespace outside::foundation::testing;
    for (const HostileKind kind : allHostileKinds()) {
        for (const char* name : {"card.mhl", "card.md5"}) {
            SCOPED_TRACE(std::string(hostileKindName(kind)) + " as " + name);
            const fs::path list = card / name;
            ASSERT_TRUE(makeHostileItem(kind, list, kMaximumListBytes));
            // Read without following a link. It is compared again after the run, when the item
            // must still be of the same type: verifying may not replace or remove what it was
            // given.
            const auto type = fs::symlink_status(list).type();
            // Two outcomes are accepted: the factory declines the item, or it returns a verifier
            // whose run ends as an unreadable list with no entry.
            bool refused = false;
            VerifyRun run;
            // The factory call is inside the time limit together with the run, because opening an
            // item such as a pipe can block just as reading it can.
            ASSERT_TRUE(finishesWithin(
                [&] {
                    if (fs::path(name).extension() == ".mhl") {
                        auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(list);
                        if (!verifier) refused = true;
                        else run = verify(*verifier);
                    } else {
                        auto verifier = RPTReportChecksumFileVerifier::verifierForFile(list);
                        if (!verifier) refused = true;
                        else run = verify(*verifier);
                    }
                },
                std::chrono::seconds(10), {list}));
            if (!refused) {
                EXPECT_TRUE(run.entries.empty());
                EXPECT_EQ(run.overall, kRPTVerificationFileErrorUnreadableList);
            }
            EXPECT_EQ(fs::symlink_status(list).type(), type);
            // Clears the name for the next item, including an item that is a folder with contents.
            fs::remove_all(list);
        }
    }
}

TEST_F(CardTest, ListsWithBadLinesReportThemAndGoOn) {
    // Three lines: a digest one digit short of the 32 of md5, 200000 characters with no digest or
    // path to be found in them, and a correct line. The last must still verify, so neither bad
    // line may end the reading or swallow its neighbour.
    writeFile(card / "bad.md5", "900150983cd24fb0d6963f7d28e17f7  A001/good.mov\n" + std::string(200000, 'x') +
                                    "\n" + peer("md5sum", "A001/good.mov") + "  A001/good.mov\n");
    auto verifier = RPTReportChecksumFileVerifier::verifierForFile(card / "bad.md5");
    ASSERT_TRUE(verifier);
    const VerifyRun run = verify(*verifier);
    ASSERT_EQ(run.entries.size(), 3u);
    EXPECT_EQ(run.entries[0].error, kRPTVerificationFileErrorMalformedEntry);
    // The path of a line with a bad digest is kept, so a report can name the file; the second line
    // yields no path and its entry leaves the field empty.
    EXPECT_EQ(run.entries[0].entry->pathFromRoot, "A001/good.mov");
    EXPECT_EQ(run.entries[1].error, kRPTVerificationFileErrorMalformedEntry);
    EXPECT_FALSE(run.entries[1].entry->pathFromRoot);
    EXPECT_EQ(run.entries[2].error, 0u);
}

TEST_F(CardTest, NotARegularFileAndUncheckableAlgorithms) {
    // Three entries that cannot be judged by digest: one with only a c4 value, one whose path is a
    // folder, and one with a size but no checksum. The manifest lies outside an ascmhl folder, so
    // the card's other files are not reported as unlisted.
    writeFile(card / "odd.mhl",
              "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes>"
              "<hash><path size=\"22\">A001/good.mov</path><c4>c4abc</c4></hash>"
              "<hash><path>A001/folder.mov</path><md5>900150983cd24fb0d6963f7d28e17f72</md5></hash>"
              "<hash><path size=\"22\">A001/good.mov</path></hash>"
              "</hashes></hashlist>");
    auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(card / "odd.mhl");
    ASSERT_TRUE(verifier);
    const VerifyRun run = verify(*verifier);
    ASSERT_EQ(run.entries.size(), 3u);
    EXPECT_EQ(run.entries[0].error, kRPTVerificationFileErrorUnsupportedAlgorithm);
    EXPECT_FALSE(run.entries[0].entry->wrappedChecksumAlgorithm);
    // The folder's digest is well formed, so the kind of item decides the result before any
    // comparison of digests.
    EXPECT_EQ(run.entries[1].error, kRPTVerificationFileErrorNotARegularFile);
    EXPECT_EQ(run.entries[2].error, 0u);  // size only
}

// A card sealed as the public ASC MHL layout has it: the manifests of each
// generation and the chain file in the "ascmhl" folder of the card, paths
// relative to the card.
class ASCCardTest : public ::testing::Test {
protected:
    // The order counts: clips first, then the manifests with their digests, then the chain, which
    // holds an identifier of each manifest's bytes.
    void SetUp() override {
        card = temp.path() / "A002R2EC";
        writeFile(card / "Clips/A002C006.mov", "first clip of the card");
        writeFile(card / "Clips/A002C007.mov", "second clip");
        writeFile(card / "Sidecar.txt", "sidecar text");
        // The first generation seals two files, the second all three.
        gen1 = writeGeneration(1, {"Clips/A002C006.mov", "Clips/A002C007.mov"});
        gen2 = writeGeneration(2, {"Clips/A002C006.mov", "Clips/A002C007.mov", "Sidecar.txt"});
        // A manifest rewritten after this no longer matches its chain entry, which is what the
        // test on chain mismatches makes use of.
        writeChain({gen1, gen2});
    }

    // Sizes and digests are read from the card at the time of the call, so the listed files must
    // exist and be intact. The ignore patterns bear on the search for unlisted files, where
    // .DS_Store and the ascmhl folder must not be reported.
    std::string manifestText(const std::vector<std::string>& paths) {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
            "  <creatorinfo><creationdate>2024-01-01T00:00:00+00:00</creationdate><hostname>h</hostname>"
            "<tool version=\"1\">hand</tool></creatorinfo>\n"
            "  <processinfo><process>in-place</process><ignore><pattern>.DS_Store</pattern>"
            "<pattern>ascmhl</pattern></ignore></processinfo>\n  <hashes>\n";
        for (const auto& path : paths)
            text += "    <hash><path size=\"" + std::to_string(fs::file_size(card / path)) +
                    "\" lastmodificationdate=\"2024-01-01T00:00:00+00:00\">" + path +
                    "</path><xxh64 action=\"original\" hashdate=\"2024-01-01T00:00:00+00:00\">" +
                    toolChecksum("xxhsum -H64", card / path) + "</xxh64></hash>\n";
        text += "    <directoryhash><path>Clips</path><content><xxh64>0000000000000000</xxh64></content>"
                "<structure><xxh64>0000000000000000</xxh64></structure></directoryhash>\n";
        return text + "  </hashes>\n</hashlist>\n";
    }

    fs::path writeGeneration(int number, const std::vector<std::string>& paths) {
        // Number 2 gives 0002_A002R2EC_2024-01-02_000000Z.mhl. The zeros are fixed text, so the
        // name keeps its form only for numbers from 1 to 9.
        const std::string name = "000" + std::to_string(number) + "_A002R2EC_2024-01-0" + std::to_string(number) + "_000000Z.mhl";
        writeFile(card / "ascmhl" / name, manifestText(paths));
        return card / "ascmhl" / name;
    }

    void writeChain(const std::vector<fs::path>& generations) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
        // Sequence numbers start at 1 and follow the order of the argument, so the caller passes
        // the oldest generation first.
        for (std::size_t i = 0; i < generations.size(); ++i)
            text += "  <hashlist sequencenr=\"" + std::to_string(i + 1) + "\">\n    <path>" +
                    generations[i].filename().string() + "</path>\n    <c4>" + c4Identifier(readFile(generations[i])) +
                    "</c4>\n  </hashlist>\n";
        writeFile(card / "ascmhl" / "ascmhl_chain.xml", text + "</ascmhldirectory>\n");
    }

    // Path below the card -> the problems reported for it.
    std::map<std::string, RPTVerificationFileError> run(RPTReportMHLVerifier& verifier) {
        // Keyed by path, so results compare without regard to order; two entries for one path
        // would collapse into the later. Each entry must have a path, as it is dereferenced here.
        std::map<std::string, RPTVerificationFileError> seen;
        const VerifyRun result = verify(verifier);
        for (const auto& e : result.entries) {
            EXPECT_EQ(e.entry->filePath, card / *e.entry->pathFromRoot);
            seen[*e.entry->pathFromRoot] = e.error;
        }
        return seen;
    }

    TempDir temp;
    fs::path card, gen1, gen2;
};

TEST_F(ASCCardTest, EveryGenerationIsVerifiedAgainstTheNewestOneFromTheCard) {
    using Results = std::map<std::string, RPTVerificationFileError>;
    // Sidecar.txt is listed only in the second generation. Seeing it verified when the first
    // manifest was given proves that the newest one was read.
    const Results good{{"Clips/A002C006.mov", 0}, {"Clips/A002C007.mov", 0}, {"Sidecar.txt", 0}};
    // Any generation, or the chain file itself, leads to the newest generation.
    for (const fs::path& given : {gen1, gen2, card / "ascmhl" / "ascmhl_chain.xml"}) {
        SCOPED_TRACE(given.filename().string());
        auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(given);
        ASSERT_TRUE(verifier);
        EXPECT_EQ(run(*verifier), good);
        EXPECT_FALSE(verifier->readError());
        EXPECT_EQ(verifier->summary().root, card);
        EXPECT_EQ(verifier->summary().generation, 2u);
        EXPECT_EQ(verifier->summary().generationCount, 2u);
        // The summary names the manifest actually used, which differs from the file the caller
        // gave in two of the three rounds.
        EXPECT_EQ(verifier->summary().listRead, gen2);
    }

    // A changed byte, a deleted file: those two fail, the rest verifies.
    writeFile(card / "Clips/A002C006.mov", "first clip of the cxrd");
    fs::remove(card / "Clips/A002C007.mov");
    // Present on disk but in no generation, so a sealed card must report it as not listed. The
    // .DS_Store file added next is new as well, but matches an ignore pattern and is missing from
    // the expected results.
    writeFile(card / "Clips/A002C008.mov", "a clip added since");
    writeFile(card / "Clips/.DS_Store", "ignored by the manifest's patterns");
    const Results damaged{{"Clips/A002C006.mov", kRPTVerificationFileErrorChecksumMismatch},
                          {"Clips/A002C007.mov", kRPTVerificationFileErrorFileMissing},
                          {"Clips/A002C008.mov", kRPTVerificationFileErrorNotListed},
                          {"Sidecar.txt", 0}};
    auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(gen1);
    ASSERT_TRUE(verifier);
    EXPECT_EQ(run(*verifier), damaged);

    // The same manifest given outside an "ascmhl" folder describes its own
    // folder and checks what it lists: the added file is not its business.
    writeFile(card / "card.mhl", readFile(gen2));
    // The copy has the same bytes as the second generation. Its place decides how it is read:
    // without the ascmhl folder there is no chain to follow and no search for unlisted files.
    auto alone = RPTReportMHLVerifier::mhlVerifierForFile(card / "card.mhl");
    ASSERT_TRUE(alone);
    Results listedOnly = damaged;
    listedOnly.erase("Clips/A002C008.mov");
    EXPECT_EQ(run(*alone), listedOnly);
    EXPECT_EQ(alone->summary().root, card);
    EXPECT_FALSE(alone->summary().generation);
}

TEST_F(ASCCardTest, AManifestAtOddsWithItsChainIsNotTrusted) {
    // The newest manifest edited after it was sealed: its C4 id no longer matches.
    writeFile(gen2, manifestText({"Sidecar.txt"}));
    // The untouched first manifest is given, but the chain leads to the altered second one.
    // Sidecar.txt would still verify against it, yet no entry may be reported.
    auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(gen1);
    ASSERT_TRUE(verifier);
    EXPECT_TRUE(run(*verifier).empty());
    ASSERT_TRUE(verifier->readError());
    EXPECT_EQ(verifier->readError()->code, kPaperlynErrorChainMismatch);
    EXPECT_NE(verifier->readError()->message().find("generation 2"), std::string::npos);

    // A chain that names a generation whose manifest is gone.
    fs::remove(gen2);
    // The first generation is intact and could be read, but the verifier must not fall back to it
    // silently while the chain names a newer one.
    auto missing = RPTReportMHLVerifier::mhlVerifierForFile(gen1);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(run(*missing).empty());
    EXPECT_TRUE(missing->readError());

    // A garbage chain file.
    writeFile(card / "ascmhl" / "ascmhl_chain.xml", "garbage");
    // A chain file that cannot be parsed is an error as well and not treated like a missing one,
    // which the next case shows to be allowed.
    auto garbage = RPTReportMHLVerifier::mhlVerifierForFile(gen1);
    ASSERT_TRUE(garbage);
    EXPECT_TRUE(run(*garbage).empty());
    ASSERT_TRUE(garbage->readError());
    EXPECT_NE(garbage->readError()->message().find("ascmhl_chain.xml"), std::string::npos);

    // No chain file: the manifest given is read, below the card.
    fs::remove(card / "ascmhl" / "ascmhl_chain.xml");
    auto unchained = RPTReportMHLVerifier::mhlVerifierForFile(gen1);
    ASSERT_TRUE(unchained);
    const auto seen = run(*unchained);
    // The first generation knows two files, so Sidecar.txt now counts as not listed. The card is
    // still treated as sealed even without its chain.
    const std::map<std::string, RPTVerificationFileError> firstGeneration{
        {"Clips/A002C006.mov", 0}, {"Clips/A002C007.mov", 0}, {"Sidecar.txt", kRPTVerificationFileErrorNotListed}};
    EXPECT_EQ(seen, firstGeneration);
    EXPECT_EQ(unchained->summary().root, card);
    EXPECT_FALSE(unchained->summary().generation);
}

TEST(VerifierChoice, WhichVerifierTakesWhichFile) {
    TempDir temp;
    // The .mhl extension is enough for the MHL verifier to take the file; that the content is no
    // XML comes out only when it is read.
    writeFile(temp.path() / "a.mhl", "not even xml");
    // An .xml file is taken although a byte order mark and spaces stand before its root element.
    writeFile(temp.path() / "manifest.xml", "\xEF\xBB\xBF  <hashlist version=\"1.1\"/>");
    writeFile(temp.path() / "list.md5", "900150983cd24fb0d6963f7d28e17f72  a\n");
    // A folder with a fitting extension must be declined by both factories, as must a name that
    // does not exist.
    fs::create_directories(temp.path() / "folder.mhl");
    EXPECT_TRUE(RPTReportMHLVerifier::mhlVerifierForFile(temp.path() / "a.mhl"));
    EXPECT_TRUE(RPTReportMHLVerifier::mhlVerifierForFile(temp.path() / "manifest.xml"));
    EXPECT_FALSE(RPTReportMHLVerifier::mhlVerifierForFile(temp.path() / "list.md5"));
    EXPECT_FALSE(RPTReportMHLVerifier::mhlVerifierForFile(temp.path() / "folder.mhl"));
    EXPECT_FALSE(RPTReportMHLVerifier::mhlVerifierForFile(temp.path() / "absent.mhl"));
    EXPECT_TRUE(RPTReportChecksumFileVerifier::verifierForFile(temp.path() / "list.md5"));
    EXPECT_FALSE(RPTReportChecksumFileVerifier::verifierForFile(temp.path() / "folder.mhl"));
    EXPECT_FALSE(RPTReportChecksumFileVerifier::verifierForFile(temp.path() / "absent.md5"));
}

TEST(VerificationFileEntry, ArchivesAndRefusesOtherShapes) {
    RPTVerificationFileEntry entry;
    entry.filePath = "/card/A001/a.mov";
    entry.pathFromRoot = "A001/a.mov";
    // 5 << 32 is 21474836480, whose low 32 bits are zero. A size squeezed through a 32-bit field
    // would come back as 0 and fail the comparison.
    entry.cachedSize = 5ull << 32;
    entry.currentSize = 7;
    entry.wrappedChecksumAlgorithm = 2;
    entry.cachedChecksum = "0123456789abcdef";
    entry.problemsWithMHLFileEntry = kRPTVerificationFileErrorSizeMismatch;
    const auto object = entry.encode();
    EXPECT_EQ(object["$class"], "RPTVerificationFileEntry");
    auto back = RPTVerificationFileEntry::decode(object);
    ASSERT_TRUE(back.ok());
    // The first star opens the result, the second the entry it points to, so the comparison is
    // between contents and not addresses.
    EXPECT_EQ(**back, entry);

    // Each bad object starts as a copy of the good one with a single thing changed, so its refusal
    // can be put down to that: another class name, no filePath, text where a number belongs. The
    // last shape is an array and no object at all.
    auto wrongClass = object;
    wrongClass["$class"] = "Other";
    auto noPath = object;
    noPath.erase("filePath");
    auto wrongKind = object;
    wrongKind["cachedSize"] = "five";
    for (const auto& bad : {wrongClass, noPath, wrongKind, nlohmann::json::array()}) EXPECT_FALSE(RPTVerificationFileEntry::decode(bad).ok());
}

}  // namespace
