// The grouped file-icon grid's item model: adding, sorting, groups, removal
// and the questions put to the owning tab.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/SumwiseCollectionModel.hpp"

namespace sumwise {
namespace {

namespace fs = std::filesystem;

// Reads the names in section order, so comparing the result with a list checks the sorting as well
// as the contents.
std::vector<std::string> monikers(const SumwiseCollectionSnapshot::Section& section) {
    std::vector<std::string> names;
    for (const auto& item : section.items) names.push_back(item->moniker);
    return names;
}

// Stands in for the owning tab. Each callback appends one line to a single list, so a test can
// check the order of questions and notices along with their counts, and allowAdd and allowRemove
// decide the answers.
struct RecordingTab : SumwiseFileSystemViewControllerDelegate {
    std::vector<std::string> calls;
    std::function<bool(const fs::path&)> allowAdd = [](const fs::path&) { return true; };
    bool allowRemove = true;
    bool fileSystemViewControllerShouldAdd(SumwiseCollectionModel&, const fs::path& url) override {
        calls.push_back("shouldAdd " + url.filename().string());
        return allowAdd(url);
    }
    void fileSystemViewControllerDidAdd(SumwiseCollectionModel&, const std::vector<fs::path>& urls) override {
        calls.push_back("didAdd " + std::to_string(urls.size()));
    }
    bool fileSystemViewControllerShouldRemove(SumwiseCollectionModel&, const std::vector<fs::path>& urls) override {
        calls.push_back("shouldRemove " + std::to_string(urls.size()));
        return allowRemove;
    }
    void fileSystemViewControllerDidRemove(SumwiseCollectionModel&, const std::vector<fs::path>& urls) override {
        calls.push_back("didRemove " + std::to_string(urls.size()));
    }
};

TEST(SumwiseCollectionModel, SortsByMonikerStablyAndKeepsDuplicates) {
    SumwiseCollectionModel model;
    int changes = 0;
    // Counts notifications only; the handler's bool argument is ignored.
    model.setChangeHandler([&](bool) { ++changes; });
    EXPECT_FALSE(model.viewModelsExist());
    model.addItems({"/x/b.mov", "/x/A.mov", "/x/a.mov"}, std::nullopt);
    model.addItems({"/card1/clip.mov", "/card2/clip.mov", "/x/b.mov"}, std::nullopt);
    const auto snap = model.snapshot();
    ASSERT_EQ(snap.sections.size(), 1U);
    EXPECT_EQ(monikers(snap.sections[0]),
              (std::vector<std::string>{"A.mov", "a.mov", "b.mov", "b.mov", "clip.mov", "clip.mov"}));
    // Equal monikers keep the order in which they were added, so the clip from card1 stays ahead
    // of the one from card2.
    EXPECT_EQ(snap.sections[0].items[4]->filePathURL, fs::path("/card1/clip.mov"));
    EXPECT_EQ(snap.sections[0].items[5]->filePathURL, fs::path("/card2/clip.mov"));
    EXPECT_TRUE(model.viewModelsExist());
    EXPECT_EQ(changes, 2) << "one reload per add";
    // Removing a URL removes every item for it.
    model.removeItems({"/x/b.mov"});
    // Six items were added and both entries for /x/b.mov go, which leaves four.
    EXPECT_EQ(model.allItemURLs().size(), 4U);
    model.removeItems({"/nowhere"});
    // The count went from 2 to 3 with the removal of b.mov; the unknown path must not raise it to
    // 4.
    EXPECT_EQ(changes, 3) << "nothing removed, nothing refreshed";
}

TEST(SumwiseCollectionModel, SortsCanonicallyEquivalentNamesTogether) {
    SumwiseCollectionModel model;
    // "é" decomposed (e + U+0301) sorts as the composed U+00E9.
    model.addItems({"/x/f.mov", "/x/e\xCC\x81t\xC3\xA9.mov", "/x/\xC3\xA9" "a.mov", "/x/z.mov"}, std::nullopt);
    const auto names = monikers(model.snapshot().sections[0]);
    // Names order by code point, not by alphabet: U+00E9 lies above z, so both accented names come
    // last. Comparing the raw bytes would put the decomposed name first, because it starts with a
    // plain e.
    EXPECT_EQ(names[0], "f.mov");
    EXPECT_EQ(names[1], "z.mov");
    EXPECT_EQ(names[2], "\xC3\xA9" "a.mov");
    // Only the sort key is composed; the moniker keeps the decomposed bytes it was added with.
    EXPECT_EQ(names[3], "e\xCC\x81t\xC3\xA9.mov");
}

TEST(SumwiseCollectionModel, GroupsAndTheirHeadings) {
    SumwiseCollectionModel model;
    // Adding an empty list still registers its group name, yet the model counts as having no
    // items.
    model.addItems({}, std::string("Failed Files"));
    EXPECT_EQ(model.groupNames(), std::vector<std::string>{"Failed Files"});
    EXPECT_FALSE(model.viewModelsExist());
    model.addItems({"/v/b.mov", "/v/a.mov"}, std::string("Verified Files"));
    model.addItems({"/v/c.mov"}, std::string("Failed Files"));
    model.addItems({"/v/loose.mov"}, std::nullopt);

    // Flat: every item in one section without a title.
    auto flat = model.snapshot();
    ASSERT_EQ(flat.sections.size(), 1U);
    EXPECT_EQ(flat.sections[0].title, std::nullopt);
    EXPECT_EQ(flat.itemCount(), 4U);

    model.setShowGroupings(true);
    model.setShowItemCountInGroupHeadings(true);
    auto grouped = model.snapshot();
    ASSERT_EQ(grouped.sections.size(), 2U);
    // The count covers the group's own items: only c.mov was added under this name after the empty
    // add.
    EXPECT_EQ(grouped.sections[0].title, std::optional<std::string>("Failed Files - 1"));
    EXPECT_EQ(grouped.sections[1].title, std::optional<std::string>("Verified Files - 2"));
    // The separator divides a section from the one above, so the first section has none.
    EXPECT_FALSE(grouped.sections[0].showsTopSeparator);
    EXPECT_TRUE(grouped.sections[1].showsTopSeparator);
    EXPECT_EQ(monikers(grouped.sections[1]), (std::vector<std::string>{"a.mov", "b.mov"}));
    // Of the four items in the flat snapshot, loose.mov has no group and drops out, leaving 1 + 2.
    EXPECT_EQ(grouped.itemCount(), 3U) << "an item added without a group shows in no section";

    model.setShowItemCountInGroupHeadings(false);
    EXPECT_EQ(model.snapshot().sections[0].title, std::optional<std::string>("Failed Files"));

    // Grouped with no named group: one section with everything.
    SumwiseCollectionModel plain;
    plain.setShowGroupings(true);
    plain.addItems({"/a", "/b"}, std::nullopt);
    EXPECT_EQ(plain.snapshot().sections.size(), 1U);
    EXPECT_EQ(plain.snapshot().itemCount(), 2U);

    model.removeEverything();
    EXPECT_FALSE(model.viewModelsExist());
    EXPECT_TRUE(model.groupNames().empty());
}

// Additions are asked about one URL at a time and removals once for the whole batch. A notice
// follows only when the change goes ahead, and it carries the number of items concerned.
TEST(SumwiseCollectionModel, UserChangesAreOfferedToTheTab) {
    SumwiseCollectionModel model;
    auto tab = std::make_shared<RecordingTab>();
    model.setDelegate(tab);
    tab->allowAdd = [](const fs::path& url) { return url.extension() == ".mov"; };
    EXPECT_EQ(model.offerItemsToAdd({"/a.mov", "/b.txt", "/c.mov"}), (std::vector<fs::path>{"/a.mov", "/c.mov"}));
    // Three questions in the order offered, then one notice for the two accepted files.
    EXPECT_EQ(tab->calls, (std::vector<std::string>{"shouldAdd a.mov", "shouldAdd b.txt", "shouldAdd c.mov", "didAdd 2"}));

    tab->calls.clear();
    EXPECT_TRUE(model.offerItemsToAdd({"/x.txt"}).empty());
    EXPECT_EQ(tab->calls, std::vector<std::string>{"shouldAdd x.txt"}) << "refused all: no didAdd";

    tab->calls.clear();
    model.removeSelection(std::nullopt);
    EXPECT_TRUE(tab->calls.empty()) << "nothing selected: nothing asked";
    tab->allowRemove = false;
    model.removeSelection(std::vector<fs::path>{"/a.mov"});
    // The veto leaves both accepted files in the model.
    EXPECT_EQ(model.allItemURLs().size(), 2U);
    tab->allowRemove = true;
    model.removeSelection(std::vector<fs::path>{"/a.mov"});
    EXPECT_EQ(model.allItemURLs(), std::vector<fs::path>{"/c.mov"});
    // The first question was refused and so has no didRemove after it; the second was allowed and
    // is followed by one.
    EXPECT_EQ(tab->calls, (std::vector<std::string>{"shouldRemove 1", "shouldRemove 1", "didRemove 1"}));

    tab->calls.clear();
    model.removeAllItems();
    model.removeAllItems();
    // Removing everything asks the tab even when the model is already empty, with a count of 0,
    // unlike removeSelection without a selection.
    EXPECT_EQ(tab->calls, (std::vector<std::string>{"shouldRemove 1", "didRemove 1", "shouldRemove 0", "didRemove 0"}));
    EXPECT_FALSE(model.viewModelsExist());
}

TEST(SumwiseCollectionModel, AddsFromManyThreadsWhileSnapshotsAreTaken) {
    SumwiseCollectionModel model;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto snap = model.snapshot();
            // The reader may run before the first add, so this relies on an empty model still
            // giving one section. A failed ASSERT returns from the lambda only, and the main
            // thread can still join.
            for (const auto& item : snap.sections[0].items) ASSERT_FALSE(item->moniker.empty());
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        writers.emplace_back([&model, t] {
            for (int i = 0; i < 50; ++i) model.addItems({fs::path("/t" + std::to_string(t)) / ("f" + std::to_string(i))}, std::nullopt);
        });
    }
    // The writers are joined before stop is set, so snapshots go on for as long as items are being
    // added. The reader is joined before the model goes out of scope, since it holds a reference
    // to it.
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    // Four threads add 50 distinct paths each, so a lost update would show as a total below 200.
    EXPECT_EQ(model.allItemURLs().size(), 200U);
}

}  // namespace
}  // namespace sumwise
