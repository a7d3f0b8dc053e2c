/*
 * Holds the archive's CBOR coders to what nlohmann::json reads and writes for the same data.
 * Hand-written items and randomly damaged encodings go through cborCodersDiffer, which answers
 * with an empty text when it finds no difference; it keeps the last decoded value per thread, so
 * inputs there are also read over what an earlier one left. The other tests pin down what that
 * comparison leaves open: where the nesting limit falls, which containers a release empties, and
 * that decoding into a used value gives the same as decoding into a fresh one.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/foundation/CborCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/testing/CborOracle.hpp"

using namespace outside::foundation;
using outside::foundation::testing::cborCodersDiffer;
using outside::foundation::testing::sameCborValue;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// {"$class": "Tree", "v": item}, with item written by hand.
Bytes inTree(const Bytes& item) {
    // 0xA2 opens a map of two entries, 0x66 and 0x64 are texts of six and four bytes, and 0x61 is
    // the one-byte key v. Whatever follows is read as the value of v, so an item that is cut short
    // or too long spoils the whole map.
    Bytes data{0xA2, 0x66, '$', 'c', 'l', 'a', 's', 's', 0x64, 'T', 'r', 'e', 'e', 0x61, 'v'};
    data.insert(data.end(), item.begin(), item.end());
    return data;
}

// Well-formed items and hostile ones, each decoded alone (against the library's decoder)
// and inside an archive (whose measure refuses a few forms the library takes).
struct ItemCase {
    const char* name;
    Bytes item;
    bool decodes;         // alone, by both decoders
    bool archiveDecodes;  // as a value inside an archive
};

// The high three bits of a head byte give the kind and the low five the length or its width: 0x84
// is a list of four, 0x19 an unsigned number in the next two bytes, 0x9F a list that runs until
// 0xFF. Only the chunked text chunked again has two different verdicts: both decoders take it
// alone, while the archive refuses it.
const ItemCase kItems[] = {
    {"small unsigned", {0x17}, true, true},
    {"unsigned of every width", {0x84, 0x18, 0xFF, 0x19, 0x01, 0x00, 0x1A, 0, 1, 0, 0, 0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
    {"negative of every width", {0x85, 0x20, 0x37, 0x38, 0xFF, 0x39, 0xFF, 0xFF, 0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
    {"most negative 64-bit", {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
    {"text and bytes", {0x82, 0x63, 'a', 'b', 'c', 0x42, 0x00, 0xFF}, true, true},
    {"text that is no UTF-8", {0x62, 0xC3, 0x28}, true, true},
    {"chunked text", {0x7F, 0x61, 'a', 0x62, 'b', 'c', 0xFF}, true, true},
    {"chunked bytes", {0x5F, 0x41, 0x01, 0x40, 0xFF}, true, true},
    {"empty chunked text", {0x7F, 0xFF}, true, true},
    {"chunked text chunked again", {0x7F, 0x7F, 0x61, 'a', 0xFF, 0xFF}, true, false},
    {"bytes inside chunked text", {0x7F, 0x41, 'a', 0xFF}, false, false},
    {"text inside chunked bytes", {0x5F, 0x61, 'a', 0xFF}, false, false},
    {"integer inside chunked text", {0x7F, 0x01, 0xFF}, false, false},
    {"indefinite array", {0x9F, 0x01, 0x9F, 0xFF, 0xFF}, true, true},
    {"indefinite map", {0xBF, 0x61, 'a', 0x01, 0xFF}, true, true},
    {"map with a chunked key", {0xA1, 0x7F, 0x61, 'k', 0xFF, 0xF6}, true, true},
    {"map with an integer key", {0xA1, 0x01, 0x02}, false, false},
    {"map with a bytes key", {0xA1, 0x41, 'k', 0x02}, false, false},
    {"indefinite map with an integer key", {0xBF, 0x01, 0x02, 0xFF}, false, false},
    {"map whose key comes alone", {0xA1, 0x61, 'k'}, false, false},
    {"key given twice", {0xA2, 0x61, 'k', 0x01, 0x61, 'k', 0x82, 0x02, 0x03}, true, true},
    {"half floats", {0x85, 0xF9, 0x3C, 0x00, 0xF9, 0x00, 0x01, 0xF9, 0x7C, 0x00, 0xF9, 0xFC, 0x00, 0xF9, 0x7E, 0x00}, true, true},
    {"single and double", {0x82, 0xFA, 0x3F, 0xC0, 0x00, 0x00, 0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 1}, true, true},
    {"signalling NaN double", {0xFB, 0x7F, 0xF0, 0, 0, 0, 0, 0, 1}, true, true},
    {"false true null", {0x83, 0xF4, 0xF5, 0xF6}, true, true},
    {"undefined", {0xF7}, false, false},
    {"simple value", {0xF8, 0x20}, false, false},
    {"small simple value", {0xE0}, false, false},
    {"reserved simple codes", {0xFC}, false, false},
    {"tagged integer", {0xC1, 0x1A, 0x00, 0x00, 0x00, 0x01}, false, false},
    {"tag of a byte string", {0xD8, 0x40, 0x41, 0x00}, false, false},
    {"nested tags", {0xC6, 0xC6, 0x01}, false, false},
    {"reserved length code", {0x1C}, false, false},
    {"reserved length of an array", {0x9C}, false, false},
    {"indefinite integer", {0x1F}, false, false},
    {"indefinite negative", {0x3F}, false, false},
    {"break at the top", {0xFF}, false, false},
    {"break inside a definite array", {0x81, 0xFF}, false, false},
    {"unclosed indefinite array", {0x9F, 0x01}, false, false},
    {"unclosed chunked text", {0x7F, 0x61, 'a'}, false, false},
    {"truncated length", {0x19, 0x01}, false, false},
    {"truncated double", {0xFB, 0x3F, 0xF0}, false, false},
    {"64-bit length, no bytes", {0x5B, 0, 0, 0, 0, 0, 0, 0, 1}, false, false},
    {"array longer than the bytes", {0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, false},
    {"map longer than the bytes", {0xBB, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x60, 0x01}, false, false},
    {"empty containers", {0x82, 0x80, 0xA0}, true, true},
    {"trailing byte", {0x01, 0x01}, false, false},
    {"nothing", {}, false, false},
};

}  // namespace

TEST(CborCoding, DecodesExactlyWhatTheLibraryDecodesToTheSameValues) {
    for (const auto& c : kItems) {
        SCOPED_TRACE(c.name);
        // An empty answer also comes back when both decoders refuse the item, so this alone does
        // not show which verdict was given; the next check compares it with the table.
        EXPECT_EQ(cborCodersDiffer(c.item), "");
        Json value;
        EXPECT_EQ(decodeCbor(c.item, value, 64) == CborDecoding::fine, c.decodes);

        // Inside an archive: taken where the measure takes it too, with the library's value.
        const Bytes data = inTree(c.item);
        auto archived = unarchiveObject(data, "Tree", {"Tree"});
        EXPECT_EQ(static_cast<bool>(archived), c.archiveDecodes);
        if (archived) {
            EXPECT_TRUE(sameCborValue(*archived, Json::from_cbor(data)));
        } else if (!c.item.empty()) {
            // The empty item ends the archive right after the key v. It must fail as well, by the
            // check above, but which error it gives is not tested here.
            EXPECT_EQ(archived.error().code, kKeyedArchiveMalformedError);
        }
    }
    Json twice;
    // The map announces two entries, k with 1 and k with 2. The second replaces the first, so one
    // member with the value 2 is left.
    ASSERT_EQ(decodeCbor(Bytes{0xA2, 0x61, 'k', 0x01, 0x61, 'k', 0x02}, twice, 4), CborDecoding::fine);
    EXPECT_EQ(twice, Json({{"k", 2}}));
}

TEST(CborCoding, RefusesNestingPastItsLimitAndWritesNoDeeper) {
    // 0x81 is a list of one element, so this is ten lists inside each other around a null. A limit
    // of 10 takes them and 9 does not: each list costs one level and the null costs none.
    Bytes deep(10, 0x81);
    deep.push_back(0xF6);
    Json value;
    EXPECT_EQ(decodeCbor(deep, value, 10), CborDecoding::fine);
    EXPECT_EQ(decodeCbor(deep, value, 9), CborDecoding::tooDeep);
    // Three chunked texts, one inside the other, pass with a limit of 2 and fail with 1. Unlike a
    // list, the outermost chunked string costs no level; only those inside it count.
    Bytes chunks{0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decodeCbor(chunks, value, 2), CborDecoding::fine);
    EXPECT_EQ(decodeCbor(chunks, value, 1), CborDecoding::tooDeep);

    Bytes out;
    // The encoder counts levels as the decoder does: the ten lists are written with a limit of 10,
    // byte for byte as they were, and refused with 9.
    EXPECT_TRUE(encodeCbor(Json::from_cbor(deep), out, 10));
    EXPECT_EQ(out, deep);
    out.clear();
    EXPECT_FALSE(encodeCbor(Json::from_cbor(deep), out, 9));
    // An archive deeper than one thread's stack is written on a deeper one, as before.
    Json tree = archiveObject("Tree");
    Json* at = &tree;
    // Each round turns the null at hand into a map whose v is a list of one null, then steps into
    // that null. A round adds two levels, so 3000 rounds nest about 6000 containers.
    for (int i = 0; i < 3000; ++i) at = &((*at)["v"] = Json::array({nullptr}))[0];
    EXPECT_EQ(archivedData(tree), Json::to_cbor(tree));
}

namespace {

// A random value of every kind the coders meet, nested up to depth levels.
Json randomValue(std::mt19937& random, int depth) {
    // Gives a number from 0 to n - 1, so n must not be zero.
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    const auto randomText = [&] {
        // Up to 29 bytes covers lengths held in the head byte (below 24) and in one byte after it;
        // the rarer 300 needs two. The bytes are arbitrary, so many of these texts are no UTF-8.
        std::string s(pick(10) == 0 ? 300 : pick(30), 'x');
        for (auto& c : s) c = static_cast<char>(pick(256));
        return s;
    };
    // At depth 0 only the first eight cases can be drawn, none of which holds other values; that
    // is what ends the recursion.
    switch (pick(depth > 0 ? 11 : 8)) {
        case 0: return nullptr;
        case 1: return pick(2) == 0;
        case 2: return static_cast<std::uint64_t>(random()) << pick(40);
        // A 32-bit number shifted by at most 31 stays below 2^63, so neither the cast nor the
        // negation overflows. Taking one away keeps the result negative even for zero, which
        // becomes -1.
        case 3: return -static_cast<std::int64_t>(static_cast<std::uint64_t>(random()) << pick(32)) - 1;
        case 4: {
            // 0.5 and 65504.0 survive a trip through single precision unchanged, 0.1 and 1e300 do
            // not, so floats of both widths get written.
            const double choices[] = {0.5, -0.0, 1e300, 3.4e38, 1.0 / 3, 65504.0, 1e-45, 0.1};
            return choices[pick(8)];
        }
        case 5: return randomText();
        case 6: {
            // 70000 is past 65535, so now and then a length needs four bytes.
            std::vector<std::uint8_t> bytes(pick(40) == 0 ? 70000 : pick(40));
            for (auto& b : bytes) b = static_cast<std::uint8_t>(pick(256));
            return Json::binary(std::move(bytes));
        }
        case 7: return std::numeric_limits<double>::quiet_NaN();
        case 8:
        case 9: {
            Json object = archiveObject("Tree");
            // At most five members are added, and a text drawn twice overwrites the earlier one,
            // so there may be fewer.
            for (std::uint32_t n = pick(6); n > 0; --n) object[randomText()] = randomValue(random, depth - 1);
            return object;
        }
        default: {
            Json array = Json::array();
            for (std::uint32_t n = pick(pick(8) == 0 ? 30 : 5); n > 0; --n) array.push_back(randomValue(random, depth - 1));
            return array;
        }
    }
}

}  // namespace

// A bounded run of the same comparison as the fuzz target: random values written by both
// encoders, then their bytes damaged at random and decoded by both decoders.
TEST(CborCoding, AgreesWithTheLibraryOnRandomAndDamagedArchives) {
    // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing round can be
    // run again.
    std::mt19937 random(20261228);
    int differences = 0;
    // Five differences end the run, but they are counted between rounds only: a round under way
    // still tries all its damaged copies.
    for (int round = 0; round < 400 && differences < 5; ++round) {
        const Json value = randomValue(random, 4);
        Bytes written;
        ASSERT_TRUE(encodeCbor(value, written, 64));
        // Bytes are compared, not values, because a NaN inside would make a value unequal to
        // itself. A mismatch ends the test, since the damaged copies below start from these bytes.
        ASSERT_EQ(written, Json::to_cbor(value)) << "round " << round;
        for (int damage = 0; damage < 40; ++damage) {
            Bytes bytes = written;
            // One to three changes pile up on the same copy. An earlier cut may have left it
            // empty, and the remainder by its size would then divide by zero.
            for (std::uint32_t k = 1 + random() % 3; k > 0 && !bytes.empty(); --k) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 4) {
                    case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
                    case 1: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
                    case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
                    default: bytes.resize(at); break;
                }
            }
            const std::string differs = cborCodersDiffer(bytes);
            if (!differs.empty()) {
                ++differences;
                ADD_FAILURE() << differs << " (round " << round << ", " << bytes.size() << " bytes)";
            }
        }
    }
}

TEST(CborCoding, ReleasingANestedValueEmptiesItsContainersAndLeavesScalars) {
    // Deeper than the levels released bottom-up: the rest is left to the library.
    Json deep = Json::array();
    Json* at = &deep;
    // emplace_back returns the new list, and the next round appends to that one. The pointer stays
    // valid because no list gets a second append after it has been stepped into.
    for (int i = 0; i < 1000; ++i) at = &at->emplace_back(Json::array({"a long text that is no small string", 1}));
    const struct {
        const char* name;
        Json value;
        std::size_t maxDepth;
        Json expected;
    } cases[] = {
        {"list of scalars", Json::array({1, "text", 2.5, nullptr, true}), 8, Json::array()},
        {"nested lists and maps", Json::parse(R"([{"a": [1, [2, {"b": "x"}]], "c": {}}, [[]], "y"])"), 8, Json::array()},
        {"map", Json::parse(R"({"$class": "T", "v": {"w": [1, 2, {"z": "long enough to be on the heap"}]}})"), 8,
         Json::object()},
        {"binary in a map", Json{{"data", Json::binary({1, 2, 3})}}, 8, Json::object()},
        {"nested past the levels", deep, 16, Json::array()},
        {"no levels to release", Json::array({1, 2}), 0, Json::array({1, 2})},
        {"a text", Json("stays"), 8, Json("stays")},
        {"a number", Json(7), 8, Json(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and releaseNested changes its argument, so each case works on a copy.
        Json value = c.value;
        releaseNested(value, c.maxDepth);
        EXPECT_EQ(value, c.expected);
        // Under json's == a 7 equals a 7.0, so the kind is checked on its own.
        EXPECT_EQ(value.type(), c.expected.type());
    }
}

// A value (or the members of a map) read over what an earlier item left is the value read
// alone: texts and lists of the earlier value are read into, the rest of it is gone.
TEST(CborCoding, AnItemReadOverAnEarlierOneIsTheItemReadAlone) {
    // The pairs below make the earlier value longer, shorter, of another kind or nested
    // differently, so leftovers of it would show up in the result.
    const std::string longText = "a text long enough to live on the heap, read into again";
    const struct {
        const char* name;
        Json earlier;
        Json item;
    } cases[] = {
        {"a shorter list", Json::array({longText, 1, Json::array({2, 3})}), Json::array({"x"})},
        {"a longer list", Json::array({"x"}), Json::array({longText, 1.5, Json::array({2, 3}), nullptr})},
        {"a list of lists over a list of texts", Json::array({longText, longText}), Json::array({Json::array({1}), Json::array()})},
        {"a list of texts over a list of lists", Json::array({Json::array({1, 2}), Json::object({{"k", 1}})}), Json::array({"a", "b"})},
        {"a shorter text", Json(longText), Json("y")},
        {"a text over a list", Json::array({longText}), Json(longText)},
        {"a list over a text", Json(longText), Json::array({longText})},
        {"a number over a list", Json::array({1, 2}), Json(7)},
        {"a map over a map", Json{{"a", Json::array({1, 2})}, {"b", longText}}, Json{{"b", 1}, {"c", Json::array()}}},
        {"a map over a list", Json::array({Json{{"k", 1}}}), Json{{"k", Json::array({"v"})}}},
        {"bytes over bytes", Json::binary({1, 2, 3, 4}), Json::binary({5})},
        {"an empty list over a list", Json::array({1, 2, 3}), Json::array()},
        {"a list nested deeper", Json::array({Json::array({1})}), Json::array({Json::array({Json::array({longText})})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Json::to_cbor(c.item);
        // What the library reads (positive integers unsigned, as CBOR keeps them).
        const Json alone = Json::from_cbor(data);
        Json value = c.earlier;
        ASSERT_EQ(decodeCbor(data, value, 16), CborDecoding::fine);
        EXPECT_TRUE(sameCborValue(value, alone)) << value.dump();
        // An indefinite list read over the same earlier value.
        if (c.item.is_array()) {
            // The same elements without a count up front: the list ["x"] becomes 9F 61 78 FF. The
            // decoder cannot know the length before it meets the break.
            Bytes indefinite{0x9F};
            for (const auto& element : c.item) {
                const Bytes e = Json::to_cbor(element);
                indefinite.insert(indefinite.end(), e.begin(), e.end());
            }
            indefinite.push_back(0xFF);
            // Starts from a fresh copy of the earlier value, since the one above already holds the
            // decoded item.
            Json over = c.earlier;
            ASSERT_EQ(decodeCbor(indefinite, over, 16), CborDecoding::fine);
            EXPECT_TRUE(sameCborValue(over, alone)) << over.dump();
        }
        // As the value of a member, read over members an earlier map left.
        CborMembers members;
        // Leaves three members behind, $class, v and w, in the library's sorted key order. The
        // next map has only v, so v must move to the front and the other two must go.
        ASSERT_EQ(decodeCborMembers(Json::to_cbor(Json{{"$class", "T"}, {"v", c.earlier}, {"w", longText}}), members, 16, 8),
                  CborDecoding::fine);
        ASSERT_EQ(decodeCborMembers(Json::to_cbor(Json{{"v", c.item}}), members, 16, 8), CborDecoding::fine);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].first, "v");
        EXPECT_TRUE(sameCborValue(members[0].second, alone)) << members[0].second.dump();
    }
    // A key given twice over earlier members: the last value, in the place of the first.
    CborMembers members;
    ASSERT_EQ(decodeCborMembers(Json::to_cbor(Json{{"a", 1}, {"b", longText}, {"c", Json::array({1, 2, 3})}}), members, 16, 8),
              CborDecoding::fine);
    // Three entries are announced: c with [1, 2], a with 1, and c again with ["z"]. The result has
    // two members, c with ["z"] first and then a; b, known only from the earlier map, is gone.
    const Bytes twice{0xA3, 0x61, 'c', 0x82, 0x01, 0x02, 0x61, 'a', 0x01, 0x61, 'c', 0x81, 0x61, 'z'};
    ASSERT_EQ(decodeCborMembers(twice, members, 16, 8), CborDecoding::fine);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "c");
    EXPECT_TRUE(sameCborValue(members[0].second, Json::array({"z"})));
    EXPECT_EQ(members[1].first, "a");
    // The 1 must be unsigned: sameCborValue compares kinds too, and a positive CBOR integer is
    // read as unsigned.
    EXPECT_TRUE(sameCborValue(members[1].second, Json(1u)));
}
