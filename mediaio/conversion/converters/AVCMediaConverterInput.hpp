#pragma once
// A small archivable description of a converter's source, for applications that describe
// sources in archives: the media file's path, the names of the format utilities that
// describe it and the paths of audio files that belong to it. Each value is optional.
// Archive keys: "source", "uts", "audio".

#include <cstdint>
#include <memory>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

class AVCMediaConverterInput;
using AVCMediaConverterInputPtr = std::shared_ptr<AVCMediaConverterInput>;

class AVCMediaConverterInput {
public:
    static constexpr const char* kClassName = "AVCMediaConverterInput";
    using Strings = std::vector<std::string>;

    AVCMediaConverterInput() = default;
    AVCMediaConverterInput(const AVCMediaConverterInput&) = delete;
    AVCMediaConverterInput& operator=(const AVCMediaConverterInput&) = delete;

    // Values are stored as copies of what the setters are given.
    std::optional<std::string> sourceMediaFile() const { return sourceMediaFile_.get(); }
    void setSourceMediaFile(std::optional<std::string> path) { sourceMediaFile_.set(std::move(path)); }
    std::optional<Strings> sourceHDUtilityNames() const { return sourceHDUtilityNames_.get(); }
    void setSourceHDUtilityNames(std::optional<Strings> names) { sourceHDUtilityNames_.set(std::move(names)); }
    std::optional<Strings> sourceAudioFilePaths() const { return sourceAudioFilePaths_.get(); }
    void setSourceAudioFilePaths(std::optional<Strings> paths) { sourceAudioFilePaths_.set(std::move(paths)); }

    AVCMediaConverterInputPtr copy() const;

    nlohmann::json archiveObject() const;
    // Refuses another class and values of the wrong kind; an absent or null key is none.
    static outside::foundation::Result<AVCMediaConverterInputPtr> fromArchiveObject(const nlohmann::json& archived);
    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<AVCMediaConverterInputPtr> unarchive(
        std::span<const std::uint8_t> data, const outside::foundation::ArchiveLimits& limits = {});

private:
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<std::string>> sourceMediaFile_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<Strings>> sourceHDUtilityNames_;
    outside::QuillonAVMediaFoundation::AVMLocked<std::optional<Strings>> sourceAudioFilePaths_;
};

}  // namespace mediorb
