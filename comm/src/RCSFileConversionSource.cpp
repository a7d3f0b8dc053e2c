/*
 * Holds the values that describe a file conversion and turns two of them, the source and the
 * output, into tagged JSON archives and back. Media details, essences and options stay as JSON
 * inside these objects and are not interpreted here. Reading follows one path: check the class
 * tag, let an ArchiveReader fetch the fields, then ask the reader for its status before the object
 * is handed out. The group at the end merely bundles a source with its readers and has no archive
 * form here.
 */
#include "relaywick/RCSFileConversionSource.hpp"

namespace relaywick {

namespace {

// The second text is the failure reason, which the task classes hand to their own reader when a
// nested entry cannot be read. For a class name X it reads "an entry is no X".
Error wrongObject(const char* className) {
    return Error::make(kRelaywickErrorDomain, kArchiveWrongKindError, std::string("No archived ") + className,
                       std::string("an entry is no ") + className);
}

}  // namespace

// The result is an archive object with the path as its one added field. The file is not opened, so
// a path that does not exist is accepted here.
MediaFileDetailArchive mediaFileDetailForFileAtPath(const std::string& path) {
    Json detail = outside::foundation::archiveObject("HDFMediaFileDetail");
    detail["filePath"] = path;
    return detail;
}

// Takes any JSON value: something that is no object, a missing key and a value that is no string
// all give nullopt. An empty string is still returned as a path.
std::optional<std::string> mediaFileDetailPath(const MediaFileDetailArchive& detail) {
    if (!detail.is_object()) return std::nullopt;
    auto it = detail.find("filePath");
    if (it == detail.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// ---- source ----

std::shared_ptr<RCSFileConversionSource> RCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
    MediaFileDetailArchive detail, MediaEssenceArchive videoEssence, MediaEssenceArchive audioEssence) {
    auto source = std::make_shared<RCSFileConversionSource>();
    source->setMediaFileDetail(std::move(detail));
    source->setVideoMediaEssence(std::move(videoEssence));
    source->setAudioMediaEssence(std::move(audioEssence));
    return source;
}

std::shared_ptr<RCSFileConversionSource> RCSFileConversionSource::copy() const {
    return fileConversionSourceWithMediaFileDetail(mediaFileDetail(), videoMediaEssence(), audioMediaEssence());
}

Json RCSFileConversionSource::archive() const {
    Json object = outside::foundation::archiveObject(kClassName);
    object["mediaFileDetail"] = mediaFileDetail();
    object["sourceVideoMediaEssence"] = videoMediaEssence();
    object["sourceAudioMediaEssence"] = audioMediaEssence();
    return object;
}

Result<std::shared_ptr<RCSFileConversionSource>> RCSFileConversionSource::fromArchive(const Json& object) {
    if (outside::foundation::archiveClassName(object) != kClassName) return wrongObject(kClassName);
    ArchiveReader reader(object);
    auto source = std::make_shared<RCSFileConversionSource>();
    source->setMediaFileDetail(reader.object("mediaFileDetail"));
    source->setVideoMediaEssence(reader.object("sourceVideoMediaEssence"));
    source->setAudioMediaEssence(reader.object("sourceAudioMediaEssence"));
    // One status check after the reads covers all three fields, so a new field must be read above
    // this line to be included. On failure the half-filled source is dropped.
    if (auto status = reader.status(kClassName); !status) return status.error();
    return source;
}

// ---- output ----

std::shared_ptr<RCSConversionFileOutput> RCSConversionFileOutput::copy() const {
    auto output = std::make_shared<RCSConversionFileOutput>();
    output->setConversionOptions(conversionOptions());
    output->setFileOutputPath(fileOutputPath());
    output->setFileConversionError(fileConversionError());
    return output;
}

Json RCSConversionFileOutput::archive() const {
    Json object = outside::foundation::archiveObject(kClassName);
    object["options"] = conversionOptions();
    auto path = fileOutputPath();
    // An unset path or error is written as an explicit null, so both keys are present in the
    // archive whatever the state of the output.
    object["outputPath"] = path ? Json(*path) : Json(nullptr);
    auto error = fileConversionError();
    object["error"] = error ? archiveErrorObject(*error) : Json(nullptr);
    return object;
}

Result<std::shared_ptr<RCSConversionFileOutput>> RCSConversionFileOutput::fromArchive(const Json& object) {
    // The tag is tested before the reader is built, so an archive of another class is refused even
    // if its keys happen to match.
    if (outside::foundation::archiveClassName(object) != kClassName) return wrongObject(kClassName);
    ArchiveReader reader(object);
    auto output = std::make_shared<RCSConversionFileOutput>();
    output->setConversionOptions(reader.object("options"));
    output->setFileOutputPath(reader.string("outputPath"));
    output->setFileConversionError(reader.error("error"));
    if (auto status = reader.status(kClassName); !status) return status.error();
    return output;
}

// ---- group ----

std::shared_ptr<RCSFileConversionGroup> RCSFileConversionGroup::fileConversionGroupWithSource(
    std::shared_ptr<RCSFileConversionSource> source, std::shared_ptr<void> videoReader,
    std::vector<std::shared_ptr<void>> audioReaders) {
    auto group = std::make_shared<RCSFileConversionGroup>();
    group->groupSource = std::move(source);
    group->videoReader = std::move(videoReader);
    group->audioReaders = std::move(audioReaders);
    return group;
}

}  // namespace relaywick
