/*
 * Pins down how activity time stamps look and how they are ordered. A stamp is formatted as
 * seconds with six decimals, and an identifier is a kind prefix, a dash and such a stamp, which
 * the test parses back into seconds to compare with the clock. A burst from several threads then
 * shows that stamps grow within a thread and never repeat across threads, either as dates or as
 * text.
 */
#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "activity/ActivityIdentifier.hpp"

namespace sumwise {
namespace {

using outside::foundation::Date;

TEST(ActivityIdentifierTest, StampsFormatWithSixDecimals) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0.000000"},
        {1.5, "1.500000"},
        {712345678.123456, "712345678.123456"},
        {712345678.000001, "712345678.000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatActivityStamp(Date::fromReferenceSeconds(c.seconds)), c.text);
}

TEST(ActivityIdentifierTest, IdentifiersCarryTheirKindAndTheCurrentTime) {
    // "<prefix>-<digits>.<six digits>"
    const auto stampOf = [](const std::string& id, const std::string& prefix) -> std::optional<std::string> {
        if (!id.starts_with(prefix + "-")) return std::nullopt;
        const std::string stamp = id.substr(prefix.size() + 1);
        const auto dot = stamp.find('.');
        // The dot must exist, must not come first and must leave six characters behind it:
        // "12.345678" has its dot at 2, and 9 - 2 - 1 gives 6.
        if (dot == std::string::npos || dot == 0 || stamp.size() - dot - 1 != 6) return std::nullopt;
        for (std::size_t i = 0; i < stamp.size(); ++i) {
            // Only the first dot is exempt, so a second one is refused as a non-digit. The cast is
            // needed because isdigit is undefined for negative char values.
            if (i != dot && !std::isdigit(static_cast<unsigned char>(stamp[i]))) return std::nullopt;
        }
        return stamp;
    };
    for (const char* prefix : {kSearchTaskIdentifierPrefix, kChecksumTaskIdentifierPrefix,
                               kVerifyTaskIdentifierPrefix, kComparisonTaskIdentifierPrefix,
                               kReportIdentifierPrefix}) {
        const double before = Date::now().timeIntervalSinceReferenceDate();
        const std::string id = makeActivityIdentifier(prefix);
        const auto stamp = stampOf(id, prefix);
        ASSERT_TRUE(stamp) << id;
        const double seconds = std::strtod(stamp->c_str(), nullptr);
        // Taken after "before" (the stamp is cut to the microsecond and the
        // clock reading as a double is rounded), and within a minute of it.
        EXPECT_GE(seconds, before - 1e-5);
        EXPECT_LT(seconds, before + 60.0);
    }
}

TEST(ActivityIdentifierTest, StampsStrictlyIncreaseUnderABurstFromSeveralThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<Date>> stamps(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread fills only its own element of the outer vector, which already has its full
        // size and does not move, so no lock is needed.
        threads.emplace_back([&stamps, t] {
            stamps[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) stamps[t].push_back(nextActivityStamp());
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> texts;
    for (const auto& own : stamps) {
        // This covers order inside one thread only; duplicates between threads show up as a set
        // that is too small.
        for (std::size_t i = 1; i < own.size(); ++i) ASSERT_LT(own[i - 1], own[i]);
        for (const auto& stamp : own) texts.insert(formatActivityStamp(stamp));
    }
    // Distinct as text too: history folders and identifiers are named by the text.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace sumwise
