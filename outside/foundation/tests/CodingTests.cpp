/*
 * Checks how values turn into text or bytes and back: dates as JSON numbers, file URLs, Base64,
 * typed reads out of a JSON object, random identifiers and a CBOR archive whose objects carry a
 * class name. The usual pattern is a round trip through encoder and decoder, followed by damaged
 * input that the decoder has to refuse. The archive tests share sampleTree and kAllowed, so a new
 * class in the tree also needs an entry in that list. The date and Base64 tests run the date and
 * base64 command-line tools as a second opinion and need both installed.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/foundation/Date.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Uuid.hpp"
#include "testsupport/ToolRunner.hpp"

using namespace outside::foundation;

namespace {
// Standard output of the tool without its line ends; the test fails when the tool does.
std::string toolLine(const std::vector<std::string>& arguments, const testsupport::ToolOptions& options = {}) {
    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros return without a value
    // and do not compile in a function that returns a string. After a failure the caller still
    // gets whatever the tool printed.
    const auto result = testsupport::runTool(arguments, options);
    EXPECT_TRUE(result.succeeded()) << arguments.front() << ": " << result.describe();
    std::string out = result.standardOutput;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}
// Converting char to a byte works modulo 256, so '\xFB' becomes 0xFB whether or not char is
// signed. A literal passed here ends at its first NUL, since the view takes its length from there.
Data bytesOf(std::string_view s) { return Data(s.begin(), s.end()); }
}  // namespace

TEST(Date, ReferenceDateAndUnixEpoch) {
    // The two time scales differ by 978307200 seconds: that Unix second is 0 on the reference
    // scale, and Unix second 0 is -978307200. JSON carries the reference scale. Whole seconds of
    // this size are exact in a double, so plain equality is enough.
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0).timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date::fromUnixSeconds(0.0).timeIntervalSinceReferenceDate(), -978307200.0);
    EXPECT_EQ(encodeDate(Date::fromUnixSeconds(978307200.0)), Json(0.0));
    EXPECT_EQ(encodeDate(Date::fromUnixSeconds(0.0)), Json(-978307200.0));

    // The fraction .125 is a power of two and therefore exact in binary, so the value must come
    // back from the text bit for bit.
    const Date d = Date::fromReferenceSeconds(712345678.125);
    auto decoded = jsonValueAs<Date>(Json::parse(jsonText(encodeDate(d)).value()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, d);

    // The clock and the conversion agree with date(1).
    const double unixNow = std::stod(toolLine({"date", "+%s"}));
    // The tool prints whole seconds and runs before the clock is read, so the two can differ by a
    // second or more on a busy machine.
    EXPECT_NEAR(Date::now().timeIntervalSince1970(), unixNow, 5.0);
    const auto tp = Date::fromUnixSeconds(1.5e9).timePoint();
    // The time point counts from the Unix epoch. Had the reference scale leaked through, the count
    // would be 1500000000 - 978307200 = 521692800.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count(), 1500000000);
}

TEST(JsonCoding, CompactUtf8TextAndStrictParsing) {
    Json v = {{"name", "caf\xC3\xA9"}, {"n", 1}};
    auto text = jsonText(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"n\":1,\"name\":\"caf\xC3\xA9\"}");

    // 0xFF cannot occur in UTF-8. The encoder has to report that through its result, as an
    // exception would end this test.
    EXPECT_FALSE(jsonText(Json("bad \xFF byte")));
    EXPECT_FALSE(parseJson("{\"a\":"));
    // 0xC3 announces a two-byte character, but the closing quote follows in place of the second
    // byte.
    EXPECT_FALSE(parseJson("\"\xC3\""));
    EXPECT_FALSE(parseJson(""));
    auto parsed = parseJson("{\"a\":[1,2.5,\"x\"]}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"][1], 2.5);
}

TEST(JsonCoding, FileURLs) {
    struct Case {
        const char* path;
        bool directory;
        const char* url;
    };
    // Letters, digits, the slash and - _ . ~ stay as they are; other bytes are escaped one by one,
    // which is why é takes two escapes. A bare % would be read as the start of an escape on the
    // way back, and # or ? would end the path part of the URL. A folder gets one trailing slash,
    // whether or not its path already had one.
    const Case cases[] = {
        {"/Users/a b/c.txt", false, "file:///Users/a%20b/c.txt"},
        {"/p/100%.txt", false, "file:///p/100%25.txt"},
        {"/p/#1?x", false, "file:///p/%231%3Fx"},
        {"/p/caf\xC3\xA9", false, "file:///p/caf%C3%A9"},
        {"/p/A-Z_a.z~0", false, "file:///p/A-Z_a.z~0"},
        {"/p/dir", true, "file:///p/dir/"},
        {"/p/dir/", true, "file:///p/dir/"},
        {"/", true, "file:///"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileURLString(c.path, c.directory), c.url) << c.path;
        auto back = pathFromFileURLString(c.url);
        ASSERT_TRUE(back) << c.url;
        std::string expected = c.path;
        // Decoding drops the slash that marks a folder, so "/p/dir/" comes back as "/p/dir". The
        // root is left alone, as its slash is the whole path.
        if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(back->string(), expected) << c.url;
    }
    // Relative paths become absolute.
    const std::string rel = fileURLString("x y");
    // What lies between the scheme and the name depends on the working directory, so just the two
    // ends are compared; rfind at position 0 is a prefix test.
    EXPECT_EQ(rel.rfind("file:///", 0), 0u);
    EXPECT_EQ(rel.substr(rel.size() - 6), "/x%20y");

    EXPECT_EQ(pathFromFileURLString("file://localhost/a/b").value(), "/a/b");
    // Hex digits may be lower case, and an escaped slash becomes an ordinary separator in the
    // path.
    EXPECT_EQ(pathFromFileURLString("file:///a%2fb").value(), "/a/b");
    // An escape must have two hex digits, so "%2" and "%zz" fail. "%00" is refused although it is
    // well formed: a NUL ends a path in system calls, so "/a\0b" would reach the file "/a". The
    // two slashes and an absolute path after them are required, and a host other than localhost is
    // not accepted.
    for (const char* bad : {"http://host/a", "file://otherhost/a", "file:///a%2", "file:///a%zz", "file:///a%00b",
                            "file:/a", "file://", "/plain/path", "file:///a#frag", "fil:///a"}) {
        EXPECT_FALSE(pathFromFileURLString(bad)) << bad;
    }
}

TEST(JsonCoding, Base64) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    // The words grow a byte at a time to pass through each padding twice: one byte left over gives
    // "==", two give "=", three give none. The last row reaches the two symbols of the alphabet:
    // FB FF splits into the six-bit groups 62, 63 and 60, which are '+', '/' and '8'.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.encoded);
        auto decoded = base64Decode(c.encoded);
        ASSERT_TRUE(decoded) << c.encoded;
        EXPECT_EQ(*decoded, bytesOf(c.plain));
    }
    // Padding has to be complete, in its place and at the very end, so two encodings joined
    // together fail. Line ends and spaces are not skipped, and the URL alphabet with - and _ is
    // not accepted.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm-_", "=Zg=", "Zm=v"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
    // An independent encoder agrees on every byte value.
    Data all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64Decode(base64Encode(all)).value(), all);
    // The 256 values above compare the encoder with its own decoder, which would miss an error
    // made alike in both. These eight bytes go to the tool as well; they include a control byte
    // and one that is not UTF-8.
    testsupport::ToolOptions input;
    input.standardInput = "caf\xC3\xA9 \x01\xFF";
    // GNU base64 wraps its output at 76 columns by default. toolLine strips line ends at the end
    // of the output, not inside it, so a longer sample would need -w0 to match.
    const std::string oracle = toolLine({"base64", "-w0"}, input);
    EXPECT_EQ(base64Encode(bytesOf("caf\xC3\xA9 \x01\xFF")), oracle);
}

TEST(JsonReader, StrictnessTable) {
    const Json doc = Json::parse(R"({
        "int": 5, "neg": -3, "frac": 2.5, "whole": 5.0, "str": "5", "bool": true, "null": null,
        "big": 18446744073709551615, "url": "file:///a%20b", "b64": "Zm9v", "badb64": "Zm9",
        "date": 0, "huge": 3000000000, "obj": {"x": 1}
    })");
    enum Want { ok, wrong };
    struct Case {
        const char* key;
        Want asBool, asInt64, asUInt64, asInt, asDouble, asString;
    };
    // A number may change its type as long as an integer loses nothing: 5.0 reads as an integer,
    // 2.5 does not. "big" is 2^64 - 1, which fits uint64 but not int64, and "huge" is above the
    // 2147483647 of a 32-bit int. A double takes "big" although it has to round it. Text and
    // booleans are not converted to numbers, nor numbers to them.
    const Case cases[] = {
        {"int", wrong, ok, ok, ok, ok, wrong},        {"neg", wrong, ok, wrong, ok, ok, wrong},
        {"frac", wrong, wrong, wrong, wrong, ok, wrong}, {"whole", wrong, ok, ok, ok, ok, wrong},
        {"str", wrong, wrong, wrong, wrong, wrong, ok},  {"bool", ok, wrong, wrong, wrong, wrong, wrong},
        {"big", wrong, wrong, ok, wrong, ok, wrong},      {"huge", wrong, ok, ok, wrong, ok, wrong},
        {"obj", wrong, wrong, wrong, wrong, wrong, wrong},
    };
    // The first argument is there for its type, which decltype recovers; its value is not used.
    // Required and optional reads get a reader each, because a failure stays with its reader. An
    // optional member of the wrong type has to fail and must not pass for an absent one.
    auto check = [&](auto tag, const char* key, Want want, const char* type) {
        using T = decltype(tag);
        JsonReader r(doc, "Sample");
        (void)r.required<T>(key);
        EXPECT_EQ(r.ok(), want == ok) << type << " from " << key << ": " << r.error().description;
        JsonReader o(doc, "Sample");
        auto v = o.optional<T>(key);
        EXPECT_EQ(o.ok(), want == ok) << type << " optional from " << key;
        EXPECT_EQ(v.has_value(), want == ok) << type << " optional from " << key;
    };
    for (const auto& c : cases) {
        check(bool{}, c.key, c.asBool, "bool");
        check(std::int64_t{}, c.key, c.asInt64, "int64");
        check(std::uint64_t{}, c.key, c.asUInt64, "uint64");
        check(int{}, c.key, c.asInt, "int");
        check(double{}, c.key, c.asDouble, "double");
        check(std::string{}, c.key, c.asString, "string");
    }

    // The reads down to ok() share one reader, so that single check shows that none of them
    // recorded a failure.
    JsonReader r(doc, "Sample");
    EXPECT_EQ(r.required<std::filesystem::path>("url"), "/a b");
    EXPECT_EQ(r.required<Data>("b64"), bytesOf("foo"));
    EXPECT_EQ(r.required<Date>("date"), Date::fromReferenceSeconds(0));
    EXPECT_EQ(r.required<Json>("obj")["x"], 1);
    EXPECT_EQ(r.required<std::uint64_t>("big"), UINT64_MAX);
    EXPECT_EQ(r.required<int>("neg"), -3);
    // To an optional read a null member is the same as an absent one: no value and no error. has()
    // agrees, while a required read of null fails further down.
    EXPECT_FALSE(r.optional<int>("absent"));
    EXPECT_FALSE(r.optional<int>("null"));
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.has("null"));
    EXPECT_TRUE(r.has("int"));

    JsonReader bad(doc, "Sample");
    (void)bad.required<Data>("badb64");
    EXPECT_FALSE(bad.ok());

    // The second constructor argument opens the error text. As the first failure is kept, a caller
    // can read a whole record and look at ok() once at the end.
    JsonReader missing(doc, "ChecksumActivity");
    (void)missing.required<int>("trees");
    (void)missing.required<int>("int");  // a later read keeps the first failure
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description, "ChecksumActivity: required member \"trees\" is missing");
    EXPECT_EQ(missing.error().domain, kJsonErrorDomain);

    JsonReader nulled(doc, "Sample");
    (void)nulled.required<std::string>("null");
    EXPECT_FALSE(nulled.ok());
    EXPECT_NE(nulled.error().description.find("\"null\""), std::string::npos);

    // With no object to read from, the reader has failed before the first read. Later reads are
    // still allowed and give nothing.
    JsonReader notObject(Json::array(), "Sample");
    EXPECT_FALSE(notObject.ok());
    EXPECT_FALSE(notObject.optional<int>("x"));

    JsonReader own(doc, "Sample");
    // "int" holds a readable 5, so this failure comes from the caller: fail() reports a value of
    // the right type that breaks a rule of the caller's own, in the same form as the reader's
    // errors.
    own.fail("int", "is out of range");
    EXPECT_EQ(own.error().description, "Sample: member \"int\" is out of range");
}

TEST(Uuid, RandomVersion4UpperCase) {
    const std::string a = makeUUIDString(), b = makeUUIDString();
    EXPECT_NE(a, b);
    for (const auto& u : {a, b}) {
        // ASSERT, because the checks below index up to position 23 and must not run on a shorter
        // string.
        ASSERT_EQ(u.size(), 36u);
        for (size_t i = 0; i < u.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(u[i], '-');
            } else {
                EXPECT_TRUE((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'A' && u[i] <= 'F')) << u;
            }
        }
        // The first digit of the third group is the version. The first digit of the fourth group
        // starts with the variant bits 10, which leaves 1000 to 1011, that is 8, 9, A or B.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos);
    }
}

namespace {
// Builds three levels of objects with a class, plus raw bytes, a fractional number and a
// dictionary without a class. Nodes are copied into their parents, so a node has to be complete
// before it is placed; later changes must go through the root, as the tests below do.
Json sampleTree() {
    Json root = archiveObject("Tree");
    root["title"] = "day 1";
    root["date"] = 712345678.5;
    root["blob"] = Json::binary({0x00, 0xFF, 0x10});
    Json child = archiveObject("Node");
    child["name"] = "A001";
    child["sizes"] = Json::object({{"1", "one"}, {"2", "two"}});  // a plain dictionary
    Json grandchild = archiveObject("Node");
    grandchild["name"] = "C0001.MXF";
    child["children"] = Json::array({grandchild});
    root["children"] = Json::array({child});
    return root;
}
// Holds the two classes of sampleTree. The refusals below depend on "Evil" being absent, and on
// "Node" being present: a root of that class is still refused when "Tree" was asked for.
const std::set<std::string> kAllowed{"Tree", "Node"};
}  // namespace

TEST(KeyedArchive, RoundTripKeepsNestedObjectsDatesAndBytes) {
    const Json root = sampleTree();
    auto data = archivedData(root);
    auto back = unarchiveObject(data, "Tree", kAllowed);
    // gtest evaluates the streamed message after a failed check and not otherwise, so error() is
    // not called on a good result.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, root);
    EXPECT_EQ(archiveClassName(*back), "Tree");
    // The binary value is a byte vector with an optional subtype added; the cast to its base
    // compares the bytes alone.
    EXPECT_EQ(static_cast<const std::vector<std::uint8_t>&>((*back)["blob"].get_binary()),
              (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    EXPECT_EQ((*back)["children"][0]["children"][0]["name"], "C0001.MXF");
    EXPECT_EQ(archiveClassName(Json(3)), "");
}

TEST(KeyedArchive, RefusesClassesOffTheListAnywhere) {
    Json root = sampleTree();
    // The object sits below the deepest node, in a member that the tree does not otherwise have,
    // so a check limited to the root or to known members would miss it.
    root["children"][0]["children"][0]["payload"] = archiveObject("Evil");
    auto refused = unarchiveObject(archivedData(root), "Tree", kAllowed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kKeyedArchiveWrongClassError);
    EXPECT_NE(refused.error().message().find("Evil"), std::string::npos);

    Json nonText = sampleTree();
    // A class entry that is not text must be refused. Taking the object for a plain dictionary
    // would let it past the list.
    nonText["children"][0][kArchiveClassKey] = 7;
    EXPECT_FALSE(unarchiveObject(archivedData(nonText), "Tree", kAllowed));

    // Wrong root class, or no object at the root.
    auto wrongRoot = unarchiveObject(archivedData(sampleTree()), "Node", kAllowed);
    ASSERT_FALSE(wrongRoot);
    EXPECT_EQ(wrongRoot.error().code, kKeyedArchiveWrongClassError);
    EXPECT_FALSE(unarchiveObject(archivedData(Json::array({1, 2})), "Tree", kAllowed));
    // A dictionary without a class is accepted inside the tree, but the root has to name its
    // class.
    EXPECT_FALSE(unarchiveObject(archivedData(Json::object({{"title", "x"}})), "Tree", kAllowed));
}

TEST(KeyedArchive, RefusesEveryTruncationAndGarbage) {
    const auto data = archivedData(sampleTree());
    // Tries each length from 0 to one byte short of the whole. In many of these prefixes the
    // root's class can already be read, yet the error has to be "malformed" and not "wrong class",
    // so structure must be judged first.
    for (size_t n = 0; n < data.size(); ++n) {
        auto r = unarchiveObject(std::span(data.data(), n), "Tree", kAllowed);
        EXPECT_FALSE(r) << "prefix of " << n << " bytes";
        if (!r) {
            EXPECT_EQ(r.error().code, kKeyedArchiveMalformedError) << n;
        }
    }
    auto trailing = data;
    // A zero byte is a complete CBOR item, the integer 0. The data therefore holds two intact
    // items, and the second one is the fault.
    trailing.push_back(0x00);
    EXPECT_FALSE(unarchiveObject(trailing, "Tree", kAllowed));
    const std::vector<std::uint8_t> garbage{0xFF, 0xFE, 0x1C, 0x00};
    EXPECT_FALSE(unarchiveObject(garbage, "Tree", kAllowed));
    // A map claiming more entries than the data holds.
    const std::vector<std::uint8_t> liar{0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // 0xBB opens a map with an eight-byte entry count, here 2^64 - 1. Reserving room for that
    // count, or doubling it to cover keys and values, would exhaust memory or overflow.
    EXPECT_FALSE(unarchiveObject(liar, "Tree", kAllowed));
}

TEST(KeyedArchive, RefusesDeepNestingWithoutRecursing) {
    // 100,000 nested one-element arrays, then a null: built by hand, as no
    // encoder would be asked to write it.
    std::vector<std::uint8_t> deep(100000, 0x81);
    // 0xF6 is the null that makes the data complete, so it is not refused as cut off. Its root is
    // an array, which has no class either; the expected code shows that depth is judged before
    // that.
    deep.push_back(0xF6);
    auto r = unarchiveObject(deep, "Tree", kAllowed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kKeyedArchiveTooDeepError);

    // Maps nest the same way: {"$class":"Tree","k":{"k":{...}}}.
    std::vector<std::uint8_t> maps;
    for (int i = 0; i < 100000; ++i) {
        // Three bytes a level: 0xA1 opens a map of one entry, 0x61 a text of one byte, then the
        // key itself. The entry's value is the next level.
        maps.insert(maps.end(), {0xA1, 0x61, 'k'});
    }
    maps.push_back(0xF6);
    EXPECT_EQ(unarchiveObject(maps, "Tree", kAllowed).error().code, kKeyedArchiveTooDeepError);

    // At the limit it decodes; one more level and it does not.
    Json nested = archiveObject("Tree");
    Json* at = &nested;
    // Nine objects below the root make a depth of 10; the class name is a plain value and adds no
    // level. The limit is inclusive, so 10 passes and 9 does not.
    for (int i = 0; i < 9; ++i) {
        (*at)["next"] = Json::object();
        at = &(*at)["next"];
    }
    ArchiveLimits limits;
    limits.maxDepth = 10;
    EXPECT_TRUE(unarchiveObject(archivedData(nested), "Tree", kAllowed, limits));
    limits.maxDepth = 9;
    EXPECT_EQ(unarchiveObject(archivedData(nested), "Tree", kAllowed, limits).error().code, kKeyedArchiveTooDeepError);
}

TEST(KeyedArchive, DeepArchivesWithinTheLimitRoundTrip) {
    // Deeper than any thread's own stack takes under the sanitizers: coded and
    // decoded on a stack sized for it.
    Json nested = archiveObject("Tree");
    Json* at = &nested;
    for (int i = 0; i < 6000; ++i) {
        (*at)["next"] = Json::object();
        at = &(*at)["next"];
    }
    (*at)["leaf"] = 7;
    // 6000 objects plus the root; the number in "leaf" does not count as a level.
    EXPECT_EQ(jsonNestingDepth(nested), 6001u);
    const auto data = archivedData(nested);
    ASSERT_FALSE(data.empty());
    ArchiveLimits limits;
    // Set well above the 6001 levels, so that the stack is what gets tested and not the limit.
    limits.maxDepth = 8192;
    auto back = unarchiveObject(data, "Tree", kAllowed, limits);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, nested);
}

TEST(KeyedArchive, MeasuresEveryKindOfCborItemAsTheDecoderReadsIt) {
    // {"$class": "Tree", "v": item}, with item written by hand.
    const auto wrapped = [](std::vector<std::uint8_t> item) {
        // 0xA2 opens a map of two entries; 0x66, 0x64 and 0x61 start texts of six, four and one
        // byte. The class is right, so the item alone decides the outcome.
        std::vector<std::uint8_t> data{0xA2, 0x66, '$', 'c', 'l', 'a', 's', 's', 0x64, 'T', 'r', 'e', 'e', 0x61, 'v'};
        data.insert(data.end(), item.begin(), item.end());
        return data;
    };
    // The first byte of an item holds its kind in the top three bits and a length or length code
    // in the low five. Code 31 leaves the length open until a 0xFF break, which suits arrays,
    // maps, text and bytes but not integers (0x1F). Codes 28 to 30 are reserved, hence 0x1C. Code
    // 25 promises two more length bytes, of which 0x19 0x01 has one.
    const struct {
        const char* name;
        std::vector<std::uint8_t> item;
        bool decodes;
    } cases[] = {
        {"indefinite array", {0x9F, 0x01, 0x02, 0xFF}, true},
        {"indefinite map", {0xBF, 0x61, 'a', 0x01, 0xFF}, true},
        {"chunked text", {0x7F, 0x61, 'a', 0x62, 'b', 'c', 0xFF}, true},
        {"chunked bytes", {0x5F, 0x41, 0x01, 0x40, 0xFF}, true},
        // Our archives hold no tags, and the decoder refuses them.
        {"tagged integer", {0xC1, 0x1A, 0x00, 0x00, 0x00, 0x01}, false},
        {"nested tags", {0xC1, 0xC1, 0x01}, false},
        {"half float", {0xF9, 0x3C, 0x00}, true},
        {"double", {0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, true},
        {"simple values", {0x83, 0xF4, 0xF5, 0xF6}, true},
        {"empty containers", {0x82, 0x80, 0xA0}, true},
        {"64-bit length, no bytes", {0x5B, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"reserved length code", {0x1C}, false},
        {"break at the top", {0xFF}, false},
        {"indefinite integer", {0x1F}, false},
        {"unclosed indefinite array", {0x9F, 0x01}, false},
        {"other item inside chunked text", {0x7F, 0x01, 0xFF}, false},
        {"truncated length", {0x19, 0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = wrapped(c.item);
        EXPECT_EQ(static_cast<bool>(unarchiveObject(data, "Tree", kAllowed)), c.decodes);
        // Trailing bytes after the object are damage too.
        if (c.decodes) {
            // Tried just for the rows that decode; the others would be refused with or without the
            // extra byte, so they would prove nothing.
            auto longer = data;
            longer.push_back(0x00);
            EXPECT_FALSE(unarchiveObject(longer, "Tree", kAllowed));
        }
    }
}

TEST(KeyedArchive, RefusesDataOverTheSizeLimit) {
    const auto data = archivedData(sampleTree());
    ArchiveLimits limits;
    // The limit is inclusive: data of exactly this size is read, and one byte less of allowance
    // refuses it.
    limits.maxBytes = data.size();
    EXPECT_TRUE(unarchiveObject(data, "Tree", kAllowed, limits));
    limits.maxBytes = data.size() - 1;
    auto r = unarchiveObject(data, "Tree", kAllowed, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kKeyedArchiveTooLargeError);
}
