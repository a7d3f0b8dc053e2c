#include "outside/Paperlyn/RPTVerificationFileEntry.hpp"

#include "Internal.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace outside::Paperlyn {

nlohmann::json RPTVerificationFileEntry::encode() const {
    nlohmann::json object = foundation::archiveObject(kClassName);
    object["filePath"] = filePath;
    if (pathFromRoot) object["pathFromRoot"] = *pathFromRoot;
    object["cachedSize"] = cachedSize;
    object["currentSize"] = currentSize;
    if (wrappedChecksumAlgorithm) object["wrappedChecksumAlgorithm"] = *wrappedChecksumAlgorithm;
    if (cachedChecksum) object["cachedChecksum"] = *cachedChecksum;
    if (currentChecksum) object["currentChecksum"] = *currentChecksum;
    object["problemsWithMHLFileEntry"] = problemsWithMHLFileEntry;
    return object;
}

foundation::Result<std::shared_ptr<RPTVerificationFileEntry>> RPTVerificationFileEntry::decode(const nlohmann::json& object) {
    const auto fail = [](const std::string& what) {
        return detail::paperlynError(kPaperlynErrorMalformedEntry, "The archived file entry " + what);
    };
    if (!object.is_object() || foundation::archiveClassName(object) != kClassName) return fail("is of another class");
    auto entry = std::make_shared<RPTVerificationFileEntry>();
    const auto filePath = object.find("filePath");
    if (filePath == object.end() || !filePath->is_string()) return fail("has no file path");
    entry->filePath = filePath->get<std::string>();

    const auto text = [&](const char* key, std::optional<std::string>& out) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const auto number = [&](const char* key, std::optional<std::uint64_t>& out) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return true;
        if (it->is_number_unsigned()) out = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else return false;
        return true;
    };
    std::optional<std::uint64_t> cached, current, problems;
    if (!text("pathFromRoot", entry->pathFromRoot) || !text("cachedChecksum", entry->cachedChecksum) ||
        !text("currentChecksum", entry->currentChecksum) || !number("cachedSize", cached) ||
        !number("currentSize", current) || !number("wrappedChecksumAlgorithm", entry->wrappedChecksumAlgorithm) ||
        !number("problemsWithMHLFileEntry", problems))
        return fail("has a value of the wrong kind");
    entry->cachedSize = cached.value_or(0);
    entry->currentSize = current.value_or(0);
    entry->problemsWithMHLFileEntry = problems.value_or(0);
    return entry;
}

}  // namespace outside::Paperlyn
