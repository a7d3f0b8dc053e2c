#include "verify/VerifyReportTreeNode.hpp"

#include <mutex>

#include "outside/foundation/KeyedArchive.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using outside::Paperlyn::RPTVerificationFileEntry;

void VerifyReportTreeNode::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        FileSystemTreeNode::registerArchiveClass(kClassName, [] {
            return std::make_shared<VerifyReportTreeNode>(std::string());
        });
    });
}

VerifyReportTreeNode::VerifyReportTreeNode(std::string pathComponent)
    : FileSystemTreeNode(std::move(pathComponent)) {
    registerArchiveClass();
}

VerifyReportTreeNode::VerifyReportTreeNode(std::string pathComponent, const FileSystemTreeNodePtr& parent)
    : FileSystemTreeNode(std::move(pathComponent), parent) {
    registerArchiveClass();
}

FileSystemTreeNodePtr VerifyReportTreeNode::makeNode(std::string pathComponent,
                                                     const FileSystemTreeNodePtr& parent) const {
    return std::make_shared<VerifyReportTreeNode>(std::move(pathComponent), parent);
}

namespace {

bool entryFailed(const RPTVerificationFileEntry& entry) {
    const auto problems = entry.problemsWithMHLFileEntry;
    return problems != outside::Paperlyn::kRPTVerificationFileErrorNone &&
           problems != outside::Paperlyn::kRPTVerificationFileErrorNotChecked &&
           problems != outside::Paperlyn::kRPTVerificationFileErrorNotListed;
}

}  // namespace

std::vector<std::shared_ptr<RPTVerificationFileEntry>> VerifyReportTreeNode::entries() const {
    if (!listedEntries_.empty()) return listedEntries_;
    if (fileEntry) return {fileEntry};
    return {};
}

void VerifyReportTreeNode::addEntry(std::shared_ptr<RPTVerificationFileEntry> entry) {
    if (!entry) return;
    if (!fileEntry) {
        fileEntry = std::move(entry);
        return;
    }
    // A path listed twice, once with a wrong digest and once with the right
    // one: both outcomes stay, and the node shows the failed one.
    if (listedEntries_.empty()) listedEntries_.push_back(fileEntry);
    listedEntries_.push_back(entry);
    if (!entryFailed(*fileEntry)) fileEntry = std::move(entry);
}

void VerifyReportTreeNode::indexChildren() const {
    const auto& kids = children();
    if (!childIndex_) childIndex_ = std::make_unique<ChildIndex>();
    ChildIndex& index = *childIndex_;
    const FileSystemTreeNode* first = kids.front().get();
    if (kids.size() < index.indexed || first != index.first) {
        index.table.clear();
        index.indexed = 0;
    }
    index.first = first;
    if (index.indexed == kids.size()) return;
    const auto place = [&](std::size_t child) {
        const std::size_t mask = index.table.size() - 1;
        std::size_t at = std::hash<std::string_view>{}(kids[child]->pathComponent()) & mask;
        while (index.table[at] != 0) at = (at + 1) & mask;
        index.table[at] = static_cast<std::uint32_t>(child + 1);
    };
    // At most half full, so a probe ends soon at a free place.
    if (kids.size() * 2 > index.table.size()) {
        std::size_t capacity = 16;
        while (capacity < kids.size() * 2) capacity *= 2;
        index.table.assign(capacity, 0);
        for (std::size_t i = 0; i < index.indexed; ++i) place(i);
    }
    for (; index.indexed < kids.size(); ++index.indexed) place(index.indexed);
}

template <class Visit>
void VerifyReportTreeNode::forEachChildNamed(std::string_view name, Visit&& visit) const {
    const auto& kids = children();
    if (kids.empty()) return;
    indexChildren();
    const std::vector<std::uint32_t>& table = childIndex_->table;
    const std::size_t mask = table.size() - 1;
    // Children of one name lie along one probe run in the order they were
    // placed, which is child order.
    for (std::size_t at = std::hash<std::string_view>{}(name) & mask; table[at] != 0; at = (at + 1) & mask) {
        const std::size_t index = table[at] - 1;
        if (index < kids.size() && kids[index]->pathComponent() == name && visit(index)) return;
    }
}

void VerifyReportTreeNode::appendChild(const FileSystemTreeNodePtr& child) {
    // Appending in place: a copy per new child would make large folders
    // quadratic. The children vector is an ordinary member of this node.
    auto& kids = const_cast<std::vector<FileSystemTreeNodePtr>&>(children());
    kids.push_back(child);
}

bool VerifyReportTreeNode::insert(std::shared_ptr<RPTVerificationFileEntry> entry) {
    if (!entry) return false;
    // The entry object outlives this call (it ends up in a node), so views of
    // its path stay valid after the pointer is moved on.
    const std::string& filePath = entry->filePath;
    const std::size_t slash = filePath.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(filePath).substr(0, slash);
    const std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    // A root's url is its own path: no walk up and no path object per entry.
    const std::string rootUrl = parent() ? url().native() : std::string();
    const std::string& root = parent() ? rootUrl : pathComponent();

    // The first node, breadth first, whose path is the entry's folder. Every
    // node's path is its ancestors' names joined, so only the chains of
    // children named as the folder's components can match; following all of
    // them level by level keeps the breadth-first order.
    VerifyReportTreeNode* folderNode = nullptr;
    if (lastFolder_ && lastFolder_->node != nullptr && folder == lastFolder_->path) {
        folderNode = lastFolder_->node;
    } else if (folder == root) {
        folderNode = this;
    } else if (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 && folder[root.size()] == '/') {
        std::vector<VerifyReportTreeNode*> frontier{this};
        std::vector<VerifyReportTreeNode*> next;
        std::size_t start = root.size() + 1;
        while (!frontier.empty() && start <= folder.size()) {
            std::size_t end = folder.find('/', start);
            if (end == std::string::npos) end = folder.size();
            const std::string_view component = folder.substr(start, end - start);
            next.clear();
            for (auto* node : frontier) {
                node->forEachChildNamed(component, [&](std::size_t index) {
                    if (auto* child = dynamic_cast<VerifyReportTreeNode*>(node->children()[index].get()))
                        next.push_back(child);
                    return false;
                });
            }
            frontier.swap(next);
            start = end + 1;
        }
        if (!frontier.empty()) folderNode = frontier.front();
    }
    if (folderNode != nullptr) {
        if (!lastFolder_) lastFolder_ = std::make_unique<LastFolder>();
        if (folderNode != lastFolder_->node) {
            lastFolder_->path.assign(folder);
            lastFolder_->node = folderNode;
        }
        bool filed = false;
        folderNode->forEachChildNamed(name, [&](std::size_t index) {
            if (auto* child = dynamic_cast<VerifyReportTreeNode*>(folderNode->children()[index].get())) {
                child->addEntry(std::move(entry));
                filed = true;
            }
            return filed;
        });
        if (filed) return true;
        auto child = std::make_shared<VerifyReportTreeNode>(
            name, std::static_pointer_cast<VerifyReportTreeNode>(folderNode->shared_from_this()));
        child->fileEntry = std::move(entry);
        folderNode->appendChild(child);
        return true;
    }

    if (filePath == root) {
        addEntry(std::move(entry));
        return true;
    }
    // Only a path below the root is filed under it (a prefix ending at a "/",
    // never a match somewhere inside the path).
    if (filePath.size() <= root.size() + 1 || filePath.compare(0, root.size(), root) != 0 ||
        filePath[root.size()] != '/') {
        return false;
    }
    // Folders made afresh may take the path of the one kept for the next entry.
    lastFolder_.reset();
    const std::string rest = filePath.substr(root.size() + 1);
    VerifyReportTreeNodePtr parent = std::static_pointer_cast<VerifyReportTreeNode>(shared_from_this());
    VerifyReportTreeNodePtr last;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) {
            last = std::make_shared<VerifyReportTreeNode>(rest.substr(start, end - start), parent);
            parent->appendChild(last);
            parent = last;
        }
        start = end + 1;
    }
    if (!last) return false;
    last->fileEntry = std::move(entry);
    return true;
}

void VerifyReportTreeNode::encode(nlohmann::json& coder) const {
    if (fileEntry) coder[kFileEntryKey] = fileEntry->encode();
    if (!listedEntries_.empty()) {
        nlohmann::json all = nlohmann::json::array();
        for (const auto& entry : listedEntries_) all.push_back(entry->encode());
        coder[kListedEntriesKey] = std::move(all);
    }
    if (fileEntry && (fileEntry->problemsWithMHLFileEntry & outside::Paperlyn::kRPTVerificationFileErrorPathOutsideRoot)) {
        // A listed path that leads out of the list's folder is never looked at,
        // not even for its attributes.
        coder["pathComponent"] = pathComponent();
        coder["savedIsDirectory"] = false;
        nlohmann::json children = nlohmann::json::array();
        for (const auto& child : this->children()) children.push_back(child->archiveObject());
        coder["children"] = std::move(children);
        return;
    }
    FileSystemTreeNode::encode(coder);
}

fnd::Status VerifyReportTreeNode::decode(const nlohmann::json& coder) {
    auto status = FileSystemTreeNode::decode(coder);
    if (!status.ok()) return status;
    fileEntry.reset();
    if (auto it = coder.find(kFileEntryKey); it != coder.end() && it->is_object() &&
                                             fnd::archiveClassName(*it) == RPTVerificationFileEntry::kClassName) {
        auto decoded = RPTVerificationFileEntry::decode(*it);
        if (decoded.ok()) fileEntry = std::move(decoded.value());
    }
    listedEntries_.clear();
    if (auto it = coder.find(kListedEntriesKey); fileEntry && it != coder.end() && it->is_array()) {
        for (const auto& saved : *it) {
            if (!saved.is_object() || fnd::archiveClassName(saved) != RPTVerificationFileEntry::kClassName) continue;
            auto decoded = RPTVerificationFileEntry::decode(saved);
            if (decoded.ok()) listedEntries_.push_back(std::move(decoded.value()));
        }
        // The shown entry is one of them, the same object as when saved.
        std::shared_ptr<RPTVerificationFileEntry> shown;
        for (const auto& entry : listedEntries_)
            if (!shown && *entry == *fileEntry) shown = entry;
        if (shown) fileEntry = shown;
        else listedEntries_.clear();
    }
    return {};
}

}  // namespace sumwise
