/*
 * Looks up tags, values and elements in XML files by two separate routes. The text route searches
 * the raw characters and never parses, so it also works on fragments. The tree route loads the
 * file with pugixml, turns a tag description into a TagPattern and walks the elements. Nodes it
 * returns carry a shared pointer to their document, because a pugi::xml_node is only a handle into
 * the tree that the document owns.
 */
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

#include <cctype>
#include <fstream>
#include <system_error>

namespace outside::QuillonAVMediaFoundation {

namespace {

// Returns a view into the caller's text, so a result that must outlast that text has to be copied.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The element name of a tag text: after "<", up to a blank, "/" or ">".
std::string_view tagName(std::string_view tag) {
    if (tag.empty() || tag.front() != '<') return {};
    tag.remove_prefix(1);
    std::size_t end = 0;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '/' &&
           tag[end] != '>')
        ++end;
    return tag.substr(0, end);
}

// A complete opening tag parsed as an element of its own ("<a b="c">" -> <a b="c"/>).
struct TagPattern {
    // An empty attribute list matches on the name alone, which nodeWithName relies on.
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

std::optional<TagPattern> patternOf(std::string_view description) {
    std::string text(trimmed(description));
    if (text.size() < 3 || text.front() != '<' || text.back() != '>') return std::nullopt;
    // The ending is cut off and replaced, so an opening tag and a self-closing one give the same
    // pattern and pugixml sees a complete element.
    text.pop_back();
    if (!text.empty() && text.back() == '/') text.pop_back();
    text += "/>";
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default)) return std::nullopt;
    const pugi::xml_node element = doc.first_child();
    if (!element || element.type() != pugi::node_element) return std::nullopt;
    TagPattern p;
    p.name = element.name();
    // Names and values are copied into strings because the temporary document dies on return.
    for (const pugi::xml_attribute& a : element.attributes()) p.attributes.emplace_back(a.name(), a.value());
    return p;
}

// The node must have every attribute of the pattern with an equal value, but may have more: a
// pattern with b="c" also accepts an element that has b="c" and d="e".
bool matches(const pugi::xml_node& node, const TagPattern& pattern) {
    if (node.type() != pugi::node_element || pattern.name != node.name()) return false;
    for (const auto& [name, value] : pattern.attributes) {
        const pugi::xml_attribute a = node.attribute(name.c_str());
        if (!a || value != a.value()) return false;
    }
    return true;
}

// Tests the descendants of parent, not parent itself, and appends hits to out in document order.
// Matches nested inside a match are found too.
void collectMatches(const pugi::xml_node& parent, const TagPattern& pattern,
                    const std::shared_ptr<const pugi::xml_document>& document, std::vector<AVMXmlNode>& out) {
    // Iterative walk: deep files must not exhaust the stack.
    std::vector<pugi::xml_node> stack;
    // Children are pushed last to first, so the first child is popped first.
    for (pugi::xml_node c = parent.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    while (!stack.empty()) {
        const pugi::xml_node n = stack.back();
        stack.pop_back();
        // Text, comments and other non-element nodes hold no elements and end here.
        if (n.type() != pugi::node_element) continue;
        if (matches(n, pattern)) out.emplace_back(document, n);
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
}

}  // namespace

// Joins the text of the whole subtree in document order without recursion: a holding x, then b
// with y, then z gives xyz. Comments add nothing.
std::string AVMXmlNode::stringValue() const {
    if (!node_) return {};
    if (node_.type() == pugi::node_pcdata || node_.type() == pugi::node_cdata) return node_.value();
    std::string out;
    for (pugi::xml_node n = node_.first_child(); n;) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != node_ && !n.next_sibling()) n = n.parent();
        // The climb stops at the starting node, so the walk never strays into its siblings.
        if (!n || n == node_) break;
        n = n.next_sibling();
    }
    return out;
}

std::optional<std::string> AVMXmlNode::attributeValue(std::string_view name) const {
    if (!node_) return std::nullopt;
    // pugixml wants a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const pugi::xml_attribute a = node_.attribute(std::string(name).c_str());
    // A missing attribute gives no value, whereas an empty one gives an empty string.
    if (!a) return std::nullopt;
    return std::string(a.value());
}

std::vector<AVMXmlNode> AVMXmlNode::children() const {
    std::vector<AVMXmlNode> out;
    for (pugi::xml_node c : node_.children())
        if (c.type() == pugi::node_element) out.emplace_back(document_, c);
    return out;
}

std::optional<std::string> AVMXmlUtility::contentsOfFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overloads report trouble without throwing, so a missing file simply gives no
    // value.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > kAVMXmlMaximumFileSize) return std::nullopt;
    // Binary mode keeps the bytes read in step with the size reported by the file system.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A file that shrank under us is read as far as it goes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::shared_ptr<const pugi::xml_document> AVMXmlUtility::documentForFile(const std::filesystem::path& file) {
    const auto text = contentsOfFile(file);
    if (!text) return nullptr;
    auto doc = std::make_shared<pugi::xml_document>();
    // load_buffer makes its own copy, so the text may go out of scope while the document lives on.
    // Unreadable and malformed files both give a null pointer.
    if (!doc->load_buffer(text->data(), text->size(), pugi::parse_default)) return nullptr;
    return doc;
}

// The last character of the description picks the result. Searching for "<a" returns the whole
// opening tag, while "<a>" returns the trimmed text between that tag and the next closing one. A
// descriptor that is not empty must also occur in the opening tag.
std::optional<std::string> AVMXmlUtility::findXmlTagInfoInText(std::string_view tagDescription,
                                                               std::string_view text, std::string_view descriptor) {
    // back() on an empty view is undefined, so this test has to come first.
    if (tagDescription.empty()) return std::nullopt;
    const bool wholeOpeningTag = tagDescription.back() == '>';
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(tagDescription, from);
        if (at == std::string_view::npos) return std::nullopt;
        // Set before the descriptor test, so that its continue resumes behind the rejected hit and
        // the loop advances.
        from = at + 1;
        // A complete description ends with its own bracket, so the search starts exactly there;
        // otherwise it starts at the match and runs to the first bracket.
        const std::size_t close = text.find('>', at + (wholeOpeningTag ? tagDescription.size() - 1 : 0));
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view opening = text.substr(at, close - at + 1);
        if (!descriptor.empty() && opening.find(descriptor) == std::string_view::npos) continue;
        if (!wholeOpeningTag) return std::string(opening);
        const std::string closing = "</" + std::string(tagName(tagDescription));
        const std::size_t end = text.find(closing, close + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(trimmed(text.substr(close + 1, end - close - 1)));
    }
}

std::optional<std::string> AVMXmlUtility::findXmlTagInfo(std::string_view tagDescription,
                                                         const std::filesystem::path& file) {
    return findXmlTagInfo(tagDescription, file, {});
}

// Reads the file afresh on each call; callers with several lookups can load it once and use
// findXmlTagInfoInText.
std::optional<std::string> AVMXmlUtility::findXmlTagInfo(std::string_view tagDescription,
                                                         const std::filesystem::path& file,
                                                         std::string_view descriptor) {
    const auto text = contentsOfFile(file);
    if (!text) return std::nullopt;
    return findXmlTagInfoInText(tagDescription, *text, descriptor);
}

// Accepts the descriptor with or without its opening quote: both b= and b=" give c when the info
// holds b="c". An unquoted value ends at a blank, a slash or a closing bracket.
std::optional<std::string> AVMXmlUtility::stripValueFromInfo(std::string_view info, std::string_view valueDescriptor) {
    if (valueDescriptor.empty()) return std::nullopt;
    const std::size_t at = info.find(valueDescriptor);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = info.substr(at + valueDescriptor.size());
    char quote = 0;
    if (valueDescriptor.back() == '"' || valueDescriptor.back() == '\'') {
        quote = valueDescriptor.back();
    } else if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        quote = rest.front();
        rest.remove_prefix(1);
    }
    if (quote != 0) {
        const std::size_t end = rest.find(quote);
        // An opening quote without its partner is refused instead of returning the rest of the
        // text.
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(0, end));
    }
    std::size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])) && rest[end] != '/' &&
           rest[end] != '>')
        ++end;
    return std::string(rest.substr(0, end));
}

// Maps the name of each element without child elements to its trimmed text. Names carry no path,
// so equal names in different places share one key and the first in document order wins, as
// emplace does not overwrite. An unreadable file gives an empty map.
std::map<std::string, std::string> AVMXmlUtility::leafKeysAndValuesFromXmlFile(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    const auto doc = documentForFile(file);
    if (!doc) return out;
    std::vector<pugi::xml_node> stack{doc->document_element()};
    while (!stack.empty()) {
        const pugi::xml_node n = stack.back();
        stack.pop_back();
        // Also catches the null root of a document that has no element.
        if (!n || n.type() != pugi::node_element) continue;
        bool hasElementChild = false;
        // Walking backwards puts the first child on top of the stack, which gives the document
        // order that decides between equal names.
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
            if (c.type() == pugi::node_element) {
                hasElementChild = true;
                stack.push_back(c);
            }
        if (!hasElementChild)
            out.emplace(n.name(), std::string(trimmed(AVMXmlNode(doc, n).stringValue())));
    }
    return out;
}

// Searches at any depth, the root element included, and walks the whole document before taking the
// first hit.
std::optional<AVMXmlNode> AVMXmlUtility::nodeWithName(std::string_view name, const std::filesystem::path& file) {
    const auto doc = documentForFile(file);
    if (!doc) return std::nullopt;
    std::vector<AVMXmlNode> found;
    collectMatches(*doc, TagPattern{std::string(name), {}}, doc, found);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Looks only at direct children, unlike nodeWithName.
std::optional<AVMXmlNode> AVMXmlUtility::childNodeWithName(std::string_view name, const AVMXmlNode& parent) {
    for (const AVMXmlNode& child : parent.children())
        if (child.name() == name) return child;
    return std::nullopt;
}

std::vector<AVMXmlNode> AVMXmlUtility::nodesWithCompleteTagDescription(std::string_view tagDescription,
                                                                       const std::filesystem::path& file) {
    std::vector<AVMXmlNode> out;
    // The description is parsed first, so a malformed one costs no file access.
    const auto pattern = patternOf(tagDescription);
    if (!pattern) return out;
    const auto doc = documentForFile(file);
    if (!doc) return out;
    collectMatches(*doc, *pattern, doc, out);
    return out;
}

// Appends to placeIntoArray without clearing it, so several calls can gather into one list. The
// parent itself is not tested, and its document is handed on so that the new nodes keep the tree
// alive.
void AVMXmlUtility::recursivleyFindChildNodeFromParent(const AVMXmlNode& parent, std::string_view tagDescription,
                                                       std::vector<AVMXmlNode>& placeIntoArray) {
    if (parent.isNull()) return;
    const auto pattern = patternOf(tagDescription);
    if (!pattern) return;
    collectMatches(parent.pugiNode(), *pattern, parent.document(), placeIntoArray);
}

}  // namespace outside::QuillonAVMediaFoundation
