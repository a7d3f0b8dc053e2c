// The builders: every MHL written passes xmllint against our MHL 1.1 schema,
// every checksum list passes the peer tool's -c run in the list's folder, and
// both read back through our own verifiers.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTReportChecksumFileBuilder.hpp"
#include "outside/Paperlyn/RPTReportChecksumFileVerifier.hpp"
#include "outside/Paperlyn/RPTReportMHLBuilder.hpp"
#include "outside/Paperlyn/RPTReportMHLVerifier.hpp"

namespace {

using namespace outside::Paperlyn;
using namespace paperlyn_test;
namespace fs = std::filesystem;
namespace QS = outside::QuillonSecurity;

const fs::path kSchema = fs::path(PAPERLYN_TEST_DATA) / "MediaHashList_v1_1.xsd";

struct Verified {
    std::size_t entries = 0;
    RPTVerificationFileError overall = 0;
};

template <class Verifier>
Verified verifyAll(Verifier& verifier) {
    Verified v;
    v.overall = verifier.verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>&, RPTVerificationFileError, bool&) { ++v.entries; }, nullptr);
    return v;
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = temp.path() / "Card A";
        writeFile(folder / "A001/clip one.mov", "first clip");
        writeFile(folder / "A001/sub/deep.wav", std::string(100000, 'w'));
        writeFile(folder / "R&D <take> \"1\" 'x'.mov", "markup in the name");
        writeFile(folder / "caf\xC3\xA9 \xE2\x9C\x93.mov", "unicode name");
        writeFile(folder / "empty.txt", "");
        files = {"A001/clip one.mov", "A001/sub/deep.wav", "R&D <take> \"1\" 'x'.mov", "caf\xC3\xA9 \xE2\x9C\x93.mov"};
    }
    TempDir temp;
    fs::path folder;
    std::vector<std::string> files;
};

TEST_F(FolderTest, MHLBuilderWritesSchemaValidMHLThatVerifies) {
    const struct {
        const char* name;
        const char* tool;
        std::optional<std::uint64_t> algorithm;
        bool listed;  // the checksum appears in the MHL
    } kinds[] = {
        {"md5", "md5sum", QS::kChecksumTypeMD5, true},
        {"sha1", "sha1sum", QS::kChecksumTypeSHA1, true},
        {"xxhash64", "xxhsum -H64", QS::kChecksumTypeXXHash64, true},
        {"sha256 (no MHL 1.1 element)", "sha256sum", QS::kChecksumTypeSHA256, false},
        {"no checksum", nullptr, std::nullopt, false},
    };
    std::vector<fs::path> written;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        auto builder = RPTReportMHLBuilder::builderForRootPath(folder, 1);
        ASSERT_TRUE(builder);
        RPTReportMHLHeader header;
        header.setReportName("Card A & B");
        header.setToolName("Sumwise");
        header.setStartDate(outside::foundation::Date::fromUnixSeconds(1700000000));
        header.setEndDate(outside::foundation::Date::fromUnixSeconds(1700000100));
        builder->writeMHLHeader(header);
        for (const auto& f : files) {
            std::optional<std::string> sum;
            if (k.tool) sum = toolChecksum(k.tool, folder / f);
            EXPECT_TRUE(builder->addEntry(folder / f, sum, k.algorithm));
        }
        EXPECT_FALSE(builder->addEntry(folder / "empty.txt", std::nullopt, std::nullopt));  // size must be positive
        EXPECT_FALSE(builder->addEntry(temp.path() / "elsewhere.mov", std::nullopt, std::nullopt));
        EXPECT_FALSE(builder->addEntry(folder / "A001", std::nullopt, std::nullopt));
        const auto mhl = builder->generateMHLToSealPath(folder);
        ASSERT_TRUE(mhl);
        EXPECT_EQ(mhl->parent_path(), folder);
        EXPECT_EQ(mhl->extension(), ".mhl");
        EXPECT_EQ(mhl->filename().string().rfind("Card A_", 0), 0u);
        for (const auto& earlier : written) EXPECT_NE(*mhl, earlier);  // never replaces an earlier one
        written.push_back(*mhl);

        const auto lint = runIn(folder, {"xmllint", "--noout", "--schema", kSchema.string(), mhl->string()});
        EXPECT_EQ(lint.status, 0) << lint.output << readFile(*mhl);
        const std::string text = readFile(*mhl);
        EXPECT_NE(text.find("<tool>Sumwise</tool>"), std::string::npos);
        EXPECT_NE(text.find("<name>Card A &amp; B</name>"), std::string::npos);
        EXPECT_NE(text.find("<startdate>2023-11-14T22:13:20Z</startdate>"), std::string::npos);
        EXPECT_EQ(text.find("empty.txt"), std::string::npos);
        if (k.listed) { EXPECT_EQ(text.find("<null"), std::string::npos); }

        auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(*mhl);
        ASSERT_TRUE(verifier);
        const auto v = verifyAll(*verifier);
        EXPECT_EQ(v.entries, files.size());
        EXPECT_EQ(v.overall, 0u);
    }
    for (const auto& w : written) EXPECT_TRUE(fs::exists(w));
}

TEST_F(FolderTest, MHLBuilderRefusesWhatItCannotSeal) {
    writeFile(temp.path() / "plain", "x");
    EXPECT_FALSE(RPTReportMHLBuilder::builderForRootPath(temp.path() / "plain", 1));
    EXPECT_FALSE(RPTReportMHLBuilder::builderForRootPath(temp.path() / "absent", 1));
    EXPECT_FALSE(RPTReportMHLBuilder::builderForRootPath(folder, 2));
    auto builder = RPTReportMHLBuilder::builderForRootPath(folder, 1);
    ASSERT_TRUE(builder);
    EXPECT_FALSE(builder->generateMHLToSealPath(folder));  // no entry: no valid MHL
    writeFile(temp.path() / "secret", "outside");
    fs::create_symlink("../secret", folder / "out-link.mov");
    EXPECT_FALSE(builder->addEntry(folder / "out-link.mov", std::nullopt, std::nullopt));
    // A sibling folder whose name begins with the root's is not below the root.
    writeFile(temp.path() / "Card A-copy/clip.mov", "a copy beside the card");
    fs::create_symlink("../Card A-copy/clip.mov", folder / "sibling-link.mov");
    EXPECT_FALSE(builder->addEntry(folder / "sibling-link.mov", std::nullopt, std::nullopt));
    EXPECT_FALSE(builder->addEntry(temp.path() / "Card A-copy/clip.mov", std::nullopt, std::nullopt));
    EXPECT_TRUE(builder->addEntry(folder / files[0], std::string("not hex"), QS::kChecksumTypeMD5));
    EXPECT_FALSE(builder->generateMHLToSealPath(temp.path() / "plain"));
    const auto mhl = builder->generateMHLToSealPath(folder);
    ASSERT_TRUE(mhl);
    EXPECT_NE(readFile(*mhl).find("<null"), std::string::npos);  // a bad digest is not written
}

TEST_F(FolderTest, ChecksumListsPassThePeerToolsAndReadBack) {
    writeFile(folder / "back\\slash.mov", "backslash in the name");
    writeFile(folder / "line\nbreak.mov", "newline in the name");
    writeFile(folder / "carriage\rreturn.mov", "carriage return in the name");
    // Names cards hold that a list must carry as they are.
    const std::vector<std::string> awkward = {"tab\tname.mov", " ", "-dash.mov", "bad\xFF\xFEutf.mov"};
    for (const auto& n : awkward) writeFile(folder / n, "awkward: " + n);
    const struct {
        QS::ChecksumType algorithm;
        const char* tool;
        const char* ext;
        bool takesLineBreaks;
    } kinds[] = {
        {QS::kChecksumTypeMD5, "md5sum", ".md5", true},
        {QS::kChecksumTypeSHA1, "sha1sum", ".sha1", true},
        {QS::kChecksumTypeSHA256, "sha256sum", ".sha256", true},
        {QS::kChecksumTypeSHA512, "sha512sum", ".sha512", true},
        {QS::kChecksumTypeXXHash64, "xxhsum -H64", ".xxh64", false},
    };
    std::vector<std::string> names = files;
    names.push_back("back\\slash.mov");
    names.push_back("line\nbreak.mov");
    names.push_back("carriage\rreturn.mov");
    names.push_back("empty.txt");
    names.insert(names.end(), awkward.begin(), awkward.end());
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.tool);
        auto builder = RPTReportChecksumFileBuilder::builderForRootPath(folder, k.algorithm, "Sumwise");
        ASSERT_TRUE(builder);
        ASSERT_TRUE(builder->openChecksumFileForWriting());
        // Nothing is at the list's name until it is whole.
        EXPECT_TRUE(builder->outputURL().empty());
        std::size_t expected = 0;
        std::size_t lineBreakNames = 0;
        for (const auto& n : names) {
            const bool breaks = n.find_first_of("\r\n") != std::string::npos;
            // The oracle's own checksum; for a name with a line break take it through a plain copy.
            std::string sum;
            if (breaks) {
                fs::copy_file(folder / n, temp.path() / "plain-copy", fs::copy_options::overwrite_existing);
                sum = toolChecksum(k.tool, temp.path() / "plain-copy");
            } else {
                sum = toolChecksum(k.tool, folder / n);
            }
            // Every name goes in: one with a line break in the escaped form.
            EXPECT_TRUE(builder->writeEntryForFileAtPath(folder / n, sum)) << n;
            ++expected;
            lineBreakNames += breaks ? 1 : 0;
        }
        EXPECT_FALSE(builder->writeEntryForFileAtPath(temp.path() / "x.mov", toolChecksum(k.tool, folder / names[0])));
        EXPECT_FALSE(builder->writeEntryForFileAtPath(folder / names[0], "abc"));
        // Both named, with why.
        ASSERT_EQ(builder->leftOut().size(), 2u);
        EXPECT_EQ(builder->leftOut()[0].path, temp.path() / "x.mov");
        EXPECT_NE(builder->leftOut()[1].reason.find("not a valid digest"), std::string::npos);
        ASSERT_TRUE(builder->closeChecksumFileForWriting());
        const fs::path list = builder->outputURL();
        EXPECT_EQ(list.parent_path(), folder);
        EXPECT_EQ(list.extension(), k.ext);
        // Only the list is new in the folder: no temporary file is left beside it.
        std::size_t inFolder = 0;
        for (const auto& e : fs::directory_iterator(folder)) inFolder += e.path().filename().string().rfind(".partial-", 0) == 0;
        EXPECT_EQ(inFolder, 0u);

        auto checkArguments = toolArguments(k.tool);
        checkArguments.insert(checkArguments.end(), {"-c", list.filename().string()});
        const auto check = runIn(folder, checkArguments);
        EXPECT_EQ(check.status, 0) << check.output << readFile(list);
        if (k.takesLineBreaks) {
            EXPECT_EQ(check.output.find("improperly"), std::string::npos) << check.output;
        } else {
            // xxhsum before 0.8.2 knows no escaped names: it passes over those
            // lines with a warning and checks every other one.
            const bool skipped = check.output.find(std::to_string(lineBreakNames) + " lines are improperly") != std::string::npos;
            EXPECT_TRUE(skipped || check.output.find("improperly") == std::string::npos) << check.output;
        }

        auto verifier = RPTReportChecksumFileVerifier::verifierForFile(list);
        ASSERT_TRUE(verifier);
        const auto v = verifyAll(*verifier);
        EXPECT_EQ(v.entries, expected);
        EXPECT_EQ(v.overall, 0u);
    }
}

TEST_F(FolderTest, MHLCarriesAwkwardNamesAndRefusesWhatXMLCannotHold) {
    const std::vector<std::string> names = {"carriage\rreturn.mov", "tab\tname.mov", " ", "-dash.mov",
                                            "A001/ lead and trail .mov", "amp & <lt>.mov"};
    for (const auto& n : names) writeFile(folder / n, "awkward: " + n);
    writeFile(folder / "bad\xFF\xFEutf.mov", "not UTF-8");
    writeFile(folder / "ctrl\x01char.mov", "a control character");
    auto builder = RPTReportMHLBuilder::builderForRootPath(folder, 1);
    ASSERT_TRUE(builder);
    for (const auto& n : names)
        EXPECT_TRUE(builder->addEntry(folder / n, toolChecksum("md5sum", folder / n), QS::kChecksumTypeMD5)) << n;
    // XML 1.0 cannot hold these names at all: they are refused, never mangled.
    EXPECT_FALSE(builder->addEntry(folder / "bad\xFF\xFEutf.mov", std::nullopt, std::nullopt));
    EXPECT_FALSE(builder->addEntry(folder / "ctrl\x01char.mov", std::nullopt, std::nullopt));
    const auto mhl = builder->generateMHLToSealPath(folder);
    ASSERT_TRUE(mhl);
    const std::string text = readFile(*mhl);
    EXPECT_EQ(text.find('\r'), std::string::npos) << "a raw CR is read back as a line feed";
    EXPECT_NE(text.find("carriage&#13;return.mov"), std::string::npos);
    const auto lint = runIn(folder, {"xmllint", "--noout", "--schema", kSchema.string(), mhl->string()});
    EXPECT_EQ(lint.status, 0) << lint.output;

    auto verifier = RPTReportMHLVerifier::mhlVerifierForFile(*mhl);
    ASSERT_TRUE(verifier);
    std::vector<std::string> seen;
    RPTVerificationFileError overall = verifier->verifyWithFileEntryEnumerationBlock(
        [&](const std::shared_ptr<RPTVerificationFileEntry>& entry, RPTVerificationFileError error, bool&) {
            seen.push_back(entry->pathFromRoot.value_or("?"));
            EXPECT_EQ(error, 0u) << seen.back();
        },
        nullptr);
    EXPECT_EQ(overall, 0u);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(FolderTest, ChecksumListBuilderNeverReplacesAFile) {
    auto first = RPTReportChecksumFileBuilder::builderForRootPath(folder, QS::kChecksumTypeMD5, "Sumwise");
    auto second = RPTReportChecksumFileBuilder::builderForRootPath(folder, QS::kChecksumTypeMD5, "Sumwise");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->openChecksumFileForWriting());
    ASSERT_TRUE(first->writeEntryForFileAtPath(folder / files[0], toolChecksum("md5sum", folder / files[0])));
    ASSERT_TRUE(first->closeChecksumFileForWriting());
    const std::string firstText = readFile(first->outputURL());
    ASSERT_TRUE(second->openChecksumFileForWriting());
    ASSERT_TRUE(second->closeChecksumFileForWriting());
    EXPECT_NE(first->outputURL(), second->outputURL());
    EXPECT_EQ(readFile(first->outputURL()), firstText);

    writeFile(temp.path() / "plain", "x");
    EXPECT_FALSE(RPTReportChecksumFileBuilder::builderForRootPath(temp.path() / "plain", QS::kChecksumTypeMD5, "t"));
    EXPECT_FALSE(RPTReportChecksumFileBuilder::builderForRootPath(folder, 4, "t"));
    auto unopened = RPTReportChecksumFileBuilder::builderForRootPath(folder, QS::kChecksumTypeMD5, "t");
    EXPECT_FALSE(unopened->writeEntryForFileAtPath(folder / files[0], std::string(32, '0')));
    writeFile(temp.path() / "secret", "outside");
    fs::create_symlink("../secret", folder / "out-link.mov");
    ASSERT_TRUE(unopened->openChecksumFileForWriting());
    EXPECT_FALSE(unopened->writeEntryForFileAtPath(folder / "out-link.mov", std::string(32, '0')));
    writeFile(temp.path() / "Card A-copy/clip.mov", "a copy beside the card");
    fs::create_symlink("../Card A-copy/clip.mov", folder / "sibling-link.mov");
    EXPECT_FALSE(unopened->writeEntryForFileAtPath(folder / "sibling-link.mov", std::string(32, '0')));
    EXPECT_FALSE(unopened->writeEntryForFileAtPath(temp.path() / "Card A-copy/clip.mov", std::string(32, '0')));
    EXPECT_TRUE(unopened->writeEntryForFileAtPath(folder / files[0], std::string(32, '0')));
    EXPECT_TRUE(unopened->closeChecksumFileForWriting());
    EXPECT_FALSE(unopened->closeChecksumFileForWriting());
}

}  // namespace
