#include "compare/FileComparisonAttributes.hpp"

#include <cctype>

#include "outside/foundation/Log.hpp"
#include "outside/metadata/TypeIdentifiers.hpp"
#include "trees/FileSystemTreeNode.hpp"
#include "trees/UnicodeNames.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;
using fnd::Json;

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

fnd::Error decodingError(const std::string& why) {
    return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                            "The file attributes could not be read.", "FileComparisonAttributes: " + why);
}

}  // namespace

FileComparisonAttributes::FileComparisonAttributes(fs::path url) : url_(std::move(url)) {}

std::optional<fnd::FileAttributes> FileComparisonAttributes::fileSystemAttributesDictionary() const {
    if (cachedFileSystemAttributes) return cachedFileSystemAttributes;
    auto attributes = fnd::attributesOfItem(url_, false);
    if (!attributes.ok()) {
        flog::error("Attributes retrieval error: {}.", attributes.error().message());
        return std::nullopt;
    }
    return attributes.value();
}

std::optional<Date> FileComparisonAttributes::dateCreated() {
    if (cachedDateCreated_) return cachedDateCreated_;
    const auto attributes = fileSystemAttributesDictionary();
    if (!attributes || !attributes->creationDate) return std::nullopt;
    if (shouldCacheAttributes) cachedDateCreated_ = attributes->creationDate;
    return attributes->creationDate;
}

std::optional<Date> FileComparisonAttributes::dateModified() {
    if (cachedDateModified_) return cachedDateModified_;
    const auto attributes = fileSystemAttributesDictionary();
    if (!attributes) return std::nullopt;
    if (shouldCacheAttributes) cachedDateModified_ = attributes->modificationDate;
    return attributes->modificationDate;
}

std::optional<std::uint64_t> FileComparisonAttributes::size() {
    if (cachedFileSize_) return cachedFileSize_;
    const auto attributes = fileSystemAttributesDictionary();
    if (!attributes) return std::nullopt;
    if (shouldCacheAttributes) cachedFileSize_ = attributes->size;
    return attributes->size;
}

std::optional<std::string> FileComparisonAttributes::finderFileType() const {
    if (cachedFinderFileType_) return cachedFinderFileType_;
    const std::string name = url_.filename().native();
    const auto extension = outside::metadata::extensionOfName(name);
    if (extension.empty()) return std::nullopt;
    return outside::metadata::descriptionForExtension(extension);
}

FileEqualityAttributes FileComparisonAttributes::differences(FileComparisonAttributes& other) {
    FileEqualityAttributes result;
    const FileEqualityAttributes tested = equalityAttributes;
    if (tested.contains(FileEqualityAttributes::checksum)) {
        bool mismatch = false;
        bool matched = false;
        for (const auto& [algorithm, text] : checksumLookup) {
            auto it = other.checksumLookup.find(algorithm);
            if (it == other.checksumLookup.end()) continue;
            if (!equalIgnoringCase(text, it->second)) {
                mismatch = true;
                break;
            }
            matched = true;
        }
        if (mismatch || !matched) result.insert(FileEqualityAttributes::checksum);
    }
    if (tested.contains(FileEqualityAttributes::name)) {
        // Names are told apart as the file system tells them apart: letter
        // case counts, canonically equivalent spellings are one name.
        if (!namesCanonicallyEqual(url_.filename().native(), other.url_.filename().native()))
            result.insert(FileEqualityAttributes::name);
    }
    if (tested.contains(FileEqualityAttributes::size)) {
        const auto mine = size();
        const auto theirs = other.size();
        if (!mine || !theirs || *mine != *theirs) result.insert(FileEqualityAttributes::size);
    }
    if (tested.contains(FileEqualityAttributes::dateCreated)) {
        const auto mine = dateCreated();
        const auto theirs = other.dateCreated();
        if (!mine || !theirs || *mine != *theirs) result.insert(FileEqualityAttributes::dateCreated);
    }
    if (tested.contains(FileEqualityAttributes::dateModified)) {
        const auto mine = dateModified();
        const auto theirs = other.dateModified();
        if (!mine || !theirs || *mine != *theirs) result.insert(FileEqualityAttributes::dateModified);
    }
    return result;
}

bool FileComparisonAttributes::isEquivalent(FileComparisonAttributes& other) {
    // Two paths that differ only in letter case name two files here; only
    // the very same item is equal without a look at its attributes.
    if (url_ == other.url_ || isSameFileSystemItem(url_, other.url_)) return true;
    return differences(other).isEmpty();
}

Json FileComparisonAttributes::toJson() {
    Json out = Json::object();
    out["url"] = fnd::fileURLString(url_);
    const auto created = dateCreated();
    const auto modified = dateModified();
    const auto bytes = size();
    out["dateCreated"] = created ? fnd::encodeDate(*created) : Json(nullptr);
    out["dateModified"] = modified ? fnd::encodeDate(*modified) : Json(nullptr);
    out["size"] = bytes ? Json(*bytes) : Json(nullptr);
    Json lookup = Json::array();
    for (const auto& [algorithm, text] : checksumLookup) {
        lookup.push_back(algorithm);
        lookup.push_back(text);
    }
    out["checksumLookup"] = std::move(lookup);
    out["equalityAttributes"] = equalityAttributes.rawValue();
    if (auto type = finderFileType()) out["finderFileType"] = *type;
    return out;
}

fnd::Result<FileComparisonAttributesPtr> FileComparisonAttributes::fromJson(const Json& json) {
    if (!json.is_object()) return decodingError("not an object");
    fnd::JsonReader reader(json, "FileComparisonAttributes");
    const auto url = reader.required<fs::path>("url");
    const auto raw = reader.required<std::int64_t>("equalityAttributes");
    if (!reader.ok()) return reader.error();

    auto object = std::make_shared<FileComparisonAttributes>(url);
    object->shouldCacheAttributes = true;
    object->equalityAttributes = FileEqualityAttributes(raw);
    // Optional members: anything unreadable is simply unknown.
    auto member = [&](const char* key) -> const Json* {
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    if (const Json* value = member("dateCreated")) {
        if (auto date = fnd::jsonValueAs<Date>(*value)) object->cachedDateCreated_ = date;
    }
    if (const Json* value = member("dateModified")) {
        if (auto date = fnd::jsonValueAs<Date>(*value)) object->cachedDateModified_ = date;
    }
    if (const Json* value = member("size")) {
        if (auto bytes = fnd::jsonValueAs<std::uint64_t>(*value)) object->cachedFileSize_ = bytes;
    }
    if (const Json* value = member("checksumLookup"); value && value->is_array() && value->size() % 2 == 0) {
        std::map<ChecksumType, std::string> lookup;
        bool valid = true;
        for (std::size_t i = 0; i + 1 < value->size(); i += 2) {
            auto algorithm = fnd::jsonValueAs<std::uint64_t>((*value)[i]);
            auto text = fnd::jsonValueAs<std::string>((*value)[i + 1]);
            if (!algorithm || !text) {
                valid = false;
                break;
            }
            lookup[*algorithm] = *text;
        }
        if (valid) object->checksumLookup = std::move(lookup);
    }
    if (const Json* value = member("finderFileType")) {
        if (auto text = fnd::jsonValueAs<std::string>(*value)) object->cachedFinderFileType_ = text;
    }
    return object;
}

}  // namespace sumwise
