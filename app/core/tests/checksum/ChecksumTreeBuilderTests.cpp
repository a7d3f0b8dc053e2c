// The checksum tree builder: file digests against the coreutils and xxhash
// tools, folder digests against an independent Python oracle, progress, the
// missing-checksum rules and the saved form.

#include <gtest/gtest.h>

#include <cmath>

#include "ChecksumTestSupport.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"
#include "trees/DirectoryMatcher.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
namespace qs = outside::QuillonSecurity;
using testing::oracleOutput;
using testing::TempFolder;
using testing::toolDigest;
using testing::writeFile;

// A folder's digest the way the builder defines it, computed by Python from
// the files themselves: the digest of the children's raw digests in NFC name
// order, hidden entries left out.
std::string oracleFolderDigest(const fs::path& folder, const std::string& algorithm) {
    // The sort key is a pair, the NFC name and then the raw bytes, so two names that compose to
    // the same text still get a fixed order. Listing by byte path and decoding with
    // surrogateescape keeps a name that is not valid UTF-8 from ending the script with an error.
    const std::string script = R"PY(
import hashlib, os, sys, unicodedata
alg = sys.argv[2]
def digest(path):
    if os.path.isdir(path):
        names = [n for n in os.listdir(path) if not n.startswith(b'.')]
        key = lambda n: (unicodedata.normalize('NFC', n.decode('utf-8', 'surrogateescape')), n)
        h = hashlib.new(alg)
        for n in sorted(names, key=key):
            h.update(digest(os.path.join(path, n)))
        return h.digest()
    with open(path, 'rb') as f:
        return hashlib.new(alg, f.read()).digest()
print(digest(os.fsencode(sys.argv[1])).hex())
)PY";
    // With -c, Python puts "-c" itself in sys.argv[0], so the folder arrives as argv[1] and the
    // algorithm as argv[2]. The algorithm has to be a name that hashlib.new accepts, such as "md5"
    // or "sha1".
    return oracleOutput({"python3", "-c", script, folder.string(), algorithm});
}

// What one checksum pass reported through its two callbacks, each list in call order. The location
// is stored as a path, so the record can be read without the nodes.
struct PassRecord {
    std::vector<float> fractions;
    std::vector<std::pair<fs::path, ChecksumPair>> updates;
};

// Prepares the builder by hand and runs one full checksum pass. The digests stay in the builder's
// nodes and the returned record holds what the callbacks saw, so a test can check both.
PassRecord runBuilder(ChecksumTreeBuilder& builder) {
    builder.subTreeIsBuilt = true;
    buildFileSystemTree(builder.rootNode, true);
    // The total is summed over the nodes, so the tree has to be built first. The floating copy on
    // the next line must hold the same number before the pass starts, because progress is a share
    // of the whole.
    builder.totalTreeSize = FileSystemTreeNode::totalSize(*builder.rootNode, true);
    builder.floatingTreeSize = static_cast<long double>(builder.totalTreeSize);
    PassRecord run;
    // Neither callback touches its stop flag, so the pass runs to its end. A test that needs to
    // stop has to make this call itself.
    builder.postorderCalculateChecksumsForTreeRootedAtURL(
        builder.rootNode, [&](float f, bool&) { run.fractions.push_back(f); },
        [&](const FileSystemTreeNodePtr& node, const ChecksumPair& pair, bool&) {
            run.updates.emplace_back(node->url(), pair);
        });
    return run;
}

// Looks at direct children and compares names byte for byte. The result is null when no child has
// the name and also when the child is not a checksum node, so a caller's ASSERT_TRUE covers both
// cases.
ChecksumFileSystemTreeNodePtr childNamed(const FileSystemTreeNodePtr& node, const std::string& name) {
    for (const auto& child : node->children()) {
        if (child->pathComponent() == name) return std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(child);
    }
    return nullptr;
}

TEST(ChecksumTreeBuilder, FileDigestsMatchTheCommandLineTools) {
    TempFolder dir;
    // The sizes are chosen around the read size: no bytes, one byte, one short of a full read,
    // exactly one read, and one byte more, which needs a second read for a single byte.
    const std::size_t chunk = qs::ChecksumGenerator::kReadSize;
    const std::pair<const char*, std::size_t> files[] = {
        {"empty.bin", 0}, {"one.bin", 1}, {"below.bin", chunk - 1}, {"exact.bin", chunk}, {"above.bin", chunk + 1}};
    for (const auto& [name, size] : files) {
        std::string content(size, '\0');
        // Gives the bytes 7, 138, 13 and so on. As 131 is odd, the pattern runs through 256
        // different values before it repeats, so a lost, doubled or shifted byte changes the
        // digest.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) & 0xff);
        writeFile(dir / "tree" / name, content);
    }
    // Five algorithms are asked for in one pass, so each file node must end up with five entries
    // made from the same content.
    ChecksumTreeBuilder builder(dir / "tree", {qs::kChecksumTypeMD5, qs::kChecksumTypeXXHash64, qs::kChecksumTypeSHA1,
                                               qs::kChecksumTypeSHA256, qs::kChecksumTypeSHA512});
    runBuilder(builder);
    // Pairs each algorithm with the command that serves as its oracle. The entry for xxhsum
    // carries an option, because -H1 selects the 64-bit hash.
    const std::pair<ChecksumType, const char*> tools[] = {{qs::kChecksumTypeMD5, "md5sum"},
                                                          {qs::kChecksumTypeXXHash64, "xxhsum -H1"},
                                                          {qs::kChecksumTypeSHA1, "sha1sum"},
                                                          {qs::kChecksumTypeSHA256, "sha256sum"},
                                                          {qs::kChecksumTypeSHA512, "sha512sum"}};
    for (const auto& [name, size] : files) {
        auto node = childNamed(builder.rootNode, name);
        ASSERT_TRUE(node) << name;
        for (const auto& [algorithm, tool] : tools) {
            EXPECT_EQ(node->checksumLookup.at(algorithm), toolDigest(tool, dir / "tree" / name)) << name << " " << tool;
        }
        // The attributes have to be present before the size is read through them. The size
        // recorded with the checksum must be that of the content written above, also for the empty
        // file.
        ASSERT_TRUE(node->checksummedAttributes);
        EXPECT_EQ(node->checksummedAttributes->size, size);
    }
}

TEST(ChecksumTreeBuilder, FolderDigestsMatchTheOracle) {
    TempFolder dir;
    const fs::path tree = dir / "card";
    // In the root the expected order is A, a, b, nfd, sub: capitals come before small letters, as
    // 0x41 is less than 0x61. The hidden file below must not add anything to the digest.
    writeFile(tree / "b", "bee");
    writeFile(tree / "A", "upper");
    writeFile(tree / "a", "lower");
    writeFile(tree / ".DS_Store", "hidden");
    // This name and the next one are equal in NFC, so the raw bytes decide. At the fourth byte
    // 0x65 is less than 0xC3, which puts the decomposed file first in the digest of "sub".
    writeFile(tree / "sub/caf\xC3\xA9.mov", "nfc");
    writeFile(tree / "sub/cafe\xCC\x81.mov", "nfd");  // composes to the same name as the one above
    writeFile(tree / "sub/zz/deep.mov", "deep");
    fs::create_directories(tree / "sub/empty");
    // A decomposed name and a sibling that sorts after its raw bytes but before
    // its NFC form: only the NFC order gives the digest of a composed copy.
    writeFile(tree / "nfd/cafe\xCC\x81.mov", "decomposed");
    // Raw bytes would put the decomposed name first, since its fourth byte 0x65 is less than 0x66
    // for "f". In NFC that letter becomes U+00E9, which is greater than "f", so caff.mov has to
    // come first.
    writeFile(tree / "nfd/caff.mov", "between");
    ChecksumTreeBuilder builder(tree, {qs::kChecksumTypeMD5, qs::kChecksumTypeSHA1});
    runBuilder(builder);
    // The root digest is made from the digests of its children, so a wrong order at a lower level
    // shows here too. The checks on "sub" and "nfd" below tell which level is at fault.
    EXPECT_EQ(builder.rootNode->checksumLookup.at(qs::kChecksumTypeMD5), oracleFolderDigest(tree, "md5"));
    EXPECT_EQ(builder.rootNode->checksumLookup.at(qs::kChecksumTypeSHA1), oracleFolderDigest(tree, "sha1"));
    auto sub = childNamed(builder.rootNode, "sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->checksumLookup.at(qs::kChecksumTypeMD5), oracleFolderDigest(tree / "sub", "md5"));
    auto nfd = childNamed(builder.rootNode, "nfd");
    ASSERT_TRUE(nfd);
    EXPECT_EQ(nfd->checksumLookup.at(qs::kChecksumTypeMD5), oracleFolderDigest(tree / "nfd", "md5"));
    // An empty folder gets the digest of no bytes.
    auto empty = childNamed(sub, "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->checksumLookup.at(qs::kChecksumTypeMD5), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty->checksumLookup.at(qs::kChecksumTypeSHA1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(ChecksumTreeBuilder, FolderWithAChildWithoutChecksumGetsNone) {
    TempFolder dir;
    writeFile(dir / "card/good.mov", "good");
    fs::create_symlink(dir / "missing-target", dir / "card/broken.mov");  // cannot be read
    ChecksumTreeBuilder builder(dir / "card", {qs::kChecksumTypeMD5, qs::kChecksumTypeSHA1});
    flog::Capture capture;
    // The log capture has to exist before the pass starts, or the warnings counted below would be
    // missed.
    const PassRecord run = runBuilder(builder);
    EXPECT_TRUE(childNamed(builder.rootNode, "broken.mov")->checksumLookup.empty());
    EXPECT_EQ(childNamed(builder.rootNode, "good.mov")->checksumLookup.size(), 2u);
    // A folder digest is all or nothing: the two good digests of good.mov must not be turned into
    // a digest of part of the folder.
    EXPECT_TRUE(builder.rootNode->checksumLookup.empty());
    // One child lacks its values and two algorithms were asked for, which matches the two warnings
    // expected.
    EXPECT_EQ(capture.count(flog::Level::warning, "No checksum node or value was found where one should have existed"),
              2u);
    // The update callback must not announce a folder that got no digest.
    for (const auto& [path, pair] : run.updates) EXPECT_NE(path, builder.rootNode->url());
}

TEST(ChecksumTreeBuilder, StoppedFileGetsNoChecksumAndTheRunGoesOn) {
    TempFolder dir;
    writeFile(dir / "card/x.mov", std::string(1000, 'x'));
    writeFile(dir / "card/y.mov", std::string(1000, 'y'));
    ChecksumTreeBuilder builder(dir / "card", {qs::kChecksumTypeMD5});
    // The steps of runBuilder are repeated here because this test needs a progress callback that
    // sets the stop flag.
    builder.subTreeIsBuilt = true;
    buildFileSystemTree(builder.rootNode, true);
    builder.totalTreeSize = FileSystemTreeNode::totalSize(*builder.rootNode, true);
    builder.floatingTreeSize = static_cast<long double>(builder.totalTreeSize);
    // The listing order is up to the file system, so either x.mov or y.mov may come first. The
    // name is read from the built tree instead of being assumed.
    const std::string first = builder.rootNode->children().front()->pathComponent();
    int calls = 0;
    // The first progress call finds calls at 0 and sets stop. Later calls write false again, so
    // the stop must affect the file in progress and not the one after it. The update callback is
    // left empty.
    builder.postorderCalculateChecksumsForTreeRootedAtURL(
        builder.rootNode, [&](float, bool& stop) { stop = (calls++ == 0); }, {});
    EXPECT_TRUE(childNamed(builder.rootNode, first)->checksumLookup.empty());
    EXPECT_EQ(builder.rootNode->children().back()->pathComponent() != first, true);
    // One algorithm was asked for, so one entry shows that the second file was read to its end
    // after the first was stopped.
    EXPECT_EQ(std::dynamic_pointer_cast<ChecksumFileSystemTreeNode>(builder.rootNode->children().back())
                  ->checksumLookup.size(),
              1u);
    // The stopped file has no digest, so the folder gets none either, just as with a file that
    // cannot be read.
    EXPECT_TRUE(builder.rootNode->checksumLookup.empty());
}

TEST(ChecksumTreeBuilder, ProgressStaysWithinBoundsAndEmptyTreesGiveOne) {
    TempFolder dir;
    // Two full reads and five bytes more, so the file takes at least three reads and progress can
    // be seen between its start and its end.
    writeFile(dir / "card/big.bin", std::string(qs::ChecksumGenerator::kReadSize * 2 + 5, 'b'));
    writeFile(dir / "card/small.bin", "s");
    // Both files are empty, so the total is 0 and a plain division of bytes done by tree size
    // would be 0/0, which is NaN. The expected answer for such a tree is 1.
    writeFile(dir / "zero/a.bin", "");
    writeFile(dir / "zero/b.bin", "");
    for (const fs::path& root : {dir / "card", dir / "zero"}) {
        ChecksumTreeBuilder builder(root, {qs::kChecksumTypeXXHash64});
        const PassRecord run = runBuilder(builder);
        ASSERT_FALSE(run.fractions.empty());
        for (std::size_t i = 0; i < run.fractions.size(); ++i) {
            EXPECT_FALSE(std::isnan(run.fractions[i]));
            EXPECT_GE(run.fractions[i], 0.0f);
            EXPECT_LE(run.fractions[i], 1.0f);
            // Progress may stand still but must not go back, also when the pass moves from one
            // file to the next.
            if (i > 0) {
                EXPECT_GE(run.fractions[i], run.fractions[i - 1]);
            }
        }
        EXPECT_FLOAT_EQ(run.fractions.back(), 1.0f);
        EXPECT_FLOAT_EQ(builder.fileChecksumProgress, 1.0f);
        // The byte count must reach the exact total and not a rounded one. For the folder of empty
        // files both sides are 0.
        EXPECT_EQ(builder.totalFileBytesChecksummed, builder.totalTreeSize);
    }
}

TEST(ChecksumTreeBuilder, SingleFileRootIsChecksummedAlone) {
    TempFolder dir;
    writeFile(dir / "clip.mov", "single");
    ChecksumTreeBuilder builder(dir / "clip.mov", {qs::kChecksumTypeSHA256});
    const PassRecord run = runBuilder(builder);
    // A root that is a file gets the digest of its own content, not a digest made from child
    // digests as a folder does.
    EXPECT_EQ(builder.rootNode->checksumLookup.at(qs::kChecksumTypeSHA256), toolDigest("sha256sum", dir / "clip.mov"));
    ASSERT_EQ(run.updates.size(), 1u);
    EXPECT_EQ(run.updates.front().first, dir / "clip.mov");
}

TEST(ChecksumTreeBuilder, SavedFormRoundTrip) {
    TempFolder dir;
    writeFile(dir / "card/a.mov", "aaaa");
    writeFile(dir / "card/s/b.mov", "bb");
    ChecksumTreeBuilder builder(dir / "card", {qs::kChecksumTypeXXHash64, qs::kChecksumTypeSHA1});
    runBuilder(builder);
    // The saved form is written to text and parsed again, so the test covers what would survive in
    // a file and not just the object in memory.
    auto text = fnd::jsonText(builder.encode());
    ASSERT_TRUE(text.ok());
    // With the files gone, the decoded values can come from the saved form alone.
    fs::remove_all(dir / "card");
    auto parsed = fnd::parseJson(text.value());
    ASSERT_TRUE(parsed.ok());
    auto back = ChecksumTreeBuilder::decode(parsed.value());
    ASSERT_TRUE(back.ok()) << back.error().message();
    const auto& decoded = *back.value();
    // The list is compared as plain numbers, so a change to the saved numbers fails here even if
    // the constants change with it.
    EXPECT_EQ(decoded.checksumAlgorithms, (std::vector<ChecksumType>{2, 8}));
    // Four bytes in a.mov and two in s/b.mov make 6, and the finished pass has counted the same 6
    // as done.
    EXPECT_EQ(decoded.totalTreeSize, 6u);
    EXPECT_EQ(decoded.totalFileBytesChecksummed, 6u);
    EXPECT_FLOAT_EQ(decoded.fileChecksumProgress, 1.0f);
    // runBuilder had set this flag, yet a decoded builder starts with it cleared.
    EXPECT_FALSE(decoded.subTreeIsBuilt);
    EXPECT_EQ(decoded.rootNode->checksumLookup, builder.rootNode->checksumLookup);
    // A file one folder down shows that the digests of deeper nodes are saved as well, not just
    // those of the root.
    EXPECT_EQ(childNamed(childNamed(decoded.rootNode, "s"), "b.mov")->checksumLookup,
              childNamed(childNamed(builder.rootNode, "s"), "b.mov")->checksumLookup);

    // Without "algorithms": no algorithms, no failure.
    auto withoutAlgorithms = parsed.value();
    // The member is removed from a copy, so the parsed object stays whole for the cases below.
    withoutAlgorithms.erase("algorithms");
    auto lenient = ChecksumTreeBuilder::decode(withoutAlgorithms);
    ASSERT_TRUE(lenient.ok());
    EXPECT_TRUE(lenient.value()->checksumAlgorithms.empty());

    // Required members, and a root of the wrong class.
    for (const char* key : {"progress", "bytesChecksummed", "treeSize", "rootNodeData"}) {
        // Each round starts from a fresh copy, so a refusal can be put down to the one member that
        // was removed.
        auto missing = parsed.value();
        missing.erase(key);
        EXPECT_FALSE(ChecksumTreeBuilder::decode(missing).ok()) << key;
    }
    // This archive is a readable node of the plain class. Put in place of the root with the other
    // members intact, it leaves the class as the reason for the refusal.
    nlohmann::json plain = fnd::archiveObject(FileSystemTreeNode::kClassName);
    plain["pathComponent"] = "/x";
    auto wrongClass = parsed.value();
    wrongClass["rootNodeData"] = fnd::base64Encode(fnd::archivedData(plain));
    EXPECT_FALSE(ChecksumTreeBuilder::decode(wrongClass).ok());
}

}  // namespace
}  // namespace sumwise
