/*
 * Finds the XML file beside a clip and turns it into a start timecode and camera, lens and
 * location values. Each query first locates the XML by the clip's name, then reads its text
 * through one helper that also works out the card root. The timecode is picked out by text search
 * on tags, while the other values come from the clip XML parser. Nothing is cached, so every query
 * lists the folder and reads the file again.
 */
#include "formats/sony/HDFSonyXDCAMUtility.hpp"

#include <cstdlib>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/HDFCardPaths.hpp"
#include "formats/sony/SonyClipXml.hpp"
#include "outside/Crossconst/MakerValues.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"
#include "outside/QuillonAVMediaFoundation/AVMXmlUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace avm = outside::QuillonAVMediaFoundation;

std::shared_ptr<HDFSonyXDCAMUtility> HDFSonyXDCAMUtility::sharedInstance() {
    return sharedInstanceOf<HDFSonyXDCAMUtility>();
}

namespace {

std::optional<std::string> clipXMLText(const fs::path& xmlFile) {
    // The clip XML lies beside the clip; the card starts above the layout's folders
    // (XDCAM discs and XAVC cards, XDCAM EX cards, and JVC's XDCAM EX cards).
    return card::readSidecarXML(xmlFile, card::cardRootOfFile(xmlFile, {"XDROOT/Clip", "Clip", "PRIVATE/JVC/BPAV/CLPR/*",
                                                                          "BPAV/CLPR/*"}));
}

}  // namespace

std::optional<fs::path> HDFSonyXDCAMUtility::metadataFileCorrespondingToVideoFile(const fs::path& url) const {
    if (url.empty()) return std::nullopt;
    const std::string clipName = url.stem().string();
    for (const auto& entry : HDFCardPaths::listFolder(url.parent_path())) {
        const std::string name = entry.filename().string();
        // Hidden files are passed over before the name match, since a dot file can carry the
        // clip's name and the .xml ending as well.
        if (name.empty() || name.front() == '.') continue;
        if (!HDFCardPaths::hasSuffixIgnoringCase(name, ".xml")) continue;
        // Containment and not equality, because the XML name may have a suffix: C0001M01.XML
        // belongs to C0001.MXF.
        if (!HDFCardPaths::containsIgnoringCase(name, clipName)) continue;
        if (!HDFCardPaths::isFile(entry)) continue;
        return entry;
    }
    return std::nullopt;
}

std::optional<std::string> HDFSonyXDCAMUtility::xmlValueInMetadataFile(const fs::path& xmlFile, std::string_view tag,
                                                                       std::string_view descriptor,
                                                                       std::string_view valueLine) const {
    // The file is read anew on each call, so asking for two values reads it twice.
    const auto text = clipXMLText(xmlFile);
    if (!text) return std::nullopt;
    auto info = avm::AVMXmlUtility::findXmlTagInfoInText(tag, *text, descriptor);
    if (!info) return std::nullopt;
    return avm::AVMXmlUtility::stripValueFromInfo(*info, valueLine);
}

// Every step that fails, from finding the XML to splitting the digits, returns
// kInvalidBCDTimecode, which callers must test before using the result.
std::uint64_t HDFSonyXDCAMUtility::bcdStartTimecodeForVideoFileAtURL(const fs::path& url) const {
    const auto xml = metadataFileCorrespondingToVideoFile(url);
    if (!xml) return avm::kInvalidBCDTimecode;
    // The attribute is part of the tag text because "<LtcChange" alone is also the start of
    // "<LtcChangeTable".
    const auto value = xmlValueInMetadataFile(*xml, "<LtcChange frameCount=", "status=\"increment\"", "value=\"");
    if (!value) return avm::kInvalidBCDTimecode;
    // The value is turned round before it is split, so the components below come out as hours,
    // minutes, seconds and frames.
    const auto text = avm::AVMTimeCode::reverseTimecodeString(*value);
    if (!text) return avm::kInvalidBCDTimecode;
    // The rate stays 0 when the table has no tcFps, or one that atof can't read, and the
    // drop-frame step is then skipped.
    double rate = 0;
    if (auto fps = xmlValueInMetadataFile(*xml, "<LtcChangeTable", "tcFps=", "tcFps=")) rate = std::atof(fps->c_str());
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
    if (!avm::AVMTimeCode::breakTextualTimecodeIntoComponents(*text, hours, minutes, seconds, frames)) {
        return avm::kInvalidBCDTimecode;
    }
    // The frames digits of an LTC value carry the drop-frame flag (0x40) at every rate
    // that has drop frame, 59.94 as much as 29.97: 42 is frame 02.
    if (rate > 29 && frames >= 40) frames -= 40;
    return avm::AVMTimeCode::bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

// The list of wanted keys is ignored, and everything found is returned.
MetadataDictionary HDFSonyXDCAMUtility::metadataDictionaryForFileAtURL(const fs::path& url,
                                                                       const std::vector<std::string>&) const {
    MetadataDictionary metadata;
    const std::uint64_t bcd = bcdStartTimecodeForVideoFileAtURL(url);
    // With an invalid timecode both timecode keys stay absent, so no false start time reaches the
    // caller.
    if (bcd != avm::kInvalidBCDTimecode) {
        metadata[cc::kHDFMediaMetadataEncodedStartTimecode] = MetadataValue::unsignedInteger(bcd);
        if (auto text = avm::AVMTimeCode::textualTimecodeFromBCDTimecode(bcd)) {
            metadata[cc::kHDFMediaMetadataTextualStartTimecode] = MetadataValue::text(*text);
        }
    }
    metadata[cc::kHDFMediaMetadataMediaFormat] = MetadataValue::text("XDCAM");
    metadata[cc::kHDFMediaMetadataManufacturer] = MetadataValue::text("Sony");
    metadata[cc::kHDFMediaConstantQuillonCorporation] = MetadataValue::text(cc::QLBMediaCorporationSony);
    addExistingSidecarPathsToMetadata(metadata, url);
    if (auto xml = sidecarFileMetadataForMediaFile(url)) {
        // Values from the XML are stored last and win over anything already under the same key.
        for (auto& [key, value] : *xml) metadata.insert_or_assign(key, value);
    }
    return metadata;
}

std::vector<fs::path> HDFSonyXDCAMUtility::sidecarURLsForMediaFile(const fs::path& url) const {
    if (url.empty()) return {};
    return HDFUtility::sidecarURLsForMediaFile(url, url.parent_path().parent_path());
}

// The optional is filled on every path, so a missing or unreadable XML gives an empty dictionary
// and never nullopt. Callers can loop over it and add nothing.
std::optional<MetadataDictionary> HDFSonyXDCAMUtility::sidecarFileMetadataForMediaFile(const fs::path& url) const {
    MetadataDictionary metadata;
    const auto xml = metadataFileCorrespondingToVideoFile(url);
    if (!xml) return metadata;
    const auto text = clipXMLText(*xml);
    if (!text) return metadata;
    const sony::SonyClipXmlValues values = sony::clipXmlValues(*text);
    // A value the XML lacks gets no key at all, so merging this dictionary can't blank out a value
    // the caller already has.
    const auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value) metadata[key] = MetadataValue::text(*value);
    };
    put(cc::kHDFMediaMetadataCameraModel, values.cameraModel);
    put(cc::kHDFMediaMetadataCameraSerialNumber, values.serialNumber);
    put(cc::kHDFMediaMetadataCameraLensModel, values.lensModel);
    put(cc::kHDFMediaMetadataLatitude, values.latitude);
    put(cc::kHDFMediaMetadataLongitude, values.longitude);
    put(cc::kHDFMediaMetadataAltitude, values.altitude);
    return metadata;
}

}  // namespace mediorb
