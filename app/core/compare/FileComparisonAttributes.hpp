#pragma once
// The attributes of one file that comparisons look at: size, creation and
// modification dates, name and checksums. An object made from a path reads the
// disk on every question; one read back from a saved comparison answers from
// what was saved and fills a value that was unknown the first time the disk
// can tell it.
//
// Objects are shared (groups, activities and views hold the same one) and are
// used by one queue at a time; the caching getters write without locks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "activity/ActivityTypes.hpp"
#include "activity/FileEqualityAttributes.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

using Date = outside::foundation::Date;

class FileComparisonAttributes;
using FileComparisonAttributesPtr = std::shared_ptr<FileComparisonAttributes>;

class FileComparisonAttributes {
public:
    static constexpr FileEqualityAttributes kDefaultEqualityAttributes{7};

    // Reads nothing; every cache empty, caching off, no checksums, attributes 7.
    explicit FileComparisonAttributes(std::filesystem::path url);

    // Saved form: "url" and "equalityAttributes" required, the rest optional
    // ("dateCreated", "dateModified", "size", "checksumLookup", "finderFileType").
    static outside::foundation::Result<FileComparisonAttributesPtr> fromJson(const outside::foundation::Json& json);
    // Writes the values the getters give now (so a fresh object describes the
    // file as it is on disk at this moment).
    outside::foundation::Json toJson();

    const std::filesystem::path& url() const { return url_; }

    // Used instead of the disk when set.
    std::optional<outside::foundation::FileAttributes> cachedFileSystemAttributes;
    bool shouldCacheAttributes = false;
    std::map<ChecksumType, std::string> checksumLookup;
    FileEqualityAttributes equalityAttributes = kDefaultEqualityAttributes;

    std::optional<Date> dateCreated();
    std::optional<Date> dateModified();
    std::optional<std::uint64_t> size();
    // The saved display kind, else the description of the name's extension.
    std::optional<std::string> finderFileType() const;

    // The cached attributes when held, else the item's own (a link is not
    // followed); nothing when they cannot be read (logged).
    std::optional<outside::foundation::FileAttributes> fileSystemAttributesDictionary() const;

    // The members of this object's equalityAttributes in which the two differ.
    // An attribute unknown on either side differs.
    FileEqualityAttributes differences(FileComparisonAttributes& other);
    // True for the same file (same path, resolved path or device and inode;
    // letter case counts), else when differences() is empty.
    bool isEquivalent(FileComparisonAttributes& other);

    const std::optional<Date>& cachedDateCreated() const { return cachedDateCreated_; }
    const std::optional<Date>& cachedDateModified() const { return cachedDateModified_; }
    const std::optional<std::uint64_t>& cachedFileSize() const { return cachedFileSize_; }
    const std::optional<std::string>& cachedFinderFileType() const { return cachedFinderFileType_; }

private:
    std::filesystem::path url_;
    std::optional<Date> cachedDateCreated_;
    std::optional<Date> cachedDateModified_;
    std::optional<std::uint64_t> cachedFileSize_;
    std::optional<std::string> cachedFinderFileType_;
};

}  // namespace sumwise
