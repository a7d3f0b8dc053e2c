#include "formats/sequences/HDFDPXUtility.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFPosterRendering.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// A poster request to the FFmpeg utility that never answers must not hold the caller
// for ever.
constexpr auto kPosterWait = std::chrono::seconds(60);

// The first of the keys whose value is a proper timecode.
std::optional<std::string> properTimecodeLeaf(const std::map<std::string, std::string>& leaves) {
    for (const char* key : {"start_tc", "timecode"}) {
        const auto it = leaves.find(key);
        if (it != leaves.end() && avm::AVMTimeCode::textualTimecodeHasProperForm(it->second)) return it->second;
    }
    return std::nullopt;
}

std::optional<double> rateLeaf(const std::map<std::string, std::string>& leaves) {
    for (const char* key : {"input_rate", "project_rate"}) {
        const auto it = leaves.find(key);
        if (it == leaves.end()) continue;
        char* end = nullptr;
        const double rate = std::strtod(it->second.c_str(), &end);
        if (end == it->second.c_str() || !std::isfinite(rate) || rate <= 0.0 || rate > 1.0e6) return std::nullopt;
        return rate;
    }
    return std::nullopt;
}

}  // namespace

HDFDPXUtility::HDFDPXUtility() {
    setIdentity("DPX", HDFPlaybackEngineNone, 0, HDFMediaFileFormatImageSequence);
}

std::shared_ptr<HDFDPXUtility> HDFDPXUtility::sharedInstance() {
    return sharedInstanceOf<HDFDPXUtility>();
}

std::optional<HDFRawImageSequenceUtility::FrameList> HDFDPXUtility::orderedRawImageSequenceFilesAtURL(
    const fs::path& url, std::uint64_t limit) const {
    FrameList frames;
    if (limit == 0 || !HDFFolderListing::isFolder(url)) return frames;
    HDFFolderListing::forEachEntry(url, [&](const fs::path& entry) {
        if (HDFFolderListing::isAppleDouble(entry)) return true;
        if (HDFCardPaths::containsIgnoringCase(HDFFolderListing::nameOf(entry), ".dpx")) frames.push_back(entry);
        return frames.size() < limit;
    });
    std::sort(frames.begin(), frames.end(), HDFFolderListing::pathPrecedes);
    return frames;
}

std::uint64_t HDFDPXUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    const std::uint64_t fromTag = HDFRawImageSequenceUtility::bcdStartTimecodeForVideoFileAtURL(url);
    if (fromTag != avm::kInvalidBCDTimecode) return fromTag;
    const auto xml = metadataFilePathForVideoFile(url);
    if (!xml) return avm::kInvalidBCDTimecode;
    if (const auto text = properTimecodeLeaf(avm::AVMXmlUtility::leafKeysAndValuesFromXmlFile(*xml))) {
        return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text);
    }
    return avm::kInvalidBCDTimecode;
}

MetadataDictionary HDFDPXUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                 const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("DPX");
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    const auto xml = metadataFilePathForVideoFile(url);
    if (!xml) return metadata;

    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    const auto leaves = avm::AVMXmlUtility::leafKeysAndValuesFromXmlFile(*xml);
    avm::AVMVideoFrameRate frameRate = 0;
    if (const auto rate = rateLeaf(leaves)) {
        const auto fps = avm::AVMFrameRate::fpsForFloatingPointFrameRate(static_cast<float>(*rate));
        if (avm::AVMFramesPerSecondsIsValid(fps)) {
            frameRate = avm::AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps);
            metadata[cc::kHDFMediaMetadataFrameRate] = MetadataValue::unsignedInteger(frameRate);
            const double duration = static_cast<double>(frames.size()) * static_cast<double>(fps.nominalSeconds) /
                                    static_cast<double>(fps.frames);
            metadata[cc::kHDFMediaMetadataDuration] = MetadataValue::real(duration);
            // Every file is one frame: the count is the camera's, not a product of rate
            // and duration (which counts 1001 frames for 1000 at 23.976).
            metadata[cc::kHDFMediaMetadataTotalFrames] = MetadataValue::unsignedInteger(frames.size());
        }
    }
    if (const auto text = properTimecodeLeaf(leaves)) {
        const auto bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text);
        if (bcd != avm::kInvalidBCDTimecode) {
            metadata[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(bcd);
            metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
            if (frameRate != 0) {
                if (const auto number = avm::AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, frameRate)) {
                    metadata[cc::kHDFMediaMetadataStartTCFrameNumber] = MetadataValue::unsignedInteger(*number);
                }
            }
        }
    }
    if (!frames.empty()) {
        const auto probed = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(frames.front(), keysToLoad);
        return mergeMetadataDictionariesInListOrderedByPriority({metadata, probed});
    }
    return metadata;
}

void HDFDPXUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const fs::path& url, const std::vector<double>& imageLocationPercentages, std::uint64_t maximumImageWidth,
    TiffDataHandler completionHandler) const {
    if (!completionHandler) return;
    std::vector<std::vector<std::uint8_t>> collected;
    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    const auto ffmpeg = HDFFFmpegUtility::sharedInstance();
    const auto* decoder = dynamic_cast<const HDFDecoderUtility*>(ffmpeg.get());
    if (decoder && !frames.empty()) {
        for (const double fraction : imageLocationPercentages) {
            const auto index = HDFPosterRendering::frameIndexForFraction(fraction, frames.size(), false);
            auto answer = std::make_shared<std::promise<std::vector<std::vector<std::uint8_t>>>>();
            auto delivered = answer->get_future();
            decoder->asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
                frames[index], {0.0}, maximumImageWidth,
                [answer](std::vector<std::vector<std::uint8_t>> tiffs) { answer->set_value(std::move(tiffs)); });
            if (delivered.wait_for(kPosterWait) != std::future_status::ready) continue;
            for (auto& tiff : delivered.get()) collected.push_back(std::move(tiff));
        }
    }
    completionHandler(std::move(collected));
}

}  // namespace mediorb
