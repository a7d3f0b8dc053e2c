#pragma once
// The top of a conversion's settings: the output container, whether video or audio is
// left out, whether an existing output may be replaced, the video and audio settings and
// a dictionary of further settings (kAVM... keys; kAVMPlaybackTimeRangeKey limits the
// part of the source that is converted). The options travel between processes inside
// conversion tasks, so their archive keys are a wire format.
//
// The class also knows which file extensions belong to a container type and which one
// an output file gets.

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversion/options/AVCAudioConversionOptions.hpp"
#include "conversion/options/AVCVideoConversionOptions.hpp"
#include "conversion/options/AVCVideoOverlayOptions.hpp"
#include "outside/AVFoundation/CoreMediaTypes.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

class AVCMediaConversionOptions;
using AVCMediaConversionOptionsPtr = std::shared_ptr<AVCMediaConversionOptions>;

class AVCMediaConversionOptions {
public:
    using AVMOptions = outside::QuillonAVMediaFoundation::AVMOptions;
    static constexpr const char* kArchiveClassName = "AVCMediaConversionOptions";

    // A QuickTime movie, no video or audio settings, an empty dictionary, nothing omitted.
    AVCMediaConversionOptions();
    AVCMediaConversionOptions(const AVCMediaConversionOptions&) = delete;
    AVCMediaConversionOptions& operator=(const AVCMediaConversionOptions&) = delete;

    // The constructor the rest of the library uses: the file type (none clears the
    // default) and copies of the two option sets. Overlays travel inside the video
    // options, so overlayOptions is accepted and not used.
    static AVCMediaConversionOptionsPtr mediaConversionOptionsWithOutputFileType(
        std::optional<std::string> fileType, const AVCVideoConversionOptionsPtr& videoOptions,
        const AVCAudioConversionOptionsPtr& audioOptions, const std::shared_ptr<AVCVideoOverlayOptions>& overlayOptions);

    // --- Properties (option sets are stored as copies; the dictionary is shared) ---
    std::optional<std::string> convertedFileType() const { return convertedFileType_.get(); }
    void setConvertedFileType(std::optional<std::string> type) { convertedFileType_.set(std::move(type)); }
    std::optional<std::string> explicitOutputFile() const { return explicitOutputFile_.get(); }
    void setExplicitOutputFile(std::optional<std::string> path) { explicitOutputFile_.set(std::move(path)); }
    bool prepareForInternetStreaming() const { return prepareForInternetStreaming_; }
    void setPrepareForInternetStreaming(bool prepare) { prepareForInternetStreaming_ = prepare; }
    bool overwriteExistingOutputFiles() const { return overwriteExistingOutputFiles_; }
    void setOverwriteExistingOutputFiles(bool overwrite) { overwriteExistingOutputFiles_ = overwrite; }
    AVCVideoConversionOptionsPtr videoConversionOptions() const { return videoConversionOptions_.get(); }
    void setVideoConversionOptions(const AVCVideoConversionOptionsPtr& options) {
        videoConversionOptions_.set(options ? options->copy() : nullptr);
    }
    AVCAudioConversionOptionsPtr audioConversionOptions() const { return audioConversionOptions_.get(); }
    void setAudioConversionOptions(const AVCAudioConversionOptionsPtr& options) {
        audioConversionOptions_.set(options ? options->copy() : nullptr);
    }
    // The very dictionary passed: entries added later are seen by every holder. It must
    // not change while a conversion reads it.
    std::shared_ptr<AVMOptions> otherConversionOptions() const { return otherConversionOptions_.get(); }
    void setOtherConversionOptions(std::shared_ptr<AVMOptions> options) { otherConversionOptions_.set(std::move(options)); }
    bool omitVideo() const { return omitVideo_; }
    void setOmitVideo(bool omit) { omitVideo_ = omit; }
    bool omitAudio() const { return omitAudio_; }
    void setOmitAudio(bool omit) { omitAudio_ = omit; }

    // The range boxed under kAVMPlaybackTimeRangeKey (option_archive::boxedTimeRange);
    // invalid without a dictionary or an entry.
    outside::AVFoundation::CMTimeRange conversionTimeRange() const;

    // The extensions of a container type (compared without regard to case), the default
    // first; none for a type outside the table.
    static std::optional<std::vector<std::string>> validExtensionsForOutputFileType(std::string_view fileType);
    // The preferred extension as written when it belongs to the type, else the type's
    // default; none for a type outside the table.
    static std::optional<std::string> fileExtensionForOutputFileType(std::string_view fileType,
                                                                     std::optional<std::string_view> preferredExtension);

    // Fields as they are; the option sets are copied again, the dictionary is a new one
    // with the same entries.
    AVCMediaConversionOptionsPtr copy() const;

    // --- Archive ---
    // Values of the dictionary without an archive form are left out.
    void encodeWithCoder(nlohmann::json& archive) const;
    // The defaults are not applied: an archive without "fileType" gives no file type, one
    // without "otherOptions" no dictionary. A value of the wrong kind is an error.
    static outside::foundation::Result<AVCMediaConversionOptionsPtr> initWithCoder(const nlohmann::json& archive);
    static std::set<std::string> archiveClassNames();
    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<AVCMediaConversionOptionsPtr> unarchive(
        std::span<const std::uint8_t> data, const outside::foundation::ArchiveLimits& limits = {});

private:
    struct Undefaulted {};
    explicit AVCMediaConversionOptions(Undefaulted) {}
    template <class T>
    using Locked = outside::QuillonAVMediaFoundation::AVMLocked<T>;

    Locked<std::optional<std::string>> convertedFileType_;
    Locked<std::optional<std::string>> explicitOutputFile_;
    std::atomic<bool> prepareForInternetStreaming_{false};
    std::atomic<bool> overwriteExistingOutputFiles_{false};
    Locked<AVCVideoConversionOptionsPtr> videoConversionOptions_;
    Locked<AVCAudioConversionOptionsPtr> audioConversionOptions_;
    Locked<std::shared_ptr<AVMOptions>> otherConversionOptions_;
    std::atomic<bool> omitVideo_{false};
    std::atomic<bool> omitAudio_{false};
};

}  // namespace mediorb
