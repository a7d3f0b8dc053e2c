/*
 * Holds the grid's items in one sorted global list plus named groups, and hands the view copies of
 * them. A change edits the lists under lockModelGroup_, releases it, and then calls the change
 * handler, which may therefore read the model again at once. User actions wrap this path: the
 * delegate is asked, the lists change, the delegate is told. Without a delegate the action goes
 * ahead.
 */
#include "shell/SumwiseCollectionModel.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace sumwise {

namespace fs = std::filesystem;

namespace {

// Gives composed and decomposed spellings one form: "e" followed by U+0301 becomes U+00E9. If ICU
// fails, the text comes back unchanged, so sorting goes on with the raw bytes. The normalizer is
// ICU's shared instance and must not be deleted.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return text;
    icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// Normalizes each moniker once, before sorting, instead of in each comparison. The order is
// case-sensitive: "Zoo" (Z is 0x5A) comes before "apple" (a is 0x61). The sort is stable, so items
// with equal names keep their earlier order.
void sortByMoniker(std::vector<SumwiseCollectionItemPtr>& items) {
    std::vector<std::pair<std::string, SumwiseCollectionItemPtr>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) keyed.emplace_back(nfc(item->moniker), item);
    // UTF-8 byte order is code point order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = keyed[i].second;
}

}  // namespace

bool monikerLess(const std::string& a, const std::string& b) { return nfc(a) < nfc(b); }

SumwiseCollectionItemViewModel::SumwiseCollectionItemViewModel(fs::path url, std::string itemCaption)
    : filePathURL(std::move(url)), caption(std::move(itemCaption)) {
    fs::path name = filePathURL.filename();
    // A path with a trailing slash has an empty filename: "/a/b/" takes "b" from its parent path.
    // For "/" that is empty too, and the whole path becomes the moniker.
    if (name.empty()) name = filePathURL.parent_path().filename();
    moniker = name.empty() ? filePathURL.string() : name.string();
}

std::size_t SumwiseCollectionSnapshot::itemCount() const {
    std::size_t n = 0;
    for (const auto& s : sections) n += s.items.size();
    return n;
}

SumwiseCollectionModel::SumwiseCollectionModel() = default;

void SumwiseCollectionModel::setChangeHandler(ChangeHandler handler) {
    std::lock_guard lock(handlerLock_);
    changed_ = std::move(handler);
}

void SumwiseCollectionModel::notify(bool clearSelection) {
    ChangeHandler handler;
    {
        // The handler is copied under the lock and called after it is released, so it may itself
        // call setChangeHandler without deadlock. A handler being replaced can still get one last
        // call.
        std::lock_guard lock(handlerLock_);
        handler = changed_;
    }
    if (handler) handler(clearSelection);
}

void SumwiseCollectionModel::addItems(const std::vector<fs::path>& urls, const std::optional<std::string>& groupName,
                                      const std::vector<std::string>& captions) {
    {
        std::lock_guard lock(lockModelGroup_);
        std::shared_ptr<SumwiseCollectionItemViewModelGroup> group;
        if (groupName) {
            for (const auto& g : segmentedModelGroups_) {
                // At most one group can match, because a group is created only when its name is
                // not found. New groups go to the end, so sections follow the order in which names
                // first appeared.
                if (g->groupName == *groupName) group = g;
            }
            // This happens even when urls is empty, which leaves a named group without items.
            if (!group) {
                group = std::make_shared<SumwiseCollectionItemViewModelGroup>(*groupName);
                segmentedModelGroups_.push_back(group);
            }
        }
        for (std::size_t i = 0; i < urls.size(); ++i) {
            // Missing captions become empty strings: with three urls and one caption, the last two
            // items have none. Paths are not checked for duplicates, so adding one twice gives two
            // items.
            auto item = std::make_shared<const SumwiseCollectionItemViewModel>(
                urls[i], i < captions.size() ? captions[i] : std::string());
            // Both lists share the same immutable item.
            globalViewModelGroup_.groupModels.push_back(item);
            if (group) group->groupModels.push_back(item);
        }
        if (!urls.empty()) {
            sortByMoniker(globalViewModelGroup_.groupModels);
            if (group) sortByMoniker(group->groupModels);
        }
        viewModelsExist_ = !globalViewModelGroup_.groupModels.empty();
    }
    // Must stay outside the block above: the mutex is not recursive, and a handler that takes a
    // snapshot would lock it again.
    notify(false);
}

void SumwiseCollectionModel::refresh() {
    {
        std::lock_guard lock(lockModelGroup_);
        viewModelsExist_ = !globalViewModelGroup_.groupModels.empty();
    }
    notify(true);
}

void SumwiseCollectionModel::removeItems(const std::vector<fs::path>& urls) {
    bool removed = false;
    {
        std::lock_guard lock(lockModelGroup_);
        auto& list = globalViewModelGroup_.groupModels;
        const auto before = list.size();
        // Drops all items with a listed path, duplicates included. Paths are compared as written,
        // without looking at the disk, so "/a/b" does not match "/a/b/".
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const SumwiseCollectionItemPtr& item) {
                                      return std::find(urls.begin(), urls.end(), item->filePathURL) != urls.end();
                                  }),
                   list.end());
        removed = list.size() != before;
    }
    // refresh() takes the same lock, so it is called after the release. Paths that matched nothing
    // cause no notification and leave the selection alone.
    if (removed) refresh();
}

void SumwiseCollectionModel::removeEverything() {
    {
        std::lock_guard lock(lockModelGroup_);
        globalViewModelGroup_.groupModels.clear();
        segmentedModelGroups_.clear();
    }
    // Unlike removeItems, this notifies even if the model was already empty.
    refresh();
}

std::vector<fs::path> SumwiseCollectionModel::allItemURLs() const {
    std::lock_guard lock(lockModelGroup_);
    std::vector<fs::path> urls;
    for (const auto& item : globalViewModelGroup_.groupModels) urls.push_back(item->filePathURL);
    return urls;
}

bool SumwiseCollectionModel::viewModelsExist() const {
    std::lock_guard lock(lockModelGroup_);
    return viewModelsExist_;
}

std::vector<std::string> SumwiseCollectionModel::groupNames() const {
    std::lock_guard lock(lockModelGroup_);
    std::vector<std::string> names;
    for (const auto& g : segmentedModelGroups_) names.push_back(g->groupName);
    return names;
}

SumwiseCollectionSnapshot SumwiseCollectionModel::snapshot() const {
    std::lock_guard lock(lockModelGroup_);
    SumwiseCollectionSnapshot snap;
    // With groupings on but no groups yet, the view gets the single untitled section below, which
    // is present even when there are no items.
    if (showGroupings_ && !segmentedModelGroups_.empty()) {
        for (std::size_t s = 0; s < segmentedModelGroups_.size(); ++s) {
            const auto& g = *segmentedModelGroups_[s];
            SumwiseCollectionSnapshot::Section section;
            // A group "Errors" with 3 items is titled "Errors - 3" when counts are shown,
            // otherwise "Errors".
            section.title = showItemCountInGroupHeadings_ ? fmt::format("{} - {}", g.groupName, g.groupModels.size())
                                                          : g.groupName;
            section.showsTopSeparator = s != 0;
            section.items = g.groupModels;
            snap.sections.push_back(std::move(section));
        }
    } else {
        SumwiseCollectionSnapshot::Section section;
        section.items = globalViewModelGroup_.groupModels;
        snap.sections.push_back(std::move(section));
    }
    return snap;
}

std::vector<fs::path> SumwiseCollectionModel::offerItemsToAdd(const std::vector<fs::path>& urls) {
    std::vector<fs::path> accepted;
    // Holding the strong pointer keeps the delegate alive from the question to the report.
    auto d = delegate();
    for (const auto& url : urls) {
        // Each url is judged alone: if one of three is refused, the other two are added and
        // reported. If none is accepted, the model and the delegate hear nothing more.
        if (!d || d->fileSystemViewControllerShouldAdd(*this, url)) accepted.push_back(url);
    }
    if (accepted.empty()) return accepted;
    addItems(accepted, std::nullopt);
    if (d) d->fileSystemViewControllerDidAdd(*this, accepted);
    return accepted;
}

void SumwiseCollectionModel::removeSelection(const std::optional<std::vector<fs::path>>& selected) {
    // No value means no selection and ends here, while an empty list still goes to the delegate.
    // The delegate allows or refuses the list as a whole.
    if (!selected) return;
    auto d = delegate();
    if (d && !d->fileSystemViewControllerShouldRemove(*this, *selected)) return;
    removeItems(*selected);
    if (d) d->fileSystemViewControllerDidRemove(*this, *selected);
}

void SumwiseCollectionModel::removeAllItems() {
    // The question, the removal and the report all use this one copy, so an item with a new path
    // added meanwhile stays in the grid.
    const auto urls = allItemURLs();
    auto d = delegate();
    if (d && !d->fileSystemViewControllerShouldRemove(*this, urls)) return;
    removeItems(urls);
    if (d) d->fileSystemViewControllerDidRemove(*this, urls);
}

void SumwiseCollectionModel::selectionDidChange(const std::optional<std::vector<fs::path>>& selected) {
    if (auto d = delegate()) d->fileSystemViewControllerSelectionDidChange(*this, selected);
}

}  // namespace sumwise
