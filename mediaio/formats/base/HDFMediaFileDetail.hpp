#pragma once
// The record of one analysed media file that travels between components and
// processes: its path, the format utilities that recognised it (the camera or card
// format first), the decoder utilities that can decode it and its merged metadata,
// with room for a poster image file, external audio descriptions and free entries.
//
// It crosses processes only as a keyed archive, so its keys are a wire format:
// "filePath", "hdUtilities", "decoderUtilities", "metadata", "additionalInfo",
// "image" (only when set), "extAudioDics" (only when set). Utilities travel as their
// archive objects and come back as the shared instances of their classes.
//
// The metadata and additional-information dictionaries are shared references: a
// copy shares the metadata dictionary but gets its own additional information.
// Every accessor may be called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/base/HDFUtility.hpp"
#include "formats/base/MetadataValue.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

class HDFMediaFileDetail;
using HDFMediaFileDetailPtr = std::shared_ptr<HDFMediaFileDetail>;
using MetadataDictionaryPtr = std::shared_ptr<MetadataDictionary>;

class HDFMediaFileDetail {
public:
    static constexpr const char* kClassName = "HDFMediaFileDetail";

    // Every property empty, as unarchiving starts.
    HDFMediaFileDetail() = default;

    // A record with an empty additional-information dictionary and no image file or
    // external audio.
    static HDFMediaFileDetailPtr mediaFileDetailForFileAtPath(std::string filePath,
                                                              std::vector<HDFUtilityPtr> decoderUtilities,
                                                              std::vector<HDFUtilityPtr> hdUtilities,
                                                              MetadataDictionaryPtr metadata);

    // The same path, utilities, metadata dictionary (the same object), image file and
    // external audio; a new copy of the additional information (empty when none).
    HDFMediaFileDetailPtr copy() const;

    std::string filePath() const;
    void setFilePath(std::string filePath);
    std::vector<HDFUtilityPtr> hdUtilities() const;
    void setHdUtilities(std::vector<HDFUtilityPtr> utilities);
    std::vector<HDFUtilityPtr> decoderUtilities() const;
    void setDecoderUtilities(std::vector<HDFUtilityPtr> utilities);
    MetadataDictionaryPtr metadata() const;
    void setMetadata(MetadataDictionaryPtr metadata);
    std::optional<std::string> imageFile() const;
    void setImageFile(std::optional<std::string> imageFile);
    std::optional<std::vector<MetadataDictionary>> externalAudioDictionaries() const;
    void setExternalAudioDictionaries(std::optional<std::vector<MetadataDictionary>> dictionaries);
    MetadataDictionaryPtr additionalInformation() const;
    void setAdditionalInformation(MetadataDictionaryPtr additionalInformation);

    // --- Archive ---

    nlohmann::json archiveObject() const;
    // Refuses an object of another class, a utility of no known class and values of
    // the wrong kind. A missing "additionalInfo" leaves the record without one.
    static outside::foundation::Result<HDFMediaFileDetailPtr> fromArchiveObject(const nlohmann::json& archived);
    // Every class an archived record may hold (itself, the utilities, metadata values),
    // for the allow-lists of archives that carry records inside them.
    static const std::set<std::string>& archiveClassNames();

    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<HDFMediaFileDetailPtr> unarchive(
        std::span<const std::uint8_t> data, const outside::foundation::ArchiveLimits& limits = {});

private:
    mutable std::mutex mutex_;
    std::string filePath_;
    std::vector<HDFUtilityPtr> hdUtilities_;
    std::vector<HDFUtilityPtr> decoderUtilities_;
    MetadataDictionaryPtr metadata_;
    std::optional<std::string> imageFile_;
    std::optional<std::vector<MetadataDictionary>> externalAudioDictionaries_;
    MetadataDictionaryPtr additionalInformation_;
};

}  // namespace mediorb
