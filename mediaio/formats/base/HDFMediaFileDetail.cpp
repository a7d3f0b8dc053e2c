/*
 * Holds the analysis result of one media file behind a mutex and converts it to and from a JSON
 * archive object. Getters hand out copies taken under the lock, though for the two shared
 * dictionaries only the pointer is copied. Archiving runs from archiveObject() to bytes; reading
 * runs the other way, through an allow-list of class names and then fromArchiveObject(), which
 * checks each value's kind and stops at the first bad one. Absent and null members read alike, as
 * unset.
 */
#include "formats/base/HDFMediaFileDetail.hpp"

#include <utility>

namespace mediorb {

namespace fnd = outside::foundation;
using json = nlohmann::json;

namespace {

constexpr const char* kDetailArchiveErrorDomain = "HDFMediaFileDetailArchive";
constexpr std::int64_t kDetailArchiveWrongClassError = 1;
constexpr std::int64_t kDetailArchiveMalformedError = 2;

// The key goes into the message because one error code covers every member of the wrong kind.
fnd::Error malformed(const std::string& key) {
    return fnd::Error::make(kDetailArchiveErrorDomain, kDetailArchiveMalformedError,
                            "The archived media file detail cannot be read", "the value of \"" + key + "\"");
}

// The member at key, or nullptr when it is absent or null (read as nil).
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Null pointers are skipped, so the array can be shorter than the list. The result is an array
// even when nothing is in it.
json archiveUtilities(const std::vector<HDFUtilityPtr>& utilities) {
    json array = json::array();
    for (const auto& utility : utilities) {
        if (utility) array.push_back(utility->archiveObject());
    }
    return array;
}

// An absent list reads as empty, but one unreadable element fails the whole list instead of being
// dropped. The order is kept, since the position of a utility in its list carries meaning.
fnd::Result<std::vector<HDFUtilityPtr>> unarchiveUtilities(const json& object, const char* key) {
    std::vector<HDFUtilityPtr> utilities;
    const json* archived = member(object, key);
    if (archived == nullptr) return utilities;
    if (!archived->is_array()) return malformed(key);
    for (const auto& element : *archived) {
        auto utility = HDFUtility::utilityFromArchiveObject(element);
        if (!utility) return utility.error();
        utilities.push_back(std::move(*utility));
    }
    return utilities;
}

fnd::Result<MetadataDictionaryPtr> unarchiveSharedDictionary(const json& object, const char* key) {
    const json* archived = member(object, key);
    // A null pointer stays distinct from an empty dictionary, matching the null that
    // archiveObject() writes for a record without one.
    if (archived == nullptr) return MetadataDictionaryPtr();
    auto dictionary = unarchiveMetadataDictionary(*archived);
    if (!dictionary) return dictionary.error();
    return std::make_shared<MetadataDictionary>(std::move(*dictionary));
}

}  // namespace

// The decoder utilities come before the format utilities here, the reverse of the member order.
// Both lists have the same type, so swapped arguments would compile unnoticed. The metadata
// pointer is kept as given: later changes to that dictionary by the caller show in the record.
HDFMediaFileDetailPtr HDFMediaFileDetail::mediaFileDetailForFileAtPath(std::string filePath,
                                                                       std::vector<HDFUtilityPtr> decoderUtilities,
                                                                       std::vector<HDFUtilityPtr> hdUtilities,
                                                                       MetadataDictionaryPtr metadata) {
    auto detail = std::make_shared<HDFMediaFileDetail>();
    detail->filePath_ = std::move(filePath);
    detail->decoderUtilities_ = std::move(decoderUtilities);
    detail->hdUtilities_ = std::move(hdUtilities);
    detail->metadata_ = std::move(metadata);
    detail->additionalInformation_ = std::make_shared<MetadataDictionary>();
    return detail;
}

HDFMediaFileDetailPtr HDFMediaFileDetail::copy() const {
    auto detail = std::make_shared<HDFMediaFileDetail>();
    // Only the source needs locking, as no other thread can reach the new record yet. Holding the
    // lock over all members keeps the copy from mixing values from before and after a setter call.
    std::lock_guard lock(mutex_);
    detail->filePath_ = filePath_;
    detail->hdUtilities_ = hdUtilities_;
    detail->decoderUtilities_ = decoderUtilities_;
    detail->metadata_ = metadata_;
    detail->imageFile_ = imageFile_;
    detail->externalAudioDictionaries_ = externalAudioDictionaries_;
    // Entries added to the copy must not appear in the original, so the dictionary itself is
    // duplicated, not just the pointer.
    detail->additionalInformation_ = additionalInformation_
                                         ? std::make_shared<MetadataDictionary>(*additionalInformation_)
                                         : std::make_shared<MetadataDictionary>();
    return detail;
}

std::string HDFMediaFileDetail::filePath() const {
    std::lock_guard lock(mutex_);
    return filePath_;
}
void HDFMediaFileDetail::setFilePath(std::string filePath) {
    std::lock_guard lock(mutex_);
    filePath_ = std::move(filePath);
}
// The caller gets its own list, so it can iterate without the lock while another thread replaces
// the member. The utilities in it are still the shared objects.
std::vector<HDFUtilityPtr> HDFMediaFileDetail::hdUtilities() const {
    std::lock_guard lock(mutex_);
    return hdUtilities_;
}
// Replaces the whole list. Reading the list, changing it and setting it again takes the lock
// twice, so a change made by another thread in between would be overwritten.
void HDFMediaFileDetail::setHdUtilities(std::vector<HDFUtilityPtr> utilities) {
    std::lock_guard lock(mutex_);
    hdUtilities_ = std::move(utilities);
}
std::vector<HDFUtilityPtr> HDFMediaFileDetail::decoderUtilities() const {
    std::lock_guard lock(mutex_);
    return decoderUtilities_;
}
void HDFMediaFileDetail::setDecoderUtilities(std::vector<HDFUtilityPtr> utilities) {
    std::lock_guard lock(mutex_);
    decoderUtilities_ = std::move(utilities);
}
// The mutex covers the pointer, not the dictionary behind it. Threads that change entries through
// the returned pointer have to coordinate among themselves.
MetadataDictionaryPtr HDFMediaFileDetail::metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
}
void HDFMediaFileDetail::setMetadata(MetadataDictionaryPtr metadata) {
    std::lock_guard lock(mutex_);
    metadata_ = std::move(metadata);
}
std::optional<std::string> HDFMediaFileDetail::imageFile() const {
    std::lock_guard lock(mutex_);
    return imageFile_;
}
void HDFMediaFileDetail::setImageFile(std::optional<std::string> imageFile) {
    std::lock_guard lock(mutex_);
    imageFile_ = std::move(imageFile);
}
// Unlike metadata(), this copies the dictionaries themselves, so changes to the result reach the
// record only through the setter.
std::optional<std::vector<MetadataDictionary>> HDFMediaFileDetail::externalAudioDictionaries() const {
    std::lock_guard lock(mutex_);
    return externalAudioDictionaries_;
}
void HDFMediaFileDetail::setExternalAudioDictionaries(std::optional<std::vector<MetadataDictionary>> dictionaries) {
    std::lock_guard lock(mutex_);
    externalAudioDictionaries_ = std::move(dictionaries);
}
// May be null, after a null was set or when the record was read from an archive without this
// member.
MetadataDictionaryPtr HDFMediaFileDetail::additionalInformation() const {
    std::lock_guard lock(mutex_);
    return additionalInformation_;
}
// A null is accepted and survives archiving as null, whereas copy() turns it into an empty
// dictionary.
void HDFMediaFileDetail::setAdditionalInformation(MetadataDictionaryPtr additionalInformation) {
    std::lock_guard lock(mutex_);
    additionalInformation_ = std::move(additionalInformation);
}

json HDFMediaFileDetail::archiveObject() const {
    // One lock spans the whole build, so all keys describe the same state. The mutex is not
    // recursive, so the code below has to read the members directly; calling an accessor such as
    // filePath() here would lock it a second time.
    std::lock_guard lock(mutex_);
    json object = fnd::archiveObject(kClassName);
    object["filePath"] = filePath_;
    object["hdUtilities"] = archiveUtilities(hdUtilities_);
    object["decoderUtilities"] = archiveUtilities(decoderUtilities_);
    object["metadata"] = metadata_ ? archiveMetadataDictionary(*metadata_) : json(nullptr);
    object["additionalInfo"] =
        additionalInformation_ ? archiveMetadataDictionary(*additionalInformation_) : json(nullptr);
    if (imageFile_) object["image"] = *imageFile_;
    // An empty list is still written, as an empty array, so "set but empty" and "not set" remain
    // distinct after a round trip.
    if (externalAudioDictionaries_) {
        json dictionaries = json::array();
        for (const auto& dictionary : *externalAudioDictionaries_) {
            dictionaries.push_back(archiveMetadataDictionary(dictionary));
        }
        object["extAudioDics"] = std::move(dictionaries);
    }
    return object;
}

fnd::Result<HDFMediaFileDetailPtr> HDFMediaFileDetail::fromArchiveObject(const json& archived) {
    // The class is checked before any member is read. The error carries the class name found, or
    // "no class" when there is none.
    if (fnd::archiveClassName(archived) != kClassName) {
        return fnd::Error::make(kDetailArchiveErrorDomain, kDetailArchiveWrongClassError,
                                "The archive holds no media file detail",
                                fnd::archiveClassName(archived).empty() ? std::string("no class")
                                                                        : fnd::archiveClassName(archived));
    }
    // Filled without locking, since the record is not shared until it is returned. An early return
    // with an error discards it, so callers do not see a half-read record.
    auto detail = std::make_shared<HDFMediaFileDetail>();

    // A missing path is no error and leaves the empty string.
    if (const json* path = member(archived, "filePath")) {
        if (!path->is_string()) return malformed("filePath");
        detail->filePath_ = path->get<std::string>();
    }
    auto hdUtilities = unarchiveUtilities(archived, "hdUtilities");
    if (!hdUtilities) return hdUtilities.error();
    detail->hdUtilities_ = std::move(*hdUtilities);
    auto decoderUtilities = unarchiveUtilities(archived, "decoderUtilities");
    if (!decoderUtilities) return decoderUtilities.error();
    detail->decoderUtilities_ = std::move(*decoderUtilities);
    auto metadata = unarchiveSharedDictionary(archived, "metadata");
    if (!metadata) return metadata.error();
    detail->metadata_ = std::move(*metadata);
    if (const json* image = member(archived, "image")) {
        if (!image->is_string()) return malformed("image");
        detail->imageFile_ = image->get<std::string>();
    }
    // The member is assigned only after every element has been read. Without the key it stays
    // unset, and an empty array gives an empty list.
    if (const json* audio = member(archived, "extAudioDics")) {
        if (!audio->is_array()) return malformed("extAudioDics");
        std::vector<MetadataDictionary> dictionaries;
        for (const auto& element : *audio) {
            auto dictionary = unarchiveMetadataDictionary(element);
            if (!dictionary) return dictionary.error();
            dictionaries.push_back(std::move(*dictionary));
        }
        detail->externalAudioDictionaries_ = std::move(dictionaries);
    }
    // The record starts with no dictionary here, unlike one from mediaFileDetailForFileAtPath(),
    // so a caller must be ready for a null afterwards.
    auto additional = unarchiveSharedDictionary(archived, "additionalInfo");
    if (!additional) return additional.error();
    detail->additionalInformation_ = std::move(*additional);
    return detail;
}

const std::set<std::string>& HDFMediaFileDetail::archiveClassNames() {
    // Built once on first use, which the language makes thread-safe, and kept until the program
    // ends, so the returned reference stays valid.
    static const std::set<std::string> names = [] {
        std::set<std::string> all{kClassName};
        // Begin and end come from separate calls, so these functions must return a reference to
        // the same set each time, as this one does.
        all.insert(HDFUtility::archiveClassNames().begin(), HDFUtility::archiveClassNames().end());
        all.insert(metadataArchiveClassNames().begin(), metadataArchiveClassNames().end());
        return all;
    }();
    return names;
}

// The lock is released when archiveObject() returns, so turning the object into bytes does not
// hold up other threads.
std::vector<std::uint8_t> HDFMediaFileDetail::archivedData() const { return fnd::archivedData(archiveObject()); }

fnd::Result<HDFMediaFileDetailPtr> HDFMediaFileDetail::unarchive(std::span<const std::uint8_t> data,
                                                                 const fnd::ArchiveLimits& limits) {
    // The allow-list goes in together with the expected root class and the limits. A class newly
    // nested inside the record has to be added to archiveClassNames() as well.
    auto root = fnd::unarchiveObject(data, kClassName, archiveClassNames(), limits);
    if (!root) return root.error();
    return fromArchiveObject(*root);
}

}  // namespace mediorb
