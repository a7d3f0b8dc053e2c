/*
 * Turns match groups, and lists of them, into JSON and back. Writing leaves out null pointers in
 * lists, while reading is strict: the first element that cannot be read ends the whole read with
 * its error. The list functions work through the group's own toJson and fromJson, which leave the
 * files themselves to FileComparisonAttributes.
 */
#include "compare/FileComparisonAttributesGroup.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
using fnd::Json;

namespace {

// Shared by the group and list readers: one domain and code for a wrong shape, with the reason in
// the detail text. Errors from reading a file's attributes are passed on as they are instead.
fnd::Error groupError(const std::string& why) {
    return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                            "The match group could not be read.", "FileComparisonAttributesGroup: " + why);
}

}  // namespace

Json FileComparisonAttributesGroup::toJson() const {
    Json out = Json::object();
    out["sourceAttributes"] = sourceAttributes ? sourceAttributes->toJson() : Json(nullptr);
    Json matches = Json::array();
    for (const auto& match : matchingAttributes) {
        // Null entries are skipped, so three entries with one null give an array of two.
        if (match) matches.push_back(match->toJson());
    }
    out["matchingAttributes"] = std::move(matches);
    return out;
}

fnd::Result<FileComparisonAttributesGroupPtr> FileComparisonAttributesGroup::fromJson(const Json& json) {
    if (!json.is_object()) return groupError("not an object");
    auto source = json.find("sourceAttributes");
    auto matches = json.find("matchingAttributes");
    if (source == json.end()) return groupError("\"sourceAttributes\" is missing");
    if (matches == json.end() || !matches->is_array()) return groupError("\"matchingAttributes\" is missing or no array");
    auto sourceAttributes = FileComparisonAttributes::fromJson(*source);
    if (!sourceAttributes.ok()) return sourceAttributes.error();
    auto group = std::make_shared<FileComparisonAttributesGroup>(sourceAttributes.value());
    for (const auto& element : *matches) {
        auto match = FileComparisonAttributes::fromJson(element);
        // Returning here drops the half-filled group, so a caller never gets one with some matches
        // missing.
        if (!match.ok()) return match.error();
        group->matchingAttributes.push_back(match.value());
    }
    return group;
}

Json encodeGroups(const std::vector<FileComparisonAttributesGroupPtr>& groups) {
    Json out = Json::array();
    for (const auto& group : groups) {
        if (group) out.push_back(group->toJson());
    }
    return out;
}

fnd::Result<std::vector<FileComparisonAttributesGroupPtr>> decodeGroups(const Json& json) {
    if (!json.is_array()) return groupError("the groups are no array");
    std::vector<FileComparisonAttributesGroupPtr> groups;
    for (const auto& element : json) {
        auto group = FileComparisonAttributesGroup::fromJson(element);
        if (!group.ok()) return group.error();
        groups.push_back(group.value());
    }
    return groups;
}

}  // namespace sumwise
