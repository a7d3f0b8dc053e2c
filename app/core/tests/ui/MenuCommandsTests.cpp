// The application menu's decisions: pages, history types, the feed address,
// the web addresses it agrees to open and the split-view limits.

#include <gtest/gtest.h>

#include "preferences/ApplicationMenuCommands.hpp"

namespace sumwise::preferences {
namespace {

// The page lookup answers with std::nullopt both for a tab that has no preferences page, such as
// search or checksum, and for no tab at all, so callers have one empty case to handle.
TEST(MenuCommands, PreferencesPageAndHistoryTypeFollowTheTab) {
    EXPECT_EQ(preferencesPageForTab(SumwiseTab::reports), PreferencesTab::report);
    EXPECT_EQ(preferencesPageForTab(SumwiseTab::compare), PreferencesTab::compare);
    EXPECT_EQ(preferencesPageForTab(SumwiseTab::verify), PreferencesTab::verify);
    EXPECT_EQ(preferencesPageForTab(SumwiseTab::search), std::nullopt);
    EXPECT_EQ(preferencesPageForTab(SumwiseTab::checksum), std::nullopt);
    EXPECT_EQ(preferencesPageForTab(std::nullopt), std::nullopt);
    // The checksum tab has a history type although it has no preferences page, so neither mapping
    // can be derived from the other.
    EXPECT_EQ(historyTypeForTab(SumwiseTab::checksum), ActivityType::checksum);
    EXPECT_EQ(historyTypeForTab(SumwiseTab::reports), ActivityType::report);
    EXPECT_EQ(historyTypeForTab(std::nullopt), std::nullopt);
}

TEST(MenuCommands, FeedAddressFromTheSettingOnly) {
    const OperatingSystemVersion os{10, 15, 7};
    // The dots of the version become path separators, so 2.1.4 is appended as /2/1/4, while the
    // system version keeps its dots in the os query.
    EXPECT_EQ(feedURLString(std::string("https://updates.example.org/sumwise"), std::string("2.1.4"), os),
              "https://updates.example.org/sumwise/2/1/4?os=10.15.7");
    // A missing setting, an empty setting and a missing version each give no address, so no
    // built-in feed address steps in.
    EXPECT_EQ(feedURLString(std::nullopt, std::string("2.1.4"), os), std::nullopt);
    EXPECT_EQ(feedURLString(std::string(""), std::string("2.1.4"), os), std::nullopt);
    EXPECT_EQ(feedURLString(std::string("https://updates.example.org"), std::nullopt, os), std::nullopt);
    EXPECT_EQ(feedURLString(std::string("http://updates.example.org"), std::string("1.0"), os), std::nullopt);
}

TEST(MenuCommands, OnlyWebPagesAreOpened) {
    struct Case {
        // An optional keeps a setting that was never made apart from one stored as an empty
        // string; both have their own row below.
        std::optional<std::string> setting;
        bool opened;
    };
    const Case cases[] = {
        {std::string("https://help.example.org/faq"), true},
        {std::string("http://help.example.org"), true},
        {std::string("HTTPS://help.example.org"), true},
        {std::nullopt, false},
        {std::string(""), false},
        {std::string("file:///etc/passwd"), false},
        {std::string("javascript:alert(1)"), false},
        {std::string("https://"), false},
        {std::string("https://exa mple.org"), false},
        {std::string("help.example.org"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(webPageAddress(c.setting).has_value(), c.opened) << c.setting.value_or("<none>");
    EXPECT_EQ(faqNotFoundInformative("help@example.org"),
              "The Quillon Works FAQ page could not be accessed.  Please check internet connectivity and try again.  "
              "If this problem persists with a valid internet connection, please email us at 'help@example.org'.");
    // 47 is the exact length of the expected literal, which therefore ends inside a word. Change
    // the literal and the count together, or the comparison fails.
    EXPECT_EQ(acknowledgementsNotFoundInformative("https://src.example.org").substr(0, 47),
              "The FFmpeg/LAME acknowledgements file for Sumwi");
    // An address that is not set is said to be not set, never shown as ''.
    for (const std::string& unset : {std::string(), std::string("  ")}) {
        // Each of the three texts is built for an empty address and for one made of two spaces,
        // because blanks count as not set too.
        for (const std::string& text : {faqNotFoundInformative(unset), feedbackNotFoundInformative(unset),
                                        acknowledgementsNotFoundInformative(unset)}) {
            EXPECT_EQ(text.find("''"), std::string::npos) << text;
            EXPECT_EQ(text.find("' '"), std::string::npos) << text;
            // This positive check keeps the two absence checks above from passing on an empty
            // text.
            EXPECT_NE(text.find("is set in this installation"), std::string::npos) << text;
        }
    }
    // The flag picks the reason: false gives the wording that names the missing folder, true the
    // one about the file manager.
    EXPECT_NE(logFolderNotShownInformative("/l/Logs", false).find("'/l/Logs' does not exist"), std::string::npos);
    EXPECT_NE(logFolderNotShownInformative("/l/Logs", true).find("No file manager"), std::string::npos);
}

TEST(MenuCommands, SplitViewLimits) {
    struct Case {
        MainSplitView view;
        int index;
        double proposed, width, max, min;
    };
    // For divider 0 of drives the limits are 325 and 220 whether 400 or 100 is proposed. For
    // divider 0 of taskProgress at width 1200 they are 1000 and 900, which is 200 and 300 less
    // than the width. The remaining rows return the proposed position unchanged, as with 42 giving
    // 42 and 42.
    const Case cases[] = {
        {MainSplitView::drives, 0, 400, 1200, 325, 220},
        {MainSplitView::drives, 0, 100, 1200, 325, 220},
        {MainSplitView::taskProgress, 0, 500, 1200, 1000, 900},
        {MainSplitView::taskProgress, 1, 500, 1200, 500, 500},
        {MainSplitView::drives, 1, 42, 1200, 42, 42},
        {MainSplitView::other, 0, 77, 1200, 77, 77},
    };
    for (const auto& c : cases) {
        // Exact comparison of doubles works here because the expected limits are whole numbers,
        // which a double holds without rounding.
        EXPECT_EQ(splitViewConstrainMaxCoordinate(c.view, c.index, c.proposed, c.width), c.max);
        EXPECT_EQ(splitViewConstrainMinCoordinate(c.view, c.index, c.proposed, c.width), c.min);
    }
}

}  // namespace
}  // namespace sumwise::preferences
