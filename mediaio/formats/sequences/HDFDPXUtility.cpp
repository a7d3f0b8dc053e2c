#include "formats/sequences/HDFDPXUtility.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>

#include "formats/base/HDFCardPaths.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFFrameHeaders.hpp"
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

// Leaf element names (elements without element children) to their text, blanks at
// either end removed; the first element of a name wins. Empty for malformed XML.
std::map<std::string, std::string> leafKeysAndValuesOfText(const std::string& text) {
    std::map<std::string, std::string> leaves;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default)) return leaves;
    std::vector<pugi::xml_node> pending{document.document_element()};
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() != pugi::node_element) continue;
        bool leaf = true;
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            if (child.type() != pugi::node_element) continue;
            leaf = false;
            pending.push_back(child);
        }
        if (leaf) {
            const std::string value = avm::AVMXmlNode(nullptr, node).stringValue();
            const std::size_t first = value.find_first_not_of(" \t\r\n\v\f");
            const std::size_t last = value.find_last_not_of(" \t\r\n\v\f");
            leaves.emplace(node.name(), first == std::string::npos ? std::string{} : value.substr(first, last - first + 1));
        }
    }
    return leaves;
}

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

// The rate of a frame's header: the film header's, else the television header's.
std::optional<double> headerRate(const HDFFrameHeaders::DPXFacts& facts) {
    return facts.filmFrameRate ? facts.filmFrameRate : facts.televisionFrameRate;
}

// The drop-frame flag of the television header's time code: bit 6 of the frames pair, where
// SMPTE 12M time code keeps it (bit 10 of the LTC word).
constexpr std::uint32_t kDropFrameFlag = 0x40;

bool headerTimeCodeIsDropFrame(const HDFFrameHeaders::DPXFacts& facts) {
    return facts.timeCode && (*facts.timeCode & kDropFrameFlag) != 0;
}

// A rate code that counts drop frame where the header's time code says so; only NTSC
// multiples of 30 have drop-frame labels, other rates keep their code.
std::uint64_t withDropFrameOfHeader(std::uint64_t frameRate, const std::optional<HDFFrameHeaders::DPXFacts>& facts) {
    if (!frameRate || !facts || !headerTimeCodeIsDropFrame(*facts)) return frameRate;
    if (!avm::AVMFrameRate::isNTSC(frameRate) || avm::AVMFrameRate::nominalFrameRate(frameRate) % 30 != 0) return frameRate;
    return avm::AVMFrameRate::turnOnBitIndicator(avm::kAVMFrameRateDropFrameIndicator, frameRate);
}

// The television header's time code (SMPTE BCD, HHMMSSFF; the flag bits of each digit
// pair are dropped, drop frame is told by the rate) as our BCD timecode.
std::uint64_t bcdOfHeaderTimeCode(const HDFFrameHeaders::DPXFacts& facts) {
    if (!facts.timeCode) return avm::kInvalidBCDTimecode;
    const std::uint32_t code = *facts.timeCode;
    const auto pair = [code](unsigned shift, unsigned tensMask) {
        const unsigned tens = (code >> (shift + 4)) & tensMask;
        const unsigned units = (code >> shift) & 0xF;
        return units > 9 ? 100u : tens * 10 + units;  // 100: out of range, refused below
    };
    return avm::AVMTimeCode::bcdTimecodeFromHours(pair(24, 0x3), pair(16, 0x7), pair(8, 0x7), pair(0, 0x3));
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
    if (const auto xml = sidecarTextForVideoFile(url)) {
        if (const auto text = properTimecodeLeaf(leafKeysAndValuesOfText(*xml))) {
            return avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text);
        }
    }
    // The start is the first frame's by name, so the whole folder is listed.
    const FrameList frames = orderedRawImageSequenceURLsAtURL(clipFolderOfItem(url));
    if (frames.empty()) return avm::kInvalidBCDTimecode;
    const auto facts = HDFFrameHeaders::dpxFactsOfFile(frames.front());
    return facts ? bcdOfHeaderTimeCode(*facts) : avm::kInvalidBCDTimecode;
}

std::uint64_t HDFDPXUtility::frameRateCarriedByFrames(const fs::path& folder) const {
    // Every frame of a scan carries the same rate: the first one listed serves.
    const auto first = orderedRawImageSequenceFilesAtURL(folder, 1);
    if (!first || first->empty()) return 0;
    const auto facts = HDFFrameHeaders::dpxFactsOfFile(first->front());
    const auto rate = facts ? headerRate(*facts) : std::nullopt;
    return rate ? withDropFrameOfHeader(frameRateCodeForRate(*rate), facts) : 0;
}

MetadataDictionary HDFDPXUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                 const std::vector<std::string>& keysToLoad) const {
    MetadataDictionary metadata = HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("DPX");
    metadata[cc::kHDFMediaConstantQuillonFileContainer] = MetadataValue::text(cc::QLBMediaFileContainerImageSequence);
    const FrameList frames = orderedRawImageSequenceURLsAtURL(url);
    const auto xml = sidecarTextForVideoFile(url);
    const auto leaves = xml ? leafKeysAndValuesOfText(*xml) : std::map<std::string, std::string>{};
    // The first frame's own headers, where the sidecar says nothing.
    const auto facts = frames.empty() ? std::nullopt : HDFFrameHeaders::dpxFactsOfFile(frames.front());
    if (facts && facts->width > 0 && facts->height > 0) {
        metadata[cc::kHDFMediaMetadataDimensions] = MetadataValue::size(facts->width, facts->height);
    }
    auto rate = rateLeaf(leaves);
    if (!rate && facts) rate = headerRate(*facts);
    std::uint64_t frameRate = rate ? frameRateCodeForRate(*rate) : 0;
    std::uint64_t bcd = avm::kInvalidBCDTimecode;
    auto text = properTimecodeLeaf(leaves);
    if (text) {
        bcd = avm::AVMTimeCode::bcdTimecodeFromTextualTimecode(*text);
    } else if (facts) {
        bcd = bcdOfHeaderTimeCode(*facts);
        // The header's label counts drop frame when its flag is set: 01:00:00;02 is frame 107894.
        frameRate = withDropFrameOfHeader(frameRate, facts);
        if (bcd != avm::kInvalidBCDTimecode && frameRate) text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, frameRate);
    }
    addSequenceTiming(metadata, frames.size(), frameRate, bcd, text);
    if (!xml) return metadata;

    if (!frames.empty()) {
        auto probed = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(frames.front(), keysToLoad);
        // One frame's rate and duration are no facts of the clip.
        for (const auto& key : {cc::kHDFMediaMetadataFrameRate, cc::kHDFMediaMetadataDuration, cc::kHDFMediaMetadataTotalFrames})
            probed.erase(key);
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
