// Criteria options, row view models, the predicate builder and the phrases.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "outside/Crossconst/MediaFormatConstants.hpp"
#include "outside/metadata/Predicate.hpp"
#include "search/CriteriaPhrases.hpp"
#include "search/FileAttributeCriteriaViewModel.hpp"
#include "search/FileCriteriaMediaMetadataParameters.hpp"
#include "search/SpotlightPredicateBuilder.hpp"

namespace sumwise {
namespace {

namespace md = outside::metadata;
namespace cc = outside::Crossconst;
using outside::foundation::Date;
using outside::foundation::Json;
using L = FileCriteriaLeftHandOption;

TEST(CriteriaOptions, RawValuesOutsideTheTablesConvertToNothing) {
    EXPECT_FALSE(fileCriteriaTypeOptionFromRawValue(14));
    EXPECT_FALSE(fileCriteriaDateOptionFromRawValue(9));
    EXPECT_FALSE(fileCriteriaNameOptionFromRawValue(4));
    EXPECT_FALSE(fileCriteriaSizeComparisonOptionFromRawValue(3));
    EXPECT_FALSE(fileCriteriaTypeOptionFromRawValue(-1));
    EXPECT_FALSE(fileCriteriaLeftHandOptionFromRawValue("Name"));
    EXPECT_EQ(fileCriteriaLeftHandOptionFromRawValue("modificationDate"), L::modificationDate);
    EXPECT_EQ(fileCriteriaTypeOptionFromRawValue(13), FileCriteriaTypeOption::userDefined);
}

TEST(CriteriaOptions, TitlesAndWordsDifferWhereTheyShould) {
    EXPECT_FALSE(lookup(leftHandOptionTitles(), L::cameraFormat));
    EXPECT_FALSE(lookup(leftHandOptionTitles(), L::checksum));
    EXPECT_EQ(*lookup(nameOptionTitles(), FileCriteriaNameOption::hasPrefix), "begins with");
    EXPECT_EQ(*lookup(namePhraseWords(), FileCriteriaNameOption::hasPrefix), "has prefix");
    EXPECT_EQ(*lookup(kindPhraseWords(), FileCriteriaTypeOption::folder), "directory");
    EXPECT_EQ(*lookup(kindPhraseWords(), FileCriteriaTypeOption::application), "app");
    EXPECT_EQ(*lookup(kindPhraseWords(), FileCriteriaTypeOption::pdf), "pdf");
    EXPECT_EQ(*lookup(kindTitles(), FileCriteriaTypeOption::pdf), "PDF");
    EXPECT_FALSE(lookup(unitTitles(), std::int64_t{1024}));
    EXPECT_EQ(*lookup(unitTitles(), std::int64_t{1000000000000}), "TB");
}

TEST(CriteriaOptions, SizeUnitBitSet) {
    FileCriteriaSizeValueOptions kb{FileCriteriaSizeValueOptions::kilobyte};
    FileCriteriaSizeValueOptions mb{FileCriteriaSizeValueOptions::megabyte};
    auto both = FileCriteriaSizeValueOptions::fromMembers({kb, mb});
    EXPECT_EQ(both.rawValue, 1000 | 1000000);
    EXPECT_TRUE(both.contains(kb));
    EXPECT_TRUE(kb.isSubset(both));
    EXPECT_TRUE(FileCriteriaSizeValueOptions{}.isEmpty());
}

// ---- the criteria view model ----

TEST(CriteriaViewModel, NewModelAndFactoryDefaults) {
    FileAttributeCriteriaViewModel model;
    ASSERT_EQ(model.orderedViewModels.size(), 2u);
    EXPECT_FALSE(model.orderedViewModels[1].rightHandViewModel);
    EXPECT_EQ(model.compoundingOption, CompoundPredicateType::andPredicate);
    EXPECT_EQ(model.availableRightHandOptions.size(), 6u);
    EXPECT_EQ(model.availableRightHandOptions.count(L::cameraFormat), 0u);
    EXPECT_EQ(model.availableRightHandOptions[L::fileType].back(), "Other");
    EXPECT_EQ(model.availableRightHandOptions[L::creationDate].back(), "this year");
    // Adobe and Apple are enumerated but not offered; the nine follow "Any" in enumeration order.
    const std::vector<std::string> makers{cc::QLBMediaCorporationArri,  cc::QLBMediaCorporationBlackMagic,
                                          cc::QLBMediaCorporationCanon, cc::QLBMediaCorporationCodex,
                                          cc::QLBMediaCorporationGoPro, cc::QLBMediaCorporationJVC,
                                          cc::QLBMediaCorporationPanasonic, cc::QLBMediaCorporationRED,
                                          cc::QLBMediaCorporationSony};
    EXPECT_EQ(model.avaialableCorporations, makers);
    EXPECT_EQ(model.availableRightHandOptions[L::cameraManufacturer].front(), "Any");
    EXPECT_EQ(model.availableRightHandOptions[L::cameraManufacturer].size(), 10u);

    auto camera = std::dynamic_pointer_cast<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(
        model.rightHandViewModel(L::cameraManufacturer));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->criteriaDescription, "Any");

    Date before = Date::now();
    auto created = std::dynamic_pointer_cast<FileAttributeCriteriaFileCreationDateRightHandViewModel>(
        model.rightHandViewModel(L::creationDate));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->dateText, "7");
    EXPECT_EQ(created->dateInterval, DateInterval::day);
    auto bounds = created->dateBounds();
    ASSERT_TRUE(bounds.start && bounds.end);
    EXPECT_GE(bounds.end->timeIntervalSince(before), 0.0);
    EXPECT_NEAR(bounds.end->timeIntervalSince(*bounds.start), 7 * 86400.0, 3600.0 + 1.0);

    auto size = std::dynamic_pointer_cast<FileAttributeCriteriaFileSizeRightHandViewModel>(model.rightHandViewModel(L::fileSize));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->sizeDenomination.rawValue, 1000000000);
    EXPECT_FALSE(size->searchPredicate());
}

TEST(CriteriaViewModel, RowSavedForm) {
    FileAttributeCriteriaViewModel model;
    FileAttributeCriteriaAdvancedCriteriaViewModel row{L::name, model.rightHandViewModel(L::name)};
    std::static_pointer_cast<FileAttributeCriteriaNameRightHandViewModel>(row.rightHandViewModel)->namePredicate = "clip";
    EXPECT_EQ(row.toJson(), Json::parse(R"({"selectedLeftHandOption":"name","rightHandViewModel":{"leftHand":"name"}})"));

    FileAttributeCriteriaAdvancedCriteriaViewModel camera{L::cameraManufacturer, model.rightHandViewModel(L::cameraManufacturer)};
    EXPECT_EQ(camera.toJson()["rightHandViewModel"], Json::parse(R"({"criteria":"Any","leftHand":"cameraManufacturer"})"));
    auto back = FileAttributeCriteriaAdvancedCriteriaViewModel::fromJson(camera.toJson());
    ASSERT_TRUE(back);
    auto backCamera = std::dynamic_pointer_cast<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(back->rightHandViewModel);
    ASSERT_TRUE(backCamera);
    EXPECT_EQ(backCamera->criteriaDescription, "Any");

    // A right-hand object with an unknown option reads as name; a row with one fails.
    auto lenient = FileAttributeCriteriaRightHandViewModel::fromJson(Json::parse(R"({"leftHand":"Name"})"));
    ASSERT_TRUE(lenient);
    EXPECT_EQ((*lenient)->leftHandOption(), L::name);
    EXPECT_FALSE(FileAttributeCriteriaAdvancedCriteriaViewModel::fromJson(Json::parse(R"({"selectedLeftHandOption":"Name"})")));
    EXPECT_FALSE(FileAttributeCriteriaAdvancedCriteriaViewModel::fromJson(Json::parse(R"({})")));
    EXPECT_FALSE(FileAttributeCriteriaRightHandViewModel::fromJson(Json::parse(R"({"leftHand":"cameraManufacturer"})")));
}

// ---- golden printed predicates, one per row kind ----

FileAttributeCriteriaRightHandViewModelPtr nameRow(FileCriteriaNameOption option, std::string text) {
    auto m = std::make_shared<FileAttributeCriteriaNameRightHandViewModel>(L::name);
    m->matchingCriteria = option;
    m->namePredicate = std::move(text);
    return m;
}
FileAttributeCriteriaRightHandViewModelPtr kindRow(FileCriteriaTypeOption kind, std::optional<std::string> custom = {}) {
    auto m = std::make_shared<FileAttributeCriteriaFileTypeRightHandViewModel>(L::fileType);
    m->fileTypeCriteria = kind;
    m->customFileType = std::move(custom);
    return m;
}
FileAttributeCriteriaRightHandViewModelPtr sizeRow(std::string text, std::int64_t unit, FileCriteriaSizeComparisonOption op) {
    auto m = std::make_shared<FileAttributeCriteriaFileSizeRightHandViewModel>(L::fileSize);
    m->fileSize = std::move(text);
    m->sizeDenomination = FileCriteriaSizeValueOptions(unit);
    m->sizeCriteriaOperator = op;
    return m;
}
template <class DateModel>
FileAttributeCriteriaRightHandViewModelPtr dateRow(FileCriteriaDateOption option, Date specific) {
    auto m = std::make_shared<DateModel>(std::is_same_v<DateModel, FileAttributeCriteriaFileCreationDateRightHandViewModel>
                                             ? L::creationDate
                                             : L::modificationDate);
    m->dateCriteria = option;
    m->specificDate = specific;
    return m;
}

std::string printed(const FileAttributeCriteriaRightHandViewModelPtr& row) {
    auto p = row->searchPredicate();
    return p ? p->predicateFormat() : std::string("<none>");
}

TEST(PredicateBuilder, GoldenPrintedFormsPerRowKind) {
    using S = FileCriteriaSizeComparisonOption;
    // 2024-03-05 10:20:30.75 UTC = 731326830.75 seconds since 2001.
    const Date moment = Date::fromReferenceSeconds(731326830.75);
    struct Case {
        const char* what;
        FileAttributeCriteriaRightHandViewModelPtr row;
        std::string expected;
    } cases[] = {
        {"name contains", nameRow(FileCriteriaNameOption::contains, "clip"),
         R"(kMDItemFSName CONTAINS[c] "clip" OR kMDItemDisplayName CONTAINS[c] "clip" OR kMDItemTitle CONTAINS[c] "clip")"},
        {"name matches with quote and star", nameRow(FileCriteriaNameOption::matches, "a\"*b"),
         R"(kMDItemFSName ==[c] "a\"*b" OR kMDItemDisplayName ==[c] "a\"*b" OR kMDItemTitle ==[c] "a\"*b")"},
        {"name prefix", nameRow(FileCriteriaNameOption::hasPrefix, "A"),
         R"(kMDItemFSName BEGINSWITH[c] "A" OR kMDItemDisplayName BEGINSWITH[c] "A" OR kMDItemTitle BEGINSWITH[c] "A")"},
        {"empty name", nameRow(FileCriteriaNameOption::hasSuffix, ""), "<none>"},
        {"kind pdf", kindRow(FileCriteriaTypeOption::pdf),
         R"(kMDItemContentTypeTree == "com.adobe.pdf" OR (kMDItemFSName ENDSWITH[c] ".pdf" OR kMDItemDisplayName ENDSWITH[c] ".pdf" OR kMDItemTitle ENDSWITH[c] ".pdf"))"},
        {"kind folder", kindRow(FileCriteriaTypeOption::folder),
         R"(kMDItemContentTypeTree == "public.directory" OR (kMDItemFSName ENDSWITH[c] ".folder" OR kMDItemDisplayName ENDSWITH[c] ".folder" OR kMDItemTitle ENDSWITH[c] ".folder"))"},
        {"custom type", kindRow(FileCriteriaTypeOption::userDefined, "com.example.raw"),
         R"(kMDItemContentTypeTree == "com.example.raw")"},
        {"custom type absent", kindRow(FileCriteriaTypeOption::userDefined), "<none>"},
        {"size 2 GB", sizeRow("2", 1000000000, S::lessThanOrEqual), R"(kMDItemFSSize <= "2000000000")"},
        {"size 1.5 MB", sizeRow("1.5", 1000000, S::greaterThanOrEqual), R"(kMDItemFSSize >= "1500000")"},
        {"size 0.0004 KB", sizeRow("0.0004", 1000, S::equals), R"(kMDItemFSSize == "0")"},
        {"size abc", sizeRow("abc", 1000, S::equals), "<none>"},
        {"size empty", sizeRow("", 1000, S::equals), "<none>"},
        {"size 1.2.3", sizeRow("1.2.3", 1000, S::equals), "<none>"},
        {"size inf", sizeRow("inf", 1000, S::equals), "<none>"},
        {"size negative", sizeRow("-5", 1000, S::equals), "<none>"},
        {"size too large", sizeRow("9300000", 1000000000000, S::equals), "<none>"},
        {"created after", dateRow<FileAttributeCriteriaFileCreationDateRightHandViewModel>(FileCriteriaDateOption::after, moment),
         R"(kMDItemFSCreationDate >= CAST(731326830.000000, "NSDate"))"},
        {"modified before", dateRow<FileAttributeCriteriaFileModificationDateRightHandViewModel>(FileCriteriaDateOption::before, moment),
         R"(kMDItemFSContentChangeDate <= CAST(731326830.000000, "NSDate"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed(c.row), c.expected) << c.what;

    auto movie = kindRow(FileCriteriaTypeOption::movie);
    EXPECT_EQ(printed(movie),
              R"(kMDItemContentTypeTree == "public.movie" OR (kMDItemFSName ENDSWITH[c] ".mov" OR kMDItemDisplayName ENDSWITH[c] ".mov" OR kMDItemTitle ENDSWITH[c] ".mov"))");
    // Any: every identifier and extension of the twelve kinds, shared ones twice.
    auto any = kindRow(FileCriteriaTypeOption::any)->searchPredicate();
    ASSERT_TRUE(any);
    std::size_t identifiers = 0, extensions = 0;
    for (const auto& [k, v] : kindIdentifierTable()) identifiers += v.size();
    for (const auto& [k, v] : kindExtensionTable()) extensions += v.size();
    EXPECT_EQ(any->subpredicates().size(), identifiers + extensions);
    std::string text = any->predicateFormat();
    std::size_t audioCount = 0;
    for (auto at = text.find("\"public.audio\""); at != std::string::npos; at = text.find("\"public.audio\"", at + 1)) ++audioCount;
    EXPECT_EQ(audioCount, 2u);

    // The plain date, camera and checksum kinds give nothing.
    EXPECT_EQ(printed(std::make_shared<FileAttributeCriteriaFileDateRightHandViewModel>(L::creationDate)), "<none>");
    EXPECT_EQ(printed(std::make_shared<FileAttributeCriteriaChecksumRightHandViewModel>(L::checksum)), "<none>");
    EXPECT_EQ(printed(std::make_shared<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(L::cameraManufacturer, "Any")), "<none>");
}

TEST(PredicateBuilder, WholePredicateByCompoundingOption) {
    FileAttributeCriteriaViewModel model;
    model.orderedViewModels = {{}, {L::name, nameRow(FileCriteriaNameOption::contains, "clip")},
                               {L::fileSize, sizeRow("1", 1000, FileCriteriaSizeComparisonOption::greaterThanOrEqual)},
                               {L::fileType, kindRow(FileCriteriaTypeOption::movie)},
                               {L::cameraManufacturer, model.rightHandViewModel(L::cameraManufacturer)}};
    const std::string name = R"(kMDItemFSName CONTAINS[c] "clip" OR kMDItemDisplayName CONTAINS[c] "clip" OR kMDItemTitle CONTAINS[c] "clip")";
    const std::string size = R"(kMDItemFSSize >= "1000")";
    struct Case {
        CompoundPredicateType option;
        std::string expected;
    } cases[] = {
        {CompoundPredicateType::andPredicate, "(" + name + ") AND " + size},
        {CompoundPredicateType::orPredicate, "(" + name + ") OR " + size},
        // None: no row may hold.
        {CompoundPredicateType::notPredicate, "NOT ((" + name + ") OR " + size + ")"},
    };
    for (const auto& c : cases) {
        model.compoundingOption = c.option;
        auto p = model.spotlightPredicate(false);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->predicateFormat(), c.expected);
    }
    // The movie row only counts when asked for.
    model.compoundingOption = CompoundPredicateType::andPredicate;
    EXPECT_EQ(model.spotlightPredicate(true)->subpredicates().size(), 3u);

    FileAttributeCriteriaViewModel single;
    single.orderedViewModels = {{}, {L::name, nameRow(FileCriteriaNameOption::contains, "clip")}};
    EXPECT_EQ(single.spotlightPredicate(false)->predicateFormat(), name);
    single.compoundingOption = CompoundPredicateType::notPredicate;
    EXPECT_EQ(single.spotlightPredicate(false)->predicateFormat(), "NOT (" + name + ")");

    FileAttributeCriteriaViewModel empty;
    EXPECT_FALSE(empty.spotlightPredicate(false));
}

TEST(PredicateBuilder, CorporationsTable) {
    auto makerRow = [](const std::string& text) {
        return FileAttributeCriteriaAdvancedCriteriaViewModel{
            L::cameraManufacturer, std::make_shared<FileAttributeCriteriaDefinedCriteriaListRightHandViewModel>(L::cameraManufacturer, text)};
    };
    std::vector<std::string> all;
    cc::MediaFormatConstants::alphabeticalEnumerationOfCorporations([&](const std::string& v, const std::string&) { all.push_back(v); });
    std::vector<std::string> allThenSony = all;
    allThenSony.push_back(cc::QLBMediaCorporationSony);

    struct Case {
        const char* what;
        std::vector<FileAttributeCriteriaAdvancedCriteriaViewModel> rows;
        CompoundPredicateType option;
        std::optional<std::vector<std::string>> expected;
        bool matchesAny;
    } cases[] = {
        {"no maker row", {{}, {L::name, nameRow(FileCriteriaNameOption::contains, "a")}}, CompoundPredicateType::andPredicate, std::nullopt, false},
        {"any", {{}, makerRow("any")}, CompoundPredicateType::andPredicate, all, true},
        {"any and sony", {{}, makerRow("Any"), makerRow(cc::QLBMediaCorporationSony)}, CompoundPredicateType::orPredicate, allThenSony, true},
        {"sony", {{}, makerRow(cc::QLBMediaCorporationSony)}, CompoundPredicateType::andPredicate,
         std::vector<std::string>{cc::QLBMediaCorporationSony}, false},
        // None keeps the named makers: the search then drops their files.
        {"none of sony", {{}, makerRow(cc::QLBMediaCorporationSony)}, CompoundPredicateType::notPredicate,
         std::vector<std::string>{cc::QLBMediaCorporationSony}, false},
        {"none of any", {{}, makerRow("Any")}, CompoundPredicateType::notPredicate, all, false},
    };
    for (const auto& c : cases) {
        FileAttributeCriteriaViewModel model;
        model.orderedViewModels = c.rows;
        model.compoundingOption = c.option;
        EXPECT_EQ(model.selectedCorporations(), c.expected) << c.what;
        EXPECT_EQ(model.matchesAnyCorporation(), c.matchesAny) << c.what;
    }
}

// dateBounds in a zone with daylight saving: Europe/Berlin moves to summer time
// on 2024-03-31 (a 23-hour day) and back on 2024-10-27 (a 25-hour day).
Date berlin(int y, int mo, int d, int h, int mi, int s) {
    // Berlin is UTC+1 in winter and UTC+2 in summer; the cases pick unambiguous times.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    bool summer = (mo > 3 && mo < 10) || (mo == 3 && d > 31) || (mo == 10 && d < 27) || (mo == 3 && d == 31 && h >= 3) ||
                  (mo == 10 && d == 27 && h < 2);
    return Date::fromUnixSeconds(static_cast<double>(timegm(&tm)) - (summer ? 7200 : 3600));
}

TEST(PredicateBuilder, DateBoundsWithInjectedClockAcrossDaylightSaving) {
    using D = FileCriteriaDateOption;
    auto row = [](D option, std::string text = "7", DateInterval unit = DateInterval::day, Date specific = Date()) {
        FileAttributeCriteriaFileModificationDateRightHandViewModel m(L::modificationDate);
        m.dateCriteria = option;
        m.dateText = std::move(text);
        m.dateInterval = unit;
        m.specificDate = specific;
        return m;
    };
    const std::string zone = "Europe/Berlin";
    struct Case {
        const char* what;
        FileAttributeCriteriaFileModificationDateRightHandViewModel model;
        Date now;
        std::optional<Date> start;
        std::optional<Date> end;
    } cases[] = {
        {"exact on the 23-hour day", row(D::exact, "", DateInterval::day, berlin(2024, 3, 31, 15, 0, 0)), berlin(2024, 6, 1, 12, 0, 0),
         berlin(2024, 3, 31, 0, 0, 0), berlin(2024, 4, 1, 0, 0, 0)},
        {"exact on the 25-hour day", row(D::exact, "", DateInterval::day, berlin(2024, 10, 27, 15, 0, 0)), berlin(2024, 12, 1, 12, 0, 0),
         berlin(2024, 10, 27, 0, 0, 0), berlin(2024, 10, 28, 0, 0, 0)},
        {"exact 5 March", row(D::exact, "", DateInterval::day, berlin(2024, 3, 5, 23, 59, 59)), berlin(2024, 6, 1, 12, 0, 0),
         berlin(2024, 3, 5, 0, 0, 0), berlin(2024, 3, 6, 0, 0, 0)},
        {"within 3 weeks", row(D::withinSpecifiedDateInterval, "3", DateInterval::week), berlin(2024, 4, 10, 12, 0, 0),
         berlin(2024, 3, 20, 12, 0, 0), berlin(2024, 4, 10, 12, 0, 0)},
        {"within 1 day over the change keeps the wall clock", row(D::withinSpecifiedDateInterval, "1"), berlin(2024, 4, 1, 12, 0, 0),
         berlin(2024, 3, 31, 12, 0, 0), berlin(2024, 4, 1, 12, 0, 0)},
        {"within 1 month from 31 March", row(D::withinSpecifiedDateInterval, "1", DateInterval::month), berlin(2024, 3, 31, 12, 0, 0),
         berlin(2024, 2, 29, 12, 0, 0), berlin(2024, 3, 31, 12, 0, 0)},
        {"within -3 days looks ahead", row(D::withinSpecifiedDateInterval, "-3"), berlin(2024, 2, 1, 12, 0, 0),
         berlin(2024, 2, 4, 12, 0, 0), berlin(2024, 2, 1, 12, 0, 0)},
        {"within three", row(D::withinSpecifiedDateInterval, "three"), berlin(2024, 2, 1, 12, 0, 0), std::nullopt,
         berlin(2024, 2, 1, 12, 0, 0)},
        {"within a count beyond the calendar", row(D::withinSpecifiedDateInterval, "9223372036854775807", DateInterval::week),
         berlin(2024, 2, 1, 12, 0, 0), std::nullopt, berlin(2024, 2, 1, 12, 0, 0)},
        {"today after the change", row(D::today), berlin(2024, 3, 31, 15, 0, 0), berlin(2024, 3, 31, 0, 0, 0), berlin(2024, 3, 31, 15, 0, 0)},
        {"yesterday is the 23-hour day", row(D::yesterday), berlin(2024, 4, 1, 9, 0, 0), berlin(2024, 3, 31, 0, 0, 0),
         berlin(2024, 4, 1, 0, 0, 0)},
        {"this week on a Sunday", row(D::thisWeek), berlin(2024, 3, 31, 15, 0, 0), berlin(2024, 3, 31, 0, 0, 0),
         berlin(2024, 3, 31, 15, 0, 0)},
        {"this week on a Wednesday", row(D::thisWeek), berlin(2024, 4, 3, 15, 0, 0), berlin(2024, 3, 31, 0, 0, 0),
         berlin(2024, 4, 3, 15, 0, 0)},
        {"this month", row(D::thisMonth), berlin(2024, 4, 3, 15, 0, 0), berlin(2024, 4, 1, 0, 0, 0), berlin(2024, 4, 3, 15, 0, 0)},
        {"this year", row(D::thisYear), berlin(2024, 7, 3, 15, 0, 0), berlin(2024, 1, 1, 0, 0, 0), berlin(2024, 7, 3, 15, 0, 0)},
        {"before", row(D::before, "", DateInterval::day, berlin(2024, 7, 3, 15, 0, 0)), berlin(2024, 8, 1, 0, 0, 0), std::nullopt,
         berlin(2024, 7, 3, 15, 0, 0)},
    };
    for (const auto& c : cases) {
        auto bounds = c.model.dateBounds(c.now, zone);
        EXPECT_EQ(bounds.start, c.start) << c.what;
        EXPECT_EQ(bounds.end, c.end) << c.what;
    }
    // The 23-hour day spans 23 hours.
    auto day = cases[0].model.dateBounds(cases[0].now, zone);
    EXPECT_DOUBLE_EQ(day.end->timeIntervalSince(*day.start), 23 * 3600.0);
    // Bounds become a closed range of whole seconds.
    auto p = cases[0].model.searchPredicate(day);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->predicateFormat(), "kMDItemFSContentChangeDate >= CAST(733532400.000000, \"NSDate\") AND "
                                    "kMDItemFSContentChangeDate <= CAST(733615200.000000, \"NSDate\")");
}

// ---- phrases ----

TEST(CriteriaPhrases, Table) {
    const auto name = fileNamePredicate(FileCriteriaNameOption::contains, "clip");
    const auto size = fileSizePredicate(FileCriteriaSizeComparisonOption::greaterThanOrEqual, 1000);
    struct Case {
        const char* what;
        Predicate predicate;
        std::vector<std::string> expected;
    } cases[] = {
        {"name fragment once", name, {"name contains clip"}},
        {"and of name and size", Predicate::andPredicate({name, size}), {"name contains clip", "size >= 1000"}},
        {"size alone", size, {"size >= 1000"}},
        {"suffix .mov becomes movie", fileNamePredicate(FileCriteriaNameOption::hasSuffix, ".mov"), {"name has suffix movie"}},
        {"content type has no word", contentTypePredicate("public.movie"), {}},
        {"a value in many identifiers takes the first kind in table order",
         fileNamePredicate(FileCriteriaNameOption::matches, "a"), {"name matches app"}},
        {"OR inside a value splits it", fileNamePredicate(FileCriteriaNameOption::matches, "qORqq"),
         {"name matches q", "name matches qORqq"}},
        {"date constants read NSDate", creationDatePredicate(FileCriteriaSizeComparisonOption::lessThanOrEqual, Date()),
         {"creation date <= NSDate"}},
    };
    for (const auto& c : cases) EXPECT_EQ(criteriaPhrases(c.predicate), c.expected) << c.what;
}

// ---- media-metadata parameters ----

TEST(MediaMetadataParameters, PassesAndLenientReading) {
    const std::string key = cc::kHDFMediaConstantQuillonCorporation;
    FileCriteriaMediaMetadataParameters sony;
    sony.corporationsToMatch = {cc::QLBMediaCorporationSony};
    FileCriteriaMediaMetadataParameters bypass;
    bypass.bypassFilters = true;
    FileCriteriaMediaMetadataParameters none;
    struct Case {
        const char* what;
        const FileCriteriaMediaMetadataParameters& parameters;
        Json metadata;
        bool passes;
    } cases[] = {
        {"bypass, empty", bypass, Json::object(), true},
        {"no makers", none, Json{{key, cc::QLBMediaCorporationSony}}, false},
        {"same maker", sony, Json{{key, cc::QLBMediaCorporationSony}}, true},
        {"other case", sony, Json{{key, "qlbmediacorporationsony"}}, false},
        {"a number", sony, Json{{key, 3}}, false},
        {"a list", sony, Json{{key, Json::array({cc::QLBMediaCorporationSony})}}, false},
        {"no entry", sony, Json::object(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.parameters.passes(c.metadata), c.passes) << c.what;

    auto onlyCorporations = FileCriteriaMediaMetadataParameters::fromJson(Json::parse(R"({"corporations":["A","B"]})"));
    ASSERT_TRUE(onlyCorporations);
    EXPECT_FALSE((*onlyCorporations)->bypassFilters);
    EXPECT_EQ((*onlyCorporations)->corporationsToMatch, (std::vector<std::string>{"A", "B"}));
    auto wrong = FileCriteriaMediaMetadataParameters::fromJson(Json::parse(R"({"bypassFilters":"yes","corporations":[1]})"));
    ASSERT_TRUE(wrong);
    EXPECT_FALSE((*wrong)->bypassFilters);
    EXPECT_TRUE((*wrong)->corporationsToMatch.empty());
    EXPECT_FALSE(FileCriteriaMediaMetadataParameters::fromJson(Json::array()));
    auto round = FileCriteriaMediaMetadataParameters::fromJson(sony.toJson());
    ASSERT_TRUE(round);
    EXPECT_EQ((*round)->corporationsToMatch, sony.corporationsToMatch);
}

}  // namespace
}  // namespace sumwise
