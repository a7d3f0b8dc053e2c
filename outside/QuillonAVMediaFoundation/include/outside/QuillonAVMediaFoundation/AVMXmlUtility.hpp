#pragma once
// XML helpers for camera sidecar and clip files.
//
// Two kinds of lookup. The text searches work on the file's characters, the way clip
// files are usually probed (one tag of a known spelling): `findXmlTagInfo` finds the
// first occurrence of a tag text, `stripValueFromInfo` takes an attribute value out of
// what it found. The node lookups parse the file with pugixml and hand out nodes that
// keep their document alive.
//
// Files are read whole up to kAVMXmlMaximumFileSize; a larger, missing or unreadable file
// gives no answer, as does malformed XML for the node lookups.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace outside::QuillonAVMediaFoundation {

inline constexpr std::uintmax_t kAVMXmlMaximumFileSize = 64u * 1024u * 1024u;

// An element of a parsed file. A default node is null.
class AVMXmlNode {
public:
    AVMXmlNode() = default;
    AVMXmlNode(std::shared_ptr<const pugi::xml_document> document, pugi::xml_node node)
        : document_(std::move(document)), node_(node) {}

    bool isNull() const { return !node_; }
    explicit operator bool() const { return !isNull(); }
    std::string name() const { return node_.name(); }
    // The text of the node and all its descendants, in document order.
    std::string stringValue() const;
    std::optional<std::string> attributeValue(std::string_view name) const;
    std::vector<AVMXmlNode> children() const;  // element children
    pugi::xml_node pugiNode() const { return node_; }
    const std::shared_ptr<const pugi::xml_document>& document() const { return document_; }

private:
    std::shared_ptr<const pugi::xml_document> document_;
    pugi::xml_node node_;
};

class AVMXmlUtility {
public:
    // Text search. The first occurrence of tagDescription whose opening tag (up to its
    // ">") contains descriptor (when one is given):
    // - a description that is a whole opening tag ("<start_tc>") gives the element's text
    //   up to its closing tag, blanks at either end removed;
    // - any other description ("<LtcChange frameCount=") gives the opening tag itself,
    //   from "<" to ">", for stripValueFromInfo.
    // nullopt when nothing matches or the element is not closed.
    static std::optional<std::string> findXmlTagInfo(std::string_view tagDescription,
                                                     const std::filesystem::path& file);
    static std::optional<std::string> findXmlTagInfo(std::string_view tagDescription,
                                                     const std::filesystem::path& file,
                                                     std::string_view descriptor);
    // The same searches on text already in memory.
    static std::optional<std::string> findXmlTagInfoInText(std::string_view tagDescription, std::string_view text,
                                                           std::string_view descriptor = {});
    // The value after valueDescriptor in info: up to the matching quote when the
    // descriptor ends with a quote or a quote follows it, else up to a blank, "/" or ">".
    static std::optional<std::string> stripValueFromInfo(std::string_view info, std::string_view valueDescriptor);

    // Leaf element names (elements without element children) to their trimmed text;
    // the first element of a name wins. Empty for an unreadable or malformed file.
    static std::map<std::string, std::string> leafKeysAndValuesFromXmlFile(const std::filesystem::path& file);

    // Node lookups.
    static std::optional<AVMXmlNode> nodeWithName(std::string_view name, const std::filesystem::path& file);
    static std::optional<AVMXmlNode> childNodeWithName(std::string_view name, const AVMXmlNode& parent);
    // Elements whose opening tag matches a complete tag description such as
    // <clip id="A001C001">: same name, and every attribute of the description present with
    // the same value. Document order.
    static std::vector<AVMXmlNode> nodesWithCompleteTagDescription(std::string_view tagDescription,
                                                                   const std::filesystem::path& file);
    // Appends the descendants of parent (not parent itself) that match the description.
    static void recursivleyFindChildNodeFromParent(const AVMXmlNode& parent, std::string_view tagDescription,
                                                   std::vector<AVMXmlNode>& placeIntoArray);

    // The parsed document of a file; nullptr for an unreadable, too large or malformed one.
    static std::shared_ptr<const pugi::xml_document> documentForFile(const std::filesystem::path& file);
    // The file's bytes as text, bounded by kAVMXmlMaximumFileSize.
    static std::optional<std::string> contentsOfFile(const std::filesystem::path& file);
};

}  // namespace outside::QuillonAVMediaFoundation
