/*
 * Lets the compare tests work on real files while they decide themselves when queued work runs. A
 * test makes the folder first, writes files into it, and passes its path to the settings or tree
 * helper. Code under test gets the manual queue as its executor, so its work waits until the test
 * drains it and results can be checked before and after. Paths, settings and trees all refer to
 * the folder, so it should be declared ahead of whatever uses it.
 */
#pragma once
// Fixtures of the compare tab's tests: a temporary folder, files in it, a
// settings store of the test's own, and a queue the test drains itself.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/foundation/Executor.hpp"
#include "outside/foundation/UserDefaults.hpp"
#include "settings/SumwisePreferences.hpp"
#include "trees/ChecksumFileSystemTreeNode.hpp"
#include "testsupport/TemporaryFolder.hpp"

namespace sumwise::testing {

class CompareTempDir : public testsupport::TemporaryFolder {
public:
    CompareTempDir() : TemporaryFolder("sumwise-compare") {}
    std::filesystem::path file(const std::string& relative, const std::string& contents) const {
        return write(relative, contents);
    }
    std::filesystem::path folder(const std::string& relative) const {
        const auto p = path() / relative;
        // Creates missing parents as well and accepts a folder that already exists.
        std::filesystem::create_directories(p);
        return p;
    }
};

// Work queued here runs only when the test drains it.
class ManualQueue : public outside::foundation::Executor {
public:
    void async(std::function<void()> work) override { pending_.push_back(std::move(work)); }
    void drain() {
        // Each item is taken out before it runs, so work may queue more work without disturbing
        // the loop. The new items run in the same drain, oldest first; work that keeps queueing
        // itself would never let it end.
        while (!pending_.empty()) {
            auto work = std::move(pending_.front());
            pending_.erase(pending_.begin());
            work();
        }
    }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    std::vector<std::function<void()>> pending_;
};

inline std::unique_ptr<outside::foundation::UserDefaults> makeCompareDefaults(const std::filesystem::path& folder) {
    // The store's file lies in the caller's folder, so tests neither read nor change the settings
    // of the user who runs them.
    auto defaults = std::make_unique<outside::foundation::UserDefaults>(folder / "defaults.json", "com.quillonworks.Sumwise");
    defaults->registerDefaults(SumwisePreferences::defaultPreferences());
    return defaults;
}

// The checksum tree of a folder on disk, children in name order.
inline ChecksumFileSystemTreeNodePtr checksumTreeOf(const std::filesystem::path& root) {
    // A std::function because the lambda calls itself by name. It captures by reference and must
    // not leave this function.
    std::function<void(const FileSystemTreeNodePtr&, const std::filesystem::path&)> fill =
        [&](const FileSystemTreeNodePtr& node, const std::filesystem::path& at) {
            // A plain file returns before setChildren is called, while an empty folder gets an
            // empty list.
            if (!std::filesystem::is_directory(at)) return;
            std::vector<std::filesystem::path> entries;
            for (const auto& e : std::filesystem::directory_iterator(at)) entries.push_back(e.path());
            // The directory iterator gives no fixed order, so without sorting the tree could
            // differ between machines.
            std::sort(entries.begin(), entries.end());
            std::vector<FileSystemTreeNodePtr> children;
            for (const auto& e : entries) {
                // The child is named by its last path part and knows its parent from the start;
                // only the top node carries the full path.
                auto child = std::make_shared<ChecksumFileSystemTreeNode>(e.filename().string(), node);
                fill(child, e);
                children.push_back(child);
            }
            node->setChildren(std::move(children));
        };
    auto top = std::make_shared<ChecksumFileSystemTreeNode>(root.string());
    fill(top, root);
    return top;
}

}  // namespace sumwise::testing
