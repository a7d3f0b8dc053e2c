#pragma once
// The audio settings of a conversion: the output format with its bit rate, sample rate
// and channel count, whether every source channel becomes a mono track of its own, and
// which audio tracks of which source files are left out. The options travel between
// processes inside the media conversion options, so their archive keys are a wire
// format: "preserveNativeAudio", "outputIndependentMonoTracks", "formatId", "bitRate",
// "sampleRate", "numChannels", "commandLineArgs", "audioToOmit" (only when there is a
// registry) and "outputAudioEssence".
//
// The class also maps a Core Audio format identifier to the container and the file
// extension its converted audio is written with, and builds asset-writer audio
// settings. Every accessor may be called from any thread; the options are read-only
// while a conversion runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/AVFoundation/AVAudioSettings.hpp"
#include "outside/AVFoundation/CMFormatDescription.hpp"
#include "outside/QuillonAVMediaFoundation/AVMLocked.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

// Names for building omission registries; no component reads or writes entries under
// them, but their values are part of the library's interface.
inline constexpr const char* kAVCAudioConversionRegistryMediaFileKey = "filePathWithAudioToOmitKey";
inline constexpr const char* kAVCAudioConversionRegistryUniversalTrackOmissionKey = "universalAudioOmitKey";
inline constexpr const char* kAVCAudioConversionTrackNumbersToOmitListKey = "listOfTrackNumbersToOmitKey";

inline constexpr const char* kAVCAudioConversionOptionsErrorDomain = "AVCAudioConversionOptionsArchive";
inline constexpr std::int64_t kAVCAudioConversionOptionsWrongClassError = 1;
inline constexpr std::int64_t kAVCAudioConversionOptionsMalformedError = 2;

// The audio tracks to leave out, by the relative path of their source file: the
// numbers of that file's audio tracks that are not converted. A file without an entry
// loses no track.
using AVCAudioTrackOmissionRegistry = std::map<std::string, std::vector<std::int64_t>>;

class AVCAudioConversionOptions;
using AVCAudioConversionOptionsPtr = std::shared_ptr<AVCAudioConversionOptions>;

class AVCAudioConversionOptions {
public:
    static constexpr const char* kClassName = "AVCAudioConversionOptions";
    // The value of a bit rate, sample rate or channel count that is not set.
    static constexpr std::uint64_t kNotSet = 9223372036854775807ULL;
    static constexpr std::uint32_t kLinearPCMFormat = outside::AVFoundation::kAudioFormatLinearPCM;

    // Keep the source's settings, no mono tracks, linear PCM, nothing else set, an
    // empty registry, no command-line text and no output essence.
    AVCAudioConversionOptions() = default;
    AVCAudioConversionOptions(const AVCAudioConversionOptions&) = delete;
    AVCAudioConversionOptions& operator=(const AVCAudioConversionOptions&) = delete;

    static AVCAudioConversionOptionsPtr audioConversionOptions();

    bool preserveNativeAudioSettings() const { return preserveNativeAudioSettings_.get(); }
    void setPreserveNativeAudioSettings(bool preserve) { preserveNativeAudioSettings_.set(preserve); }
    bool outputIndependentMonoTracks() const { return outputIndependentMonoTracks_.get(); }
    void setOutputIndependentMonoTracks(bool independent) { outputIndependentMonoTracks_.set(independent); }
    // A Core Audio format identifier ('lpcm', 'aac ' ...).
    std::uint32_t convertedFormatId() const { return convertedFormatId_.get(); }
    void setConvertedFormatId(std::uint32_t formatId) { convertedFormatId_.set(formatId); }
    // Bits a second, hertz and channels; kNotSet when not set.
    std::uint64_t convertedBitRate() const { return convertedBitRate_.get(); }
    void setConvertedBitRate(std::uint64_t bitRate) { convertedBitRate_.set(bitRate); }
    std::uint64_t convertedSampleRate() const { return convertedSampleRate_.get(); }
    void setConvertedSampleRate(std::uint64_t sampleRate) { convertedSampleRate_.set(sampleRate); }
    std::uint64_t convertedNumberOfChannels() const { return convertedNumberOfChannels_.get(); }
    void setConvertedNumberOfChannels(std::uint64_t channels) { convertedNumberOfChannels_.set(channels); }
    AVCAudioTrackOmissionRegistry audioTrackOmissionRegistry() const { return audioTrackOmissionRegistry_.get(); }
    void setAudioTrackOmissionRegistry(AVCAudioTrackOmissionRegistry registry) {
        audioTrackOmissionRegistry_.set(std::move(registry));
    }
    // The track numbers the registry omits for one source file (empty without an entry).
    std::vector<std::int64_t> audioTrackNumbersToOmitForFile(const std::string& relativePath) const;
    std::optional<std::string> commandLineArgs() const { return commandLineArgs_.get(); }
    void setCommandLineArgs(std::optional<std::string> arguments) { commandLineArgs_.set(std::move(arguments)); }
    // The output audio stream the output configuration chose: an audio essence, or none.
    std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence> outputEssence() const {
        return outputEssence_.get();
    }
    void setOutputEssence(std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence> essence) {
        outputEssence_.set(std::move(essence));
    }

    // Asset-writer audio settings: AVFormatIDKey, then the bit rate, sample rate and
    // channel count that are set, each as an unsigned number.
    outside::QuillonAVMediaFoundation::AVMOptions assetWriterFormatOptions() const;
    // Kept for callers of the interface; it does nothing and never calls the handler.
    void audioAssetWriterConfigurationOptionsWithCompletionHandler(
        const std::function<void(const outside::QuillonAVMediaFoundation::AVMOptions&)>& handler) const;

    // Writer settings that keep a stream as it is described: linear PCM as below,
    // anything else by its format, sample rate (a 32-bit float) and channel count.
    // Nothing for a missing description or one without a stream description.
    static std::optional<outside::QuillonAVMediaFoundation::AVMOptions>
    assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(const outside::AVFoundation::CMFormatDescriptionRef& description);
    // Linear PCM settings of the description: format, sample rate, channels, the channel
    // layout when there is one, little-endian integer samples of the description's bit
    // depth, interleaved or not as the description's flags say.
    static std::optional<outside::QuillonAVMediaFoundation::AVMOptions>
    lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
        const outside::AVFoundation::CMFormatDescriptionRef& description);

    // The container converted audio of the format is written in; nothing for a format
    // that has none.
    static std::optional<outside::AVFoundation::AVFileType> fileTypeForAudioSampleFormat(std::uint32_t formatId);
    // The extension of converted audio of the format ("wav" for anything unknown).
    static std::string defaultConvertedFormatExtensionForAudioSampleFormat(std::uint32_t formatId);

    // Every field of this one; the registry and the essence are the copy's own.
    AVCAudioConversionOptionsPtr copy() const;

    // --- Archive ---
    nlohmann::json archiveObject() const;
    // Absent booleans read NO, absent numbers keep their defaults, an "audioToOmit" that
    // is no dictionary keeps the empty registry. A value of the wrong kind, a registry
    // entry that is no list of whole numbers or an essence that is not audio is an error.
    static outside::foundation::Result<AVCAudioConversionOptionsPtr> fromArchiveObject(const nlohmann::json& archived);
    // The classes an archived object may hold (itself and the essences).
    static std::set<std::string> archiveClassNames();
    std::vector<std::uint8_t> archivedData() const;
    static outside::foundation::Result<AVCAudioConversionOptionsPtr> unarchive(
        std::span<const std::uint8_t> data, const outside::foundation::ArchiveLimits& limits = {});

private:
    template <class T>
    using Locked = outside::QuillonAVMediaFoundation::AVMLocked<T>;

    Locked<bool> preserveNativeAudioSettings_{true};
    Locked<bool> outputIndependentMonoTracks_{false};
    Locked<std::uint32_t> convertedFormatId_{kLinearPCMFormat};
    Locked<std::uint64_t> convertedBitRate_{kNotSet};
    Locked<std::uint64_t> convertedSampleRate_{kNotSet};
    Locked<std::uint64_t> convertedNumberOfChannels_{kNotSet};
    Locked<AVCAudioTrackOmissionRegistry> audioTrackOmissionRegistry_;
    Locked<std::optional<std::string>> commandLineArgs_;
    Locked<std::shared_ptr<outside::QuillonAVMediaFoundation::AVMMediaEssence>> outputEssence_;
};

}  // namespace mediorb
