// Pairing two folder trees by name, and its saved form.

#include <gtest/gtest.h>

#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/KeyedArchive.hpp"
#include "trees/DirectoryMatcher.hpp"

namespace sumwise {
namespace {

namespace fnd = outside::foundation;
using nlohmann::json;

// A tree described as nested archive objects, read back as nodes; no disk.
json node(const std::string& name, bool folder, json children = json::array()) {
    // Children are built by nested calls of this same helper, so one expression describes a whole
    // tree. The default argument keeps the "children" entry present, as an empty array, even for
    // files.
    json o = fnd::archiveObject(FileSystemTreeNode::kClassName);
    o["pathComponent"] = name;
    o["savedIsDirectory"] = folder;
    o["children"] = std::move(children);
    return o;
}

// A failed read is reported by a non-fatal check and gives null, so the caller still runs on with
// that null root.
FileSystemTreeNodePtr tree(const json& description) {
    auto root = FileSystemTreeNode::unarchiveTree(fnd::archivedData(description));
    EXPECT_TRUE(root.ok());
    return root.ok() ? root.value() : nullptr;
}

// "name[S|C|SC](children...)" for comparison.
std::string shape(const FileSystemAssociationTreeNodePtr& n) {
    // Both links are weak, so a letter appears just while the linked tree node is alive. Whoever
    // calls this must keep the two folder trees alive until the string is built.
    std::string side = std::string(n->sourceTreeNode.lock() ? "S" : "") + (n->compareTreeNode.lock() ? "C" : "");
    std::string out = n->moniker + "[" + side + "]";
    if (!n->children.empty()) {
        out += "(";
        for (std::size_t i = 0; i < n->children.size(); ++i) {
            if (i) out += " ";
            out += shape(n->children[i]);
        }
        out += ")";
    }
    return out;
}

// The two roots are temporaries handed straight to the association tree. The S and C letters can
// appear in the result because that tree keeps them alive.
std::string paired(const json& source, const json& compare) {
    FileSystemAssociationTree t(tree(source), tree(compare));
    t.buildAssociations();
    return shape(t.associationRoot());
}

TEST(AssociationTree, PairingTable) {
    // Two spellings of the same visible name: é as the single code point U+00E9, and as a plain e
    // followed by the combining accent U+0301.
    const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
    struct Case {
        json source, compare;
        std::string expected;
    };
    // Names pair on composed form but with case kept: Clip.MOV and clip.mov stay apart, while the
    // two spellings of é meet in one node that shows the source's spelling. Kind plays no part, so
    // file X pairs with folder X and still takes on its child.
    const Case cases[] = {
        {node("/s", true, json::array({node("x", false), node("y", false)})),
         node("/c", true, json::array({node("y", false), node("z", false)})), "root[SC](x[S] y[SC] z[C])"},
        {node("/s", true), node("/c", true), "root[SC]"},
        {node("/s", true), node("/c", true, json::array({node("d", true, json::array({node("f", false)}))})),
         "root[SC](d[C](f[C]))"},
        {node("/s", true, json::array({node("Clip.MOV", false), node(nfc, false)})),
         node("/c", true, json::array({node("clip.mov", false), node(nfd, false)})),
         "root[SC](Clip.MOV[S] " + nfc + "[SC] clip.mov[C])"},
        {node("/s", true, json::array({node("X", false)})),
         node("/c", true, json::array({node("X", true, json::array({node("inner", false)}))})),
         "root[SC](X[SC](inner[C]))"},
        // Two compare names that compose alike pair with the same node.
        {node("/s", true, json::array({node(nfc, true)})),
         node("/c", true, json::array({node(nfc, true, json::array({node("one", false)})),
                                       node(nfd, true, json::array({node("two", false)}))})),
         "root[SC](" + nfc + "[SC](one[C] two[C]))"},
    };
    for (const auto& c : cases) EXPECT_EQ(paired(c.source, c.compare), c.expected);
}

TEST(AssociationTree, DirectoryFollowsTheSourceSideAndTheLastEqualHoldsTheLink) {
    const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
    // The roots stay in locals here because the link is compared below by pointer with a node of
    // the compare tree itself.
    auto source = tree(node("/s", true, json::array({node("X", false), node(nfc, true)})));
    auto compare = tree(node("/c", true, json::array({node("X", true), node(nfc, true), node(nfd, true)})));
    FileSystemAssociationTree t(source, compare);
    t.buildAssociations();
    ASSERT_EQ(t.associationRoot()->children.size(), 2u);
    // X is a file in the source and a folder in the compare tree, so false shows that the source
    // side decides.
    EXPECT_FALSE(t.associationRoot()->children[0]->isDirectory());
    // Index 2 is the decomposed spelling, the second of two compare folders that match the one
    // source folder. The later match has replaced the link to index 1.
    EXPECT_EQ(t.associationRoot()->children[1]->compareTreeNode.lock(), compare->children()[2]);
    EXPECT_EQ(t.rootMatchLevel(), MatchLevel::unmatched);
}

TEST(AssociationTree, SavedFormRoundTrip) {
    auto source = tree(node("/s", true, json::array({node("x", false), node("d", true, json::array({node("f", false)}))})));
    auto compare = tree(node("/c", true, json::array({node("d", true), node("z", false)})));
    FileSystemAssociationTree t(source, compare);
    t.buildAssociations();
    // The level must differ from unmatched, which is what decoding falls back to. Otherwise a lost
    // value would go unnoticed.
    t.setRootMatchLevel(MatchLevel::partial);
    auto encoded = t.encode();
    ASSERT_TRUE(encoded.ok());
    // Going through text and back, rather than decoding the encoded object directly, also checks
    // that nothing is lost in the written JSON.
    auto text = fnd::jsonText(encoded.value());
    ASSERT_TRUE(text.ok());
    auto parsed = fnd::parseJson(text.value());
    ASSERT_TRUE(parsed.ok());
    auto back = FileSystemAssociationTree::decode(parsed.value());
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value()->rootMatchLevel(), MatchLevel::partial);
    EXPECT_EQ(back.value()->sourceTreeRoot()->url(), source->url());
    // The shape contains the side letters, so equality also requires the decoded tree to have its
    // links to both folder trees again.
    EXPECT_EQ(shape(back.value()->associationRoot()), shape(t.associationRoot()));

    auto invalidLevel = parsed.value();
    invalidLevel["matchLevel"] = "Full";
    auto lenient = FileSystemAssociationTree::decode(invalidLevel);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient.value()->rootMatchLevel(), MatchLevel::unmatched);
    // Unlike the level, both roots are required. Each round damages a fresh copy, so one failure
    // cannot hide behind another.
    for (const char* key : {"sourceRootData", "compareRootData"}) {
        auto missing = parsed.value();
        missing.erase(key);
        EXPECT_FALSE(FileSystemAssociationTree::decode(missing).ok()) << key;
        auto garbage = parsed.value();
        // This is valid base64, so the refusal has to come from reading the three bytes as an
        // archive.
        garbage[key] = fnd::base64Encode(std::vector<std::uint8_t>{1, 2, 3});
        EXPECT_FALSE(FileSystemAssociationTree::decode(garbage).ok()) << key;
    }

    // A node's own saved form: name and children, links left out.
    auto nodeBack = FileSystemAssociationTreeNode::decode(t.associationRoot()->encode());
    ASSERT_TRUE(nodeBack.ok());
    EXPECT_EQ(nodeBack.value()->children.size(), t.associationRoot()->children.size());
    EXPECT_FALSE(nodeBack.value()->sourceTreeNode.lock());
    // The parent link is weak and has to point at the very object that decode returned, not at a
    // temporary copy.
    EXPECT_EQ(nodeBack.value()->children[0]->parent.lock(), nodeBack.value());
    EXPECT_FALSE(FileSystemAssociationTreeNode::decode(json{{"name", "x"}}).ok());
}

}  // namespace
}  // namespace sumwise
