// Discovery mode: the requests a parent sends about folders of camera media, and the
// reports that answer them (grouped entries, registry entries, format information,
// posters and totals).

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include "DiscoveryScope.hpp"
#include "formats/aggregate/HDFTreeWalk.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "CountedMethods.hpp"
#include "outside/foundation/DispatchGroup.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/SerialQueue.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
using mediorb::HDFFormatAggregate;
using mediorb::HDFTreeWalk;
using relaywick::Json;

namespace {

// Messages to the parent's root.
constexpr const char* kRegistryDictionaryMessage = "encodedHDInformationFileRegistryDictionary:identifier:";
// Each colon in these message names stands for one argument, so the array given to sendToParent
// must hold as many values in the same order; here that is the data, the grouping type and the
// task id.
constexpr const char* kRegistryGroupingsMessage = "encodedHDInformationFileRegistryGroupings:groupingParadigm:identifier:";
constexpr const char* kRegistryMessage = "encodedHDInformationRegistry:forFileSystemPath:identifier:";
constexpr const char* kTotalMessage =
    "totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId:numberOfDecodableFiles:daemonProcessId:";
constexpr const char* kImageCreatedMessage = "imageCreatedForVideoFile:imagePath:daemonProcessId:";

// Requests that run at once, and the queued requests a parent may have waiting; a parent
// that sends more waits until one has started (its connection is not read meanwhile).
constexpr std::size_t kDiscoveryWorkers = 4;
constexpr std::size_t kWaitingRequests = 64;
// Entry steps of one request waiting on "hd process queue": evaluation runs ahead of
// entry building by at most this many items.
constexpr long kEntryStepsAhead = 32;
// Items of a requested tree that are never opened (pipes, devices, links leading out);
// a tree with more is not evaluated at all.
constexpr std::size_t kRefusedItemsLimit = 100000;
// Poster positions a request may ask for.
constexpr std::size_t kPosterPositionsLimit = 64;
// The largest exact poster size a parent may ask for.
constexpr double kLargestPosterSide = 16384.0;

}  // namespace

namespace detail {

// A queue that runs up to a fixed number of closures at once, in the order they came.
class DiscoveryQueue : public fnd::Executor {
public:
    // The worker threads start in the constructor body, after the mutex, the conditions and the
    // queue have been built, because run() uses them at once.
    DiscoveryQueue(std::string label, std::size_t workers, std::size_t waiting) : label_(std::move(label)), waiting_(waiting) {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
    }
    // Runs what is queued, then ends the workers.
    ~DiscoveryQueue() override {
        {
            // The flag is set under the mutex so that a worker which has just found the queue
            // empty, but is not yet asleep, cannot miss the wake-up that follows.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    // The threads hold the address of this object, so it can be neither copied nor assigned.
    DiscoveryQueue(const DiscoveryQueue&) = delete;
    DiscoveryQueue& operator=(const DiscoveryQueue&) = delete;

    // Blocks the caller while the waiting list is full. With four workers and 64 waiting places,
    // the caller that brings a 69th unfinished request sleeps until a worker takes one off the
    // list. A closure running on this queue should not queue more work here: with the list full,
    // all workers could end up waiting for room that they alone can make.
    void async(std::function<void()> work) override {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < waiting_ || stopping_; });
        queue_.push_back(std::move(work));
        ready_.notify_one();
    }

private:
    void run() {
        ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
        for (;;) {
            // Declared inside the loop so that the closure, with everything it captured, is
            // destroyed before the worker waits for its next one. The requests keep the result of
            // beginPeerWork() in their captures, which is therefore let go as soon as the request
            // has ended.
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // The condition is tested again after each wake-up, so a spurious one does no
                // harm.
                ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
                // Reached with an empty queue only when stopping. Work still queued at that moment
                // is run first, because a worker leaves only once nothing is left.
                if (queue_.empty()) return;
                // The closure is moved out and the lock released before it runs; holding the lock
                // during the work would let just one request run at a time and block async() for
                // as long.
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // One place has become free, so one waiting caller is enough to wake.
            room_.notify_one();
            // An exception that left a thread function would end the whole process, so it stops
            // here as a log line and the worker goes on with the next request.
            try {
                work();
            } catch (const std::exception& error) {
                fnd::log::error("a discovery request failed: {}", error.what());
            } catch (...) {
                fnd::log::error("a discovery request failed");
            }
        }
    }

    std::string label_;
    std::size_t waiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Declared last, so the mutex, the conditions and the queue already exist when the first
    // thread starts.
    std::vector<std::thread> threads_;
};

}  // namespace detail

// The state that requests on different threads share. The mutex guards keysToOmit and links; the
// two queues do their own locking and are used without it.
struct AppDelegate::DiscoveryState {
    mutable std::mutex mutex;
    std::vector<std::string> keysToOmit;
    DiscoveryLinks links;
    // Declared in this order so that the discovery queue, which feeds the entry queue and
    // waits for it, finishes first.
    fnd::SerialQueue hdEntryProcessingQueue{"hd process queue"};
    detail::DiscoveryQueue decoderDiscoveryQueue{"decoder Discovery Queue", kDiscoveryWorkers, kWaitingRequests};

    // Copies the callback under the lock and calls it after the lock is released. The callback may
    // then take its time, or come back to this object through setDiscoveryLinks, without a
    // deadlock. Gives null when no callback has been set. The two methods below follow the same
    // pattern.
    std::shared_ptr<relaywick::Proxy> parentProxy() const {
        std::function<std::shared_ptr<relaywick::Proxy>()> lookup;
        {
            std::lock_guard lock(mutex);
            lookup = links.parentProxy;
        }
        return lookup ? lookup() : nullptr;
    }
    void beginSuicideTimer() const {
        std::function<void()> timer;
        {
            std::lock_guard lock(mutex);
            timer = links.beginSuicideTimer;
        }
        if (timer) timer();
    }
    void commitSuicide() const {
        std::function<void()> exit;
        {
            std::lock_guard lock(mutex);
            exit = links.commitSuicide;
        }
        if (exit) exit();
    }
};

// Builds the state on first use, which also starts the discovery workers. call_once makes
// concurrent first calls wait for one single construction.
AppDelegate::DiscoveryState& AppDelegate::discoveryState() {
    std::call_once(discoveryStateOnce_, [this] {
        // The deleter is created here, where DiscoveryState is a complete type, so code that sees
        // just its declaration can still destroy the pointer.
        discoveryState_ = std::unique_ptr<DiscoveryState, void (*)(DiscoveryState*)>(
            new DiscoveryState, [](DiscoveryState* state) { delete state; });
    });
    return *discoveryState_;
}

void AppDelegate::setDiscoveryLinks(DiscoveryLinks links) {
    auto& state = discoveryState();
    std::lock_guard lock(state.mutex);
    state.links = std::move(links);
}

std::vector<std::string> AppDelegate::keysToOmit() const {
    // A const reader may be the first to ask for the state, and creating it changes the delegate,
    // hence the cast.
    auto& state = const_cast<AppDelegate*>(this)->discoveryState();
    std::lock_guard lock(state.mutex);
    // The list is copied while the lock is held, so the caller's list does not change when a later
    // request stores other keys.
    return state.keysToOmit;
}

// ---- Options ----

namespace {

// Lenient reading for options: a value that is no array gives an empty list, and items that are
// not text are skipped. Compare stringListFrom, which rejects the whole list for one wrong item.
std::vector<std::string> stringsOf(const Json& value) {
    std::vector<std::string> strings;
    if (!value.is_array()) return strings;
    for (const auto& item : value)
        if (item.is_string()) strings.push_back(item.get<std::string>());
    return strings;
}

// Accepts numbers as well, where 0 is false and anything else true. Any other kind gives no value,
// so that the caller chooses the default.
std::optional<bool> booleanOf(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    return std::nullopt;
}

// A size value: {"width", "height"} or [width, height]; nothing unless both are finite,
// positive and of a size a picture can have.
std::optional<PosterSize> sizeOf(const Json& value) {
    double width = 0.0;
    double height = 0.0;
    if (value.is_object() && value.contains("width") && value.contains("height") && value["width"].is_number() &&
        value["height"].is_number()) {
        width = value["width"].get<double>();
        height = value["height"].get<double>();
    } else if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number()) {
        width = value[0].get<double>();
        height = value[1].get<double>();
    } else {
        return std::nullopt;
    }
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // along with infinities. [1920, 1080] passes, while [0, 1080] and [20000, 1080] give no size.
    if (!(width >= 1.0 && width <= kLargestPosterSide && height >= 1.0 && height <= kLargestPosterSide)) return std::nullopt;
    return PosterSize{width, height};
}

// Fractions of the clip between 0 and 1; anything else a parent sends is left out.
std::vector<double> positionsOf(const std::vector<double>& given) {
    // NaN and infinities are skipped, whereas finite values outside the range are moved to its
    // nearer end: {-0.2, 0.5, 1.5} becomes {0.0, 0.5, 1.0}. The given order and any duplicates are
    // kept.
    std::vector<double> positions;
    for (double position : given) {
        if (!std::isfinite(position)) continue;
        // Tested after the finite check and before adding, so 64 positions are kept and the
        // warning appears once, when a 65th usable one turns up.
        if (positions.size() == kPosterPositionsLimit) {
            fnd::log::warning("a discovery asked for more than {} poster positions; the rest are left out", kPosterPositionsLimit);
            break;
        }
        positions.push_back(std::clamp(position, 0.0, 1.0));
    }
    return positions;
}

std::vector<double> numbersOf(const Json& value) {
    std::vector<double> numbers;
    if (!value.is_array()) return numbers;
    for (const auto& item : value)
        if (item.is_number()) numbers.push_back(item.get<double>());
    return numbers;
}

}  // namespace

// Reads each option on its own: a missing key or a value of the wrong kind leaves that option at
// its default and never fails the request. An options value that is no dictionary gives the
// defaults throughout.
AppDelegate::DiscoveryOptions AppDelegate::discoveryOptionsFromDictionary(const Json& options) {
    DiscoveryOptions read;
    if (!options.is_object()) return read;
    // Returns a shared null value for a missing key, so the readers below need to check only the
    // kind and not the presence. It is static because the reference must outlive the call.
    const auto at = [&](const char* key) -> const Json& {
        static const Json none;
        const auto found = options.find(key);
        return found == options.end() ? none : *found;
    };
    read.keysToIgnore = stringsOf(at("keysToIgnore"));
    read.createImages = booleanOf(at("createImages")).value_or(false);
    if (at("imageOutputDirectory").is_string()) read.imageOutputDirectory = at("imageOutputDirectory").get<std::string>();
    read.imageSize = sizeOf(at("imageSize"));
    read.imagePercentages = positionsOf(numbersOf(at("imagePercentages")));
    const Json& groupings = at("desiredGroupings");
    // The value is a set of bits, 1 for spans and 2 for merges, so 3 asks for both. A negative
    // integer is converted bit for bit, so -1 asks for both as well. A fractional number is first
    // limited to 3, since converting a double too large for the integer type is undefined: 2.7
    // gives 2 and 1e20 gives 3. NaN, infinities and negative fractions leave the default.
    if (groupings.is_number_integer())
        read.desiredGroupings = static_cast<std::uint64_t>(groupings.get<std::int64_t>());
    else if (groupings.is_number() && std::isfinite(groupings.get<double>()) && groupings.get<double>() >= 0.0)
        read.desiredGroupings = static_cast<std::uint64_t>(std::min(groupings.get<double>(), 3.0));
    read.deepSearch = booleanOf(at("deepSearch")).value_or(false);
    read.extensionsToIgnore = stringsOf(at("extensionsToIgnore"));
    read.filePathsToIgnore = stringsOf(at("filePathsToIgnore"));
    read.returnImagesAsTiffData = booleanOf(at("returnImagesAsTiffData")).value_or(false);
    if (at("imageCompressionFactor").is_number()) {
        // A factor that is not finite stays unset, which lets runGroupedDiscovery fall back on the
        // image maker's own default. Others are limited to 0 through 1.
        const double factor = at("imageCompressionFactor").get<double>();
        if (std::isfinite(factor)) read.imageCompressionFactor = std::clamp(factor, 0.0, 1.0);
    }
    return read;
}

// ---- Archive forms ----

namespace {

// Null utilities are left out, so the archived list can be shorter than the given one.
Json archivedUtilities(const HDFUtilityList& utilities) {
    Json list = Json::array();
    for (const auto& utility : utilities)
        if (utility) list.push_back(utility->archiveObject());
    return list;
}

outside::foundation::Error archiveError(const std::string& reason) {
    return outside::foundation::Error::make(relaywick::kRelaywickErrorDomain, relaywick::kArchiveWrongKindError,
                                            "The discovery report cannot be read", reason);
}

// All or nothing: the first item that cannot be read fails the whole list, and its error is handed
// up unchanged.
outside::foundation::Result<HDFUtilityList> utilitiesFrom(const Json& list) {
    if (!list.is_array()) return archiveError("a utility list is no list");
    HDFUtilityList utilities;
    for (const auto& item : list) {
        auto utility = mediorb::HDFUtility::utilityFromArchiveObject(item);
        if (!utility) return utility.error();
        utilities.push_back(*utility);
    }
    return utilities;
}

// Strict counterpart of stringsOf for received archives: one item that is no text makes the whole
// list unreadable.
std::optional<std::vector<std::string>> stringListFrom(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

// get_binary throws for any other kind of value. analysisEntryFromArchive therefore tests
// is_binary first, and the remote methods declare the argument as data.
std::vector<std::uint8_t> bytesOf(const Json& value) {
    const auto& binary = value.get_binary();
    return std::vector<std::uint8_t>(binary.begin(), binary.end());
}

}  // namespace

// Decoders, metadata and file path are written for each entry, the optional fields only when they
// are set. analysisEntryFromArchive reverses this, so a key added here has to be read there too.
Json AppDelegate::archivedAnalysisEntry(const AnalysisEntry& entry) {
    Json archived = Json::object();
    archived[mediorb::kHDFListOfDecodersKey] = archivedUtilities(entry.decoders);
    // A list that is set but empty is still written, which keeps it distinct from one that was
    // never made.
    if (entry.hdUtilities) archived[mediorb::kHDFListOfHDUtilitiesKey] = archivedUtilities(*entry.hdUtilities);
    archived[mediorb::kHDFMetadataDictionaryKey] = mediorb::archiveMetadataDictionary(entry.metadata);
    archived[mediorb::kHDFFilePathKey] = entry.filePath;
    if (entry.imageFile) archived[kFWImageFileKey] = *entry.imageFile;
    if (entry.listOfImageFiles) archived[kFWListOfImageFilesKey] = *entry.listOfImageFiles;
    if (entry.tiffDataList) {
        Json list = Json::array();
        // Stored as binary values, the form analysisEntryFromArchive insists on, and not as arrays
        // of numbers.
        for (const auto& tiff : *entry.tiffDataList) list.push_back(Json::binary(tiff));
        archived[kFWTiffDataListKey] = std::move(list);
    }
    return archived;
}

// A missing key is no error and leaves the field at its default, because the sender may have
// erased keys the request asked to omit. A key that is there with the wrong kind of value fails
// the entire entry.
outside::foundation::Result<AnalysisEntry> AppDelegate::analysisEntryFromArchive(const Json& archived) {
    // Entries travel as plain dictionaries. An object that carries a class key is some other
    // archived value and is refused.
    if (!archived.is_object() || archived.contains(fnd::kArchiveClassKey)) return archiveError("an entry is no dictionary");
    AnalysisEntry entry;
    if (const auto found = archived.find(mediorb::kHDFListOfDecodersKey); found != archived.end()) {
        auto decoders = utilitiesFrom(*found);
        if (!decoders) return decoders.error();
        entry.decoders = std::move(*decoders);
    }
    if (const auto found = archived.find(mediorb::kHDFListOfHDUtilitiesKey); found != archived.end()) {
        auto utilities = utilitiesFrom(*found);
        if (!utilities) return utilities.error();
        entry.hdUtilities = std::move(*utilities);
    }
    if (const auto found = archived.find(mediorb::kHDFMetadataDictionaryKey); found != archived.end()) {
        auto metadata = mediorb::unarchiveMetadataDictionary(*found);
        if (!metadata) return metadata.error();
        entry.metadata = std::move(*metadata);
    }
    if (const auto found = archived.find(mediorb::kHDFFilePathKey); found != archived.end()) {
        if (!found->is_string()) return archiveError("\"filePath\" is no text");
        entry.filePath = found->get<std::string>();
    }
    if (const auto found = archived.find(kFWImageFileKey); found != archived.end()) {
        if (!found->is_string()) return archiveError("\"imageFile\" is no text");
        entry.imageFile = found->get<std::string>();
    }
    if (const auto found = archived.find(kFWListOfImageFilesKey); found != archived.end()) {
        entry.listOfImageFiles = stringListFrom(*found);
        if (!entry.listOfImageFiles) return archiveError("\"listOfImageFiles\" is no list of text");
    }
    if (const auto found = archived.find(kFWTiffDataListKey); found != archived.end()) {
        if (!found->is_array()) return archiveError("\"tiffDataList\" is no list");
        // Creates the list before reading the items, so an empty list arrives as empty and not as
        // absent.
        entry.tiffDataList.emplace();
        for (const auto& item : *found) {
            if (!item.is_binary()) return archiveError("\"tiffDataList\" holds no data");
            entry.tiffDataList->push_back(bytesOf(item));
        }
    }
    return entry;
}

// The class names handed to decodeArchive with each report, and registered for the connection in
// addDiscoveryMethods. A class that reports are to carry in future belongs in this set for both
// uses.
std::set<std::string> AppDelegate::discoveryArchiveClassNames() {
    std::set<std::string> names = mediorb::HDFUtility::archiveClassNames();
    const auto& metadata = mediorb::metadataArchiveClassNames();
    names.insert(metadata.begin(), metadata.end());
    names.insert({kFWGroupingDictionaryClassName, kFWEntryListClassName, kFWInformationDictionaryClassName,
                  kFWUtilityListClassName});
    return names;
}

namespace {

Json entriesWithout(const std::vector<AnalysisEntry>& entries, const std::vector<std::string>& keysToOmit) {
    Json list = Json::array();
    for (const auto& entry : entries) {
        Json archived = AppDelegate::archivedAnalysisEntry(entry);
        // Keys are erased from the archived copy, so the entry itself stays whole for other uses.
        // Only top-level keys are affected, and erasing one that is not there does nothing.
        for (const auto& key : keysToOmit) archived.erase(key);
        list.push_back(std::move(archived));
    }
    return list;
}

outside::foundation::Result<Json> decodeReport(std::span<const std::uint8_t> data, const char* rootClass) {
    return relaywick::decodeArchive(data, rootClass, AppDelegate::discoveryArchiveClassNames());
}

}  // namespace

std::vector<std::uint8_t> AppDelegate::archivedGroupingDictionary(const GroupingDictionary& groupingDictionary,
                                                                  const std::vector<std::string>& keysToOmit) {
    // Grouping types are integers, which cannot be the keys of a JSON object, so the dictionary is
    // written as two arrays matched by position. Entries {0: [a, b], 1: [b]} become keys [0, 1]
    // and values [[a, b], [b]].
    Json root = fnd::archiveObject(kFWGroupingDictionaryClassName);
    Json keys = Json::array();
    Json values = Json::array();
    for (const auto& [type, entries] : groupingDictionary) {
        keys.push_back(type);
        values.push_back(entriesWithout(entries, keysToOmit));
    }
    root["keys"] = std::move(keys);
    root["values"] = std::move(values);
    return relaywick::encodeArchive(root);
}

outside::foundation::Result<AppDelegate::GroupingDictionary> AppDelegate::groupingDictionaryFromArchive(
    std::span<const std::uint8_t> data) {
    auto root = decodeReport(data, kFWGroupingDictionaryClassName);
    if (!root) return root.error();
    // Indexing a dictionary without the key gives null, so a missing array is caught by the same
    // kind check as a wrong one.
    const Json& keys = (*root)["keys"];
    const Json& values = (*root)["values"];
    if (!keys.is_array() || !values.is_array() || keys.size() != values.size())
        return archiveError("the keys and values of a grouping dictionary do not pair");
    GroupingDictionary dictionary;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i].is_number_integer() || !values[i].is_array()) return archiveError("a grouping is of the wrong kind");
        // Indexing creates the group even if its list is empty. Should a type occur twice among
        // the keys, the entries of both lists end up in one group.
        auto& entries = dictionary[keys[i].get<std::int64_t>()];
        for (const auto& archived : values[i]) {
            auto entry = analysisEntryFromArchive(archived);
            if (!entry) return entry.error();
            entries.push_back(std::move(*entry));
        }
    }
    return dictionary;
}

outside::foundation::Result<Json> AppDelegate::informationDictionaryFromArchive(std::span<const std::uint8_t> data) {
    auto root = decodeReport(data, kFWInformationDictionaryClassName);
    if (!root) return root.error();
    // Removes the class key that sendInformationDictionaryToParentApp put in, so the caller gets
    // back just the keys that were sent.
    root->erase(fnd::kArchiveClassKey);
    return root;
}

std::vector<std::uint8_t> AppDelegate::archivedUtilityList(const HDFUtilityList& utilities) {
    Json root = fnd::archiveObject(kFWUtilityListClassName);
    root["utilities"] = archivedUtilities(utilities);
    return relaywick::encodeArchive(root);
}

outside::foundation::Result<HDFUtilityList> AppDelegate::utilityListFromArchive(std::span<const std::uint8_t> data) {
    auto root = decodeReport(data, kFWUtilityListClassName);
    if (!root) return root.error();
    // A list without the key counts as empty, while a key holding something other than a list is
    // an error from utilitiesFrom.
    if (!root->contains("utilities")) return HDFUtilityList{};
    return utilitiesFrom((*root)["utilities"]);
}

// Like archivedAnalysisEntry, but without the file path, which travels as an argument of its own
// in the registry message. It can also carry the reason why no poster was made.
Json AppDelegate::archivedRegistryInformationEntry(const RegistryInformationEntry& entry) {
    Json archived = Json::object();
    archived[mediorb::kHDFListOfDecodersKey] = archivedUtilities(entry.decoders);
    if (entry.hdUtilities) archived[mediorb::kHDFListOfHDUtilitiesKey] = archivedUtilities(*entry.hdUtilities);
    archived[mediorb::kHDFMetadataDictionaryKey] = mediorb::archiveMetadataDictionary(entry.metadata);
    if (entry.imageFile) archived[kFWImageFileKey] = *entry.imageFile;
    if (entry.imageFailureReason) archived[kFWImageFailureReasonKey] = *entry.imageFailureReason;
    return archived;
}

// ---- Reports ----

namespace {

// Reports are sent on a best-effort basis: without a proxy the report is dropped silently, and a
// failed send is logged but not passed on, so the discovery that sends it carries on.
void sendToParent(const std::shared_ptr<relaywick::Proxy>& proxy, const char* message, Json arguments) {
    if (!proxy) return;
    if (auto sent = proxy->send(message, std::move(arguments)); !sent)
        fnd::log::warning("the report {} did not reach the parent: {}", message, sent.error().description);
}

}  // namespace

// Uses the keys stored by the grouped discovery that started last. A running discovery calls the
// overload with its own list, as another request may have replaced the stored one meanwhile.
void AppDelegate::sendGroupingDictionary(const GroupingDictionary& groupingDictionary, const std::string& taskId) {
    sendGroupingDictionary(groupingDictionary, taskId, keysToOmit());
}

// The proxy is looked up anew for each message, so a parent that connects or leaves during a long
// discovery is taken into account. A dictionary without key 0 is sent with its entries complete.
void AppDelegate::sendGroupingDictionary(const GroupingDictionary& groupingDictionary, const std::string& taskId,
                                         const std::vector<std::string>& keysToOmit) {
    // Keys 1 and 2 hold the same entries as key 0, so they lose the same keys.
    const std::vector<std::string> omitted = groupingDictionary.count(0) ? keysToOmit : std::vector<std::string>{};
    auto data = archivedGroupingDictionary(groupingDictionary, omitted);
    sendToParent(discoveryState().parentProxy(), kRegistryDictionaryMessage, Json::array({Json::binary(std::move(data)), taskId}));
}

void AppDelegate::sendGroupedInformationEntries(const std::vector<AnalysisEntry>& entries, std::int64_t groupingType,
                                                const std::string& taskId) {
    Json root = fnd::archiveObject(kFWEntryListClassName);
    root["entries"] = entriesWithout(entries, keysToOmit());
    sendToParent(discoveryState().parentProxy(), kRegistryGroupingsMessage,
                 Json::array({Json::binary(relaywick::encodeArchive(root)), groupingType, taskId}));
}

void AppDelegate::sendInformationDictionaryToParentApp(const Json& dictionary, const std::string& forFile,
                                                       const std::string& taskId) {
    // The class key is set first and skipped in the loop, so a dictionary that brings one along
    // cannot change what kind of archive this is. A value that is no dictionary is sent as an
    // archive without further keys.
    Json root = fnd::archiveObject(kFWInformationDictionaryClassName);
    if (dictionary.is_object())
        for (const auto& [key, value] : dictionary.items())
            if (key != fnd::kArchiveClassKey) root[key] = value;
    sendToParent(discoveryState().parentProxy(), kRegistryMessage,
                 Json::array({Json::binary(relaywick::encodeArchive(root)), forFile, taskId}));
}

// ---- Grouped discovery ----

namespace {

// Holds its own copy of everything a grouped discovery needs, because the request runs on a worker
// thread after the call that made it has returned. The options form and the positional form both
// end up here, and differ in the last three fields.
struct GroupedRequest {
    std::vector<std::string> paths;
    std::string discoveryId;
    bool span = false;
    bool merge = false;
    bool deepSearch = false;
    std::vector<std::string> extensionsToIgnore;
    std::vector<std::string> filePathsToIgnore;
    std::vector<std::string> keysToIgnore;
    bool createImages = false;
    std::optional<std::string> imageFolder;
    std::optional<PosterSize> exactSize;
    std::vector<double> positions;
    bool tiffData = false;
    std::optional<double> compressionFactor;  // none: the maker's own default
    bool positional = false;                  // every partner an entry, no scope filter, no RED rule
};

// Casting a null pointer gives null, so an empty utility counts as having no decoder role.
bool hasDecoderRole(const HDFUtilityPtr& utility) {
    return dynamic_cast<const mediorb::HDFDecoderUtility*>(utility.get()) != nullptr;
}

bool isRedClipUtility(const HDFUtilityPtr& utility) {
    return dynamic_cast<const mediorb::HDFRedUtility*>(utility.get()) != nullptr &&
           dynamic_cast<const mediorb::HDFRedONEUtility*>(utility.get()) == nullptr;
}

// The requested paths a decoder may be asked about, and the items of their trees it must
// never be asked about: what is no regular file or folder, links that lead out of the
// requested folder, and folders that directly hold such an item (their sequence readers
// would open it). A tree with too many such items is not evaluated.
struct ScreenedPaths {
    std::vector<std::string> paths;
    std::vector<std::string> refused;
};

// Sorts the requested paths before a decoder sees any. Files pass as they are, and so do folders
// when they will not be searched; a folder to be searched is walked first. The refused items are
// returned separately because the caller adds them to the list of ignored paths.
ScreenedPaths screenRequestedPaths(const std::vector<std::string>& requested, bool walkFolders) {
    ScreenedPaths screened;
    for (const auto& path : requested) {
        if (!detail::isReadableKind(path)) {
            // A path that does not exist is dropped without a word, whereas one that exists but is
            // of another kind is worth a warning.
            if (!path.empty() && HDFTreeWalk::exists(path)) fnd::log::warning("{} is no file or folder and is not read", path);
            continue;
        }
        if (!HDFTreeWalk::isFolder(path) || !walkFolders) {
            screened.paths.push_back(path);
            continue;
        }
        // Collected per requested folder and added to the result only when that folder is
        // accepted, so a folder given up halfway leaves nothing behind.
        std::vector<std::string> refused;
        bool tooMany = false;
        std::set<std::string> holders;
        detail::DiscoveryScope scope(path);
        HDFTreeWalk::walk(path, [&](const HDFTreeWalk::Item& item, bool& descend) {
            if (scope.mayOpen(item.path)) return true;
            // A refused folder is not entered: what lies below it would be reached through the
            // very item that may not be opened.
            descend = false;
            refused.push_back(item.path.string());
            // The folder around a refused item is refused too, but entered just once however many
            // such items it holds. Two pipes p and q in /a/b give p, /a/b, q.
            const std::string holder = item.path.parent_path().string();
            if (holders.insert(holder).second) refused.push_back(holder);
            // Holder folders count towards the limit as well. A single folder with 99,999 refused
            // items adds up to 100,000 and is still accepted; one more item ends the walk.
            tooMany = refused.size() > kRefusedItemsLimit;
            return !tooMany;
        });
        if (tooMany) {
            fnd::log::warning("{} holds more than {} items that cannot be read safely; it is not evaluated", path,
                              kRefusedItemsLimit);
            continue;
        }
        screened.paths.push_back(path);
        screened.refused.insert(screened.refused.end(), refused.begin(), refused.end());
    }
    return screened;
}

// A partner counts without its grouping flag when it was named or lies in a folder that
// was named and searched.
bool passesScopeFilter(const std::string& partner, const std::vector<std::string>& requested, bool deepSearch) {
    // Requested paths that no longer exist cannot bring a partner in. For a folder to cover what
    // lies inside it the search must be deep; otherwise a partner has to be named itself.
    for (const auto& path : requested) {
        if (!HDFTreeWalk::exists(path)) continue;
        if (HDFTreeWalk::isFolder(path) && deepSearch && detail::liesWithinFolder(partner, path)) return true;
        // Compares the paths as text after normalising, so /a/./b equals /a/b. Links are not
        // resolved here.
        if (fs::path(partner).lexically_normal() == fs::path(path).lexically_normal()) return true;
    }
    return false;
}

}  // namespace

namespace {

// What a grouped discovery needs of the daemon's discovery state.
struct GroupedDiscoveryLinks {
    // A reference into the discovery state. The state declares this queue before the discovery
    // queue, whose destructor joins the workers, so the reference stays valid for as long as a
    // discovery can run.
    fnd::SerialQueue& entryQueue;
    std::function<void(std::vector<std::string>)> storeKeysToOmit;
    std::function<std::shared_ptr<relaywick::Proxy>()> parentProxy;
    std::function<void()> beginSuicideTimer;
};

void runGroupedDiscovery(AppDelegate& delegate, const GroupedDiscoveryLinks& links, const GroupedRequest& request);

// Made where the daemon's discovery state is at hand.
template <class State>
GroupedDiscoveryLinks groupedDiscoveryLinksOf(State& state) {
    // Being a template, this function can take the delegate's nested state type by deduction
    // without naming it. The closures keep a reference to the state and take its mutex themselves,
    // so they must not be called with that mutex held.
    return GroupedDiscoveryLinks{state.hdEntryProcessingQueue,
                                 [&state](std::vector<std::string> keys) {
                                     std::lock_guard lock(state.mutex);
                                     state.keysToOmit = std::move(keys);
                                 },
                                 [&state] { return state.parentProxy(); }, [&state] { state.beginSuicideTimer(); }};
}

}  // namespace

void AppDelegate::asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(const std::vector<std::string>& paths,
                                                                                     const std::string& discoveryId,
                                                                                     const Json& options) {
    // Set before anything is queued, because queueing can block while the waiting list is full.
    receivedInstruction_.store(true);
    const DiscoveryOptions read = discoveryOptionsFromDictionary(options);
    GroupedRequest request;
    request.paths = paths;
    request.discoveryId = discoveryId;
    // Bit 1 asks for spans and bit 2 for merges: 2 sets merge alone, 3 sets both.
    request.span = (read.desiredGroupings & 1) != 0;
    request.merge = (read.desiredGroupings & 2) != 0;
    request.deepSearch = read.deepSearch;
    request.extensionsToIgnore = read.extensionsToIgnore;
    request.filePathsToIgnore = read.filePathsToIgnore;
    request.keysToIgnore = read.keysToIgnore;
    request.createImages = read.createImages;
    request.imageFolder = read.imageOutputDirectory;
    request.exactSize = read.imageSize;
    request.positions = read.imagePercentages;
    request.tiffData = read.returnImagesAsTiffData;
    request.compressionFactor = read.imageCompressionFactor;
    auto& state = discoveryState();
    // The closure owns the request and the result of beginPeerWork(), taken before async() is
    // entered. It is thus held while the caller waits for room, while the request is queued and
    // until it has finished.
    state.decoderDiscoveryQueue.async([this, links = groupedDiscoveryLinksOf(state), request = std::move(request),
                                       work = beginPeerWork()] { runGroupedDiscovery(*this, links, request); });
}

void AppDelegate::asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
    const std::vector<std::string>& paths, std::uint64_t desiredMediaFileGroupings, const std::string& discoveryId,
    const std::vector<std::string>& extensionsToIgnore, const std::vector<std::string>& knownMediaFilesToIgnore,
    bool createImagesForVideoFiles, const std::optional<std::string>& imageOutputDirectory,
    const std::optional<PosterSize>& desiredImageSize, const std::vector<double>& desiredImagePercentageLocations,
    const std::vector<std::string>& keysToIgnore, bool performDeepSearchOfSubDirectories) {
    // The positional form. It has no arguments for TIFF data or compression, so these stay at
    // their defaults, and it sets positional, which makes runGroupedDiscovery accept each partner
    // and skip the RED step.
    receivedInstruction_.store(true);
    GroupedRequest request;
    request.paths = paths;
    request.discoveryId = discoveryId;
    request.span = (desiredMediaFileGroupings & 1) != 0;
    request.merge = (desiredMediaFileGroupings & 2) != 0;
    request.deepSearch = performDeepSearchOfSubDirectories;
    request.extensionsToIgnore = extensionsToIgnore;
    request.filePathsToIgnore = knownMediaFilesToIgnore;
    request.keysToIgnore = keysToIgnore;
    request.createImages = createImagesForVideoFiles;
    request.imageFolder = imageOutputDirectory;
    // Passed through sizeOf so that the same limits hold as in the options form; a size outside
    // them is treated as not given.
    if (desiredImageSize) request.exactSize = sizeOf(Json::array({desiredImageSize->width, desiredImageSize->height}));
    request.positions = positionsOf(desiredImagePercentageLocations);
    request.positional = true;
    auto& state = discoveryState();
    state.decoderDiscoveryQueue.async([this, links = groupedDiscoveryLinksOf(state), request = std::move(request),
                                       work = beginPeerWork()] { runGroupedDiscovery(*this, links, request); });
}

void AppDelegate::asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
    const std::vector<std::string>& paths, std::uint64_t desiredMediaFileGroupings, const std::string& discoveryId,
    const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
    const std::optional<std::string>& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore) {
    // The short form asks for a deep search, without an exact size, poster positions or keys to
    // omit. Note that the known files come last in its own arguments but fifth in the call.
    asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
        paths, desiredMediaFileGroupings, discoveryId, extensionsToIgnore, knownMediaFilesToIgnore, createImagesForVideoFiles,
        imageOutputDirectory, std::nullopt, {}, {}, true);
}

namespace {

// Runs on a discovery worker. The evaluation calls back with each item it has found; the callback
// settles which paths get an entry and queues a step that builds and sends them on the entry
// queue. The worker then waits for all steps before it sends the total. Several discoveries can
// run side by side, but they share the one serial entry queue.
void runGroupedDiscovery(AppDelegate& delegate, const GroupedDiscoveryLinks& links, const GroupedRequest& request) {
    const auto aggregate = HDFFormatAggregate::aggregate();
    fnd::SerialQueue& entryQueue = links.entryQueue;
    // Stored for senders that do not pass their own list. Concurrent requests overwrite each other
    // here, which is why the steps below carry their own copy.
    links.storeKeysToOmit(request.keysToIgnore);
    if (request.createImages && request.imageFolder && !request.imageFolder->empty()) {
        // The error code keeps a folder that cannot be made from throwing, so the discovery goes
        // on regardless.
        std::error_code ec;
        if (!fs::exists(*request.imageFolder, ec)) fs::create_directories(*request.imageFolder, ec);
    }
    const std::vector<double> positions = AppDelegate::posterPositions(request.positions);
    const std::uint64_t maxWidth = AppDelegate::maximumPosterWidthForExactImageSize(request.exactSize);
    const std::string imageFolder = request.imageFolder.value_or("");
    // Posters: files in the image folder only, never without one.
    const auto decorate = [&](AnalysisEntry& entry, const HDFUtilityList& decoders) {
        if (!request.createImages) return;
        // TIFF data travels inside the entry, so this branch comes before the test for an empty
        // image folder.
        if (request.tiffData) {
            auto tiffs = aggregate->createImageTiffDataForVideoFile(entry.filePath, decoders, positions, imageFolder, maxWidth,
                                                                    request.exactSize);
            if (!tiffs.empty()) entry.tiffDataList = std::move(tiffs);
            return;
        }
        if (imageFolder.empty()) return;
        // Without a factor the argument is left out altogether, so that the maker's default
        // applies.
        auto files = request.compressionFactor
                         ? aggregate->createImagesForVideoFile(entry.filePath, decoders, positions, imageFolder, maxWidth,
                                                               request.exactSize, *request.compressionFactor)
                         : aggregate->createImagesForVideoFile(entry.filePath, decoders, positions, imageFolder, maxWidth,
                                                               request.exactSize);
        if (files.empty()) return;
        // The first file has to be copied before the list is moved away in the next line.
        entry.imageFile = files.front();
        entry.listOfImageFiles = std::move(files);
    };

    // Raised on the entry queue and read on this thread once the steps are done.
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Lives as long as the request, because representativeRedEntryPaths is given the same list for
    // each RED clip that turns up.
    std::vector<std::string> processedRedPaths;
    fnd::DispatchGroup group;
    // Shared and not a plain local: the last step signals it after leaving the group, when this
    // function may already have returned.
    auto ahead = std::make_shared<fnd::DispatchSemaphore>(kEntryStepsAhead);

    ScreenedPaths screened = screenRequestedPaths(request.paths, request.deepSearch);
    // The evaluation is told to ignore the refused items together with the files the parent
    // already knows.
    std::vector<std::string> ignored = request.filePathsToIgnore;
    ignored.insert(ignored.end(), screened.refused.begin(), screened.refused.end());
    // Refers to the list inside screened, which therefore must not be changed or moved until the
    // evaluation is over.
    const std::vector<std::string>& requested = screened.paths;
    detail::RequestedScopes requestedScopes(requested);

    aggregate->evaluateFormatOfFilePaths(
        requested, request.extensionsToIgnore, ignored, request.deepSearch, request.span, request.merge,
        [&](const std::string& item, const std::optional<std::vector<std::string>>& spans,
            const std::optional<std::vector<std::string>>& merges, const HDFUtilityList& utilities) {
            std::vector<std::string> spanList = spans.value_or(std::vector<std::string>{});
            std::vector<std::string> mergeList = merges.value_or(std::vector<std::string>{});
            // The item itself comes first, followed by the partners accepted below. A partner
            // named both as a span and as a merge is added once.
            std::vector<std::string> entryPaths{item};
            const auto accept = [&](const std::vector<std::string>& partners, bool flag) {
                for (const auto& partner : partners) {
                    if (std::find(entryPaths.begin(), entryPaths.end(), partner) != entryPaths.end()) continue;
                    // With a deep search of /a and both grouping bits off, a partner /a/2.mov is
                    // accepted for lying in a searched folder, while /b/3.mov is not. The test
                    // uses the paths as the parent named them, before screening.
                    if (request.positional || flag || passesScopeFilter(partner, request.paths, request.deepSearch))
                        entryPaths.push_back(partner);
                }
            };
            accept(spanList, request.span);
            accept(mergeList, request.merge);
            HDFUtilityList decoders;
            HDFUtilityList reference;
            // Splits the utilities by role while keeping their order within each list.
            for (const auto& utility : utilities) (hasDecoderRole(utility) ? decoders : reference).push_back(utility);
            if (!request.positional) {
                for (const auto& utility : utilities) {
                    if (!isRedClipUtility(utility)) continue;
                    // For a RED clip the accepted paths are replaced by the representative ones.
                    // The span list is emptied along with them, so no span group is sent for the
                    // item.
                    entryPaths = AppDelegate::representativeRedEntryPaths(entryPaths, utility, processedRedPaths);
                    spanList.clear();
                }
            }
            // Partners a utility names are opened only when they are files inside what was named.
            std::erase_if(entryPaths, [&](const std::string& path) { return path != item && !requestedScopes.mayOpen(path); });
            // The RED step may have left no path, and then nothing is queued or sent for this
            // item.
            if (entryPaths.empty()) return;
            // Holds the evaluation back once 32 steps are queued or running; each step carries
            // copies of its lists, so a large tree would otherwise pile them up in memory.
            ahead->wait();
            // Entered before the step is queued. If the step did this itself, group.wait() could
            // find the group empty and return too early.
            group.enter();
            entryQueue.async([&delegate, &group, ahead, counter, aggregate, decorate, entryPaths = std::move(entryPaths),
                              decoders = std::move(decoders), reference = std::move(reference), spanList = std::move(spanList),
                              mergeList = std::move(mergeList), id = request.discoveryId, omitted = request.keysToIgnore] {
                std::vector<AnalysisEntry> entries;
                for (const auto& path : entryPaths) {
                    // Counted before the entry is built, so the total covers the paths that were
                    // tried, including those for which no entry results.
                    counter->fetch_add(1);
                    // Each path has its own try, so one that fails costs neither its partners
                    // their entries nor the group its leave() below.
                    try {
                        AnalysisEntry entry;
                        // Fills just the base part of the entry; the poster fields belong to the
                        // derived type and are set by decorate, which needs the file path from
                        // here.
                        static_cast<mediorb::HDFAnalysisEntry&>(entry) = aggregate->analysisEntryForFileURL(path, decoders, reference);
                        if (entry.filePath.empty()) continue;
                        decorate(entry, decoders);
                        entries.push_back(std::move(entry));
                    } catch (const std::exception& error) {
                        fnd::log::warning("no entry for {}: {}", path, error.what());
                    } catch (...) {
                        fnd::log::warning("no entry for {}", path);
                    }
                }
                AppDelegate::GroupingDictionary dictionary;
                // Key 0 is present even with an empty list, and sendGroupingDictionary relies on
                // it when deciding whether to omit keys.
                dictionary[0] = entries;
                // Picks entries by file path in the order of key 0. A partner that was not
                // accepted, or whose entry failed, is therefore missing from its group as well.
                const auto among = [&](const std::vector<std::string>& list) {
                    std::vector<AnalysisEntry> found;
                    for (const auto& entry : entries)
                        if (std::find(list.begin(), list.end(), entry.filePath) != list.end()) found.push_back(entry);
                    return found;
                };
                // Keys 1 and 2 appear only when they have entries. Item A with span partner B and
                // no merges gives 0: [A, B] and 1: [B], provided the span list names B alone.
                if (auto span = among(spanList); !span.empty()) dictionary[1] = std::move(span);
                if (auto merge = among(mergeList); !merge.empty()) dictionary[2] = std::move(merge);
                // A failed send must not skip the two calls after it: the discovery would then
                // wait for this step without end.
                try {
                    // The keys this request asked to omit, whatever a later request asks.
                    delegate.sendGroupingDictionary(dictionary, id, omitted);
                } catch (const std::exception& error) {
                    fnd::log::warning("the grouping of {} was not sent: {}", entryPaths.front(), error.what());
                }
                // The group belongs to the waiting function, which may return as soon as the last
                // step has left. Nothing that refers to its locals may be used after this line;
                // the semaphore is shared and may.
                group.leave();
                ahead->signal();
            });
        });
    // Ensures that the total follows the last grouping message, and that the locals the steps
    // refer to outlive them.
    group.wait();
    if (auto parent = links.parentProxy())
        sendToParent(parent, kTotalMessage,
                     Json::array({request.discoveryId, counter->load(), static_cast<std::int64_t>(::getpid())}));
    // Started whether or not a parent is there, unlike in the registry and format requests below,
    // which start it only without one.
    links.beginSuicideTimer();
}

}  // namespace

// ---- Registry, format discovery, single poster, flat discovery ----

using detail::holdsUnreadableItem;

void AppDelegate::asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths, const std::string& discoveryId, const std::vector<std::string>& extensionsToIgnore,
    bool createImagesForVideoFiles, const std::optional<std::string>& imageOutputDirectory,
    const std::vector<std::string>& knownMediaFilesToIgnore) {
    receivedInstruction_.store(true);
    auto& state = discoveryState();
    state.decoderDiscoveryQueue.async([this, &state, paths, discoveryId, extensionsToIgnore, createImagesForVideoFiles,
                                       imageOutputDirectory, knownMediaFilesToIgnore, work = beginPeerWork()] {
        // Made into a set because it is consulted for each folder and file.
        const std::set<std::string> known(knownMediaFilesToIgnore.begin(), knownMediaFilesToIgnore.end());
        const auto aggregate = HDFFormatAggregate::sharedInstance();
        // Folders are tested with the sequence decoders and single files with the video file
        // decoders, so each kind of path meets only the decoders meant for it.
        const HDFUtilityList sequenceDecoders = aggregate->imageSequenceDecoders();
        const HDFUtilityList fileDecoders = aggregate->videoFileDecoders();
        // No folder here means that no poster is asked for, whether images were switched off or no
        // folder was named.
        const std::optional<std::string> imageFolder = createImagesForVideoFiles ? imageOutputDirectory : std::nullopt;
        std::uint64_t sent = 0;
        const auto report = [&](const std::string& path, const HDFUtilityList& decoders) {
            const auto entry = registryInformationEntryForURL(path, decoders, imageFolder);
            sendInformationDictionaryToParentApp(archivedRegistryInformationEntry(entry), path, discoveryId);
            ++sent;
        };
        detail::RequestedScopes scopes(paths);
        for (const auto& [folder, files] : folderRegistryForFileSystemPaths(paths, extensionsToIgnore)) {
            // A folder reached through a link out of what was named is not read.
            if (!scopes.mayOpen(folder)) continue;
            HDFUtilityList decoders;
            // A folder that holds an unreadable item is not shown to the sequence decoders, which
            // would open what lies in it. Its decoder list stays empty, so its files are tested
            // one by one below.
            if (!holdsUnreadableItem(folder)) decoders = decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(folder, sequenceDecoders);
            if (!decoders.empty()) {
                // A sequence folder stands for its frames, reported or known.
                if (!known.count(folder)) report(folder, decoders);
                continue;
            }
            for (const auto& file : files) {
                // The lookup among known files comes first because it needs no disk access.
                if (known.count(file) || !scopes.mayOpen(file) || HDFTreeWalk::isFolder(file)) continue;
                const auto fileDecodersFound = decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(file, fileDecoders);
                if (!fileDecodersFound.empty()) report(file, fileDecodersFound);
            }
        }
        // The total is the number of reports made, as a skipped or unrecognised path never reaches
        // report().
        if (auto parent = state.parentProxy())
            sendToParent(parent, kTotalMessage, Json::array({discoveryId, sent, static_cast<std::int64_t>(::getpid())}));
        else
            state.beginSuicideTimer();
    });
}

void AppDelegate::asynchronuslyDiscoverHDFormatsForFilePaths(const std::vector<std::string>& filePaths,
                                                             const std::vector<std::string>& leafDirectories,
                                                             const std::string& discoveryId,
                                                             const std::vector<std::string>& extensionsToIgnore) {
    receivedInstruction_.store(true);
    auto& state = discoveryState();
    state.decoderDiscoveryQueue.async(
        [this, &state, filePaths, leafDirectories, discoveryId, extensionsToIgnore, work = beginPeerWork()] {
        const auto aggregate = HDFFormatAggregate::sharedInstance();
        const HDFUtilityList reference = aggregate->orderedNonDecoderUtilitiesByFormatDiscoverySpeed();
        std::uint64_t count = 0;
        // The two loops below share this reporter. It sends the names of the decoders as text,
        // where the registry request sends archived utilities under the same key.
        const auto report = [&](const std::string& path, const HDFUtilityList& decoders) {
            // Counted before the extension test, so a recognised file with an ignored extension is
            // part of the total although no information is sent for it.
            ++count;
            // Ignored extensions apply to files; a folder is reported whatever its name ends in.
            if (!extensionsToIgnore.empty() && !HDFTreeWalk::isFolder(path) && filePathHasExtensionInList(path, extensionsToIgnore))
                return;
            const AnalysisEntry described = analysisEntryForFileURL(path, decoders, reference);
            Json names = Json::array();
            for (const auto& decoder : decoders) names.push_back(decoder->name());
            Json information = {{mediorb::kHDFMetadataDictionaryKey, mediorb::archiveMetadataDictionary(described.metadata)},
                                {mediorb::kHDFListOfDecodersKey, std::move(names)}};
            // The first utility found stands for the format, and is sent as a list of one name.
            if (described.hdUtilities && !described.hdUtilities->empty())
                information[mediorb::kHDFListOfHDUtilitiesKey] = Json::array({described.hdUtilities->front()->name()});
            sendInformationDictionaryToParentApp(information, path, discoveryId);
        };
        std::set<std::string> remembered;
        for (const auto& folder : leafDirectories) {
            // A folder skipped here is not remembered, so files named from it can still be
            // reported singly.
            if (!HDFTreeWalk::isFolder(folder) || holdsUnreadableItem(folder)) continue;
            const auto decoders =
                HDFFormatAggregate::videoDecodersIdentifyingAVideoTrackInFileAtURL(folder, aggregate->directoryVolumeDecoders());
            if (decoders.empty()) continue;
            remembered.insert(fs::path(folder).lexically_normal().string());
            report(folder, decoders);
        }
        for (const auto& file : filePaths) {
            // Files directly inside a folder already reported as a sequence are its frames. With
            // /clips/A remembered, /clips/A/0001.dpx is skipped, but /clips/A/sub/x.mov is still
            // tested, because only the direct parent is compared.
            if (remembered.count(fs::path(file).lexically_normal().parent_path().string())) continue;
            if (!detail::isReadableKind(file) || HDFTreeWalk::isFolder(file)) continue;
            const auto decoders = HDFFormatAggregate::videoDecodersIdentifyingAVideoTrackInFileAtURL(file, aggregate->videoFileDecoders());
            if (!decoders.empty()) report(file, decoders);
        }
        if (auto parent = state.parentProxy())
            sendToParent(parent, kTotalMessage, Json::array({discoveryId, count, static_cast<std::int64_t>(::getpid())}));
        else
            state.beginSuicideTimer();
    });
}

void AppDelegate::asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& videoPath,
                                                                   const std::vector<std::uint8_t>& encodedDecoderUtilitiesList,
                                                                   const std::string& outputImageToDirectory) {
    receivedInstruction_.store(true);
    // This request does its work on the calling thread and not on the discovery queue. When the
    // decoder list cannot be read, it ends with a log line and no message to the parent.
    auto decoders = utilityListFromArchive(encodedDecoderUtilitiesList);
    if (!decoders) {
        fnd::log::warning("the decoders of a poster request cannot be read: {}", decoders.error().description);
        return;
    }
    // Stays empty when the path may not be read or no poster could be made; the parent is then
    // sent null in its place.
    std::optional<std::string> poster;
    if (detail::isReadableKind(videoPath))
        poster = createImageForVideoFile(videoPath, *decoders, outputImageToDirectory, kFWDefaultMaxPosterWidth, std::nullopt);
    auto& state = discoveryState();
    if (auto parent = state.parentProxy())
        sendToParent(parent, kImageCreatedMessage,
                     Json::array({videoPath, poster ? Json(*poster) : Json(nullptr), static_cast<std::int64_t>(::getpid())}));
    else
        state.commitSuicide();
}

// Answers its caller directly, so it runs on the calling thread with a deep search, without spans,
// merges or posters. The result has one flattened dictionary per item, keyed by path.
std::map<std::string, Json> AppDelegate::discoverDecodableMediaFilesLocatedAtPaths(
    const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
    const std::vector<std::string>& knownMediaFilesToIgnore) {
    receivedInstruction_.store(true);
    const auto aggregate = HDFFormatAggregate::aggregate();
    ScreenedPaths screened = screenRequestedPaths(paths, true);
    std::vector<std::string> ignored = knownMediaFilesToIgnore;
    ignored.insert(ignored.end(), screened.refused.begin(), screened.refused.end());
    std::map<std::string, Json> found;
    aggregate->evaluateFormatOfFilePaths(
        screened.paths, extensionsToIgnore, ignored, true, false, false,
        [&](const std::string& item, const auto&, const auto&, const HDFUtilityList& utilities) {
            HDFUtilityList decoders;
            HDFUtilityList reference;
            for (const auto& utility : utilities) (hasDecoderRole(utility) ? decoders : reference).push_back(utility);
            AnalysisEntry entry;
            static_cast<mediorb::HDFAnalysisEntry&>(entry) = aggregate->analysisEntryForFileURL(item, decoders, reference);
            Json flat = Json::object();
            // Kept in a variable because items() only refers to the value; on a temporary the loop
            // would read a destroyed object.
            const Json archived = archivedAnalysisEntry(entry);
            for (const auto& [key, value] : archived.items()) {
                // Plain dictionaries are dissolved into the entry by one level, while archived
                // objects, known by their class key, stay whole. {"x": {"a": 1}, "y": 2} becomes
                // {"a": 1, "y": 2}. Where two names coincide, the one written later stands.
                if (value.is_object() && !value.contains(fnd::kArchiveClassKey)) {
                    for (const auto& [innerKey, innerValue] : value.items()) flat[innerKey] = innerValue;
                } else {
                    flat[key] = value;
                }
            }
            found[item] = std::move(flat);
        });
    return found;
}

void AppDelegate::rewrite_asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths() { receivedInstruction_.store(true); }
void AppDelegate::extractMetadataForFFmpegFileURLs() { receivedInstruction_.store(true); }
void AppDelegate::asynchronuslyCreateDecodableFileRegistryForFileSystemPaths() { receivedInstruction_.store(true); }
void AppDelegate::asynchronuslyCreateFullFormatFileRegistryForFileSystemPaths() { receivedInstruction_.store(true); }

// ---- The requests as remote methods ----

namespace {

using relaywick::ArgumentShape;
using relaywick::ValueKind;

outside::foundation::Error badArguments(const std::string& reason) {
    return outside::foundation::Error::make(relaywick::kRelaywickErrorDomain, relaywick::kConnectionBadArgumentsError,
                                            "A discovery request has arguments of the wrong kind", reason);
}

// Paths as strings or as URL values.
std::optional<std::vector<std::string>> pathsOf(const Json& list) {
    // Null stands for an argument that was not given and reads as an empty list. One item that is
    // neither text nor a URL makes the whole list unreadable, so no request runs on part of its
    // paths.
    if (list.is_null()) return std::vector<std::string>{};
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& item : list) {
        if (item.is_string())
            paths.push_back(item.get<std::string>());
        else if (auto path = relaywick::urlPath(item))
            paths.push_back(*path);
        else
            return std::nullopt;
    }
    return paths;
}

std::optional<std::string> optionalString(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

std::uint64_t unsignedOf(const Json& value) {
    // Tested first because an unsigned value also counts as an integer, and a very large one would
    // turn negative in the signed reading and end as 0. Negative numbers give 0, so here -1 asks
    // for no grouping, unlike in the options dictionary.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, value.get<std::int64_t>()));
    return 0;
}

}  // namespace

// Ties each message name to the method that serves it. The handlers keep a pointer to this
// delegate, so it has to outlive the table they are entered in. One-way methods return null, while
// waiting methods return the answer itself.
void AppDelegate::addDiscoveryMethods(relaywick::MethodTable& methods) {
    detail::CountedMethods table(methods, [this] { return beginPeerWork(); });
    // The flat discovery answers with utilities and metadata values inside; both ends of
    // the connection read them.
    static std::once_flag registered;
    // The registration is not tied to one delegate, so a static flag limits it to once per
    // process.
    std::call_once(registered, [] {
        for (const auto& name : discoveryArchiveClassNames()) relaywick::registerArchivableClass(name);
    });
    using K = ValueKind;
    const ArgumentShape paths{K::array, true};
    const ArgumentShape text{K::string};
    const ArgumentShape optionalText{K::string, true};
    const ArgumentShape list{K::array, true};
    const ArgumentShape flag{K::boolean};
    const ArgumentShape integer{K::integer};
    // Every handler reads its arguments fully before it starts anything.
    const auto strings = [](const Json& value, const char* what) -> std::vector<std::string> {
        auto read = pathsOf(value);
        // The text names the argument at fault; guarded turns the exception into an error that
        // carries it as the reason.
        if (!read) throw std::invalid_argument(what);
        return *read;
    };
    // Wraps a handler so that unreadable arguments become a bad-arguments error for the caller.
    // Just std::invalid_argument is translated; other exceptions pass through to whoever called
    // the handler.
    const auto guarded = [](auto body) {
        return [body](const Json& a, const relaywick::PeerInfo&) -> outside::foundation::Result<Json> {
            try {
                return body(a);
            } catch (const std::invalid_argument& error) {
                return badArguments(error.what());
            }
        };
    };

    table.oneWay("asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:discoveryId:options:",
                 {paths, text, {K::dictionary, true}}, guarded([this, strings](const Json& a) -> Json {
                     asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(strings(a[0], "paths"),
                                                                                        a[1].get<std::string>(), a[2]);
                     return nullptr;
                 }));
    table.oneWay(
        "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:desiredMediaFileGroupings:discoveryId:"
        "extensionsToIgnore:knownMediaFilesToIgnore:createImagesForVideoFiles:imageOutputDirectory:desiredImageSize:"
        "desiredImagePercentageLocations:keysToIgnore:performDeepSearchOfSubDirectories:",
        {paths, integer, text, list, list, flag, optionalText, {K::any}, list, list, flag},
        guarded([this, strings](const Json& a) -> Json {
            // The indexes follow the order of the colons in the message name. Lists read through
            // strings() reject the request when an item is wrong, whereas an unusable size or
            // position is merely treated as not given.
            asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
                strings(a[0], "paths"), unsignedOf(a[1]), a[2].get<std::string>(), strings(a[3], "extensions"),
                strings(a[4], "known files"), a[5].get<bool>(), optionalString(a[6]), sizeOf(a[7]), numbersOf(a[8]),
                strings(a[9], "keys"), a[10].get<bool>());
            return nullptr;
        }));
    table.oneWay(
        "asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:desiredMediaFileGroupings:discoveryId:"
        "extensionsToIgnore:createImagesForVideoFiles:imageOutputDirectory:knownMediaFilesToIgnore:",
        {paths, integer, text, list, flag, optionalText, list}, guarded([this, strings](const Json& a) -> Json {
            // Picks the short overload by its argument types: here the flag follows the
            // extensions, and the known files come last.
            asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
                strings(a[0], "paths"), unsignedOf(a[1]), a[2].get<std::string>(), strings(a[3], "extensions"),
                a[4].get<bool>(), optionalString(a[5]), strings(a[6], "known files"));
            return nullptr;
        }));
    table.oneWay(
        "asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:discoveryId:extensionsToIgnore:createImagesForVideoFiles:"
        "imageOutputDirectory:knownMediaFilesToIgnore:",
        {paths, text, list, flag, optionalText, list}, guarded([this, strings](const Json& a) -> Json {
            asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(strings(a[0], "paths"), a[1].get<std::string>(),
                                                                       strings(a[2], "extensions"), a[3].get<bool>(),
                                                                       optionalString(a[4]), strings(a[5], "known files"));
            return nullptr;
        }));
    table.oneWay(
        "asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:discoveryId:extensionsToIgnore:createImagesForVideoFiles:"
        "imageOutputDirectory:",
        {paths, text, list, flag, optionalText}, guarded([this, strings](const Json& a) -> Json {
            // Leaves out the known files, so the default from the method's declaration applies.
            asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(strings(a[0], "paths"), a[1].get<std::string>(),
                                                                       strings(a[2], "extensions"), a[3].get<bool>(),
                                                                       optionalString(a[4]));
            return nullptr;
        }));
    table.oneWay("asynchronuslyDiscoverHDFormatsForFilePaths:leafDirectories:discoveryId:extensionsToIgnore:",
                 {paths, paths, text, list}, guarded([this, strings](const Json& a) -> Json {
                     asynchronuslyDiscoverHDFormatsForFilePaths(strings(a[0], "paths"), strings(a[1], "folders"),
                                                                a[2].get<std::string>(), strings(a[3], "extensions"));
                     return nullptr;
                 }));
    table.oneWay("asynchronuslyDiscoverHDFormatsForFilePaths:leafDirectories:discoveryId:", {paths, paths, text},
                 guarded([this, strings](const Json& a) -> Json {
                     asynchronuslyDiscoverHDFormatsForFilePaths(strings(a[0], "paths"), strings(a[1], "folders"),
                                                                a[2].get<std::string>());
                     return nullptr;
                 }));
    table.oneWay("asynchronuslyCreateImageFileForHDVideoFileAtPath:encodedDecoderUtilitiesList:outputImageToDirectory:",
                 {text, {K::data}, text}, guarded([this](const Json& a) -> Json {
                     asynchronuslyCreateImageFileForHDVideoFileAtPath(a[0].get<std::string>(), bytesOf(a[1]),
                                                                      a[2].get<std::string>());
                     return nullptr;
                 }));
    table.waiting("synchronusListOfKnownVideoFileExtensions", {},
                  guarded([](const Json&) -> Json { return synchronusListOfKnownVideoFileExtensions(); }));
    table.waiting("synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath:extensionsToIgnore:", {paths, list},
                  guarded([this, strings](const Json& a) -> Json {
                      Json answer = Json::object();
                      for (const auto& [item, present] :
                           synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(strings(a[0], "paths"),
                                                                                         strings(a[1], "extensions")))
                          answer[item] = present;
                      return answer;
                  }));
    table.waiting("synchronuslyDiscoverAudioMetadataForAudioFilePaths:", {paths}, guarded([this, strings](const Json& a) -> Json {
                      std::optional<std::vector<std::string>> given;
                      // Null and an empty list are kept apart here, because the method takes an
                      // optional list.
                      if (!a[0].is_null()) given = strings(a[0], "paths");
                      Json answer = Json::object();
                      for (const auto& [path, metadata] : synchronuslyDiscoverAudioMetadataForAudioFilePaths(given))
                          answer[path] = mediorb::archiveMetadataDictionary(metadata);
                      return answer;
                  }));
    // Reads the first three arguments, which both message forms below have in common, so one body
    // serves them both.
    const auto flat = [this, strings](const Json& a) -> Json {
        Json answer = Json::object();
        // Bound by a non-const reference so that each entry can be moved out of the returned map,
        // which lives until the loop ends.
        for (auto& [path, entry] : discoverDecodableMediaFilesLocatedAtPaths(strings(a[0], "paths"), strings(a[1], "extensions"),
                                                                            strings(a[2], "known files")))
            answer[path] = std::move(entry);
        return answer;
    };
    table.waiting("discoverDecodableMediaFilesLocatedAtPaths:extensionsToIgnore:knownMediaFilesToIgnore:", {paths, list, list},
                  guarded(flat));
    table.waiting(
        "discoverDecodableMediaFilesLocatedAtPaths:extensionsToIgnore:knownMediaFilesToIgnore:createImages:imageOutputDirectory:"
        "desiredImageSize:desiredImagePercentageLocations:",
        {paths, list, list, {K::any}, {K::any}, {K::any}, {K::any}}, guarded(flat));
    table.waiting("createImagesForMediaFile:outputDirectory:fileDecoders:imagePercentageLocations:imageSizeValue:",
                  {text, text, {K::data}, list, {K::any}}, guarded([](const Json& a) -> Json {
                      auto decoders = utilityListFromArchive(bytesOf(a[2]));
                      // Unreadable decoders come back to the waiting caller as a bad-arguments
                      // error.
                      if (!decoders) throw std::invalid_argument("decoders");
                      // A path that may not be read gives an empty list of images and no error.
                      if (!detail::isReadableKind(a[0].get<std::string>())) return Json::array();
                      return createImagesForMediaFile(a[0].get<std::string>(), a[1].get<std::string>(), *decoders,
                                                      positionsOf(numbersOf(a[3])), sizeOf(a[4]));
                  }));
    table.oneWay("rewrite_asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths:discoveryId:options:",
                 {{K::any}, {K::any}, {K::any}}, guarded([this](const Json&) -> Json {
                     rewrite_asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths();
                     return nullptr;
                 }));
    table.oneWay("extractMetadataForFFmpegFileURLs:posterImageOptions:", {{K::any}, {K::any}}, guarded([this](const Json&) -> Json {
                     extractMetadataForFFmpegFileURLs();
                     return nullptr;
                 }));
    table.oneWay("asynchronuslyCreateDecodableFileRegistryForFileSystemPaths:", {{K::any}}, guarded([this](const Json&) -> Json {
                     asynchronuslyCreateDecodableFileRegistryForFileSystemPaths();
                     return nullptr;
                 }));
    table.oneWay("asynchronuslyCreateFullFormatFileRegistryForFileSystemPaths:", {{K::any}}, guarded([this](const Json&) -> Json {
                     asynchronuslyCreateFullFormatFileRegistryForFileSystemPaths();
                     return nullptr;
                 }));
}

}  // namespace framewell
