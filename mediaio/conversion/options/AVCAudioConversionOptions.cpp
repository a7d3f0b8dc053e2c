/*
 * Turns a set of audio conversion choices into asset writer settings, file types and extensions,
 * and carries the set through an archive and back. Writer settings come either from the stored
 * choices, where unset numbers are left out, or from a source's format description, where linear
 * PCM takes a branch of its own. Archiving runs from the object to JSON to bytes, and reading runs
 * the same way back, checking the class name first and then each value. Both directions must use
 * the same keys. Reading ends at the first error, so the caller gets a complete object or none.
 */
#include "conversion/options/AVCAudioConversionOptions.hpp"

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "conversion/options/ConversionArchive.hpp"
#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
using json = nlohmann::json;

namespace {

// Takes exactly four characters plus the end mark, so a shorter literal does not compile; the
// space in "aac " is part of the code. Being constexpr, it lets the tables below be built at
// compile time.
constexpr std::uint32_t code(const char (&text)[5]) {
    return avm::makeFourCharCode(text[0], text[1], text[2], text[3]);
}

bool formatIsOneOf(std::uint32_t formatId, std::span<const std::uint32_t> formats) {
    for (std::uint32_t format : formats) {
        if (format == formatId) return true;
    }
    return false;
}
// Lets a call list its codes in braces. The span only points at the list's storage, which lives
// until the call has ended.
bool formatIsOneOf(std::uint32_t formatId, std::initializer_list<std::uint32_t> formats) {
    return formatIsOneOf(formatId, std::span<const std::uint32_t>(formats.begin(), formats.size()));
}

// The formats written into an MPEG-4 audio file and into an AIFF file; the two tables
// of containers and extensions share them.
constexpr std::array<std::uint32_t, 12> kMPEG4AudioFormats{
    code("aac "), code("aace"), code("aacf"), code("aacg"), code("aach"), code("aacl"),
    code("aacp"), code("aacs"), code("alac"), code("celp"), code("hvxc"), code("twvq")};
// No code stands in both tables. One added to both would count as MPEG-4, because both lookups ask
// that table first.
constexpr std::array<std::uint32_t, 8> kAIFFAudioFormats{
    code("alaw"), code("ulaw"), code("midi"), code("Qclp"), code("MAC3"), code("MAC6"), code("QDM2"), code("QDMC")};
// Microsoft IMA ADPCM and GSM 6.10, as Core Audio names WAVE formats.
constexpr std::uint32_t kMicrosoftIMAADPCMFormat = 0x6D730011;
constexpr std::uint32_t kMicrosoftGSMFormat = 0x6D730031;

// One error code serves every unreadable value; the key and the reason tell them apart. The
// helpers return the error directly, as a failed Status or Result.
fnd::Error malformed(const std::string& key, const std::string& reason = "a value of the wrong kind") {
    return archiveValueError(kAVCAudioConversionOptionsErrorDomain, kAVCAudioConversionOptionsMalformedError,
                             "The archived audio conversion options cannot be read", key, reason);
}

// A missing member reads as false and is no error. Whole numbers count as flags too, so 0 is false
// and 2 is true, while text or a fraction such as 1.0 is malformed.
fnd::Status readFlag(const json& object, const char* key, bool& value) {
    value = false;
    const json* found = archiveMember(object, key);
    if (found == nullptr) return {};
    if (found->is_boolean()) {
        value = found->get<bool>();
    } else if (found->is_number_integer()) {
        value = found->get<std::int64_t>() != 0;
    } else {
        return malformed(key);
    }
    return {};
}

// Unlike readFlag, this leaves the value alone when the member is missing, so the caller's
// starting value decides what absence means.
fnd::Status readUnsigned(const json& object, const char* key, std::uint64_t& value) {
    const json* found = archiveMember(object, key);
    if (found == nullptr) return {};
    // nlohmann::json keeps signed and unsigned whole numbers as different kinds. 48000 is accepted
    // in either form, -1 and 0.5 are refused, and the unsigned branch keeps values beyond the
    // signed range.
    if (found->is_number_unsigned()) {
        value = found->get<std::uint64_t>();
    } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        value = static_cast<std::uint64_t>(found->get<std::int64_t>());
    } else {
        return malformed(key, "no unsigned whole number");
    }
    return {};
}

// Reads an object of file paths, each with a list of track numbers. One bad entry fails the whole
// registry, so no file silently loses its omissions. An empty list is kept as an entry, and the
// numbers' range is not checked.
fnd::Result<AVCAudioTrackOmissionRegistry> readRegistry(const json& dictionary) {
    AVCAudioTrackOmissionRegistry registry;
    for (const auto& [path, numbers] : dictionary.items()) {
        if (!numbers.is_array()) return malformed("audioToOmit", "the entry of " + path + " is no list");
        std::vector<std::int64_t> tracks;
        tracks.reserve(numbers.size());
        for (const auto& number : numbers) {
            if (!number.is_number_integer()) return malformed("audioToOmit", "the entry of " + path + " holds no track number");
            tracks.push_back(number.get<std::int64_t>());
        }
        registry.emplace(path, std::move(tracks));
    }
    return registry;
}

}  // namespace

AVCAudioConversionOptionsPtr AVCAudioConversionOptions::audioConversionOptions() {
    return std::make_shared<AVCAudioConversionOptions>();
}

// The path is matched as exact text, so "a/b.wav" and "./a/b.wav" are different files. An unlisted
// file gives an empty list, just like one listed without tracks.
std::vector<std::int64_t> AVCAudioConversionOptions::audioTrackNumbersToOmitForFile(const std::string& relativePath) const {
    // Held in a local for the whole call, because the iterator below points into it.
    const auto registry = audioTrackOmissionRegistry();
    auto it = registry.find(relativePath);
    return it == registry.end() ? std::vector<std::int64_t>{} : it->second;
}

// The format is written even when nobody chose one, whereas bit rate, sample rate and channel
// count appear only when set. With just a sample rate of 48000 chosen, the result holds two keys:
// the format and the rate.
avm::AVMOptions AVCAudioConversionOptions::assetWriterFormatOptions() const {
    avm::AVMOptions settings;
    settings.set(avf::AVFormatIDKey, static_cast<std::uint64_t>(convertedFormatId()));
    const std::pair<const char*, std::uint64_t> optional[] = {{avf::AVEncoderBitRateKey, convertedBitRate()},
                                                               {avf::AVSampleRateKey, convertedSampleRate()},
                                                               {avf::AVNumberOfChannelsKey, convertedNumberOfChannels()}};
    for (const auto& [key, value] : optional) {
        if (value != kNotSet) settings.set(key, value);
    }
    return settings;
}

void AVCAudioConversionOptions::audioAssetWriterConfigurationOptionsWithCompletionHandler(
    const std::function<void(const avm::AVMOptions&)>&) const {}

// Carries a source's own format over to the writer. Without a stream description there is nothing
// to carry, and the result is empty. Compressed formats need just the three keys below; linear PCM
// is passed on because its sample layout must be described too.
std::optional<avm::AVMOptions> AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
    const avf::CMFormatDescriptionRef& description) {
    if (!description || !description->streamDescription) return std::nullopt;
    const avf::AudioStreamBasicDescription& stream = *description->streamDescription;
    if (stream.formatID == kLinearPCMFormat) return lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
    avm::AVMOptions settings;
    settings.set(avf::AVFormatIDKey, static_cast<std::uint64_t>(stream.formatID));
    // A float holds whole numbers up to 16777216 exactly, so rates such as 44100 and 48000 survive
    // the cast.
    settings.set(avf::AVSampleRateKey, static_cast<float>(stream.sampleRate));
    settings.set(avf::AVNumberOfChannelsKey, static_cast<std::uint64_t>(stream.channelsPerFrame));
    return settings;
}

// Repeats the check for a stream description, so it does not rely on having been called through
// the general method.
std::optional<avm::AVMOptions> AVCAudioConversionOptions::lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
    const avf::CMFormatDescriptionRef& description) {
    if (!description || !description->streamDescription) return std::nullopt;
    const avf::AudioStreamBasicDescription& stream = *description->streamDescription;
    avm::AVMOptions settings;
    settings.set(avf::AVFormatIDKey, static_cast<std::uint64_t>(stream.formatID));
    settings.set(avf::AVSampleRateKey, static_cast<float>(stream.sampleRate));
    settings.set(avf::AVNumberOfChannelsKey, static_cast<std::uint64_t>(stream.channelsPerFrame));
    // The layout key is left out entirely when the source names no layout.
    if (description->channelLayoutTag) {
        // The layout header and one channel description; the descriptions themselves are
        // not kept by the format description, so the header says there are none.
        std::array<std::uint8_t, 32> layout{};
        // The tag fills the first four bytes, lowest byte first: 0x00650002 becomes 02 00 65 00.
        // The other 28 bytes stay zero.
        const std::uint32_t tag = *description->channelLayoutTag;
        for (int i = 0; i < 4; ++i) layout[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tag >> (8 * i));
        settings.set(avf::AVChannelLayoutKey, avm::AVMBytes(layout.begin(), layout.end()));
    }
    // Written samples are little-endian integers whatever the source held.
    settings.set(avf::AVLinearPCMIsBigEndianKey, false);
    settings.set(avf::AVLinearPCMIsFloatKey, false);
    // The depth is the source's own, so 32-bit float samples are asked for as 32-bit integers.
    settings.set(avf::AVLinearPCMBitDepthKey, static_cast<std::uint64_t>(stream.bitsPerChannel));
    // Follows the source, unlike the byte order and the number kind above, which are fixed.
    settings.set(avf::AVLinearPCMIsNonInterleaved, (stream.formatFlags & avf::kAudioFormatFlagIsNonInterleaved) != 0);
    return settings;
}

// An empty result means that no file type is known for the code. That includes codes such as
// "ac-3" that do have an extension in the method below, so the two methods do not cover the same
// formats.
std::optional<avf::AVFileType> AVCAudioConversionOptions::fileTypeForAudioSampleFormat(std::uint32_t formatId) {
    if (formatIsOneOf(formatId, kMPEG4AudioFormats)) return avf::AVFileTypeAppleM4A;
    if (formatIsOneOf(formatId, kAIFFAudioFormats)) return avf::AVFileTypeAIFF;
    if (formatIsOneOf(formatId, {kLinearPCMFormat, kMicrosoftIMAADPCMFormat, kMicrosoftGSMFormat}))
        return avf::AVFileTypeWAVE;
    if (formatId == code(".mp3")) return avf::AVFileTypeMPEGLayer3;
    return std::nullopt;
}

// Always gives an extension: linear PCM and every code not listed end at "wav". The result
// therefore cannot tell whether a format is known; fileTypeForAudioSampleFormat can.
std::string AVCAudioConversionOptions::defaultConvertedFormatExtensionForAudioSampleFormat(std::uint32_t formatId) {
    if (formatIsOneOf(formatId, kMPEG4AudioFormats)) return "m4a";
    if (formatIsOneOf(formatId, kAIFFAudioFormats)) return "aiff";
    if (formatIsOneOf(formatId, {code("ac-3"), code("aes3"), code("cac3")})) return "ac3";
    if (formatId == code("ilbc")) return "lbc";
    if (formatId == code("ima4")) return "ima4";
    if (formatIsOneOf(formatId, {code("samr"), code("sawb")})) return "amr";
    if (formatId == code(".mp1")) return "mp1";
    if (formatId == code(".mp2")) return "mp2";
    if (formatId == code(".mp3")) return "mp3";
    if (formatId == code("AUDB")) return "aa";
    return "wav";
}

// Carries the values over one by one, so a new option must be added here, in archiveObject and in
// fromArchiveObject, or it is lost on the way.
AVCAudioConversionOptionsPtr AVCAudioConversionOptions::copy() const {
    auto options = std::make_shared<AVCAudioConversionOptions>();
    options->setPreserveNativeAudioSettings(preserveNativeAudioSettings());
    options->setOutputIndependentMonoTracks(outputIndependentMonoTracks());
    options->setConvertedFormatId(convertedFormatId());
    options->setConvertedBitRate(convertedBitRate());
    options->setConvertedSampleRate(convertedSampleRate());
    options->setConvertedNumberOfChannels(convertedNumberOfChannels());
    options->setAudioTrackOmissionRegistry(audioTrackOmissionRegistry());
    options->setCommandLineArgs(commandLineArgs());
    // The essence is held by pointer, so the new object gets a copy of it instead of sharing it; a
    // missing essence stays missing.
    const auto essence = outputEssence();
    options->setOutputEssence(essence ? essence->copy() : nullptr);
    return options;
}

// Writes every option, even those not set, under the keys that fromArchiveObject looks up.
// Renaming a key here alone would make the reader treat the value as absent.
json AVCAudioConversionOptions::archiveObject() const {
    json object = fnd::archiveObject(kClassName);
    object["preserveNativeAudio"] = preserveNativeAudioSettings();
    object["outputIndependentMonoTracks"] = outputIndependentMonoTracks();
    // Widening from 32 unsigned bits cannot give a negative number: "aac ", 0x61616320, is written
    // as 1633772320.
    object["formatId"] = static_cast<std::int64_t>(convertedFormatId());
    object["bitRate"] = convertedBitRate();
    object["sampleRate"] = convertedSampleRate();
    object["numChannels"] = convertedNumberOfChannels();
    const auto arguments = commandLineArgs();
    // Null keeps missing arguments apart from an empty string.
    object["commandLineArgs"] = arguments ? json(*arguments) : json(nullptr);
    // Made an object from the start, because an untouched json value is null, and an empty
    // registry should still be written as an object.
    json registry = json::object();
    for (const auto& [path, tracks] : audioTrackOmissionRegistry()) registry[path] = tracks;
    object["audioToOmit"] = std::move(registry);
    const auto essence = outputEssence();
    object["outputAudioEssence"] = essence ? essence->archiveObject() : json(nullptr);
    return object;
}

// Fills a fresh object and returns it only once every value has been read, so a failure leaves
// nothing half set. The class is checked before any member, which keeps another class's archive
// from being read as a set of defaults.
fnd::Result<AVCAudioConversionOptionsPtr> AVCAudioConversionOptions::fromArchiveObject(const json& archived) {
    const std::string className = fnd::archiveClassName(archived);
    if (className != kClassName) {
        return fnd::Error::make(kAVCAudioConversionOptionsErrorDomain, kAVCAudioConversionOptionsWrongClassError,
                                "The archive holds no audio conversion options",
                                className.empty() ? std::string("no class") : className);
    }
    auto options = std::make_shared<AVCAudioConversionOptions>();
    if (const json* arguments = archiveMember(archived, "commandLineArgs")) {
        // The writer stores null for missing arguments, so the round trip depends on archiveMember
        // treating null as no member; any other value that is not text is refused here.
        if (!arguments->is_string()) return malformed("commandLineArgs");
        options->setCommandLineArgs(arguments->get<std::string>());
    }
    bool preserve = false, mono = false;
    if (auto status = readFlag(archived, "preserveNativeAudio", preserve); !status) return status.error();
    if (auto status = readFlag(archived, "outputIndependentMonoTracks", mono); !status) return status.error();
    options->setPreserveNativeAudioSettings(preserve);
    options->setOutputIndependentMonoTracks(mono);
    // Without this member the new object keeps its initial format.
    if (const json* format = archiveMember(archived, "formatId")) {
        if (!format->is_number_integer()) return malformed("formatId");
        // The code travels as a signed number; only its low 32 bits are the code.
        options->setConvertedFormatId(static_cast<std::uint32_t>(format->get<std::int64_t>()));
    }
    // Set to kNotSet beforehand because readUnsigned does not touch the value of a missing member.
    std::uint64_t bitRate = kNotSet, sampleRate = kNotSet, channels = kNotSet;
    if (auto status = readUnsigned(archived, "bitRate", bitRate); !status) return status.error();
    if (auto status = readUnsigned(archived, "sampleRate", sampleRate); !status) return status.error();
    if (auto status = readUnsigned(archived, "numChannels", channels); !status) return status.error();
    options->setConvertedBitRate(bitRate);
    options->setConvertedSampleRate(sampleRate);
    options->setConvertedNumberOfChannels(channels);
    // More lenient than the other members: a registry that is no object, or an object that names
    // an archive class, is passed over and the initial registry stays. Once accepted, its entries
    // are checked strictly.
    if (const json* registry = archiveMember(archived, "audioToOmit");
        registry != nullptr && registry->is_object() && fnd::archiveClassName(*registry).empty()) {
        auto read = readRegistry(*registry);
        if (!read) return read.error();
        options->setAudioTrackOmissionRegistry(std::move(*read));
    }
    if (const json* essence = archiveMember(archived, "outputAudioEssence")) {
        // The class names tell the reader which kinds of essence it may build.
        auto read = avm::AVMMediaEssence::essenceFromArchiveObject(*essence, archiveClassNames());
        if (!read) return read.error();
        // The list of classes is not limited to audio, so an essence can be read without error and
        // still be of the wrong kind; the cast rejects it before it is stored.
        if (dynamic_cast<const avm::AVMAudioMediaEssence*>(read->get()) == nullptr)
            return malformed("outputAudioEssence", "no audio essence");
        options->setOutputEssence(std::move(*read));
    }
    return options;
}

std::set<std::string> AVCAudioConversionOptions::archiveClassNames() {
    // The toolbox's essences may travel too; their classes must be known before the list is made.
    outside::QuillonFFmpegToolbox::registerFFMMediaEssenceClasses();
    // Made anew on each call, so it takes in essence classes registered since the last one. The
    // options' own class is added because it is the root of the archive.
    std::set<std::string> names = avm::AVMMediaEssenceRegistry::registeredClassNames();
    names.insert(kClassName);
    return names;
}

std::vector<std::uint8_t> AVCAudioConversionOptions::archivedData() const { return fnd::archivedData(archiveObject()); }

// The inverse of archivedData. The root class, the permitted classes and the caller's limits are
// applied while the bytes are decoded; fromArchiveObject then checks the class again, since it can
// also be called with JSON from elsewhere.
fnd::Result<AVCAudioConversionOptionsPtr> AVCAudioConversionOptions::unarchive(std::span<const std::uint8_t> data,
                                                                             const fnd::ArchiveLimits& limits) {
    auto root = fnd::unarchiveObject(data, kClassName, archiveClassNames(), limits);
    if (!root) return root.error();
    return fromArchiveObject(*root);
}

}  // namespace mediorb
