#pragma once
// One source of a conversion, one requested output, and a source with the
// readers opened for it.
//
// The media file detail, the conversion options and the essences belong to the
// format-detection and conversion libraries. Until those classes are linked in
// here, they travel as their archived objects (a map with "$class"), kept and
// written back untouched: MediaFileDetailArchive, ConversionOptionsArchive and
// MediaEssenceArchive below. Null stands for none.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relaywick/ArchiveSupport.hpp"
#include "relaywick/Guarded.hpp"

namespace relaywick {

using MediaFileDetailArchive = Json;     // an archived HDFMediaFileDetail
using ConversionOptionsArchive = Json;   // an archived AVCMediaConversionOptions
using MediaEssenceArchive = Json;        // an archived AVMMediaEssence subclass

// A media file detail for a path with no utilities and no metadata.
MediaFileDetailArchive mediaFileDetailForFileAtPath(const std::string& path);
// The "filePath" of an archived media file detail.
std::optional<std::string> mediaFileDetailPath(const MediaFileDetailArchive& detail);

class RCSFileConversionSource {
public:
    static constexpr const char* kClassName = "RCSFileConversionSource";

    RCSFileConversionSource() = default;
    static std::shared_ptr<RCSFileConversionSource> fileConversionSourceWithMediaFileDetail(
        MediaFileDetailArchive detail, MediaEssenceArchive videoEssence, MediaEssenceArchive audioEssence);

    MediaFileDetailArchive mediaFileDetail() const { return mediaFileDetail_.get(); }
    void setMediaFileDetail(MediaFileDetailArchive v) { mediaFileDetail_.set(std::move(v)); }
    MediaEssenceArchive videoMediaEssence() const { return videoMediaEssence_.get(); }
    void setVideoMediaEssence(MediaEssenceArchive v) { videoMediaEssence_.set(std::move(v)); }
    MediaEssenceArchive audioMediaEssence() const { return audioMediaEssence_.get(); }
    void setAudioMediaEssence(MediaEssenceArchive v) { audioMediaEssence_.set(std::move(v)); }

    std::shared_ptr<RCSFileConversionSource> copy() const;
    Json archive() const;
    static Result<std::shared_ptr<RCSFileConversionSource>> fromArchive(const Json& object);

private:
    Guarded<MediaFileDetailArchive> mediaFileDetail_;
    Guarded<MediaEssenceArchive> videoMediaEssence_;
    Guarded<MediaEssenceArchive> audioMediaEssence_;
};

class RCSConversionFileOutput {
public:
    static constexpr const char* kClassName = "RCSConversionFileOutput";

    ConversionOptionsArchive conversionOptions() const { return conversionOptions_.get(); }
    void setConversionOptions(ConversionOptionsArchive v) { conversionOptions_.set(std::move(v)); }
    std::optional<std::string> fileOutputPath() const { return fileOutputPath_.get(); }
    void setFileOutputPath(std::optional<std::string> v) { fileOutputPath_.set(std::move(v)); }
    std::optional<ErrorObject> fileConversionError() const { return fileConversionError_.get(); }
    void setFileConversionError(std::optional<ErrorObject> v) { fileConversionError_.set(std::move(v)); }

    std::shared_ptr<RCSConversionFileOutput> copy() const;
    Json archive() const;
    static Result<std::shared_ptr<RCSConversionFileOutput>> fromArchive(const Json& object);

private:
    Guarded<ConversionOptionsArchive> conversionOptions_;
    Guarded<std::optional<std::string>> fileOutputPath_;
    Guarded<std::optional<ErrorObject>> fileConversionError_;
};

// Neither copied nor archived; the readers are the media base library's own
// objects, held without being looked at.
class RCSFileConversionGroup {
public:
    static std::shared_ptr<RCSFileConversionGroup> fileConversionGroupWithSource(
        std::shared_ptr<RCSFileConversionSource> source, std::shared_ptr<void> videoReader,
        std::vector<std::shared_ptr<void>> audioReaders);

    std::shared_ptr<RCSFileConversionSource> groupSource;
    std::shared_ptr<void> videoReader;
    std::vector<std::shared_ptr<void>> audioReaders;
};

}  // namespace relaywick
