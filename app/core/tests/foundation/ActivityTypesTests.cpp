/*
 * Fixes the raw numbers, stored texts, display texts and image names of the activity enumerations
 * and lookup tables, so that a change to a saved or displayed value fails here. Most tests walk a
 * table of inputs with their expected results, and the conversions from raw values must answer
 * nothing for input they do not know. Where a lookup table is checked, its size is compared too,
 * which catches entries that the case list does not mention. The last tests cover the attribute
 * bit set and the conversion of a queue controller error to a general error value and back.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "activity/ActivityTypes.hpp"
#include "activity/FileEqualityAttributes.hpp"
#include "activity/SumwiseQueueControllerError.hpp"

namespace sumwise {
namespace {

// The values outside the range also guard against narrowing before the check: 256 cut to eight
// bits would be 0 and would pass as indeterminate.
TEST(RunStatusTest, FromRawValueAcceptsOnlyZeroToSix) {
    const struct {
        std::int64_t number;
        std::optional<RunStatus> expected;
    } cases[] = {
        {0, RunStatus::indeterminate}, {1, RunStatus::yetToBegin}, {2, RunStatus::running},
        {3, RunStatus::paused},        {4, RunStatus::canceled},   {5, RunStatus::completed},
        {6, RunStatus::errored},       {7, std::nullopt},          {127, std::nullopt},
        {-1, std::nullopt},            {-128, std::nullopt},       {256, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runStatusFromRawValue(c.number), c.expected) << c.number;
        // The way back is checked only for accepted numbers, since a refused one has no status to
        // convert.
        if (c.expected) {
            EXPECT_EQ(rawValue(*c.expected), c.number);
        }
    }
}

TEST(RunStatusTest, EveryStatusHasItsDisplayText) {
    const std::pair<RunStatus, const char*> expected[] = {
        {RunStatus::indeterminate, "Indeterminate"}, {RunStatus::yetToBegin, "Waiting"},
        {RunStatus::running, "Active"},              {RunStatus::paused, "Paused"},
        {RunStatus::canceled, "Canceled"},           {RunStatus::completed, "Completed"},
        {RunStatus::errored, "Error"},
    };
    const auto& lookup = runStatusDescriptionLookup();
    // Equal sizes rule out extra entries, and the loop below proves that the listed ones are
    // present with the right text.
    EXPECT_EQ(lookup.size(), std::size(expected));
    for (const auto& [status, text] : expected) EXPECT_EQ(lookup.at(status), text);
}

TEST(MatchLevelTest, FromRawValueTakesOnlyTheExactStoredTexts) {
    const struct {
        const char* text;
        std::optional<MatchLevel> expected;
    } cases[] = {
        {"full", MatchLevel::full},   {"partial", MatchLevel::partial}, {"unmatched", MatchLevel::unmatched},
        {"Full", std::nullopt},       {"partial ", std::nullopt},       {"", std::nullopt},
        {" full", std::nullopt},      {"UNMATCHED", std::nullopt},
    };
    // Matching is exact, with no trimming and no case folding, so "partial " and "Full" give no
    // level, and neither does the empty text.
    for (const auto& c : cases) {
        EXPECT_EQ(matchLevelFromRawValue(c.text), c.expected) << '"' << c.text << '"';
        if (c.expected) {
            EXPECT_STREQ(rawValue(*c.expected), c.text);
        }
    }
}

TEST(MatchLevelTest, DisplayTextsAndImageNames) {
    const struct {
        MatchLevel level;
        const char* text;
        const char* image;
    } cases[] = {
        {MatchLevel::full, "Matches Found", "Green Checkmark2-1"},
        {MatchLevel::partial, "Partial Match", "Caution3-1"},
        {MatchLevel::unmatched, "No Matches Found", "Red X2-1"},
    };
    EXPECT_EQ(matchLevelDescriptionLookup().size(), 3u);
    for (const auto& c : cases) {
        // The display text differs from the raw value that gets stored: full is saved as "full"
        // but shown as "Matches Found".
        EXPECT_EQ(matchLevelDescriptionLookup().at(c.level), c.text);
        EXPECT_STREQ(matchLevelImageName(c.level), c.image);
    }
}

TEST(DateIntervalTest, FromRawValueAcceptsOnlyZeroToThree) {
    const struct {
        std::int64_t number;
        std::optional<DateInterval> expected;
    } cases[] = {
        {0, DateInterval::day}, {1, DateInterval::week},  {2, DateInterval::month},
        {3, DateInterval::year}, {4, std::nullopt},       {-1, std::nullopt},
    };
    // The range ends at 3, so 4 and -1 are the nearest numbers on either side that must be
    // refused.
    for (const auto& c : cases) EXPECT_EQ(dateIntervalFromRawValue(c.number), c.expected) << c.number;
}

TEST(ChecksumTypeNameTest, NamesOnlyTheKnownAlgorithms) {
    const struct {
        ChecksumType type;
        std::optional<std::string> name;
    } cases[] = {
        {1, "MD5"}, {2, "xxHash64"}, {8, "SHA-1"}, {16, "SHA-2 256"}, {32, "SHA-2 512"},
        {0, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}, {64, std::nullopt},
    };
    // Only single known values have a name. 3 is 1 and 2 combined and gets none, and 4 is a gap
    // between the known values 2 and 8.
    for (const auto& c : cases) EXPECT_EQ(checksumTypeName(c.type), c.name) << c.type;
    EXPECT_EQ(checksumTypeNameLookup().size(), 5u);
}

TEST(ChecksumTypeNameTest, MenuOrderStartsWithXXHash64) {
    // The order is a list of its own and not the numeric one: 2 comes before 1, and the rest
    // ascend.
    EXPECT_EQ(orderedChecksumTypes(), (std::vector<ChecksumType>{2, 1, 8, 16, 32}));
    // A listed type without a name would leave a menu entry with nothing to show.
    for (auto type : orderedChecksumTypes()) EXPECT_TRUE(checksumTypeName(type).has_value());
}

TEST(ActivityTypeTest, ImageTablesCoverEveryType) {
    const struct {
        ActivityType type;
        const char* gray;
        const char* blue;
    } cases[] = {
        {ActivityType::compare, "Compare gray-1", "Compare blue-1"},
        {ActivityType::report, "Generate gray-1", "Generate blue-1"},
        {ActivityType::search, "Search gray-1", "Search blue-1"},
        {ActivityType::checksum, "View gray-1", "View blue-1"},
        {ActivityType::verify, "Verify gray-1", "Verify blue-1"},
    };
    // Both tables must hold the same five types, because the normal and the selected image of a
    // type are looked up separately.
    EXPECT_EQ(activityTypeImageLookup().size(), 5u);
    EXPECT_EQ(activityTypeSelectedImageLookup().size(), 5u);
    for (const auto& c : cases) {
        EXPECT_EQ(activityTypeImageLookup().at(c.type), c.gray);
        EXPECT_EQ(activityTypeSelectedImageLookup().at(c.type), c.blue);
    }
}

TEST(FileEqualityAttributesTest, BitsInsertAndContain) {
    using A = FileEqualityAttributes;
    EXPECT_EQ(A().rawValue(), 0);
    EXPECT_TRUE(A().isEmpty());
    // Five flags that together give 31 fill the five lowest bits without a gap or an overlap,
    // which is also the value of all.
    EXPECT_EQ((A::size | A::dateCreated | A::dateModified | A::checksum | A::name).rawValue(), 31);
    EXPECT_EQ(A::all.rawValue(), 31);

    A set;
    set.insert(A::name);
    set.insert(A::size);
    // Name and size together are 17, that is 16 + 1, whichever is inserted first.
    EXPECT_EQ(set.rawValue(), 17);
    EXPECT_TRUE(set.contains(A::name));
    EXPECT_TRUE(set.contains(A::name | A::size));
    EXPECT_FALSE(set.contains(A::checksum));
    // A combined argument is contained only if all of its bits are set; name is present here but
    // checksum is not, so the answer is false.
    EXPECT_FALSE(set.contains(A::name | A::checksum));
    set.insert(A::name);  // inserting twice changes nothing
    EXPECT_EQ(set.rawValue(), 17);
    set.remove(A::size);
    EXPECT_EQ(set, A::name);
    // 17 | 8 is 25, and since 31 has all of those bits, the intersection leaves 25 unchanged.
    EXPECT_EQ(A(31).intersection(A(17 | 8)).rawValue(), 25);
}

TEST(SumwiseQueueControllerErrorTest, TravelsThroughAnErrorValue) {
    const auto error = SumwiseQueueControllerError::activityLoadError();
    EXPECT_EQ(error.text, "Attempted to load an incompatible activity");
    const auto wrapped = error.asError();
    EXPECT_EQ(wrapped.description, "Attempted to load an incompatible activity");
    // The general error value must keep enough to rebuild an equal typed error, while the
    // unrelated error below must convert to nothing.
    EXPECT_EQ(SumwiseQueueControllerError::fromError(wrapped), error);
    EXPECT_FALSE(SumwiseQueueControllerError::fromError(outside::foundation::Error::make("Other", 0, "x")));
}

}  // namespace
}  // namespace sumwise
