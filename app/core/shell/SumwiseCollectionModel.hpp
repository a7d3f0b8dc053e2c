#pragma once
// The items of a grouped file-icon grid: every item is in the global group,
// and also in its named group when it was added under one. The lists change on
// any thread under one lock; the view reads a snapshot taken on the main
// thread after each change, so it never reads a list another thread is
// changing. Changes the user starts (drops, browsing, removal) are offered to
// the owning tab first and reported to it afterwards.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sumwise {

inline constexpr const char* kReservedViewModelGroup = "kReservedViewModelGroup";

struct SumwiseCollectionItemViewModel {
    explicit SumwiseCollectionItemViewModel(std::filesystem::path url, std::string caption = {});
    std::filesystem::path filePathURL;
    std::string moniker;
    // What the item's tab says of it under its name (a verification's
    // "checksum mismatch"); empty for none.
    std::string caption;
};
using SumwiseCollectionItemPtr = std::shared_ptr<const SumwiseCollectionItemViewModel>;

struct SumwiseCollectionItemViewModelGroup {
    explicit SumwiseCollectionItemViewModelGroup(std::string name) : groupName(std::move(name)) {}
    std::string groupName;
    std::vector<SumwiseCollectionItemPtr> groupModels;
};

class SumwiseCollectionModel;

class SumwiseFileSystemViewControllerDelegate {
public:
    virtual ~SumwiseFileSystemViewControllerDelegate() = default;
    virtual bool fileSystemViewControllerShouldAdd(SumwiseCollectionModel&, const std::filesystem::path&) { return true; }
    virtual void fileSystemViewControllerDidAdd(SumwiseCollectionModel&, const std::vector<std::filesystem::path>&) {}
    virtual bool fileSystemViewControllerShouldRemove(SumwiseCollectionModel&, const std::vector<std::filesystem::path>&) {
        return true;
    }
    virtual void fileSystemViewControllerDidRemove(SumwiseCollectionModel&, const std::vector<std::filesystem::path>&) {}
    virtual void fileSystemViewControllerSelectionDidChange(SumwiseCollectionModel&,
                                                            const std::optional<std::vector<std::filesystem::path>>&) {}
};

// What the view shows: one section, or one per named group.
struct SumwiseCollectionSnapshot {
    struct Section {
        std::optional<std::string> title;  // none: no header text
        bool showsTopSeparator = false;
        std::vector<SumwiseCollectionItemPtr> items;
    };
    std::vector<Section> sections;
    std::size_t itemCount() const;
};

// Monikers in Unicode scalar order after NFC, case-sensitive.
bool monikerLess(const std::string& a, const std::string& b);

class SumwiseCollectionModel {
public:
    // changed: called after every change, from the changing thread; the view
    // queues its reload on the main queue. clearSelection tells whether the
    // change was a refresh (which drops the selection).
    using ChangeHandler = std::function<void(bool clearSelection)>;

    SumwiseCollectionModel();
    void setChangeHandler(ChangeHandler handler);
    void setDelegate(std::weak_ptr<SumwiseFileSystemViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SumwiseFileSystemViewControllerDelegate> delegate() const { return delegate_.lock(); }

    // Any thread.
    // captions: none, or one per url.
    void addItems(const std::vector<std::filesystem::path>& urls, const std::optional<std::string>& groupName,
                  const std::vector<std::string>& captions = {});
    void removeItems(const std::vector<std::filesystem::path>& urls);
    void refresh();
    // Empties the grid without asking or telling the delegate.
    void removeEverything();
    std::vector<std::filesystem::path> allItemURLs() const;
    bool viewModelsExist() const;
    std::vector<std::string> groupNames() const;

    bool showGroupings() const { return showGroupings_; }
    void setShowGroupings(bool value) { showGroupings_ = value; }
    bool showItemCountInGroupHeadings() const { return showItemCountInGroupHeadings_; }
    void setShowItemCountInGroupHeadings(bool value) { showItemCountInGroupHeadings_ = value; }

    SumwiseCollectionSnapshot snapshot() const;

    // User actions (main thread): offered to the delegate first.
    // Answers what was added.
    std::vector<std::filesystem::path> offerItemsToAdd(const std::vector<std::filesystem::path>& urls);
    void removeSelection(const std::optional<std::vector<std::filesystem::path>>& selected);
    void removeAllItems();
    void selectionDidChange(const std::optional<std::vector<std::filesystem::path>>& selected);

private:
    void notify(bool clearSelection);

    mutable std::mutex lockModelGroup_;
    SumwiseCollectionItemViewModelGroup globalViewModelGroup_{kReservedViewModelGroup};
    std::vector<std::shared_ptr<SumwiseCollectionItemViewModelGroup>> segmentedModelGroups_;
    bool viewModelsExist_ = false;
    bool showGroupings_ = false;
    bool showItemCountInGroupHeadings_ = false;
    std::weak_ptr<SumwiseFileSystemViewControllerDelegate> delegate_;
    mutable std::mutex handlerLock_;
    ChangeHandler changed_;
};

}  // namespace sumwise
