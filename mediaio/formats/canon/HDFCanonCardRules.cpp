/*
 * Recognises Canon MXF clips by their header and picks single items out of clip XML text. The
 * header test opens the file through FFmpeg, requires matching names and only then turns the
 * streams into node type bits. The XML part is a plain text search driven by a table of tags. The
 * functions keep no state between calls, and a file or text that does not fit gives 0 or a
 * dictionary without the item.
 */
#include "formats/canon/HDFCanonCardRules.hpp"

#include <optional>

#include "formats/avchd/HDFCardPaths.hpp"
#include "formats/base/HDFEnumerations.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb::canon {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
namespace ffm = outside::QuillonFFmpegToolbox;

std::uint64_t headerTestLevel(const fs::path& url, const std::string& productWord, bool requireMXFExtension) {
    if (!card::isRegularFile(url)) return 0;
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) return 0;
    const AVFormatContext* context = (*opened)->context();
    if (context->metadata == nullptr) return 0;
    // Stays false unless the handler finds both names, so a header without them ends in 0.
    bool namesMatch = false;
    ffm::FFMBase::companyAndCameraNamesFromHeaderMetadataInFormatContext(
        context, "company_name", "product_name",
        [&](const std::optional<std::string>& company, const std::optional<std::string>& product) {
            // The presence tests come first because the optionals are dereferenced after them.
            namesMatch = company && product && card::containsIgnoringCase(*company, "Canon") &&
                         card::containsIgnoringCase(*product, productWord);
        });
    if (!namesMatch) return 0;
    if (requireMXFExtension && !card::equalIgnoringCase(card::extensionOf(url), "mxf")) return 0;
    std::uint64_t level = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVMediaType type = context->streams[i]->codecpar->codec_type;
        // Bits are combined, not counted: one video and two audio streams give 0x89 | 0x2 = 0x8B.
        // A file with neither kind gives 0 even when its names match.
        if (type == AVMEDIA_TYPE_VIDEO) level |= HDFNodeTypeCardClip | HDFNodeTypeVideo | HDFNodeTypeVideoEssence;
        if (type == AVMEDIA_TYPE_AUDIO) level |= HDFNodeTypeAudio;
    }
    return level;
}

MetadataDictionary clipXMLItems(const std::string& xml) {
    struct Item {
        const char* opening;
        const char* closing;
        const char* key;
    };
    static const Item items[] = {
        {"<ModelName>", "</ModelName>", cc::kHDFMediaMetadataCameraModel},
        {"<Lens>", "</Lens>", cc::kHDFMediaMetadataCameraLensModel},
        {"<SerialNo>", "</SerialNo>", cc::kHDFMediaMetadataCameraSerialNumber},
        {"<FirmVersion>", "</FirmVersion>", cc::kHDFMediaMetadataCameraFirmwareVersion},
        {"<PlaceName>", "</PlaceName>", cc::kHDFMediaMetadataLocation},
        {"<Altitude>", "</Altitude>", cc::kHDFMediaMetadataAltitude},
        {"<Latitude>", "</Latitude>", cc::kHDFMediaMetadataLatitude},
        {"<Longitude>", "</Longitude>", cc::kHDFMediaMetadataLongitude},
    };
    MetadataDictionary found;
    for (const Item& item : items) {
        // Finds the first occurrence of the exact tag, so an opening tag with attributes is not
        // recognised.
        const std::size_t open = xml.find(item.opening);
        const std::size_t close = xml.find(item.closing);
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::size_t from = open + std::string_view(item.opening).size();
        // Leaves the loop, not just the item: entries found earlier in the table's order are kept.
        // For "</Lens><Lens>" close is 0 and from is 13, so a model name survives but no serial
        // number is read.
        if (close < from) {
            outside::foundation::log::warning("clip XML item {} closes before it opens; the items after it are not read",
                                              item.opening);
            break;
        }
        // In "<Lens>50mm</Lens>" from is 6 and close is 10, which yields the four characters
        // "50mm". An empty element has close equal to from and adds no key.
        if (close > from) found[item.key] = MetadataValue::text(xml.substr(from, close - from));
    }
    return found;
}

}  // namespace mediorb::canon
