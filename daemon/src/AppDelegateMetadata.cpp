// Merged metadata of one item, the metadata of a clip's external audio files and the
// audio metadata request.

#include "framewell/AppDelegate.hpp"

#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using mediorb::HDFFormatAggregate;
using mediorb::MetadataKey;
using mediorb::MetadataValue;

namespace {

// AVFoundation first, so that FFmpeg's answer wins for every key both know.
HDFUtilityList audioEngines() {
    return {mediorb::HDFAppleAVUtility::sharedInstance(), mediorb::HDFFFmpegUtility::sharedInstance()};
}

// The engines describe any file they are given (its path, size and dates); only a file in
// which one of them finds sound has audio metadata to report.
bool enginesFindAudio(const fs::path& url) {
    return mediorb::HDFAppleAVUtility::sharedInstance()->fileAtURLHasAudioTrack(url) ||
           mediorb::HDFFFmpegUtility::sharedInstance()->fileAtURLHasAudioTrack(url);
}

}  // namespace

MetadataDictionary AppDelegate::mergedMetadataForFileAtURL(const fs::path& url, const HDFUtilityList& decodedUsingUtilities) {
    // The aggregate merges in list order, a later utility winning.
    return HDFFormatAggregate::mergedMetadataForFileAtURL(url, decodedUsingUtilities);
}

MetadataDictionary AppDelegate::mergedMetadataForFileAtPath(const std::string& path, const HDFUtilityList& decodedUsingUtilities) {
    return mergedMetadataForFileAtURL(fs::path(path), decodedUsingUtilities);
}

void AppDelegate::addExternalAudioInformationToMetadata(MetadataDictionary& metadata) {
    const MetadataValue* external = mediorb::metadataEntry(metadata, cc::kHDFMediaMetadataExternalAudioURLs);
    if (!external || !external->listValue()) return;
    MetadataDictionary information;
    const HDFUtilityList engines = audioEngines();
    for (const MetadataValue& value : *external->listValue()) {
        const auto audio = value.urlValue();
        // A file neither engine can read adds nothing.
        if (!audio || audio->empty() || !enginesFindAudio(*audio)) continue;
        information[MetadataKey(audio->string())] = MetadataValue::dictionary(mergedMetadataForFileAtURL(*audio, engines));
    }
    metadata[cc::kHDFMediaMetadataExternalAudioInfoDictionary] = MetadataValue::dictionary(std::move(information));
}

AudioMetadataRegistry AppDelegate::synchronuslyDiscoverAudioMetadataForAudioFilePaths(
    const std::optional<std::vector<std::string>>& audioFilePaths) {
    receivedInstruction_.store(true);
    AudioMetadataRegistry found;
    if (!audioFilePaths) return found;
    const HDFUtilityList engines = audioEngines();
    for (const auto& path : *audioFilePaths) {
        if (path.empty()) continue;
        const fs::path url(path);
        if (!enginesFindAudio(url)) continue;
        found[url.string()] = mergedMetadataForFileAtURL(url, engines);
    }
    return found;
}

}  // namespace framewell
