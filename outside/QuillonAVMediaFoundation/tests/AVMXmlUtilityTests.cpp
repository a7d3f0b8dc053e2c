// The text searches and node lookups on small clip files written at test time.

#include <gtest/gtest.h>

#include <string>

#include "testsupport/TemporaryFolder.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

using namespace outside::QuillonAVMediaFoundation;

namespace {

// A non-real-time clip file as cameras write it beside a clip.
constexpr const char* kClipXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta xmlns="urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00">
  <Duration value="240"/>
  <LtcChangeTable tcFps=30 halfStep="false">
    <LtcChange frameCount="0" value="45301510" status="increment"/>
    <LtcChange frameCount="239" value="14311510" status="end"/>
  </LtcChangeTable>
  <LtcChange frameCount="5" value="99999999" status="other"/>
</NonRealTimeMeta>
)";

// Each oddity feeds a check below: the padded rate tests trimming, the second start_tc tests that
// the first one wins, model sits one level down, and serial is empty.
constexpr const char* kSequenceXml = R"(<sequence>
  <input_rate> 23.976 </input_rate>
  <project_rate>24</project_rate>
  <start_tc>01:00:00:00</start_tc>
  <camera><model>X1</model><serial/></camera>
  <start_tc>02:00:00:00</start_tc>
</sequence>
)";

// The first clip has a timecode inside meta ahead of its direct one, so a search at all depths
// finds two where a look at direct children would find one.
constexpr const char* kIndexXml = R"(<index>
  <clip id="A001C001_130101_R1AB">
    <meta><timecode><string>10:00:00:00</string></timecode></meta>
    <timecode><string>11:00:00:00</string></timecode>
  </clip>
  <clip id="A001C002_130101_R1AB">
    <timecode><string>12:00:00:00</string></timecode>
  </clip>
  <Next><ClipName>0002AB</ClipName></Next>
</index>
)";

}  // namespace

// The clip text has an unquoted attribute, tcFps=30, which isn't well-formed XML. The text search
// must still read it, so it can't depend on an XML parser accepting the file.
TEST(AVMXmlUtility, TextSearchTable) {
    testsupport::TemporaryFolder folder;
    const auto clip = folder.write("C0001M01.XML", kClipXml);
    const auto sequence = folder.write("seq/seq.xml", kSequenceXml);

    struct Row {
        // The form of the tag decides the answer. With its closing bracket, as in <start_tc>, the
        // result is the trimmed text up to the closing tag; without it, as in <Duration, the
        // result is the whole tag as written. The LtcChange rows include frameCount= because
        // <LtcChange alone is also the beginning of <LtcChangeTable.
        const char* tag;
        // Picks one tag among several with the same beginning: status="end" skips the first
        // LtcChange and lands on the second.
        const char* descriptor;
        const char* valueDescriptor;  // nullptr: compare the info itself
        bool sequenceFile;
        const char* expected;         // nullptr: no answer
    };
    const Row rows[] = {
        {"<LtcChange frameCount=", "status=\"increment\"", "value=\"", false, "45301510"},
        {"<LtcChange frameCount=", "status=\"end\"", "value=\"", false, "14311510"},
        {"<LtcChange frameCount=", "status=\"other\"", "frameCount=", false, "5"},
        {"<LtcChange frameCount=", "status=\"missing\"", "value=\"", false, nullptr},
        {"<LtcChangeTable", "tcFps=", "tcFps=", false, "30"},
        {"<LtcChangeTable", "", "halfStep=", false, "false"},
        {"<LtcChangeTable", "", "nothere=", false, nullptr},
        {"<Duration", nullptr, nullptr, false, "<Duration value=\"240\"/>"},
        {"<start_tc>", nullptr, nullptr, true, "01:00:00:00"},
        {"<input_rate>", nullptr, nullptr, true, "23.976"},
        {"<serial/>", nullptr, nullptr, true, nullptr},  // an empty element has no closing tag
        {"<missing>", nullptr, nullptr, true, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.tag << " " << (r.descriptor ? r.descriptor : "-"));
        const auto& file = r.sequenceFile ? sequence : clip;
        // A null descriptor has to take the two-argument overload, while a non-null one is passed
        // on to narrow the search.
        auto info = r.descriptor ? AVMXmlUtility::findXmlTagInfo(r.tag, file, r.descriptor)
                                 : AVMXmlUtility::findXmlTagInfo(r.tag, file);
        // A search that found nothing skips this step, because there is no text to take a value
        // from. The descriptor may include the opening quote or stop at the equals sign, and the
        // value comes back without quotes either way.
        if (r.valueDescriptor && info) info = AVMXmlUtility::stripValueFromInfo(*info, r.valueDescriptor);
        // The null test comes first because a std::string can't be built from a null pointer. In
        // the else branch *info is read only when the check fails, which is when info holds
        // something.
        if (r.expected) EXPECT_EQ(info, std::string(r.expected));
        else EXPECT_FALSE(info) << *info;
    }

    // An absent file, a folder and text that breaks off before its closing tag, bracket or quote
    // each give no value rather than an error or a partial one.
    EXPECT_FALSE(AVMXmlUtility::findXmlTagInfo("<start_tc>", folder.path() / "absent.xml"));
    EXPECT_FALSE(AVMXmlUtility::findXmlTagInfo("<start_tc>", folder.path()));  // a folder
    EXPECT_FALSE(AVMXmlUtility::findXmlTagInfoInText("<a>", "<a>never closed"));
    EXPECT_FALSE(AVMXmlUtility::findXmlTagInfoInText("<a", "<a never ends"));
    EXPECT_FALSE(AVMXmlUtility::stripValueFromInfo("<a b=\"open", "b="));
    // Single quotes delimit a value too, and the space inside them belongs to it.
    EXPECT_EQ(AVMXmlUtility::stripValueFromInfo("<a b='x y'>", "b="), std::string("x y"));
}

TEST(AVMXmlUtility, LeafValues) {
    testsupport::TemporaryFolder folder;
    // Only elements without child elements become keys, whatever their depth, and their text is
    // trimmed: " 23.976 " is stored as "23.976".
    const auto leaves = AVMXmlUtility::leafKeysAndValuesFromXmlFile(folder.write("seq.xml", kSequenceXml));
    EXPECT_EQ(leaves.at("input_rate"), "23.976");
    EXPECT_EQ(leaves.at("project_rate"), "24");
    EXPECT_EQ(leaves.at("start_tc"), "01:00:00:00");  // the first of a name wins
    EXPECT_EQ(leaves.at("model"), "X1");
    // An empty element still gets its key, with empty text, so a caller can tell it from one that
    // is absent. Elements that hold others, such as camera, get none.
    EXPECT_EQ(leaves.at("serial"), "");
    EXPECT_EQ(leaves.count("camera"), 0u);
    EXPECT_EQ(leaves.count("sequence"), 0u);

    // A file that doesn't parse gives an empty map, not the leaves read before the error.
    EXPECT_TRUE(AVMXmlUtility::leafKeysAndValuesFromXmlFile(folder.write("bad.xml", "<a><b></a>")).empty());
    EXPECT_TRUE(AVMXmlUtility::leafKeysAndValuesFromXmlFile(folder.write("empty.xml", "")).empty());
    EXPECT_TRUE(AVMXmlUtility::leafKeysAndValuesFromXmlFile(folder.path() / "absent.xml").empty());
}

TEST(AVMXmlUtility, NodeLookups) {
    testsupport::TemporaryFolder folder;
    const auto index = folder.write("index.xml", kIndexXml);

    // The description matches on name and attributes together. No parsed document is held here, so
    // the returned nodes must themselves keep alive whatever they refer to.
    const auto clips = AVMXmlUtility::nodesWithCompleteTagDescription("<clip id=\"A001C001_130101_R1AB\">", index);
    ASSERT_EQ(clips.size(), 1u);
    std::vector<AVMXmlNode> timecodes;
    // Matches are added to the caller's vector. This search takes the tag with its brackets, while
    // childNodeWithName takes the bare name.
    AVMXmlUtility::recursivleyFindChildNodeFromParent(clips.front(), "<timecode>", timecodes);
    ASSERT_EQ(timecodes.size(), 2u);  // document order, nested first
    const auto first = AVMXmlUtility::childNodeWithName("string", timecodes.front());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->stringValue(), "10:00:00:00");
    EXPECT_EQ(AVMXmlUtility::childNodeWithName("string", timecodes.back())->stringValue(), "11:00:00:00");
    EXPECT_EQ(clips.front().attributeValue("id"), std::string("A001C001_130101_R1AB"));
    EXPECT_FALSE(clips.front().attributeValue("name"));

    // Without attributes the description matches both clips; an id that no clip has, or a name
    // without brackets, matches none.
    EXPECT_EQ(AVMXmlUtility::nodesWithCompleteTagDescription("<clip>", index).size(), 2u);
    EXPECT_TRUE(AVMXmlUtility::nodesWithCompleteTagDescription("<clip id=\"Z\">", index).empty());
    EXPECT_TRUE(AVMXmlUtility::nodesWithCompleteTagDescription("clip", index).empty());

    const auto next = AVMXmlUtility::nodeWithName("Next", index);
    ASSERT_TRUE(next);
    EXPECT_EQ(AVMXmlUtility::childNodeWithName("ClipName", *next)->stringValue(), "0002AB");
    EXPECT_FALSE(AVMXmlUtility::childNodeWithName("Missing", *next));
    EXPECT_FALSE(AVMXmlUtility::nodeWithName("Previous", index));
    // An unclosed root makes the whole file unreadable, so even the element that was opened isn't
    // returned.
    EXPECT_FALSE(AVMXmlUtility::nodeWithName("Next", folder.write("bad.xml", "<Next>")));
    // The whole text below a node, in document order.
    EXPECT_EQ(clips.front().stringValue().find("10:00:00:00") < clips.front().stringValue().find("11:00:00:00"), true);

    // A deeply nested file is walked without recursion.
    std::string deep;
    // At 20000 levels, a walk that called itself once per level could run out of stack. The single
    // timecode sits at the very bottom, so finding it proves the walk got all the way down.
    for (int i = 0; i < 20000; ++i) deep += "<d>";
    deep += "<timecode>x</timecode>";
    for (int i = 0; i < 20000; ++i) deep += "</d>";
    const auto deepFile = folder.write("deep.xml", deep);
    const auto root = AVMXmlUtility::nodeWithName("d", deepFile);
    ASSERT_TRUE(root);
    std::vector<AVMXmlNode> found;
    AVMXmlUtility::recursivleyFindChildNodeFromParent(*root, "<timecode>", found);
    EXPECT_EQ(found.size(), 1u);
}
