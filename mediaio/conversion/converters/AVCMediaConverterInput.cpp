/*
 * Turns a converter's source description into an archive and back. Writing goes from archivedData
 * through archiveObject, which builds a JSON object tagged with the class name; reading goes from
 * unarchive through fromArchiveObject, which checks that tag and then the kind of each value. A
 * value that is none is written as null, so none and an empty list stay different across a round
 * trip. Reading fills a fresh object that is handed out when all three values have passed, so a
 * failure leaves no half-read input behind.
 */
#include "conversion/converters/AVCMediaConverterInput.hpp"

#include <utility>

#include "conversion/options/ConversionArchive.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
using json = nlohmann::json;

namespace {

constexpr const char* kInputArchiveErrorDomain = "AVCMediaConverterInputArchive";

// Code 2 marks a value of the wrong kind and names its key; code 1, used in fromArchiveObject,
// marks an archive of another class.
fnd::Error malformed(const char* key) {
    return archiveValueError(kInputArchiveErrorDomain, 2, "The archived converter input cannot be read", key,
                             "a value of the wrong kind");
}

json archiveStrings(const std::optional<AVCMediaConverterInput::Strings>& strings) {
    return strings ? json(*strings) : json(nullptr);
}

// Gives none for an absent key, the list for an array of strings and an error otherwise. One wrong
// element refuses the whole list: ["a", 3] is an error, not a list holding "a".
fnd::Result<std::optional<AVCMediaConverterInput::Strings>> readStrings(const json& object, const char* key) {
    const json* found = archiveMember(object, key);
    if (found == nullptr) return std::optional<AVCMediaConverterInput::Strings>();
    if (!found->is_array()) return malformed(key);
    AVCMediaConverterInput::Strings strings;
    strings.reserve(found->size());
    for (const auto& element : *found) {
        if (!element.is_string()) return malformed(key);
        strings.push_back(element.get<std::string>());
    }
    return std::optional<AVCMediaConverterInput::Strings>(std::move(strings));
}

}  // namespace

// The copy constructor is deleted, so the copy is filled through the setters; a new stored value
// must be added here as well as in both archive methods.
AVCMediaConverterInputPtr AVCMediaConverterInput::copy() const {
    auto input = std::make_shared<AVCMediaConverterInput>();
    input->setSourceMediaFile(sourceMediaFile());
    input->setSourceHDUtilityNames(sourceHDUtilityNames());
    input->setSourceAudioFilePaths(sourceAudioFilePaths());
    return input;
}

json AVCMediaConverterInput::archiveObject() const {
    json object = fnd::archiveObject(kClassName);
    const auto source = sourceMediaFile();
    object["source"] = source ? json(*source) : json(nullptr);
    object["uts"] = archiveStrings(sourceHDUtilityNames());
    object["audio"] = archiveStrings(sourceAudioFilePaths());
    return object;
}

fnd::Result<AVCMediaConverterInputPtr> AVCMediaConverterInput::fromArchiveObject(const json& archived) {
    // Checked here as well as in unarchive, since callers can pass JSON to this method directly.
    if (fnd::archiveClassName(archived) != kClassName)
        return fnd::Error::make(kInputArchiveErrorDomain, 1, "The archive holds no converter input");
    auto input = std::make_shared<AVCMediaConverterInput>();
    if (const json* source = archiveMember(archived, "source")) {
        if (!source->is_string()) return malformed("source");
        input->setSourceMediaFile(source->get<std::string>());
    }
    auto utilities = readStrings(archived, "uts");
    if (!utilities) return utilities.error();
    input->setSourceHDUtilityNames(std::move(*utilities));
    auto audio = readStrings(archived, "audio");
    if (!audio) return audio.error();
    input->setSourceAudioFilePaths(std::move(*audio));
    return input;
}

std::vector<std::uint8_t> AVCMediaConverterInput::archivedData() const { return fnd::archivedData(archiveObject()); }

fnd::Result<AVCMediaConverterInputPtr> AVCMediaConverterInput::unarchive(std::span<const std::uint8_t> data,
                                                                       const fnd::ArchiveLimits& limits) {
    auto root = fnd::unarchiveObject(data, kClassName, {}, limits);
    if (!root) return root.error();
    return fromArchiveObject(*root);
}

}  // namespace mediorb
