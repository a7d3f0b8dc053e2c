// The saved form of the two history records: golden documents and the
// documents a reader must refuse.

#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "history/CachedActivityViewModel.hpp"
#include "history/CachedReportDetails.hpp"

namespace sumwise::testing {
namespace {

// Compares the exact text, so member names, their alphabetical order and the number format (0.0,
// not 0) are all fixed. Changing any of them changes the saved form and must show up here.
TEST(HistoryRecords, ViewModelGoldenDocumentAndRoundTrip) {
    CachedActivityViewModel model(std::nullopt, fs::path("/h/Checksums/SumwiseActivity-1.000000/model.data"),
                                  "Checksums Activity", fnd::Date::fromReferenceSeconds(0.0), "Completed", "");
    // Without report.data the member is left out, and the reference date is 0.
    EXPECT_EQ(*fnd::jsonText(model.toJson()),
              R"({"activityDate":0.0,"activityDescription":"","activityTitle":"Checksums Activity",)"
              R"("encodedModelURL":"file:///h/Checksums/SumwiseActivity-1.000000/model.data",)"
              R"("statusDescription":"Completed"})");
    auto back = CachedActivityViewModel::fromJson(model.toJson());
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, model);
    // A member left out on writing comes back as an empty optional, not as an error.
    EXPECT_FALSE(back->cachedActivityURL);

    // The reverse of the first model: report.data is present and the model file is not. The path
    // has a space and the date lies before the reference date.
    CachedActivityViewModel withSpaces(fs::path("/h/a b/report.data"), std::nullopt, "T",
                                       fnd::Date::fromReferenceSeconds(-1.5), "Error", "");
    auto json = withSpaces.toJson();
    EXPECT_EQ(json["cachedActivityURL"], "file:///h/a%20b/report.data");
    EXPECT_EQ(json["activityDate"], -1.5);
    // Equality here needs %20 to be turned back into a space; keeping the escaped text as the path
    // would fail.
    EXPECT_EQ(*CachedActivityViewModel::fromJson(json), withSpaces);
}

TEST(HistoryRecords, ReportDetailsGoldenDocumentAndRoundTrip) {
    // The work directory contains a space too, so the round trip also covers escaping in this
    // record.
    CachedReportDetails report("Day 1", fs::path("/h/Reports/SumwiseReport-1.000000/Day 1"), std::nullopt,
                               fnd::Date::fromReferenceSeconds(12.25), {{1, "/out/r.pdf"}},
                               {{1, "/h/c/r.pdf"}, {4, "/h/c/r.csv"}}, std::nullopt, std::nullopt, std::nullopt);
    auto json = report.toJson();
    // JSON member names are strings, so the integer keys 1 and 4 are written as "1" and "4" and
    // must be parsed back to numbers on reading.
    EXPECT_EQ(json["cachedReportLookup"], fnd::Json::parse(R"({"1":"file:///h/c/r.pdf","4":"file:///h/c/r.csv"})"));
    // Unset optionals are left out altogether, not written as null.
    EXPECT_FALSE(json.contains("videoFiles"));
    EXPECT_FALSE(json.contains("totalFiles"));
    EXPECT_FALSE(json.contains("cachedReplicatorPath"));
    // 12.25 has an exact binary form, so plain equality works without a tolerance.
    EXPECT_EQ(json["activityDate"], 12.25);
    auto back = CachedReportDetails::fromJson(json);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, report);

    // The same record with its optionals filled, so that a field forgotten on either the writing
    // or the reading side breaks the equality.
    report.videoFiles = 3;
    report.totalFiles = 9;
    report.cachedReplicatorPath = "/h/c/run.xml";
    EXPECT_EQ(*CachedReportDetails::fromJson(report.toJson()), report);
}

// One row of the table below. viewModel picks the record type that reads the document: true for
// CachedActivityViewModel, false for CachedReportDetails. The name becomes part of the test name,
// so it must be unique and made of letters, digits or underscores.
struct DecodeCase {
    const char* name;
    bool viewModel;
    const char* document;
    bool decodes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class HistoryRecordDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HistoryRecordDecoding, AllOrNothing) {
    const auto& c = GetParam();
    auto json = fnd::parseJson(c.document);
    // Stays false when the text is not JSON at all, so the truncated document counts as refused
    // without reaching a record reader.
    bool decoded = false;
    if (json) {
        decoded = c.viewModel ? CachedActivityViewModel::fromJson(*json).ok() : CachedReportDetails::fromJson(*json).ok();
    }
    // Only success or refusal is compared, not the error; the document is printed to show which
    // input failed.
    EXPECT_EQ(decoded, c.decodes) << c.document;
}


// The two minimal rows hold just the required members, and many refused rows differ from them in
// one point. An unknown member or a null optional is accepted, but a missing required member or a
// wrong type is not. Lookup keys must be numbers throughout, so " 1" fails although a lenient
// parser would read 1. Counts must be whole and not negative: -1 and 1.5 both fail. A work
// directory must be a file URL, so an https one is refused even though it is well formed.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryRecordDecoding,
    ::testing::Values(
        DecodeCase{"viewModelMinimal", true, R"({"activityTitle":"T","activityDate":1,"statusDescription":"","activityDescription":""})", true},
        DecodeCase{"viewModelUnknownMemberIgnored", true, R"({"activityTitle":"T","activityDate":1,"statusDescription":"","activityDescription":"","extra":[1]})", true},
        DecodeCase{"viewModelNullOptional", true, R"({"cachedActivityURL":null,"activityTitle":"T","activityDate":1,"statusDescription":"","activityDescription":""})", true},
        DecodeCase{"viewModelNoDescription", true, R"({"activityTitle":"T","activityDate":1,"statusDescription":""})", false},
        DecodeCase{"viewModelTitleNumber", true, R"({"activityTitle":5,"activityDate":1,"statusDescription":"","activityDescription":""})", false},
        DecodeCase{"viewModelDateText", true, R"({"activityTitle":"T","activityDate":"1","statusDescription":"","activityDescription":""})", false},
        DecodeCase{"viewModelBadURL", true, R"({"encodedModelURL":"not a url","activityTitle":"T","activityDate":1,"statusDescription":"","activityDescription":""})", false},
        DecodeCase{"viewModelArray", true, R"([1,2])", false},
        DecodeCase{"viewModelTruncated", true, R"({"activityTitle":"T","activityDate":1,"stat)", false},
        DecodeCase{"reportMinimal", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{"1":"file:///a.pdf"}})", true},
        DecodeCase{"reportKeyNotNumber", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{"x":"file:///a.pdf"}})", false},
        DecodeCase{"reportKeyWithSpace", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{" 1":"file:///a.pdf"}})", false},
        DecodeCase{"reportLookupValueNotURL", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{"1":7}})", false},
        DecodeCase{"reportNoCachedLookup", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{}})", false},
        DecodeCase{"reportNegativeCount", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{},"totalFiles":-1})", false},
        DecodeCase{"reportFractionalCount", false, R"({"activityTitle":"R","cachedWorkDirectory":"file:///h/w/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{},"videoFiles":1.5})", false},
        DecodeCase{"reportWorkDirectoryHttp", false, R"({"activityTitle":"R","cachedWorkDirectory":"https://example.com/","activityDate":1,"outputReportLookup":{},"cachedReportLookup":{}})", false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sumwise::testing
