// The verifiers against a card made at test time: lists written by md5sum and
// xxhsum, MHL 1.1 and ASC MHL 2.0 written by hand from checksums those tools
// computed, then the card damaged in known ways.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTReportChecksumFileVerifier.hpp"
#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"
#include "outside/foundation/testing/HostileFiles.hpp"

namespace {

using namespace outside::Paperlyn;
using namespace paperlyn_test;
namespace fs = std::filesystem;

struct Seen {
    std::shared_ptr<RPTVerificationFileEntry> entry;
    RPTVerificationFileError error;
};

struct VerifyRun {
    std::vector<Seen> entries;
    std::vector<double> fractions;
    RPTVerificationFileError overall = 0;
};

template <class Verifier>
VerifyRun verify(Verifier& verifier, std::size_t stopAfter = SIZE_MAX) {
    VerifyRun run;
    run.overall = verifier.verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError error, bool& stop) {
            run.entries.push_back({entry, error});
            if (run.entries.size() >= stopAfter) stop = true;
        },
        [&](double fraction) { run.fractions.push_back(fraction); });
    return run;
}

// The card: what each listed path is, and what the verifier must say about it.
struct Listed {
    std::string path;
    RPTVerificationFileError expected;
};

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path();
        card = root / "card";
        writeFile(root / "outside", "secret outside the card");
        writeFile(card / "A001/good.mov", "good content of a clip");
        writeFile(card / "A001/byte.mov", "abcdefgh");
        writeFile(card / "A001/size.mov", "12345");
        writeFile(card / "A001/missing.mov", "soon gone");
        writeFile(card / "beside.txt", "beside the list");
        writeFile(card / "unlisted.txt", "never listed");
        fs::create_symlink("../../outside", card / "A001/link.mov");
        fs::create_directories(card / "A001/folder.mov");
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
        const fs::path file = path.front() == '/' ? fs::path(path) : (card / path).lexically_normal();
        return toolChecksum(tool, file);
    }
    std::uint64_t sizeOf(const std::string& path) {
        const fs::path file = path.front() == '/' ? fs::path(path) : card / path;
        return fs::file_size(file);
    }

    // After the lists are written: change one byte, grow one file, remove one.
    void damage() {
        writeFile(card / "A001/byte.mov", "abcdXfgh");
        writeFile(card / "A001/size.mov", "123456");
        fs::remove(card / "A001/missing.mov");
    }

    std::string mhl11(const std::string& element, const std::string& tool, bool littleEndian) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n<creatorinfo>"
                           "<username>u</username><hostname>h</hostname><tool>hand</tool>"
                           "<startdate>2024-01-01T00:00:00Z</startdate><finishdate>2024-01-01T00:00:00Z</finishdate>"
                           "</creatorinfo>\n";
        for (const auto& l : listed) {
            std::string sum = peer(tool, l.path);
            EXPECT_EQ(sum.size(), element == "md5" ? 32u : element == "sha1" ? 40u : 16u) << l.path;
            if (littleEndian && sum.size() == 16) {
                std::string reversed;
                for (std::size_t i = sum.size(); i >= 2; i -= 2) reversed += sum.substr(i - 2, 2);
                sum = reversed;
            }
            text += "<hash><file>" + l.path + "</file><size>" + std::to_string(sizeOf(l.path)) +
                    "</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate><" + element + ">" +
                    sum + "</" + element + "><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n";
        }
        return text + "</hashlist>\n";
    }

    std::string ascManifest() {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<creatorinfo/>\n<hashes>\n";
        for (const auto& l : listed)
            text += "<hash><path size=\"" + std::to_string(sizeOf(l.path)) + "\">" + l.path +
                    "</path><xxh64 action=\"original\">" + peer("xxhsum -H64", l.path) + "</xxh64></hash>\n";
        text += "<directoryhash><path>A001</path><content><xxh64>0000000000000000</xxh64></content></directoryhash>\n";
        return text + "</hashes>\n</hashlist>\n";
    }

    std::string peerList(const std::string& tool) {
        std::string text;
        for (const auto& l : listed) text += peer(tool, l.path) + "  " + l.path + "\n";
        return text;
    }

    // A checksum list records no sizes: a grown file shows as a changed checksum.
    void expectCard(const VerifyRun& run, const fs::path& base, bool listsSizes = true) {
        if (!listsSizes) listed[2].expected = kRPTVerificationFileErrorChecksumMismatch;
        ASSERT_EQ(run.entries.size(), listed.size());
        RPTVerificationFileError overall = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE(listed[i].path);
            const auto& seen = run.entries[i];
            EXPECT_EQ(seen.entry->pathFromRoot, listed[i].path);
            EXPECT_EQ(seen.error, listed[i].expected);
            EXPECT_EQ(seen.entry->problemsWithMHLFileEntry, listed[i].expected);
            EXPECT_EQ(seen.entry->filePath, fs::path(base.string() + "/" + listed[i].path));
            overall |= listed[i].expected;
        }
        EXPECT_EQ(run.overall, overall);
        // The good file carries both checksums, equal.
        const auto& good = *run.entries[0].entry;
        ASSERT_TRUE(good.cachedChecksum && good.currentChecksum);
        EXPECT_EQ(*good.cachedChecksum, *good.currentChecksum);
        EXPECT_EQ(good.currentSize, 22u);
        EXPECT_EQ(good.cachedSize, listsSizes ? 22u : 0u);
        const auto& byte = *run.entries[1].entry;
        ASSERT_TRUE(byte.cachedChecksum && byte.currentChecksum);
        EXPECT_NE(*byte.cachedChecksum, *byte.currentChecksum);
        EXPECT_EQ(run.entries[2].entry->currentSize, 6u);
        EXPECT_EQ(run.entries[2].entry->cachedSize, listsSizes ? 5u : 0u);
        // Progress: within 0..1, never down, ends at 1.
        ASSERT_FALSE(run.fractions.empty());
        for (std::size_t i = 0; i < run.fractions.size(); ++i) {
            EXPECT_GE(run.fractions[i], 0.0);
            EXPECT_LE(run.fractions[i], 1.0);
            if (i) { EXPECT_GE(run.fractions[i], run.fractions[i - 1]); }
        }
        EXPECT_DOUBLE_EQ(run.fractions.back(), 1.0);
    }

    TempDir temp;
    fs::path root, card;
    std::vector<Listed> listed;
};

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
        EXPECT_FALSE(verifier->readError());
    }
}

TEST_F(CardTest, ASCManifestPathsAreBelowTheFolderThatHoldsAscmhl) {
    const fs::path manifest = card / "ascmhl" / "0001_card_2024-01-01_000000Z.mhl";
    writeFile(manifest, ascManifest());
    damage();
    auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(manifest);
    ASSERT_TRUE(verifier);
    expectCard(verify(*verifier), card);
}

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
        EXPECT_FALSE(RPTReportMHLVerifier::mhlVerifierForFile(card / k.file));
        auto verifier = RPTReportChecksumFileVerifier::verifierForFile(card / k.file);
        ASSERT_TRUE(verifier);
        expectCard(verify(*verifier), card, false);
    }
}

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

TEST_F(CardTest, AnUnreadableListIsOneFailedEntryNamingTheList) {
    const std::string full = mhl11("md5", "md5sum", false);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", full.substr(0, full.size() / 2)},
        {"wrong declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + full.substr(full.find("<hashlist"))},
        {"not an MHL", "<html><body/></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path list = card / "broken.mhl";
        writeFile(list, c.bytes);
        auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(list);
        ASSERT_TRUE(verifier);
        const VerifyRun run = verify(*verifier);
        ASSERT_EQ(run.entries.size(), 1u);
        EXPECT_EQ(run.entries[0].error, kRPTVerificationFileErrorUnreadableList);
        EXPECT_EQ(run.entries[0].entry->filePath, list);
        EXPECT_EQ(run.overall, kRPTVerificationFileErrorUnreadableList);
        ASSERT_TRUE(verifier->readError());
        EXPECT_FALSE(verifier->readError()->message().empty());
    }
}

TEST_F(CardTest, HostileItemsInPlaceOfAListGiveAnErrorWithoutBlocking) {
    using namespace outside::foundation::testing;
    for (const HostileKind kind : allHostileKinds()) {
        for (const char* name : {"card.mhl", "card.md5"}) {
            SCOPED_TRACE(std::string(hostileKindName(kind)) + " as " + name);
            const fs::path list = card / name;
            ASSERT_TRUE(makeHostileItem(kind, list, kMaximumListBytes));
            const auto type = fs::symlink_status(list).type();
            bool refused = false;
            VerifyRun run;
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
                ASSERT_EQ(run.entries.size(), 1u);
                EXPECT_EQ(run.overall, kRPTVerificationFileErrorUnreadableList);
            }
            EXPECT_EQ(fs::symlink_status(list).type(), type);
            fs::remove_all(list);
        }
    }
}

TEST_F(CardTest, ListsWithBadLinesReportThemAndGoOn) {
    writeFile(card / "bad.md5", "900150983cd24fb0d6963f7d28e17f7  A001/good.mov\n" + std::string(200000, 'x') +
                                    "\n" + peer("md5sum", "A001/good.mov") + "  A001/good.mov\n");
    auto verifier = RPTReportChecksumFileVerifier::verifierForFile(card / "bad.md5");
    ASSERT_TRUE(verifier);
    const VerifyRun run = verify(*verifier);
    ASSERT_EQ(run.entries.size(), 3u);
    EXPECT_EQ(run.entries[0].error, kRPTVerificationFileErrorMalformedEntry);
    EXPECT_EQ(run.entries[0].entry->pathFromRoot, "A001/good.mov");
    EXPECT_EQ(run.entries[1].error, kRPTVerificationFileErrorMalformedEntry);
    EXPECT_FALSE(run.entries[1].entry->pathFromRoot);
    EXPECT_EQ(run.entries[2].error, 0u);
}

TEST_F(CardTest, NotARegularFileAndUncheckableAlgorithms) {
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
    EXPECT_EQ(run.entries[1].error, kRPTVerificationFileErrorNotARegularFile);
    EXPECT_EQ(run.entries[2].error, 0u);  // size only
}

TEST(VerifierChoice, WhichVerifierTakesWhichFile) {
    TempDir temp;
    writeFile(temp.path() / "a.mhl", "not even xml");
    writeFile(temp.path() / "manifest.xml", "\xEF\xBB\xBF  <hashlist version=\"1.1\"/>");
    writeFile(temp.path() / "list.md5", "900150983cd24fb0d6963f7d28e17f72  a\n");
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
    entry.cachedSize = 5ull << 32;
    entry.currentSize = 7;
    entry.wrappedChecksumAlgorithm = 2;
    entry.cachedChecksum = "0123456789abcdef";
    entry.problemsWithMHLFileEntry = kRPTVerificationFileErrorSizeMismatch;
    const auto object = entry.encode();
    EXPECT_EQ(object["$class"], "RPTVerificationFileEntry");
    auto back = RPTVerificationFileEntry::decode(object);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(**back, entry);

    auto wrongClass = object;
    wrongClass["$class"] = "Other";
    auto noPath = object;
    noPath.erase("filePath");
    auto wrongKind = object;
    wrongKind["cachedSize"] = "five";
    for (const auto& bad : {wrongClass, noPath, wrongKind, nlohmann::json::array()}) EXPECT_FALSE(RPTVerificationFileEntry::decode(bad).ok());
}

}  // namespace
