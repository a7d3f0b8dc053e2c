/*
 * Holds the settings of one conversion, answers questions about them and moves them through a JSON
 * archive. The property setters and copy() take copies of the video and audio option sets, while
 * decoding stores the sets it has just built directly. Archiving runs from archivedData through
 * encodeWithCoder, and unarchive leads back through initWithCoder, so a key changed on one side
 * has to change on the other. The container questions are answered from one constant table and
 * need no instance.
 */
#include "conversion/options/AVCMediaConversionOptions.hpp"

#include <utility>

#include "conversion/options/OptionValueArchiving.hpp"
#include "conversion/options/OverlayArchiving.hpp"
#include "outside/AVFoundation/AVFileTypes.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
using nlohmann::json;

namespace {

// Only the ASCII letters A to Z are folded, without regard to the locale; every other byte has to
// match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first extension of a row is the type's default, so the order inside the list matters and the
// list should not be empty.
struct ContainerRow {
    avf::AVFileType fileType;
    std::vector<std::string> extensions;
};

const std::vector<ContainerRow>& containerRows() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialization thread-safe.
    static const std::vector<ContainerRow> rows{
        {avf::AVFileTypeQuickTimeMovie, {"mov", "qt"}},
        {avf::AVFileTypeMPEG4, {"mp4"}},
        {avf::AVFileTypeAppleM4V, {"m4v"}},
        {avf::AVFileTypeAppleM4A, {"m4a"}},
        {avf::AVFileTypeCoreAudioFormat, {"caf"}},
        {avf::AVFileTypeWAVE, {"wav", "wave", "bwf"}},
        {avf::AVFileTypeAIFF, {"aif", "aiff"}},
        {avf::AVFileTypeAIFC, {"aifc", "cdda"}},
        {avf::AVFileTypeAMR, {"amr"}},
        {avf::AVFileTypeMPEGLayer3, {"mp3"}},
        {avf::AVFileTypeSunAU, {"au", "snd"}},
        {avf::AVFileTypeAC3, {"ac3"}},
    };
    return rows;
}

}  // namespace

// Decoding uses the private Undefaulted constructor instead, which skips both of these defaults.
AVCMediaConversionOptions::AVCMediaConversionOptions() {
    convertedFileType_.set(std::string(avf::AVFileTypeQuickTimeMovie));
    otherConversionOptions_.set(std::make_shared<AVMOptions>());
}

AVCMediaConversionOptionsPtr AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
    std::optional<std::string> fileType, const AVCVideoConversionOptionsPtr& videoOptions,
    const AVCAudioConversionOptionsPtr& audioOptions, const std::shared_ptr<AVCVideoOverlayOptions>&) {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    // Set even when it is none, which replaces the QuickTime default from the constructor.
    options->setConvertedFileType(std::move(fileType));
    options->setVideoConversionOptions(videoOptions);
    options->setAudioConversionOptions(audioOptions);
    return options;
}

// An entry that does not unbox to a time range gives the invalid range too, just like a missing
// one.
avf::CMTimeRange AVCMediaConversionOptions::conversionTimeRange() const {
    // This local pointer keeps the dictionary alive until the return, even if another thread sets
    // a different one meanwhile.
    const auto options = otherConversionOptions();
    if (!options) return avm::kAVMMediaTimeRangeInvalid;
    const avm::AVMOptionValue* boxed = options->find(outside::Crossconst::kAVMPlaybackTimeRangeKey);
    if (boxed == nullptr) return avm::kAVMMediaTimeRangeInvalid;
    return option_archive::unboxedTimeRange(*boxed).value_or(avm::kAVMMediaTimeRangeInvalid);
}

std::optional<std::vector<std::string>> AVCMediaConversionOptions::validExtensionsForOutputFileType(
    std::string_view fileType) {
    for (const auto& row : containerRows()) {
        if (equalIgnoringCase(fileType, row.fileType)) return row.extensions;
    }
    return std::nullopt;
}

// For the QuickTime type, a preferred "MOV" comes back as "MOV", "mp4" is not in the row and gives
// "mov", and no preference gives "mov" as well. The extension is expected without a dot: ".qt"
// matches nothing and also gives "mov".
std::optional<std::string> AVCMediaConversionOptions::fileExtensionForOutputFileType(
    std::string_view fileType, std::optional<std::string_view> preferredExtension) {
    const auto extensions = validExtensionsForOutputFileType(fileType);
    if (!extensions || extensions->empty()) return std::nullopt;
    if (preferredExtension) {
        for (const auto& extension : *extensions) {
            if (equalIgnoringCase(extension, *preferredExtension)) return std::string(*preferredExtension);
        }
    }
    return extensions->front();
}

// Fields are read one after another, not under a common lock, so a copy taken while another thread
// changes the options can mix old and new values.
AVCMediaConversionOptionsPtr AVCMediaConversionOptions::copy() const {
    auto c = std::make_shared<AVCMediaConversionOptions>();
    c->setConvertedFileType(convertedFileType());
    c->setExplicitOutputFile(explicitOutputFile());
    c->setVideoConversionOptions(videoConversionOptions());
    c->setAudioConversionOptions(audioConversionOptions());
    c->setPrepareForInternetStreaming(prepareForInternetStreaming());
    c->setOverwriteExistingOutputFiles(overwriteExistingOutputFiles());
    const auto other = otherConversionOptions();
    // A missing dictionary becomes an empty one in the copy, so the copy can be given entries
    // without a null check.
    c->setOtherConversionOptions(other ? std::make_shared<AVMOptions>(*other) : std::make_shared<AVMOptions>());
    c->setOmitVideo(omitVideo());
    c->setOmitAudio(omitAudio());
    return c;
}

// Adds members to an object the caller has already created. Optional fields that are not set leave
// their key out, while the four flags are written even when false.
void AVCMediaConversionOptions::encodeWithCoder(json& archive) const {
    if (auto type = convertedFileType()) archive["fileType"] = *type;
    if (auto video = videoConversionOptions()) {
        // The nested object needs its class name, because initWithCoder compares it before
        // decoding the video settings.
        json object = fnd::archiveObject(AVCVideoConversionOptions::kArchiveClassName);
        video->encodeWithCoder(object);
        archive["videoOptions"] = std::move(object);
    }
    if (auto audio = audioConversionOptions()) archive["audioOptions"] = audio->archiveObject();
    archive["streaming"] = prepareForInternetStreaming();
    archive["overwrite"] = overwriteExistingOutputFiles();
    if (auto other = otherConversionOptions()) archive["otherOptions"] = option_archive::archiveOfOptions(*other);
    archive["omitVideo"] = omitVideo();
    archive["omitAudio"] = omitAudio();
    if (auto file = explicitOutputFile()) archive["explicitOutputFile"] = *file;
}

// The first member that fails to decode ends the call with its error, and the partly filled object
// is dropped.
fnd::Result<AVCMediaConversionOptionsPtr> AVCMediaConversionOptions::initWithCoder(const json& archived) {
    if (!archived.is_object()) return overlay_archive::wrongKind(kArchiveClassName);
    // Members holding null are removed first, so they count as absent below instead of as values
    // of the wrong kind.
    const json archive = option_archive::withoutNullMembers(archived);
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    AVCMediaConversionOptionsPtr o(new AVCMediaConversionOptions(Undefaulted{}));
    auto fileType = overlay_archive::readString(archive, "fileType");
    if (!fileType) return fileType.error();
    o->setConvertedFileType(fileType.value());
    auto file = overlay_archive::readString(archive, "explicitOutputFile");
    if (!file) return file.error();
    o->setExplicitOutputFile(file.value());
    if (auto it = archive.find("videoOptions"); it != archive.end()) {
        if (fnd::archiveClassName(*it) != AVCVideoConversionOptions::kArchiveClassName) return option_archive::wrongClass("videoOptions");
        auto video = AVCVideoConversionOptions::initWithCoder(*it);
        if (!video) return video.error();
        // Stored past the setter, which would copy an object that nobody else holds yet.
        o->videoConversionOptions_.set(std::move(video.value()));
    }
    if (auto it = archive.find("audioOptions"); it != archive.end()) {
        auto audio = AVCAudioConversionOptions::fromArchiveObject(*it);
        if (!audio) return audio.error();
        o->audioConversionOptions_.set(std::move(audio.value()));
    }
    using FlagSetter = void (AVCMediaConversionOptions::*)(bool);
    // These keys have to stay the same as those encodeWithCoder writes.
    const std::pair<const char*, FlagSetter> flags[] = {
        {"streaming", &AVCMediaConversionOptions::setPrepareForInternetStreaming},
        {"overwrite", &AVCMediaConversionOptions::setOverwriteExistingOutputFiles},
        {"omitVideo", &AVCMediaConversionOptions::setOmitVideo},
        {"omitAudio", &AVCMediaConversionOptions::setOmitAudio}};
    for (const auto& [key, setter] : flags) {
        // An absent flag reads as false, which is also the members' initial value.
        auto value = overlay_archive::readBool(archive, key, false);
        if (!value) return value.error();
        ((*o).*setter)(value.value());
    }
    if (auto it = archive.find("otherOptions"); it != archive.end()) {
        auto other = option_archive::optionsFromArchive(*it);
        if (!other) return other.error();
        o->setOtherConversionOptions(std::make_shared<AVMOptions>(std::move(other.value())));
    }
    return o;
}

// Joins the names of both nested option sets with this class's own. unarchive passes the result on
// as the classes an archive may hold, so a new kind of nested object has to be represented here.
std::set<std::string> AVCMediaConversionOptions::archiveClassNames() {
    std::set<std::string> names = AVCVideoConversionOptions::archiveClassNames();
    const auto audio = AVCAudioConversionOptions::archiveClassNames();
    names.insert(audio.begin(), audio.end());
    names.insert(kArchiveClassName);
    return names;
}

std::vector<std::uint8_t> AVCMediaConversionOptions::archivedData() const {
    // encodeWithCoder writes members only, so the root gets its class name here; unarchive asks
    // for the same name.
    json root = fnd::archiveObject(kArchiveClassName);
    encodeWithCoder(root);
    return fnd::archivedData(root);
}

fnd::Result<AVCMediaConversionOptionsPtr> AVCMediaConversionOptions::unarchive(std::span<const std::uint8_t> data,
                                                                             const fnd::ArchiveLimits& limits) {
    // The bytes are turned into a JSON object under the given limits first; its members are
    // decoded only if that succeeds.
    auto root = fnd::unarchiveObject(data, kArchiveClassName, archiveClassNames(), limits);
    if (!root) return root.error();
    return initWithCoder(root.value());
}

}  // namespace mediorb
