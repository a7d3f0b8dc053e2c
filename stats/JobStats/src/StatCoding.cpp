/*
 * Converts name/value lists to and from JSON, and loads and encodes the JSON that records are
 * built on. Failures travel two ways: reading a list marks the caller's JsonReader and returns an
 * empty vector, while the file, shape and byte helpers return the error itself.
 */
#include "StatCoding.hpp"

#include "outside/foundation/FileSystem.hpp"

namespace tallyline {

// Adapts jsonData() to an out-parameter. A null error pointer is allowed and loses the reason; on
// success *error is left untouched.
std::optional<Data> QuillonJobStat::jsonDataAndReturnError(Error* error) const {
    auto data = jsonData();
    if (data) return std::move(*data);
    if (error) *error = data.error();
    return std::nullopt;
}

namespace detail {

using outside::foundation::kJsonErrorDomain;

// A valid empty array also gives an empty vector, so callers must check reader.ok() to tell it
// from a failure.
std::vector<NameVal> readNameValList(JsonReader& reader, const char* key) {
    // Through the reader first, so a missing or null list fails like any required member.
    Json list = reader.required<Json>(key);
    if (!reader.ok()) return {};
    if (!list.is_array()) {
        reader.fail(key, "expected an array of name/value pairs");
        return {};
    }
    std::vector<NameVal> pairs;
    pairs.reserve(list.size());
    for (const Json& element : list) {
        if (!element.is_object()) {
            reader.fail(key, "expected a name/value object in the list");
            return {};
        }
        // Each element has its own reader, so its failure must be passed on to the outer one under
        // the list's key. One bad pair rejects the whole list.
        JsonReader pair(element, "NameVal");
        auto name = pair.required<std::string>("name");
        auto value = pair.required<std::string>("value");
        if (!pair.ok()) {
            reader.fail(key, pair.error().message());
            return {};
        }
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

Json nameValListJson(const std::vector<NameVal>& list) {
    Json array = Json::array();
    for (const auto& pair : list) array.push_back(Json{{"name", pair.name()}, {"value", pair.value()}});
    return array;
}

Result<Json> readJsonObjectFile(const std::filesystem::path& url) {
    auto text = outside::foundation::readFileContents(url);
    if (!text) return text.error();
    return outside::foundation::parseJson(*text);
}

outside::foundation::Status requireObject(const Json& json, const char* typeName) {
    if (json.is_object()) return {};
    return Error::make(kJsonErrorDomain, 4864,
                       std::string("The data couldn't be read because it isn't in the correct format."),
                       std::string("expected a JSON object for ") + typeName);
}

Result<Data> jsonBytes(const Json& json) {
    auto text = outside::foundation::jsonText(json);
    if (!text) return text.error();
    return Data(text->begin(), text->end());
}

}  // namespace detail
}  // namespace tallyline
