#include "verify/VerifyReportTreeNode.hpp"

#include <deque>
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

bool VerifyReportTreeNode::insert(std::shared_ptr<RPTVerificationFileEntry> entry) {
    if (!entry) return false;
    const std::string filePath = entry->filePath.native();
    const std::size_t slash = filePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : filePath.substr(0, slash);

    const auto self = std::static_pointer_cast<VerifyReportTreeNode>(shared_from_this());
    std::deque<VerifyReportTreeNodePtr> queue{self};
    while (!queue.empty()) {
        VerifyReportTreeNodePtr node = queue.front();
        queue.pop_front();
        if (node->url().native() == folder) {
            for (const auto& child : node->children()) {
                auto verifyChild = std::dynamic_pointer_cast<VerifyReportTreeNode>(child);
                if (verifyChild && child->url().native() == filePath) {
                    verifyChild->fileEntry = std::move(entry);
                    return true;
                }
            }
            auto child = std::make_shared<VerifyReportTreeNode>(filePath.substr(slash + 1), node);
            child->fileEntry = std::move(entry);
            auto children = node->children();
            children.push_back(child);
            node->setChildren(std::move(children));
            return true;
        }
        for (const auto& child : node->children()) {
            if (auto verifyChild = std::dynamic_pointer_cast<VerifyReportTreeNode>(child)) {
                queue.push_back(std::move(verifyChild));
            }
        }
    }

    const std::string root = url().native();
    if (filePath == root) {
        fileEntry = std::move(entry);
        return true;
    }
    // Only a path below the root is filed under it (a prefix ending at a "/",
    // never a match somewhere inside the path).
    if (filePath.size() <= root.size() + 1 || filePath.compare(0, root.size(), root) != 0 ||
        filePath[root.size()] != '/') {
        return false;
    }
    const std::string rest = filePath.substr(root.size() + 1);
    FileSystemTreeNodePtr parent = self;
    VerifyReportTreeNodePtr last;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) {
            last = std::make_shared<VerifyReportTreeNode>(rest.substr(start, end - start), parent);
            auto children = parent->children();
            children.push_back(last);
            parent->setChildren(std::move(children));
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
    return {};
}

}  // namespace sumwise
