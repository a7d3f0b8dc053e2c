// The MHL and checksum-list readers on bytes written by hand from the public
// layouts of MHL 1.1, ASC MHL 2.0 and the coreutils and BSD list forms.

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTListReaders.hpp"

namespace {

using namespace outside::Paperlyn;
namespace QS = outside::QuillonSecurity;

const std::string kMHL11 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<hashlist version=\"1.1\">\n"
    "  <creatorinfo><username>u</username><hostname>h</hostname><tool>t</tool>"
    "<startdate>2024-01-01T00:00:00Z</startdate><finishdate>2024-01-01T00:00:00Z</finishdate></creatorinfo>\n"
    "  <hash><file>A001/clip.mov</file><size>3</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
    "<md5>900150983CD24FB0D6963F7D28E17F72</md5><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n"
    "  <hash><file>A&amp;B &lt;1&gt; caf&#233;.wav</file><size>1</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
    "<sha1>a9993e364706816aba3e25717850c26c9cd0d89d</sha1><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n"
    "  <hash><file>le.bin</file><size>2</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
    "<xxhash64>0123456789abcdef</xxhash64><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n"
    "  <hash><file>be.bin</file><size>2</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
    "<xxhash64be>0123456789ABCDEF</xxhash64be><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n"
    "  <hash><file>none.bin</file><size>5</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
    "<null/><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n"
    "  <hash><file>x32.bin</file><size>5</size><lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>"
    "<xxhash>1234567890</xxhash><hashdate>2024-01-01T00:00:00Z</hashdate></hash>\n"
    "</hashlist>\n";

const std::string kASC =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
    "  <creatorinfo><creationdate>2024-01-01T00:00:00+00:00</creationdate></creatorinfo>\n"
    "  <processinfo><process>in-place</process></processinfo>\n"
    "  <hashes>\n"
    "    <hash><path size=\"3\" lastmodificationdate=\"2024-01-01T00:00:00+00:00\">Clips/A.mov</path>"
    "<xxh64 action=\"original\" hashdate=\"2024-01-01T00:00:00+00:00\">44BC2CF5AD770999</xxh64></hash>\n"
    "    <hash><path size=\"4\">Clips/B.mov</path><md5 action=\"original\">900150983cd24fb0d6963f7d28e17f72</md5>"
    "<sha1 action=\"verified\">a9993e364706816aba3e25717850c26c9cd0d89d</sha1></hash>\n"
    "    <hash><path size=\"5\">Clips/C.mov</path><c4 action=\"original\">c45XyDwWmrPQwJPdULBhma6LGNaLghKtN7R9vLn2tFMepZxEGaQ8K7pu2HZgjnAnixqUKwS2J86TU7BfTe4ATC5nPs</c4></hash>\n"
    "    <hash><path size=\"5\">Clips/D.mov</path><xxh3 action=\"original\">0123456789abcdef</xxh3>"
    "<xxh128 action=\"original\">0123456789abcdef0123456789abcdef</xxh128></hash>\n"
    "    <directoryhash><path>Clips</path><content><xxh64>0000000000000000</xxh64></content></directoryhash>\n"
    "  </hashes>\n"
    "</hashlist>\n";

TEST(MHLReader, ReadsMHL11EntriesInDocumentOrderWithEveryHashKind) {
    auto doc = readMHLDocument(kMHL11);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->format, RPTListFormat::mhl1);
    ASSERT_EQ(doc->files.size(), 6u);
    struct Expect {
        std::string path;
        std::uint64_t size;
        std::string value;
        QS::ChecksumType algorithm;
        bool hasChecksum;
    };
    const Expect expected[] = {
        {"A001/clip.mov", 3, "900150983cd24fb0d6963f7d28e17f72", QS::kChecksumTypeMD5, true},
        {"A&B <1> caf\xC3\xA9.wav", 1, "a9993e364706816aba3e25717850c26c9cd0d89d", QS::kChecksumTypeSHA1, true},
        {"le.bin", 2, "efcdab8967452301", QS::kChecksumTypeXXHash64, true},  // little-endian turned canonical
        {"be.bin", 2, "0123456789abcdef", QS::kChecksumTypeXXHash64, true},
        {"none.bin", 5, "", 0, false},
        {"x32.bin", 5, "1234567890", 0, true},  // 32-bit xxHash: recognised, not computable here
    };
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto& f = doc->files[i];
        EXPECT_FALSE(f.problem.has_value());
        EXPECT_EQ(f.path, expected[i].path);
        EXPECT_EQ(f.size, expected[i].size);
        ASSERT_EQ(f.checksums.size(), expected[i].hasChecksum ? 1u : 0u);
        if (expected[i].hasChecksum) {
            EXPECT_EQ(f.checksums[0].value, expected[i].value);
            EXPECT_EQ(f.checksums[0].algorithm, expected[i].algorithm);
        }
    }
}

TEST(MHLReader, ReadsASCManifestFilesAndLeavesOutFolderHashes) {
    auto doc = readMHLDocument(kASC);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->format, RPTListFormat::ascMHL2);
    ASSERT_EQ(doc->files.size(), 4u);
    EXPECT_EQ(doc->files[0].path, "Clips/A.mov");
    EXPECT_EQ(doc->files[0].size, 3u);
    ASSERT_EQ(doc->files[0].checksums.size(), 1u);
    EXPECT_EQ(doc->files[0].checksums[0].value, "44bc2cf5ad770999");
    EXPECT_EQ(doc->files[0].checksums[0].algorithm, QS::kChecksumTypeXXHash64);
    ASSERT_EQ(doc->files[1].checksums.size(), 2u);
    EXPECT_EQ(doc->files[1].checksums[0].algorithm, QS::kChecksumTypeMD5);
    EXPECT_EQ(doc->files[1].checksums[1].algorithm, QS::kChecksumTypeSHA1);
    ASSERT_EQ(doc->files[2].checksums.size(), 1u);
    EXPECT_EQ(doc->files[2].checksums[0].algorithm, 0u);
    EXPECT_EQ(doc->files[2].checksums[0].formatName, "c4");
    ASSERT_EQ(doc->files[3].checksums.size(), 2u);
    EXPECT_EQ(doc->files[3].checksums[0].algorithm, 0u);
    EXPECT_EQ(doc->files[3].checksums[1].algorithm, 0u);
}

std::string utf16(const std::string& ascii, bool bigEndian, bool bom, const std::string& extra = {}) {
    std::string out;
    if (bom) out += bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    const auto unit = [&](unsigned v) {
        const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        if (bigEndian) { out.push_back(hi); out.push_back(lo); }
        else { out.push_back(lo); out.push_back(hi); }
    };
    for (char c : ascii) {
        if (c == '@') {  // stands for the extra characters: U+00E9 and U+1F3AC (a surrogate pair)
            unit(0x00E9);
            unit(0xD83C);
            unit(0xDFAC);
        } else {
            unit(static_cast<unsigned char>(c));
        }
    }
    (void)extra;
    return out;
}

TEST(MHLReader, AcceptsUTF8AndUTF16WithAndWithoutByteOrderMark) {
    const std::string body =
        "<hashlist version=\"1.1\"><hash><file>caf@.mov</file><size>1</size><null/></hash></hashlist>";
    const std::string utf8Body = "<hashlist version=\"1.1\"><hash><file>caf\xC3\xA9\xF0\x9F\x8E\xAC.mov</file>"
                                 "<size>1</size><null/></hash></hashlist>";
    const std::string decl16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8Body},
        {"utf-8 without declaration", utf8Body},
        {"utf-8 with BOM", "\xEF\xBB\xBF" + utf8Body},
        {"utf-16le with BOM", utf16(decl16 + body, false, true)},
        {"utf-16be with BOM", utf16(decl16 + body, true, true)},
        {"utf-16le without BOM", utf16(decl16 + body, false, false)},
        {"utf-16be without BOM", utf16(body, true, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = readMHLDocument(c.bytes);
        ASSERT_TRUE(doc.ok()) << doc.error().message();
        ASSERT_EQ(doc->files.size(), 1u);
        EXPECT_EQ(doc->files[0].path, "caf\xC3\xA9\xF0\x9F\x8E\xAC.mov");
    }
}

TEST(MHLReader, RefusesWrongEncodingsWithAClearError) {
    const std::string body = "<hashlist version=\"1.1\"><hash><file>a</file><size>1</size><null/></hash></hashlist>";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"utf-8 bytes declared utf-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body},
        {"utf-16 bytes declared utf-8", utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, false, true)},
        {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body},
        {"invalid utf-8", "<hashlist version=\"1.1\"><hash><file>caf\xE9</file><size>1</size></hash></hashlist>"},
        {"odd utf-16 length", utf16(body, false, true) + "x"},
        {"unpaired surrogate", utf16("<hashlist version=\"1.1\">", false, true) + std::string("\x3C\xD8", 2) +
                                   utf16("</hashlist>", false, false)},
        {"NUL character", std::string("<hashlist version=\"1.1\">\0</hashlist>", 34)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = readMHLDocument(c.bytes);
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().domain, kPaperlynErrorDomain);
        EXPECT_EQ(doc.error().code, kPaperlynErrorEncoding);
        EXPECT_FALSE(doc.error().description.empty());
    }
}

TEST(MHLReader, EveryTruncationIsAnErrorUntilTheRootIsClosed) {
    for (const std::string* full : {&kMHL11, &kASC}) {
        const std::size_t closed = full->rfind("</hashlist>") + std::string("</hashlist>").size();
        for (std::size_t length = 0; length < full->size(); ++length) {
            SCOPED_TRACE(length);
            auto doc = readMHLDocument(std::string_view(*full).substr(0, length));
            if (length < closed) {
                ASSERT_FALSE(doc.ok());
                EXPECT_FALSE(doc.error().message().empty());
            } else {
                ASSERT_TRUE(doc.ok());
            }
        }
    }
}

TEST(MHLReader, RefusesDocumentsThatAreNoMHL) {
    const struct {
        const char* name;
        std::string bytes;
        std::int64_t code;
    } cases[] = {
        {"empty", "", kPaperlynErrorMalformedXML},
        {"other root", "<plist version=\"1.0\"/>", kPaperlynErrorNotAnMHL},
        {"no version", "<hashlist><hash/></hashlist>", kPaperlynErrorUnsupportedVersion},
        {"version 3", "<hashlist version=\"3.0\"/>", kPaperlynErrorUnsupportedVersion},
        {"ASC namespace, version 1", "<hashlist version=\"1.1\" xmlns=\"urn:ASC:MHL:v2.0\"/>", kPaperlynErrorUnsupportedVersion},
        {"unclosed", "<hashlist version=\"1.1\"><hash>", kPaperlynErrorTruncated},
        {"cut inside a tag", "<hashlist version=\"1.1\"><hash><fi", kPaperlynErrorTruncated},
        {"bad markup inside", "<hashlist version=\"1.1\"><hash><<file/></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"unknown entity", "<hashlist version=\"1.1\">&nope;</hashlist>", -1},
        // References to characters XML cannot hold would cut or change a name.
        {"reference to NUL", "<hashlist version=\"1.1\"><hash><file>a&#0;b</file></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"hex reference to NUL", "<hashlist version=\"1.1\"><hash><file>a&#x0;b</file></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"reference to a control", "<hashlist version=\"1.1\"><hash><file>a&#1;b</file></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"reference past Unicode", "<hashlist version=\"1.1\"><hash><file>&#x110000;</file></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"reference to a surrogate", "<hashlist version=\"1.1\"><hash><file>&#xD800;</file></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"unterminated reference", "<hashlist version=\"1.1\"><hash><file>&#65</file></hash></hashlist>", kPaperlynErrorMalformedXML},
        {"reference without digits", "<hashlist version=\"1.1\"><hash><file>&#;</file></hash></hashlist>", kPaperlynErrorMalformedXML},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = readMHLDocument(c.bytes);
        if (c.code < 0) continue;  // only: no crash
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().code, c.code);
    }
}

TEST(MHLReader, NamesKeepTheirCRTabsAndBlanks) {
    const std::string text =
        "<hashlist version=\"1.1\">"
        "<hash><file>cr&#13;name</file><size>1</size><null/></hash>"
        "<hash><file>tab\tname</file><size>1</size><null/></hash>"
        "<hash><file> </file><size>1</size><null/></hash>"
        "<hash><file>  two  </file><size>1</size><null/></hash>"
        "<!-- &#0; in a comment is no reference --><hash><file><![CDATA[x&#0;]]></file><size>1</size><null/></hash>"
        "</hashlist>";
    auto doc = readMHLDocument(text);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    ASSERT_EQ(doc->files.size(), 5u);
    EXPECT_EQ(doc->files[0].path, "cr\rname");
    EXPECT_EQ(doc->files[1].path, "tab\tname");
    EXPECT_EQ(doc->files[2].path, " ");
    EXPECT_EQ(doc->files[3].path, "  two  ");
    EXPECT_EQ(doc->files[4].path, "x&#0;");
}

// White space around a digest or a size is no fault: the schema collapses it
// (hexBinary and positiveInteger), so the reader does. A name keeps its own.
TEST(MHLReader, ReadsValuesAsTheSchemaDoes) {
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        const char* what;
        std::string list;
        std::uint64_t size;
        std::string path;
    } cases[] = {
        {"MHL 1.1, blanks and line breaks around md5 and size",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n"
         "<creatorinfo><username>u</username><hostname>h</hostname><tool>t</tool>"
         "<startdate>2024-01-01T00:00:00Z</startdate><finishdate>2024-01-01T00:00:00Z</finishdate></creatorinfo>\n"
         "<hash>\n  <file> clip.mov</file>\n  <size>\n    3\n  </size>\n"
         "  <lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>\n"
         "  <md5>\r\n\t900150983CD24FB0D6963F7D28E17F72 \n  </md5>\n"
         "  <hashdate>2024-01-01T00:00:00Z</hashdate>\n</hash>\n</hashlist>\n",
         3, " clip.mov"},
        {"ASC MHL 2.0, blanks around the digest and in the size attribute",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
         "<hashes><hash><path size=\" 4 \">Clips/B.mov</path><md5 action=\"original\">\n  " + md5 +
             "\n</md5></hash></hashes>\n</hashlist>\n",
         4, "Clips/B.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = readMHLDocument(std::string(c.list));
        ASSERT_TRUE(doc.ok()) << doc.error().message();
        ASSERT_EQ(doc->files.size(), 1u);
        const auto& file = doc->files[0];
        EXPECT_FALSE(file.problem) << (file.problem ? file.problem->message() : "");
        EXPECT_EQ(file.path, c.path);
        EXPECT_EQ(file.size, c.size);
        ASSERT_EQ(file.checksums.size(), 1u);
        EXPECT_EQ(file.checksums[0].value, md5);
    }
    // The MHL 1.1 schema itself takes the first list as valid.
    paperlyn_test::TempDir temp;
    paperlyn_test::writeFile(temp.path() / "spaced.mhl", cases[0].list);
    const auto lint = paperlyn_test::runIn(temp.path(), {"xmllint", "--noout", "--schema",
                                                         std::string(PAPERLYN_TEST_DATA) + "/MediaHashList_v1_1.xsd",
                                                         "spaced.mhl"});
    EXPECT_EQ(lint.status, 0) << lint.output;
}

// One entry's length is bounded in every list reader: a path longer than any
// path the kernel opens, or an entry of more than a MiB, is one malformed
// entry whose text is never kept, and the entries around it read as before.
TEST(ListReaders, OneEntrysLengthIsBounded) {
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    const std::string longPath(kMaximumListedPathBytes + 1, 'a');
    const std::string entry = "<hash><file>ok.mov</file><size>3</size><md5>" + md5 + "</md5></hash>\n";
    const auto mhl = [&](const std::string& middle, int padding) {
        // Padding entries take the list past the size below which it is read whole.
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n";
        for (int i = 0; i < padding; ++i) text += entry;
        text += middle;
        for (int i = 0; i < padding; ++i) text += entry;
        return text + "</hashlist>\n";
    };
    std::string manyElements = "<hash><file>x.mov</file><size>3</size>";
    while (manyElements.size() <= kMaximumEntryBytes) manyElements += "<null/>";
    manyElements += "<md5>" + md5 + "</md5></hash>\n";
    struct Case {
        const char* what;
        std::string list;
        bool isMHL;
        std::size_t entries;
        std::size_t bad;  // the malformed entry's index
    } cases[] = {
        {"MHL, a path past the bound, read in pieces", mhl("<hash><file>" + longPath + "</file><size>3</size><md5>" + md5 + "</md5></hash>\n", 20000), true, 40001, 20000},
        {"MHL, a path past the bound, read whole", mhl("<hash><file>" + longPath + "</file><size>3</size><md5>" + md5 + "</md5></hash>\n", 1), true, 3, 1},
        {"MHL, an entry of more than a MiB", mhl(manyElements, 20000), true, 40001, 20000},
        {"checksum list, a path past the bound", md5 + "  ok.mov\n" + md5 + "  " + longPath + "\n" + md5 + "  ok2.mov\n", false, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = c.isMHL ? readMHLDocument(std::string(c.list)) : readChecksumList(c.list);
        ASSERT_TRUE(doc.ok()) << doc.error().message();
        ASSERT_EQ(doc->files.size(), c.entries);
        for (std::size_t i = 0; i < doc->files.size(); ++i) {
            const auto& file = doc->files[i];
            if (i == c.bad) {
                EXPECT_TRUE(file.problem);
                EXPECT_FALSE(file.path);
            } else {
                EXPECT_FALSE(file.problem) << i;
            }
        }
    }
}

TEST(MHLReader, MarksMalformedEntriesAndKeepsTheRest) {
    const std::string text =
        "<hashlist version=\"1.0\">"
        "<hash><file>ok.mov</file><size>1</size><md5>900150983cd24fb0d6963f7d28e17f72</md5></hash>"
        "<hash><file>badsize.mov</file><size>-4</size><null/></hash>"
        "<hash><file>badhex.mov</file><size>1</size><md5>90015</md5></hash>"
        "<hash><size>1</size><null/></hash>"
        "<hash><file></file><size>1</size><null/></hash>"
        "<hash><file>big.mov</file><size>99999999999999999999999</size><null/></hash>"
        "</hashlist>";
    auto doc = readMHLDocument(text);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc->files.size(), 6u);
    EXPECT_FALSE(doc->files[0].problem);
    for (std::size_t i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(doc->files[i].problem);
        EXPECT_EQ(doc->files[i].problem->code, kPaperlynErrorMalformedEntry);
    }
    EXPECT_EQ(doc->files[2].path, "badhex.mov");
}

TEST(MHLReader, SurvivesRandomDamage) {
    std::mt19937 random(20240501);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = round % 2 ? kMHL11 : kASC;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<char>(random() & 0xFF); break;
                case 1: bytes.erase(at, 1 + random() % 16); break;
                default: bytes.insert(at, 1, "<>&\"/\0x"[random() % 7]); break;
            }
            if (bytes.empty()) bytes = "<";
        }
        (void)readMHLDocument(bytes);
        (void)readChecksumList(bytes);
    }
}

// A list of several mebibytes is read in pieces. Markup that looks like an
// entry's end inside comments, CDATA sections and attribute values, entities,
// and entries that sit across every piece boundary must read as written; a
// fault deep in the list (past the first pieces) must still fail the list.
TEST(MHLReader, LargeListsReadAsWrittenAndFailOnAFaultAnywhere) {
    // Past the size from which the text read is given back as the reading
    // goes: about 17 MiB.
    constexpr int kEntries = 70000;
    auto entryText = [](int i) {
        char sizeText[32];
        std::snprintf(sizeText, sizeof sizeText, "%d", i * 7);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016x", i * 2654435761u);
        std::string name = "A" + std::to_string(i % 10) + "/clip &amp; take " + std::to_string(i) + ".mov";
        std::string entry = "  <hash note=\"a > b\">";
        if (i % 997 == 0) entry += "<!-- </hash><hash> -->";
        if (i % 1009 == 0) entry += "<extra><![CDATA[</hash>]]></extra>";
        entry += "<file>" + name + "</file><size>" + sizeText + "</size>";
        entry += "<lastmodificationdate>2024-01-01T00:00:00Z</lastmodificationdate>";
        entry += "<xxhash64be>" + std::string(hex) + "</xxhash64be><hashdate>2024-01-01T00:00:00Z</hashdate>";
        return entry + "</hash>\n";
    };
    std::string body;
    for (int i = 0; i < kEntries; ++i) {
        body += entryText(i);
        if (i % 1500 == 0) body += "  <!-- a comment between entries -->\n  <?note a processing instruction?>\n";
    }
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n"
                             "  <creatorinfo><tool>t</tool></creatorinfo>\n";
    const std::string tail = "</hashlist>\n<!-- after the root -->\n";

    auto doc = readMHLDocument(head + body + tail);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    ASSERT_EQ(doc->files.size(), static_cast<std::size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        const RPTListedFile& file = doc->files[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        ASSERT_TRUE(file.path);
        ASSERT_EQ(*file.path, "A" + std::to_string(i % 10) + "/clip & take " + std::to_string(i) + ".mov");
        ASSERT_EQ(file.size, static_cast<std::uint64_t>(i) * 7);
        ASSERT_EQ(file.checksums.size(), 1u);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016x", i * 2654435761u);
        ASSERT_EQ(file.checksums[0].value, hex);
        ASSERT_FALSE(file.problem);
    }
    // The faults go in a list of the first 4 MiB or so, still several pieces.
    body.resize(body.find("<hash", 4u << 20));
    std::size_t shortEntries = 0;
    for (std::size_t at = body.find("<hash "); at != std::string::npos; at = body.find("<hash ", at + 1)) ++shortEntries;

    // Faults three quarters of the way in, in a list that ends with its root.
    const std::string end = "</hashlist>\n";
    const std::size_t deep = body.find("<hash", body.size() * 3 / 4);
    const struct {
        const char* name;
        std::string bytes;
        std::int64_t code;
    } faults[] = {
        {"reference to NUL", head + body.substr(0, deep) + "<hash><file>a&#0;b</file></hash>" + body.substr(deep) + end,
         kPaperlynErrorMalformedXML},
        {"bad markup", head + body.substr(0, deep) + "<hash><<file/></hash>" + body.substr(deep) + end,
         kPaperlynErrorMalformedXML},
        {"mismatched end", head + body.substr(0, deep) + "<hash><file>a</size></hash>" + body.substr(deep) + end,
         kPaperlynErrorMalformedXML},
        {"cut short", head + body.substr(0, deep), kPaperlynErrorTruncated},
        {"second root", head + body + end + "<hashlist version=\"1.1\"></hashlist>", -1},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        auto broken = readMHLDocument(fault.bytes);
        if (fault.code < 0) {
            // Read whole, as any list the pieces are unsure of: no crash, and
            // if it reads, it reads every entry.
            if (broken.ok()) {
                EXPECT_EQ(broken->files.size(), shortEntries);
            }
            continue;
        }
        ASSERT_FALSE(broken.ok());
        EXPECT_EQ(broken.error().code, fault.code) << broken.error().message();
    }
}

// An ASC MHL manifest of the same size reads as written, piece by piece: its
// entries from both of its "hashes" sections in order, folder hashes and
// markup that only looks like an end left out, the ignore patterns of the
// process information before and between the sections kept; and a fault in
// an entry, in a section's end or at the end of the text fails the read.
TEST(MHLReader, LargeASCManifestsReadAsWrittenAndFailOnAFaultAnywhere) {
    constexpr int kEntries = 70000;
    auto hexOf = [](int i) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016x", i * 2654435761u);
        return std::string(hex);
    };
    auto nameOf = [](int i) { return "A" + std::to_string(i % 10) + "/clip & take " + std::to_string(i) + ".mov"; };
    auto entryText = [&](int i) {
        std::string entry = "    <hash note=\"a > b\">";
        if (i % 997 == 0) entry += "<!-- </hash></hashes> -->";
        if (i % 1009 == 0) entry += "<extra><![CDATA[</hashes>]]></extra>";
        entry += "<path size=\"" + std::to_string(i * 7) + "\" lastmodificationdate=\"2024-01-01T00:00:00+00:00\">";
        entry += "A" + std::to_string(i % 10) + "/clip &amp; take " + std::to_string(i) + ".mov</path>";
        entry += "<xxh64 action=\"original\" hashdate=\"2024-01-01T00:00:00+00:00\">" + hexOf(i) + "</xxh64></hash>\n";
        if (i % 500 == 0)
            entry += "    <directoryhash><path>A" + std::to_string(i % 10) + "</path><content><xxh64>" + hexOf(i) +
                     "</xxh64></content></directoryhash>\n";
        return entry;
    };
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo><tool version=\"1\">t</tool></creatorinfo>\n"
        "  <processinfo><process>in-place</process><ignore><pattern>.DS_Store</pattern><pattern>*.tmp</pattern>"
        "</ignore></processinfo>\n  <hashes>\n";
    const std::string between = "  </hashes>\n  <!-- a second section -->\n"
                                "  <processinfo><ignore><pattern>late/</pattern></ignore></processinfo>\n  <hashes >\n";
    const std::string tail = "  </hashes>\n</hashlist>\n<!-- after the root -->\n";
    std::string first;
    std::string second;
    for (int i = 0; i < kEntries; ++i) (i < kEntries / 2 ? first : second) += entryText(i);

    auto doc = readMHLDocument(head + first + between + second + tail);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->format, RPTListFormat::ascMHL2);
    EXPECT_EQ(doc->version, "2.0");
    EXPECT_EQ(doc->ignorePatterns, (std::vector<std::string>{".DS_Store", "*.tmp", "late/"}));
    ASSERT_EQ(doc->files.size(), static_cast<std::size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        const RPTListedFile& file = doc->files[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        ASSERT_TRUE(file.path);
        ASSERT_EQ(*file.path, nameOf(i));
        ASSERT_EQ(file.size, static_cast<std::uint64_t>(i) * 7);
        ASSERT_EQ(file.checksums.size(), 1u);
        ASSERT_EQ(file.checksums[0].value, hexOf(i));
        ASSERT_EQ(file.checksums[0].algorithm, QS::kChecksumTypeXXHash64);
        ASSERT_FALSE(file.problem);
    }

    // The faults go in a manifest of the first 4 MiB or so, still several pieces.
    first.resize(first.find("<hash", 4u << 20));
    const std::string end = "  </hashes>\n</hashlist>\n";
    const std::size_t deep = first.find("<hash", first.size() * 3 / 4);
    const struct {
        const char* name;
        std::string bytes;
        std::int64_t code;
    } faults[] = {
        {"reference to NUL", head + first.substr(0, deep) + "<hash><path>a&#0;b</path></hash>" + first.substr(deep) + end,
         kPaperlynErrorMalformedXML},
        {"bad markup", head + first.substr(0, deep) + "<hash><<path/></hash>" + first.substr(deep) + end,
         kPaperlynErrorMalformedXML},
        {"mismatched end", head + first.substr(0, deep) + "<hash><path>a</xxh64></hash>" + first.substr(deep) + end,
         kPaperlynErrorMalformedXML},
        {"section ended under another name", head + first + "  </hashez>\n</hashlist>\n", kPaperlynErrorMalformedXML},
        {"cut short", head + first.substr(0, deep), kPaperlynErrorTruncated},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        auto broken = readMHLDocument(fault.bytes);
        ASSERT_FALSE(broken.ok());
        EXPECT_EQ(broken.error().code, fault.code) << broken.error().message();
    }
}

TEST(ChecksumListReader, ReadsCoreutilsAndBSDForms) {
    const std::string list =
        "# made by hand\r\n"
        "900150983cd24fb0d6963f7d28e17f72  plain.mov\n"
        "A9993E364706816ABA3E25717850C26C9CD0D89D *binary mode.mov\r\n"
        "\\900150983cd24fb0d6963f7d28e17f72  back\\\\slash\\nnewline\n"
        "\n"
        "MD5 (tag form (1).mov) = 900150983cd24fb0d6963f7d28e17f72\n"
        "SHA256(openssl.mov)= ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
        "XXH64 (x.mov) = 44bc2cf5ad770999\n"
        "44bc2cf5ad770999  bare64.mov\n"
        "XXH128 (y.mov) = 0123456789abcdef0123456789abcdef\n";
    auto doc = readChecksumList(list);
    ASSERT_TRUE(doc.ok());
    const struct {
        std::string path;
        QS::ChecksumType algorithm;
    } expected[] = {
        {"plain.mov", QS::kChecksumTypeMD5},      {"binary mode.mov", QS::kChecksumTypeSHA1},
        {"back\\slash\nnewline", QS::kChecksumTypeMD5}, {"tag form (1).mov", QS::kChecksumTypeMD5},
        {"openssl.mov", QS::kChecksumTypeSHA256}, {"x.mov", QS::kChecksumTypeXXHash64},
        {"bare64.mov", QS::kChecksumTypeXXHash64}, {"y.mov", 0},
    };
    ASSERT_EQ(doc->files.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& f = doc->files[i];
        EXPECT_FALSE(f.problem) << f.problem->message();
        EXPECT_EQ(f.path, expected[i].path);
        ASSERT_EQ(f.checksums.size(), 1u);
        EXPECT_EQ(f.checksums[0].algorithm, expected[i].algorithm);
    }
    EXPECT_EQ(doc->files[1].checksums[0].value, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ChecksumListReader, MalformedLinesBecomeFailedEntries) {
    const std::string huge(kMaximumListLineBytes + 10, 'a');
    const struct {
        const char* name;
        std::string line;
        bool keepsPath;
        std::int64_t code;
    } cases[] = {
        {"odd-length hex", "900150983cd24fb0d6963f7d28e17f7  odd.mov", true, kPaperlynErrorMalformedEntry},
        {"unknown length", "900150983cd24fb0d6963f7d28e17f7200  long.mov", true, kPaperlynErrorMalformedEntry},
        {"not hex", "zz0150983cd24fb0d6963f7d28e17f72  nothex.mov", true, kPaperlynErrorMalformedEntry},
        {"no name", "900150983cd24fb0d6963f7d28e17f72  ", false, kPaperlynErrorMalformedEntry},
        {"bad escape", "\\900150983cd24fb0d6963f7d28e17f72  a\\qb", false, kPaperlynErrorMalformedEntry},
        {"unknown tag", "ROT13 (a.mov) = 0011", true, kPaperlynErrorMalformedEntry},
        {"odd tag hex", "MD5 (a.mov) = 001", true, kPaperlynErrorMalformedEntry},
        {"huge line", huge, false, kPaperlynErrorLineTooLong},
        {"garbage", "hello world", false, kPaperlynErrorMalformedEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = readChecksumList(c.line + "\n900150983cd24fb0d6963f7d28e17f72  after.mov\n");
        ASSERT_TRUE(doc.ok());
        ASSERT_EQ(doc->files.size(), 2u);
        ASSERT_TRUE(doc->files[0].problem);
        EXPECT_EQ(doc->files[0].problem->code, c.code);
        EXPECT_EQ(doc->files[0].path.has_value(), c.keepsPath);
        EXPECT_FALSE(doc->files[1].problem);
        EXPECT_EQ(doc->files[1].path, "after.mov");
    }
}

TEST(ChecksumListReader, TheListNameDecidesTheAlgorithm) {
    // 32 hex digits: MD5 by length, but a list named for xxHash128 cannot be checked here.
    const std::string line = "0123456789abcdef0123456789abcdef  a.mov\n";
    auto byLength = readChecksumList(line);
    ASSERT_TRUE(byLength.ok());
    EXPECT_EQ(byLength->files[0].checksums[0].algorithm, QS::kChecksumTypeMD5);
    auto uncheckable = readChecksumList(line, 0, true);
    ASSERT_TRUE(uncheckable.ok());
    EXPECT_EQ(uncheckable->files[0].checksums[0].algorithm, 0u);
    auto wrongLength = readChecksumList(line, QS::kChecksumTypeSHA1);
    ASSERT_TRUE(wrongLength.ok());
    EXPECT_TRUE(wrongLength->files[0].problem);
}

TEST(MHLReader, ChainFilesAndC4Identifiers) {
    // The C4 id of nothing, as the C4 framework publishes it.
    EXPECT_EQ(c4Identifier(""),
              "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
    EXPECT_EQ(c4Identifier("a").size(), 90u);

    auto chain = readASCMHLChain(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
        "<hashlist sequencenr=\"1\"><path>0001_a.mhl</path><c4>c4x</c4></hashlist>\n"
        "<hashlist sequencenr=\"2\"><path>0002_a.mhl</path></hashlist>\n</ascmhldirectory>\n");
    ASSERT_TRUE(chain.ok()) << chain.error().message();
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ((*chain)[0].sequence, 1u);
    EXPECT_EQ((*chain)[0].path, "0001_a.mhl");
    EXPECT_EQ((*chain)[0].c4, "c4x");
    EXPECT_EQ((*chain)[1].sequence, 2u);
    EXPECT_FALSE((*chain)[1].c4);

    for (const char* bad : {"", "garbage", "<hashlist version=\"2.0\"/>",
                            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"/>",
                            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist><path>a</path></hashlist></ascmhldirectory>",
                            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\"/></ascmhldirectory>"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(readASCMHLChain(bad).ok());
    }
}

}  // namespace

namespace {

bool sameEntry(const RPTListedFile& a, const RPTListedFile& b) {
    if (a.path != b.path || a.size != b.size || a.checksums.size() != b.checksums.size()) return false;
    for (std::size_t i = 0; i < a.checksums.size(); ++i)
        if (a.checksums[i].formatName != b.checksums[i].formatName || a.checksums[i].value != b.checksums[i].value ||
            a.checksums[i].algorithm != b.checksums[i].algorithm)
            return false;
    if (a.problem.has_value() != b.problem.has_value()) return false;
    return !a.problem || (a.problem->code == b.problem->code && a.problem->message() == b.problem->message());
}

}  // namespace

// The compact store of a list's entries gives back each entry as it was put
// in: any path (none, empty, NUL bytes), size, problem, checksums whose values
// are hex of either case or any length or no hex at all, and more kinds of
// checksum than a byte numbers.
TEST(ListedFiles, GiveBackEveryEntryAsPutIn) {
    std::vector<RPTListedFile> entries;
    RPTListedFile plain;
    plain.path = "A001/clip.mov";
    plain.checksums.push_back({"md5", "900150983cd24fb0d6963f7d28e17f72", QS::kChecksumTypeMD5});
    entries.push_back(plain);
    RPTListedFile sized;
    sized.path = std::string("nul\0inside", 10);
    sized.size = ~std::uint64_t{0};
    sized.checksums.push_back({"xxhash64be", "0123456789abcdef", QS::kChecksumTypeXXHash64});
    sized.checksums.push_back({"c4", "c4NotHexAtAll", 0});
    sized.checksums.push_back({"x", "ABCDEF", 0});
    sized.checksums.push_back({"x", "abc", 0});
    sized.checksums.push_back({"x", "", 0});
    entries.push_back(sized);
    RPTListedFile broken;
    broken.problem = outside::foundation::Error::make("Paperlyn", kPaperlynErrorMalformedEntry, "Line 3 is broken", "why");
    entries.push_back(broken);
    RPTListedFile emptyPath;
    emptyPath.path = "";
    emptyPath.size = 0;
    emptyPath.problem = outside::foundation::Error::make("Paperlyn", kPaperlynErrorLineTooLong, "too long");
    entries.push_back(emptyPath);
    for (int i = 0; i < 300; ++i) {
        RPTListedFile many;
        many.path = std::string(static_cast<std::size_t>(i) * 7, 'p');
        many.checksums.push_back({"kind" + std::to_string(i), std::string(static_cast<std::size_t>(i % 5) * 2, 'f'),
                                  static_cast<QS::ChecksumType>(i % 3)});
        many.checksums.push_back({"md5", "00", QS::kChecksumTypeMD5});
        entries.push_back(many);
    }

    RPTListedFiles files;
    for (const auto& entry : entries) files.push_back(entry);
    ASSERT_EQ(files.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sameEntry(files[i], entries[i]));
        EXPECT_EQ(files.path(i), entries[i].path);
        EXPECT_EQ(files.size(i), entries[i].size);
        EXPECT_EQ(files.hasProblem(i), entries[i].problem.has_value());
    }
    std::size_t walked = 0;
    for (const auto& file : files) EXPECT_TRUE(sameEntry(file, entries[walked++]));
    EXPECT_EQ(walked, entries.size());
}

// A list large enough that its reader gives back the text already read as it
// goes reads the same entries as one read from a view of the text: no line
// is read from a page already given back.
TEST(ChecksumListReader, ListTakenOverReadsAsTheText) {
    std::string list;
    std::mt19937_64 random(7);
    std::size_t lines = 0;
    while (list.size() < (20u << 20)) {
        char hex[33];
        std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        if (lines % 100000 == 5) list += "no checksum here";
        else list += std::string(hex) + "  A" + std::to_string(lines % 97) + "/clip " + std::to_string(lines) + ".mov";
        list += lines % 3 == 0 ? "\r\n" : "\n";
        ++lines;
    }
    const auto fromView = readChecksumList(std::string_view(list));
    auto copy = list;
    const auto takenOver = readChecksumList(std::move(copy));
    ASSERT_TRUE(fromView.ok());
    ASSERT_TRUE(takenOver.ok());
    ASSERT_EQ(fromView->files.size(), lines);
    ASSERT_EQ(takenOver->files.size(), lines);
    for (std::size_t i = 0; i < lines; ++i) {
        const RPTListedFile a = fromView->files[i];
        ASSERT_TRUE(sameEntry(a, takenOver->files[i])) << i;
        ASSERT_EQ(a.problem.has_value(), i % 100000 == 5) << i;
        if (i % 100000 != 5) {
            ASSERT_EQ(*a.path, "A" + std::to_string(i % 97) + "/clip " + std::to_string(i) + ".mov");
        }
    }
}
