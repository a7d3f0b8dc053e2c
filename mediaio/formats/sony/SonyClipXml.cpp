/*
 * A small text scanner that pulls camera, lens and location values out of clip XML without
 * building a document tree. It cuts out the opening tags of a given name, splits each into an
 * attribute map, and copies the wanted attributes into the result. The intermediate elements are
 * views into the caller's text, which must stay alive while they are used; the final values are
 * copies.
 */
#include "formats/sony/SonyClipXml.hpp"

#include <algorithm>
#include <cctype>

namespace mediorb::sony {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::size_t findIgnoringCase(std::string_view text, std::string_view fragment, std::size_t from) {
    // An empty fragment would match at once at any position, and a start past the end would make
    // an invalid iterator; both count as not found.
    if (fragment.empty() || from > text.size()) return std::string_view::npos;
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), fragment.begin(),
                          fragment.end(), [](char a, char b) { return lower(a) == lower(b); });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// Returns a narrower view of the same memory; text made only of blanks becomes an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Each element runs from its "<" up to but not including its ">", in document order and at most
// limit of them. Tag names match in any case.
std::vector<std::string_view> elementsOfTag(std::string_view text, std::string_view tag, std::size_t limit) {
    std::vector<std::string_view> elements;
    if (tag.empty()) return elements;
    // Built by appending: GCC 12 at -O3 sees a restrict overlap in "<" + tag that is not there.
    std::string opening(1, '<');
    opening.append(tag);
    std::size_t from = 0;
    while (elements.size() < limit) {
        const std::size_t hit = findIgnoringCase(text, opening, from);
        if (hit == std::string_view::npos) break;
        const std::size_t after = hit + opening.size();
        const std::size_t close = text.find('>', after);
        if (close == std::string_view::npos) break;
        // The character after the name must end it, so a search for Lens rejects LensInfo. Reading
        // text[after] is in range because close was found at or behind it.
        if (after == close || isBlank(text[after]) || text[after] == '/') {
            elements.push_back(text.substr(hit, close - hit));
        }
        // An accepted tag is skipped whole; after a rejected one the scan resumes just behind the
        // matched letters.
        from = (after == close || isBlank(text[after]) || text[after] == '/') ? close + 1 : after;
    }
    return elements;
}

std::map<std::string, std::string> attributesOfElement(std::string_view element, std::string_view tag) {
    std::map<std::string, std::string> attributes;
    std::string_view rest = element;
    // The tag is removed by length, not compared, so the element must start with "<" and this very
    // tag, as elementsOfTag delivers it.
    if (rest.size() > tag.size() && rest.front() == '<') rest.remove_prefix(1 + tag.size());
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && (isBlank(rest[at]) || rest[at] == '/')) ++at;
        const std::size_t nameStart = at;
        while (at < rest.size() && rest[at] != '=' && !isBlank(rest[at])) ++at;
        const std::string_view name = trimmed(rest.substr(nameStart, at - nameStart));
        while (at < rest.size() && isBlank(rest[at])) ++at;
        // The position is already behind the name, so the loop moves on and can't stall here.
        if (at >= rest.size() || rest[at] != '=') continue;  // a name without a value
        ++at;
        while (at < rest.size() && isBlank(rest[at])) ++at;
        std::string_view value;
        if (at < rest.size() && (rest[at] == '"' || rest[at] == '\'')) {
            const char quote = rest[at++];
            const std::size_t end = rest.find(quote, at);
            // Attributes read before the unclosed one are kept.
            if (end == std::string_view::npos) break;  // an unclosed value ends the element
            value = rest.substr(at, end - at);
            at = end + 1;
        } else {
            const std::size_t valueStart = at;
            while (at < rest.size() && !isBlank(rest[at]) && rest[at] != '/') ++at;
            value = rest.substr(valueStart, at - valueStart);
        }
        value = trimmed(value);
        // Blank values are dropped, so an empty modelName looks the same as a missing one. If a
        // name occurs twice, the last value that isn't blank wins.
        if (!name.empty() && !value.empty()) attributes.insert_or_assign(std::string(name), std::string(value));
    }
    return attributes;
}

SonyClipXmlValues clipXmlValues(std::string_view text) {
    SonyClipXmlValues values;
    const auto take = [](const std::map<std::string, std::string>& attributes, const char* name,
                         std::optional<std::string>& into) {
        // The target is left untouched when the attribute is absent. Unlike tags, attribute names
        // must match in case.
        if (auto it = attributes.find(name); it != attributes.end()) into = it->second;
    };
    // Only the first Device counts; later ones are not looked at.
    if (auto devices = elementsOfTag(text, "Device", 1); !devices.empty()) {
        const auto attributes = attributesOfElement(devices.front(), "Device");
        take(attributes, "modelName", values.cameraModel);
        take(attributes, "serialNo", values.serialNumber);
    }
    if (auto lenses = elementsOfTag(text, "Lens", 1); !lenses.empty()) {
        take(attributesOfElement(lenses.front(), "Lens"), "modelName", values.lensModel);
    }
    // Items are read without a limit given here, since location entries may stand anywhere among
    // them. An Item with name Altitude and value 12 sets altitude to "12", and a later one of the
    // same name replaces it.
    for (std::string_view item : elementsOfTag(text, "Item")) {
        const auto attributes = attributesOfElement(item, "Item");
        auto name = attributes.find("name");
        auto value = attributes.find("value");
        if (name == attributes.end() || value == attributes.end()) continue;
        if (name->second == "Latitude") values.latitude = value->second;
        else if (name->second == "Longitude") values.longitude = value->second;
        else if (name->second == "Altitude") values.altitude = value->second;
    }
    return values;
}

}  // namespace mediorb::sony
