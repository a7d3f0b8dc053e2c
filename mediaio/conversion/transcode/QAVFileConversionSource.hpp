#pragma once
// The archivable description of one source of a transcode: its media file detail and the
// video and audio essences known for it. Archive keys: "qav_mediaFileDetail",
// "qav_sourceVideoMediaEssence", "qav_sourceAudioMediaEssence"; none is archived as null
// and read back as none. The detail is copied when it is set; the essences are shared.
// Every accessor may be called from any thread.

#include <cstdint>
#include <memory>
#include <utility>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversion/transcode/FileConversionSource.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

inline constexpr const char* kFileConversionSourceErrorDomain = "FileConversionSourceArchive";
inline constexpr std::int64_t kFileConversionSourceWrongClassError = 1;
inline constexpr std::int64_t kFileConversionSourceMalformedError = 2;

class QAVFileConversionSource;
using QAVFileConversionSourcePtr = std::shared_ptr<QAVFileConversionSource>;

class QAVFileConversionSource : public FileConversionSource {
public:
    static constexpr const char* kClassName = "QAVFileConversionSource";

    // All three values none.
    QAVFileConversionSource() = default;
    QAVFileConversionSource(const QAVFileConversionSource&) = delete;
    QAVFileConversionSource& operator=(const QAVFileConversionSource&) = delete;

    static QAVFileConversionSourcePtr fileConversionSourceWithMediaFileDetail(HDFMediaFileDetailPtr detail,
                                                                              EssencePtr videoEssence,
                                                                              EssencePtr audioEssence);

    HDFMediaFileDetailPtr mediaFileDetail() const override { return mediaFileDetail_.get(); }
    void setMediaFileDetail(HDFMediaFileDetailPtr detail) override {
        mediaFileDetail_.set(detail ? detail->copy() : nullptr);
    }
    EssencePtr videoMediaEssence() const override { return videoMediaEssence_.get(); }
    void setVideoMediaEssence(EssencePtr essence) override { videoMediaEssence_.set(std::move(essence)); }
    EssencePtr audioMediaEssence() const override { return audioMediaEssence_.get(); }
    void setAudioMediaEssence(EssencePtr essence) override { audioMediaEssence_.set(std::move(essence)); }

    // The same values: the detail copied as its setter copies it, the essences shared.
    QAVFileConversionSourcePtr copy() const;

    nlohmann::json archiveObject() const;
    // Refuses another class, a detail or essence that cannot be read, and an essence of
    // the other kind under a key.
    static outside::foundation::Result<QAVFileConversionSourcePtr> fromArchiveObject(const nlohmann::json& archived);
    // The classes an archived source may hold (itself, the detail's, the essences).
    static std::set<std::string> archiveClassNames();
    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<QAVFileConversionSourcePtr> unarchive(
        std::span<const std::uint8_t> data, const outside::foundation::ArchiveLimits& limits = {});

    // The essence of an archive object that is to stand under key: none for null, else
    // an essence of a registered class of the kind the key names (video or audio).
    static outside::foundation::Result<EssencePtr> essenceFromArchiveObject(const nlohmann::json& archived,
                                                                            const std::string& key, bool video);

private:
    outside::QuillonAVMediaFoundation::AVMLocked<HDFMediaFileDetailPtr> mediaFileDetail_;
    outside::QuillonAVMediaFoundation::AVMLocked<EssencePtr> videoMediaEssence_;
    outside::QuillonAVMediaFoundation::AVMLocked<EssencePtr> audioMediaEssence_;
};

}  // namespace mediorb
