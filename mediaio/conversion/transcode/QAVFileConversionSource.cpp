/*
 * Turns a conversion source into a keyed archive and back. Writing goes from archivedData through
 * archiveObject; reading goes from unarchive, which decodes the bytes against the permitted class
 * names, to fromArchiveObject, which rebuilds the three values and hands the two essences to
 * essenceFromArchiveObject. Failures come back as Result errors, and a source is returned only
 * once its values have been read.
 */
#include "conversion/transcode/QAVFileConversionSource.hpp"

#include <utility>

#include "conversion/options/ConversionArchive.hpp"

#include "outside/QuillonAVMediaFoundation/AVMAudioMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMVideoMediaEssence.hpp"

namespace mediorb {

namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
using json = nlohmann::json;

namespace {

// These keys are the stored format, used for both writing and reading. If one changed, an essence
// archived under the old key would read back as none, without an error.
constexpr const char* kDetailKey = "qav_mediaFileDetail";
constexpr const char* kVideoEssenceKey = "qav_sourceVideoMediaEssence";
constexpr const char* kAudioEssenceKey = "qav_sourceAudioMediaEssence";

// Gives detail and essence failures one domain and code, so the key and the reason are what tell
// them apart.
fnd::Error malformed(const std::string& key, const std::string& reason) {
    return archiveValueError(kFileConversionSourceErrorDomain, kFileConversionSourceMalformedError,
                             "The archived conversion source cannot be read", key, reason);
}

}  // namespace

QAVFileConversionSourcePtr QAVFileConversionSource::fileConversionSourceWithMediaFileDetail(HDFMediaFileDetailPtr detail,
                                                                                          EssencePtr videoEssence,
                                                                                          EssencePtr audioEssence) {
    auto source = std::make_shared<QAVFileConversionSource>();
    // Goes through the setter, which copies the detail, so later changes to the caller's object do
    // not reach this source.
    source->setMediaFileDetail(std::move(detail));
    source->setVideoMediaEssence(std::move(videoEssence));
    source->setAudioMediaEssence(std::move(audioEssence));
    return source;
}

QAVFileConversionSourcePtr QAVFileConversionSource::copy() const {
    // The three values are read one after another, not under a common lock, so a setter running
    // meanwhile can leave the copy with old and new values mixed.
    return fileConversionSourceWithMediaFileDetail(mediaFileDetail(), videoMediaEssence(), audioMediaEssence());
}

json QAVFileConversionSource::archiveObject() const {
    // Each value is taken once into a local, so its null test and its archiving use the same
    // object.
    const auto detail = mediaFileDetail();
    const auto video = videoMediaEssence();
    const auto audio = audioMediaEssence();
    json object = fnd::archiveObject(kClassName);
    // A missing value is still written, as null, so an archived object carries all three keys.
    object[kDetailKey] = detail ? detail->archiveObject() : json(nullptr);
    object[kVideoEssenceKey] = video ? video->archiveObject() : json(nullptr);
    object[kAudioEssenceKey] = audio ? audio->archiveObject() : json(nullptr);
    return object;
}

fnd::Result<FileConversionSource::EssencePtr> QAVFileConversionSource::essenceFromArchiveObject(const json& archived,
                                                                                              const std::string& key,
                                                                                              bool video) {
    // A null pointer inside a successful Result means "no essence"; callers must keep it apart
    // from an error.
    if (archived.is_null()) return EssencePtr();
    auto essence = avm::AVMMediaEssence::essenceFromArchiveObject(archived, archiveClassNames());
    if (!essence) return malformed(key, essence.error().message());
    // The registry accepts essences of either kind, so the kind is checked on the object itself.
    // With video true, an audio essence gives isVideo false and is refused as "no video essence".
    // A null pointer fails both casts and is refused too.
    const bool isVideo = dynamic_cast<const avm::AVMVideoMediaEssence*>(essence->get()) != nullptr;
    const bool isAudio = dynamic_cast<const avm::AVMAudioMediaEssence*>(essence->get()) != nullptr;
    if (video ? !isVideo : !isAudio) return malformed(key, video ? "no video essence" : "no audio essence");
    return std::move(*essence);
}

fnd::Result<QAVFileConversionSourcePtr> QAVFileConversionSource::fromArchiveObject(const json& archived) {
    const std::string className = fnd::archiveClassName(archived);
    // Checked here as well as in unarchive, because this method is public and can be handed an
    // object directly.
    if (className != kClassName) {
        return fnd::Error::make(kFileConversionSourceErrorDomain, kFileConversionSourceWrongClassError,
                                "The archive holds no conversion source",
                                className.empty() ? std::string("no class") : className);
    }
    auto source = std::make_shared<QAVFileConversionSource>();
    if (const json* detail = archiveMember(archived, kDetailKey)) {
        auto read = HDFMediaFileDetail::fromArchiveObject(*detail);
        if (!read) return malformed(kDetailKey, read.error().message());
        // Set on the field directly: the detail was just built here and has no other owner, so the
        // setter's copy is not needed.
        source->mediaFileDetail_.set(std::move(*read));
    }
    // A default json is null, so an absent key takes the same path as an archived null and ends as
    // no essence.
    const json none;
    const json* video = archiveMember(archived, kVideoEssenceKey);
    auto videoEssence = essenceFromArchiveObject(video ? *video : none, kVideoEssenceKey, true);
    // Returning here drops the half-filled source, so the caller never sees one with only some of
    // its values read.
    if (!videoEssence) return videoEssence.error();
    source->videoMediaEssence_.set(std::move(*videoEssence));
    const json* audio = archiveMember(archived, kAudioEssenceKey);
    auto audioEssence = essenceFromArchiveObject(audio ? *audio : none, kAudioEssenceKey, false);
    if (!audioEssence) return audioEssence.error();
    source->audioMediaEssence_.set(std::move(*audioEssence));
    return source;
}

// Called for the whole archive and again for each essence that is not null, so the set is built
// anew each time.
std::set<std::string> QAVFileConversionSource::archiveClassNames() {
    // The toolbox's essences may travel too; their classes must be known before the list is made.
    outside::QuillonFFmpegToolbox::registerFFMMediaEssenceClasses();
    std::set<std::string> names = avm::AVMMediaEssenceRegistry::registeredClassNames();
    names.insert(HDFMediaFileDetail::archiveClassNames().begin(), HDFMediaFileDetail::archiveClassNames().end());
    // The root object is of this class, so unarchive needs the name in the set.
    names.insert(kClassName);
    return names;
}

std::vector<std::uint8_t> QAVFileConversionSource::archivedData() const { return fnd::archivedData(archiveObject()); }

fnd::Result<QAVFileConversionSourcePtr> QAVFileConversionSource::unarchive(std::span<const std::uint8_t> data,
                                                                         const fnd::ArchiveLimits& limits) {
    // Class names and limits are applied while the bytes are decoded, before any value is built
    // from them.
    auto root = fnd::unarchiveObject(data, kClassName, archiveClassNames(), limits);
    if (!root) return root.error();
    return fromArchiveObject(*root);
}

}  // namespace mediorb
