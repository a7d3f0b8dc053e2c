#include "formats/aggregate/HDFFormatAggregate.hpp"

#include <algorithm>

#include "formats/avchd/HDFAVCHDUtility.hpp"
#include "formats/avchd/HDFCanonAVCHDUtility.hpp"
#include "formats/avchd/HDFPanasonicAVCCAMUtility.hpp"
#include "formats/avchd/HDFSonyNXCAMUtility.hpp"
#include "formats/base/HDFormat.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"
#include "formats/canon/HDFCanonXFUtility.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/gopro/HDFGoProHeroUtility.hpp"
#include "formats/jvc/HDFJVCProHDProResUtility.hpp"
#include "formats/jvc/HDFJVCProHDXDCAMUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDJIAppleUtility.hpp"
#include "formats/sequences/HDFDJICinemaDNGUtility.hpp"
#include "formats/sequences/HDFFolderListing.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "formats/sony/HDFSonyXAVCMXFUtility.hpp"
#include "formats/sony/HDFSonyXDCAMExUtility.hpp"
#include "formats/sony/HDFSonyXDCAMHDUtility.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;

namespace {

void append(HDFUtilityList& list, const HDFUtilityList& more) { list.insert(list.end(), more.begin(), more.end()); }

HDFUtilityList without(HDFUtilityList list, const HDFUtilityList& removed) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const HDFUtilityPtr& u) { return HDFUtilityListContainsClassOf(removed, *u); }),
               list.end());
    return list;
}

}  // namespace

bool HDFUtilityListContainsClassOf(const HDFUtilityList& list, const HDFUtility& utility) {
    return std::any_of(list.begin(), list.end(), [&](const HDFUtilityPtr& u) { return u && u->isEqualToUtility(utility); });
}

HDFFormatAggregate::HDFFormatAggregate(Key)
    : discoveryCacheQueue_(std::make_shared<fnd::SerialQueue>("Discovery Cache Queue")),
      formatSearchQueue_(std::make_shared<fnd::SerialQueue>("Format Queue")) {}

HDFFormatAggregate::~HDFFormatAggregate() {
    // The last reference may go with a closure that ran on one of the aggregate's own
    // queues; a queue cannot end its own worker, so the global pool lets it go.
    for (auto* queue : {&discoveryCacheQueue_, &formatSearchQueue_}) {
        if ((*queue)->isCurrent()) fnd::globalQueue().async([keep = std::move(*queue)] {});
    }
}

std::shared_ptr<HDFFormatAggregate> HDFFormatAggregate::aggregate() { return std::make_shared<HDFFormatAggregate>(Key{}); }

std::shared_ptr<HDFFormatAggregate> HDFFormatAggregate::sharedInstance() {
    static const std::shared_ptr<HDFFormatAggregate> instance = aggregate();
    return instance;
}

// ---- Lists ----

HDFUtilityList HDFFormatAggregate::playbackUtilities() const { return formatUtilitiesOrderedByPrecedence(); }

HDFUtilityList HDFFormatAggregate::formatUtilitiesOrderedByPrecedence() {
    return {HDFAppleAVUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::mxfUtilities() const {
    return {HDFCanonXFUtility::sharedInstance(),        HDFCanonEOSCinemaUtility::sharedInstance(),
            HDFPanasonicP2Utility::sharedInstance(),    HDFPanasonicVaricamUtility::sharedInstance(),
            HDFSonyXDCAMHDUtility::sharedInstance(),    HDFSonyXAVCMXFUtility::sharedInstance(),
            HDFMXFUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::avchdUtilities() const {
    return {HDFSonyNXCAMUtility::sharedInstance(), HDFPanasonicAVCCAMUtility::sharedInstance(),
            HDFCanonAVCHDUtility::sharedInstance(), HDFAVCHDUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::imageSequenceUtilities() const {
    return {HDFARRIRawUtility::sharedInstance(),   HDFAdobeCinemaDNGUtility::sharedInstance(),
            HDFBlackMagicURSAUtility::sharedInstance(), HDFDPXUtility::sharedInstance(),
            HDFCodexARXUtility::sharedInstance(),  HDFGenericCinemaDNGUtility::sharedInstance(),
            HDFRawImageSequenceUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::allUtilities() const {
    HDFUtilityList list = mxfUtilities();
    append(list, playbackUtilities());
    append(list, avchdUtilities());
    append(list, {HDFRedUtility::sharedInstance(), HDFGoProCineFormUtility::sharedInstance()});
    append(list, imageSequenceUtilities());
    return list;
}

HDFUtilityList HDFFormatAggregate::videoFileDecoders() const {
    return {HDFRedUtility::sharedInstance(), HDFArriMXFUtility::sharedInstance(), HDFGoProCineFormUtility::sharedInstance(),
            HDFAppleAVUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::imageSequenceDecoders() const {
    return {HDFARRIRawUtility::sharedInstance(),   HDFAdobeCinemaDNGUtility::sharedInstance(),
            HDFBlackMagicURSAUtility::sharedInstance(), HDFCodexARXUtility::sharedInstance(),
            HDFDPXUtility::sharedInstance(),       HDFGenericCinemaDNGUtility::sharedInstance(),
            HDFRawImageSequenceUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::directoryVolumeDecoders() const { return imageSequenceDecoders(); }

HDFUtilityList HDFFormatAggregate::videoDecoderUtilities() const {
    HDFUtilityList list = videoFileDecoders();
    append(list, directoryVolumeDecoders());
    return list;
}

HDFUtilityList HDFFormatAggregate::mediaDecoderUtilities() const {
    return {HDFARRIRawUtility::sharedInstance(),     HDFArriMXFUtility::sharedInstance(),
            HDFAdobeCinemaDNGUtility::sharedInstance(), HDFBlackMagicURSAUtility::sharedInstance(),
            HDFRedUtility::sharedInstance(),         HDFGoProCineFormUtility::sharedInstance(),
            HDFCodexARXUtility::sharedInstance(),    HDFCanonCRMUtility::sharedInstance(),
            HDFBlackmagicRAWUtility::sharedInstance(), HDFGenericCinemaDNGUtility::sharedInstance(),
            HDFRawImageSequenceUtility::sharedInstance(), HDFAppleAVUtility::sharedInstance(),
            HDFFFmpegUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::orderedUtilitiesByFormatDiscoverySpeed() const {
    // Vendor raw files and frame sequences first, then the cards of QuickTime-file
    // cameras, XDCAM EX and AVCHD, the MXF cards, the generic utilities, and the two
    // playback engines last.
    HDFUtilityList list{HDFARRIRawUtility::sharedInstance(),        HDFDPXUtility::sharedInstance(),
                        HDFBlackMagicURSAUtility::sharedInstance(), HDFDJICinemaDNGUtility::sharedInstance(),
                        HDFRedUtility::sharedInstance(),            HDFCodexARXUtility::sharedInstance(),
                        HDFCanonCRMUtility::sharedInstance(),       HDFBlackmagicRAWUtility::sharedInstance(),
                        HDFRawImageSequenceUtility::sharedInstance(), HDFCanonEOSConsumerUtility::sharedInstance(),
                        HDFDJIAppleUtility::sharedInstance(),       HDFGoProHeroUtility::sharedInstance(),
                        HDFJVCProHDProResUtility::sharedInstance(), HDFSonyXDCAMExUtility::sharedInstance(),
                        HDFJVCProHDXDCAMUtility::sharedInstance(),  HDFSonyNXCAMUtility::sharedInstance(),
                        HDFPanasonicAVCCAMUtility::sharedInstance(), HDFCanonAVCHDUtility::sharedInstance(),
                        HDFCanonXFUtility::sharedInstance(),        HDFCanonEOSCinemaUtility::sharedInstance(),
                        HDFPanasonicP2Utility::sharedInstance(),    HDFPanasonicVaricamUtility::sharedInstance(),
                        HDFSonyXDCAMHDUtility::sharedInstance(),    HDFSonyXAVCMXFUtility::sharedInstance(),
                        HDFAdobeCinemaDNGUtility::sharedInstance(), HDFGoProCineFormUtility::sharedInstance(),
                        HDFAVCHDUtility::sharedInstance(),          HDFArriMXFUtility::sharedInstance(),
                        HDFMXFUtility::sharedInstance(),            HDFGenericCinemaDNGUtility::sharedInstance()};
    append(list, playbackUtilities());
    return list;
}

HDFUtilityList HDFFormatAggregate::orderedNonDecoderUtilitiesByFormatDiscoverySpeed() const {
    return without(orderedUtilitiesByFormatDiscoverySpeed(), videoDecoderUtilities());
}

HDFUtilityList HDFFormatAggregate::utilitiesFalselyIdenifyingAsAVPlaybackCapable() const {
    return {HDFAVCHDUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::utilitiesFalselyIdenifyingAsFFmpegPlaybackCapable() const {
    return {HDFPanasonicP2Utility::sharedInstance(), HDFRedONEUtility::sharedInstance()};
}

HDFUtilityList HDFFormatAggregate::utilitiesNeedingOldQuickTimeToPlayback() const {
    return {HDFPanasonicP2Utility::sharedInstance(), HDFRedONEUtility::sharedInstance()};
}

// ---- Discovery ----

void HDFFormatAggregate::discoverFormatUtilityForItemAtURL(const fs::path& url, const HDFUtilityList& limitSearchToFormatUtilities,
                                                           FormatCompletion completion) {
    discoverFirstMatchingFormatUtilityForItemAtURL(url, limitSearchToFormatUtilities, std::move(completion));
}

void HDFFormatAggregate::discoverFirstMatchingFormatUtilityForItemAtURL(const fs::path& url, HDFUtilityList list,
                                                                        FormatCompletion completion) {
    if (!completion) return;
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    if (url.empty() || list.empty()) {
        completion(nullptr, url, 0);
        return;
    }
    const HDFUtilityPtr first = list.front();
    auto self = shared_from_this();
    first->determineMediaPlaybackLevelOfItemAtURL(
        url, [self, first, url, list = std::move(list), completion = std::move(completion)](std::uint64_t level) mutable {
            if (HDFormat::nodeTypeConstitutesVideoEssence(level)) {
                completion(first, url, level);
                return;
            }
            HDFUtilityList rest = without(std::move(list), {first});
            auto queue = self->formatSearchQueue_;
            // The next utility reads the folder listings of the evaluation that asked.
            queue->async([self = std::move(self), url, rest = std::move(rest), completion = std::move(completion),
                          listings = HDFFolderListing::currentListings()]() mutable {
                const HDFFolderListing::ListingScope scope(std::move(listings));
                self->discoverFirstMatchingFormatUtilityForItemAtURL(url, std::move(rest), std::move(completion));
            });
        });
}

void HDFFormatAggregate::discoverPlaybackUtilityForItemAtURL(const fs::path& url, FormatCompletion completion) {
    discoverFirstMatchingFormatUtilityForItemAtURL(url, playbackUtilities(), std::move(completion));
}

void HDFFormatAggregate::discoverCoreUtilityForItemAtURL(const fs::path& url, std::uint64_t mask, FormatCompletion completion) {
    orderedUtilitiesNodeTypeSearchForItemAtURL(url, std::make_shared<HDFUtilityList>(mediaDecoderUtilities()), mask,
                                               std::move(completion));
}

void HDFFormatAggregate::orderedUtilitiesNodeTypeSearchForItemAtURL(const fs::path& url, std::shared_ptr<HDFUtilityList> list,
                                                                    std::uint64_t mask, FormatCompletion completion) {
    if (!completion) return;
    nodeTypeSearchStep(url, std::move(list), mask, std::move(completion));
}

void HDFFormatAggregate::nodeTypeSearchStep(const fs::path& url, std::shared_ptr<HDFUtilityList> list, std::uint64_t mask,
                                            FormatCompletion completion) {
    if (!list || list->empty()) {
        completion(nullptr, url, 0);
        return;
    }
    const HDFUtilityPtr first = list->front();
    if (!first) {
        list->erase(list->begin());
        nodeTypeSearchStep(url, std::move(list), mask, std::move(completion));
        return;
    }
    auto self = shared_from_this();
    first->discoverFormatNodeTypeOfItemAtURL(
        url, [self, first, url, list, mask, completion = std::move(completion)](std::uint64_t nodeType) mutable {
            // Any role counts: the bits are not compared, and a zero mask never matches.
            if (nodeType != 0 && mask != 0) {
                self->recordMatch(url, first, nodeType);
                completion(first, url, nodeType);
                return;
            }
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const HDFUtilityPtr& u) { return u && u->isEqualToUtility(*first); }),
                        list->end());
            self->nodeTypeSearchStep(url, std::move(list), mask, std::move(completion));
        });
}

void HDFFormatAggregate::orderedUtilitiesNodeTypeSearchForItemAtURL(const fs::path& url, HDFUtilityPtr startingWithUtility,
                                                                    FormatCompletion completion) {
    if (!startingWithUtility || !completion) return;
    precedenceSearchStep(url, std::move(startingWithUtility), std::move(completion));
}

void HDFFormatAggregate::precedenceSearchStep(const fs::path& url, HDFUtilityPtr utility, FormatCompletion completion) {
    auto self = shared_from_this();
    utility->discoverFormatNodeTypeOfItemAtURL(
        url, [self, utility, url, completion = std::move(completion)](std::uint64_t nodeType) mutable {
            if (nodeType != 0) {
                self->recordMatch(url, utility, nodeType);
                completion(utility, url, nodeType);
                return;
            }
            if (auto next = self->subsequentUtilityInPrecendenceOrderingForUtility(utility)) {
                self->precedenceSearchStep(url, std::move(next), std::move(completion));
            } else {
                completion(nullptr, url, 0);
            }
        });
}

void HDFFormatAggregate::recordMatch(const fs::path& url, const HDFUtilityPtr& utility, std::uint64_t nodeType) {
    if (cacheDiscoveredFormatItems()) addEntryToFormatCacheForURL(url, utility, nodeType);
}

void HDFFormatAggregate::discoverFormatUtilityForItemAtURL(const fs::path& url, bool rediscoverIfAlreadyAnalyzed,
                                                           FormatCompletion completion) {
    if (!completion) return;
    auto self = shared_from_this();
    discoveryCacheQueue_->async([self, url, rediscoverIfAlreadyAnalyzed, completion = std::move(completion)]() mutable {
        std::optional<HDFFormatCacheEntry> cached;
        if (auto it = self->formatDiscoveryCache_.find(url.string()); it != self->formatDiscoveryCache_.end()) cached = it->second;
        fnd::globalQueue().async([self = std::move(self), url, rediscoverIfAlreadyAnalyzed, cached = std::move(cached),
                                  completion = std::move(completion)]() mutable {
            if (!cached || rediscoverIfAlreadyAnalyzed) {
                self->precedenceSearchStep(url, formatUtilitiesOrderedByPrecedence().front(), std::move(completion));
            } else {
                completion(cached->utility, url, cached->nodeType);
            }
        });
    });
}

HDFUtilityPtr HDFFormatAggregate::subsequentUtilityInPrecendenceOrderingForUtility(const HDFUtilityPtr& utility) const {
    if (!utility) return nullptr;
    const HDFUtilityList order = formatUtilitiesOrderedByPrecedence();
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        if (order[i]->isEqualToUtility(*utility)) return order[i + 1];
    return nullptr;
}

HDFUtilityPtr HDFFormatAggregate::utilityWithName(const std::string& name) const {
    for (const auto& utility : orderedUtilitiesByFormatDiscoverySpeed())
        if (utility->name() == name) return utility;
    return nullptr;
}

void HDFFormatAggregate::enumerateAllUtilities(const UtilityBlock& block) const {
    if (!block) return;
    bool stop = false;
    for (const auto& utility : orderedUtilitiesByFormatDiscoverySpeed()) {
        block(utility, stop);
        if (stop) return;
    }
}

void HDFFormatAggregate::enumerateDecoderUtilites(const UtilityBlock& block) const {
    if (!block) return;
    bool stop = false;
    for (const auto& utility : mediaDecoderUtilities()) {
        block(utility, stop);
        if (stop) return;
    }
}

// ---- Cache ----

void HDFFormatAggregate::addEntryToFormatCacheForURL(const fs::path& url, const HDFUtilityPtr& utility, std::uint64_t nodeType) {
    HDFFormatCacheEntry entry{url, utility, nodeType};
    auto self = shared_from_this();
    discoveryCacheQueue_->async([self, entry = std::move(entry)]() mutable {
        const std::string key = entry.url.string();
        self->formatDiscoveryCache_[key] = std::move(entry);
    });
}

void HDFFormatAggregate::clearFormatCache() {
    auto self = shared_from_this();
    discoveryCacheQueue_->async([self] { self->formatDiscoveryCache_.clear(); });
}

std::optional<HDFFormatCacheEntry> HDFFormatAggregate::formatCacheEntryForURL(const fs::path& url) const {
    std::optional<HDFFormatCacheEntry> found;
    discoveryCacheQueue_->sync([&] {
        if (auto it = formatDiscoveryCache_.find(url.string()); it != formatDiscoveryCache_.end()) found = it->second;
    });
    return found;
}

}  // namespace mediorb
