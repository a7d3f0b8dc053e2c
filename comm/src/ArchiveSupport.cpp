/*
 * Turns CBOR bytes into archived Json objects and back, under size limits and a list of permitted
 * class names. decodeArchive measures larger input before building it, while decodeArchiveMembers
 * takes small frames apart into a reusable member list and falls back to decodeArchive whenever
 * something is out of order. The permitted names are immutable sets that are replaced under a
 * mutex, with a generation count that lets a view skip the lock. ArchiveReader then reads typed
 * members and remembers its first failure, so callers check its state after the last read, not
 * after each one.
 */
#include "relaywick/ArchiveSupport.hpp"

#include "outside/foundation/DeepStack.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>
#include <mutex>
#include <utility>

namespace relaywick {

namespace {

using outside::foundation::kKeyedArchiveErrorDomain;

Error relaywickError(std::int64_t code, std::string description, std::string reason = {}) {
    return Error::make(kRelaywickErrorDomain, code, std::move(description), std::move(reason));
}

// Measures a CBOR archive before anything is built from it: a few bytes can
// announce millions of values, each of which costs far more once decoded.
class SizeCheck {
public:
    // Keeps a reference to the limits, so they must outlive the check.
    explicit SizeCheck(const ArchiveDecodingLimits& limits) : limits_(limits) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t& s) { return text(s.size()) && value(); }
    // Binary data is held to maxBytes, not maxStringBytes, although a refusal uses the same code
    // as a text that is too long.
    bool binary(Json::binary_t& b) {
        if (b.size() > limits_.maxBytes) return refuse(kArchiveTextTooLongError, "data value too large");
        return value();
    }
    // A key is checked for length but not counted as a value. For {"a":1} the map counts as one
    // container and one value and the 1 as a second value, so the totals are 1 and 2.
    bool key(Json::string_t& s) { return text(s.size()); }
    bool start_object(std::size_t) { return container(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return container(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // Keeps an earlier refusal, so that a parse error cannot replace the reason that stopped
        // the pass.
        if (!refused_) {
            code_ = outside::foundation::kKeyedArchiveMalformedError;
            reason_ = e.what();
            refused_ = true;
        }
        return false;
    }

    bool refused() const { return refused_; }
    std::int64_t code() const { return code_; }
    const std::string& reason() const { return reason_; }

private:
    bool value() {
        // Counts first and compares afterwards, so exactly maxValues values pass: with a limit of
        // 3 the third is accepted and the fourth refused.
        if (++values_ > limits_.maxValues) return refuse(kArchiveTooManyObjectsError, "too many values");
        return true;
    }
    bool text(std::size_t size) {
        if (size > limits_.maxStringBytes) return refuse(kArchiveTextTooLongError, "text too long");
        return true;
    }
    // A list or map counts towards three limits: containers, depth and, through value(), the
    // values. With maxDepth 2, [[1]] passes and [[[1]]] is refused at the third opening.
    bool container() {
        if (++containers_ > limits_.maxContainers) return refuse(kArchiveTooManyObjectsError, "too many objects");
        if (++depth_ > limits_.maxDepth) {
            return refuse(outside::foundation::kKeyedArchiveTooDeepError, "nested too deeply");
        }
        return value();
    }
    bool leave() {
        // Pairs with the increment in container(), so depth_ measures present nesting and siblings
        // do not add up.
        --depth_;
        return true;
    }
    // Returning false is what makes the parser stop, so nothing after the first violation is read.
    bool refuse(std::int64_t code, const char* reason) {
        refused_ = true;
        code_ = code;
        reason_ = reason;
        return false;
    }

    const ArchiveDecodingLimits& limits_;
    std::size_t values_ = 0;
    std::size_t containers_ = 0;
    std::size_t depth_ = 0;
    bool refused_ = false;
    std::int64_t code_ = 0;
    std::string reason_;
};

// The set behind names is never edited once published; a registration puts a larger copy in its
// place. Whoever holds an older pointer can go on reading it without the mutex.
struct ClassRegistry {
    std::mutex mutex;
    // Counts the lists made, so that a view can tell its list is the latest without the lock.
    std::atomic<std::uint64_t> generation{1};
    std::shared_ptr<const std::set<std::string>> names = std::make_shared<const std::set<std::string>>(std::set<std::string>{
        "RCSInternalDistributedTask",
        "RCSSInternalDistributedServiceProviderFileAnalysisTask",
        "RCSInternalDistributedServiceProviderTranscodeTask",
        "RCSInternalDistributedFileTask",
        "RCSInternalDistributedMediaFileConversionTask",
        "RCSInternalDistributedO2MMediaFileConversionTask",
        "RCSInternalDistributedMediaListConversionTask",
        "RCSFileConversionSource",
        "RCSConversionFileOutput",
        kURLClassName,
        kErrorClassName,
        // Media classes that travel nested inside tasks; their own libraries
        // read them, Relaywick passes them through.
        "HDFMediaFileDetail",
        "AVCMediaConversionOptions",
        "AVCVideoConversionOptions",
        "AVCAudioConversionOptions",
        "AVCVideoOverlayOptions",
        "AVMMediaEssence",
        "FFMVideoMediaEssence",
        "FFMAudioMediaEssence",
    });
};

ClassRegistry& classRegistry() {
    // Made on first use and not deleted, so code that runs during program exit can still reach it.
    static ClassRegistry* registry = new ClassRegistry();
    return *registry;
}

}  // namespace

// Returns a snapshot: a class registered later is missing from a pointer taken earlier.
std::shared_ptr<const std::set<std::string>> archivableClasses() {
    auto& r = classRegistry();
    std::lock_guard lock(r.mutex);
    return r.names;
}

void registerArchivableClass(const std::string& className) {
    if (className.empty()) return;
    auto& r = classRegistry();
    std::lock_guard lock(r.mutex);
    // A known name leaves the list and its generation alone, so views are not made to refresh for
    // nothing.
    if (r.names->count(className)) return;
    // Copies before inserting because other threads may be searching the present set without the
    // lock.
    auto grown = std::make_shared<std::set<std::string>>(*r.names);
    grown->insert(className);
    r.names = std::move(grown);
    // Raised only after the new list is in place. If the count goes from 1 to 2, a view that
    // remembers 1 sees the difference at its next call and fetches the new list.
    r.generation.fetch_add(1, std::memory_order_release);
}

// The reference stays good until this view next refreshes, which may drop its old set. The view's
// own members have no lock, so a view belongs to one thread at a time.
const std::set<std::string>& ArchivableClassesView::current() {
    auto& r = classRegistry();
    if (r.generation.load(std::memory_order_acquire) != generation_) {
        std::lock_guard lock(r.mutex);
        names_ = r.names;
        // Read again under the lock, because another class may have been registered since the
        // comparison above. List and count then belong together, and the mutex provides the
        // ordering, so a relaxed load is enough.
        generation_ = r.generation.load(std::memory_order_relaxed);
    }
    return *names_;
}

Result<Json> decodeArchive(std::span<const std::uint8_t> data, const std::string& rootClass,
                           const std::set<std::string>& allowedClasses, const ArchiveDecodingLimits& limits) {
    // The cheapest check comes first, before a byte is parsed.
    if (data.size() > limits.maxBytes) {
        return Error::make(kKeyedArchiveErrorDomain, outside::foundation::kKeyedArchiveTooLargeError,
                           "The archive is too large", std::to_string(data.size()) + " bytes");
    }
    // Every value, container and text of a CBOR archive takes at least one of its bytes, so
    // an archive no longer than the smallest of those limits cannot go past them; its depth
    // and its form are checked by the archive reader below before anything is built. Only
    // larger archives take the measuring pass first, and the small frames of calls and
    // answers are read in one pass fewer.
    const std::size_t fitsEveryCount = std::min({limits.maxValues, limits.maxContainers, limits.maxStringBytes});
    // With limits of 1000 values, 500 containers and 2000 text bytes the bound is 500: a 500-byte
    // archive skips the measuring pass and one of 501 bytes takes it.
    if (data.size() > fitsEveryCount) {
        try {
            SizeCheck check(limits);
            // The last argument asks for strict parsing, so bytes left over after the first
            // complete value count as an error.
            bool fine = Json::sax_parse(data.begin(), data.end(), &check, Json::input_format_t::cbor, true);
            if (check.refused() || !fine) {
                // A pass that fails without a recorded refusal is reported as malformed too, so
                // the error never carries the initial code 0.
                const bool malformed = !check.refused() || check.code() == outside::foundation::kKeyedArchiveMalformedError;
                // Picks the domain that goes with the code. Too many values gives false here and
                // so goes out under Relaywick's domain, while excessive depth and damaged input
                // belong to the foundation's.
                const bool foundationCode = malformed || check.code() == outside::foundation::kKeyedArchiveTooDeepError;
                return Error::make(foundationCode ? kKeyedArchiveErrorDomain : kRelaywickErrorDomain,
                                   malformed ? outside::foundation::kKeyedArchiveMalformedError : check.code(),
                                   "The archive cannot be read", check.reason());
            }
        } catch (const std::exception& e) {
            return Error::make(kKeyedArchiveErrorDomain, outside::foundation::kKeyedArchiveMalformedError,
                               "The archive is damaged", e.what());
        }
    }
    // Only size and depth are passed on; the count and text limits have been settled by this
    // point.
    outside::foundation::ArchiveLimits foundationLimits;
    foundationLimits.maxBytes = limits.maxBytes;
    foundationLimits.maxDepth = limits.maxDepth;
    return outside::foundation::unarchiveObject(data, rootClass, allowedClasses, foundationLimits);
}

std::vector<std::uint8_t> encodeArchive(const Json& root) { return outside::foundation::archivedData(root); }

// A linear search that returns the first match. The pointer leads into the member list and is good
// only until that list is decoded into, cleared or changed.
Json* ArchivedMembers::find(std::string_view key) {
    for (auto& member : members_) {
        if (outside::foundation::sameCborKey(member.first, key)) return &member.second;
    }
    return nullptr;
}

// The cast only shares the search above, which changes nothing, and the result is const again.
const Json* ArchivedMembers::find(std::string_view key) const { return const_cast<ArchivedMembers*>(this)->find(key); }

namespace {

// Frames of calls and answers have a handful of members; a root with more is read whole.
constexpr std::size_t kMostMembersTakenApart = 16;

// Levels of a member's value freed bottom-up (see releaseNested); deeper ones the library frees.
constexpr std::size_t kReleasedLevels = 64;

// Frames up to this size leave their values to be read into by the next: what a connection
// keeps between frames stays within what a frame this small can make (tens of KiB).
constexpr std::size_t kMostBytesReadInto = 1024;

}  // namespace

void ArchivedMembers::clear() {
    for (auto& member : members_) {
        // Only lists and maps can nest, so plain values are left to the ordinary destructor.
        if (member.second.is_structured()) outside::foundation::releaseNested(member.second, kReleasedLevels);
    }
    // clear() on a vector keeps its capacity. Swapping with an empty one gives the memory back
    // after a root with more than 16 members was read whole.
    if (members_.capacity() > kMostMembersTakenApart) outside::foundation::CborMembers().swap(members_);
    else members_.clear();
    frameBytes_ = 0;
}

// A frame of 1024 bytes keeps its members and one of 1025 loses them. After a small frame the old
// members can still be found until the next decode, so do not use them as though the list were
// empty.
void ArchivedMembers::recycle() {
    if (frameBytes_ > kMostBytesReadInto) clear();
}

namespace {

// Whether every map below value that names a class names an allowed one (or the root's), as
// the archive reader checks it for a whole tree.
// pending is the reader's own list, kept from one frame to the next unless a large value made
// it long.
bool classesAllowed(const Json& value, const std::string& rootClass, const std::set<std::string>& allowedClasses,
                    std::vector<const Json*>& pending) {
    // An early return leaves pointers into an earlier tree in the list, so it is emptied before
    // use.
    pending.clear();
    // Runs on each way out, the early refusals included, and gives the memory back if the list
    // grew beyond 4096 entries.
    struct Trim {
        std::vector<const Json*>& pending;
        ~Trim() {
            if (pending.capacity() > 4096) std::vector<const Json*>().swap(pending);
        }
    } trim{pending};
    pending.push_back(&value);
    // Walks the tree with an explicit list instead of recursion, so deep nesting does not use up
    // the thread's stack.
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (node->is_object()) {
            auto it = node->find(outside::foundation::kArchiveClassKey);
            // A map without the class key is an ordinary dictionary and passes; its children are
            // still visited.
            if (it != node->end()) {
                // A class key that holds anything but text is refused, not ignored.
                if (!it->is_string()) return false;
                const auto& name = it->get_ref<const std::string&>();
                if (name != rootClass && allowedClasses.count(name) == 0) return false;
            }
        }
        if (node->is_structured()) {
            for (const auto& child : *node) {
                // Plain values cannot name a class, so leaving them out keeps the list short.
                if (child.is_structured()) pending.push_back(&child);
            }
        }
    }
    return true;
}

}  // namespace

Status decodeArchiveMembers(std::span<const std::uint8_t> data, const std::string& rootClass,
                            const std::set<std::string>& allowedClasses, ArchivedMembers& out,
                            const ArchiveDecodingLimits& limits) {
    // Only what fits every count limit by its size is taken apart here (see decodeArchive),
    // only on this thread's stack, and only when all is well: whatever else, and every
    // refusal with its reason, comes from the whole archive's reader.
    const std::size_t fitsEveryCount = std::min({limits.maxValues, limits.maxContainers, limits.maxStringBytes});
    // Takes the stricter of the caller's depth and the foundation's shallow limit. A deeper frame
    // is not refused for that here but goes to the whole reader, which applies the caller's own
    // limit.
    const std::size_t depth = std::min(limits.maxDepth, outside::foundation::kShallowNestingLevels);
    // Only a small frame's values are read into (see recycle).
    if (out.frameBytes_ > kMostBytesReadInto) out.clear();
    // Empty input skips the quick way, so that the whole reader supplies the error for it.
    if (!data.empty() && data.size() <= fitsEveryCount && data.size() <= limits.maxBytes) {
        try {
            if (outside::foundation::decodeCborMembers(data, out.members_, depth, kMostMembersTakenApart) ==
                outside::foundation::CborDecoding::fine) {
                out.frameBytes_ = data.size();
                // The root is never built as a map here, so its class name is looked up among the
                // members and must equal rootClass. Being merely on the allowed list is not enough
                // for the root.
                const Json* className = out.find(outside::foundation::kArchiveClassKey);
                const bool fine = className != nullptr && className->is_string() &&
                                  className->get_ref<const std::string&>() == rootClass &&
                                  std::all_of(out.members_.begin(), out.members_.end(), [&](const auto& member) {
                                      // Plain members skip the walk, which for a typical small
                                      // frame leaves little or nothing to check.
                                      return !member.second.is_structured() ||
                                             classesAllowed(member.second, rootClass, allowedClasses, out.pending_);
                                  });
                if (fine) return {};
            }
        } catch (const std::exception&) {
            // Read again whole, which says why.
        }
    }
    // The quick way may have left some members behind, or all of them with a class that was
    // refused. They must go before the whole reader's members are appended.
    out.clear();
    auto whole = decodeArchive(data, rootClass, allowedClasses, limits);
    if (!whole) return whole.error();
    // Values are moved because the decoded tree ends with this function; the keys of a map are
    // const and have to be copied.
    for (auto& [key, value] : whole->get_ref<Json::object_t&>()) out.members_.emplace_back(key, std::move(value));
    // Recorded on this path too, so that recycle() and the next decode can tell a large frame from
    // a small one.
    out.frameBytes_ = data.size();
    return {};
}

// For "/a/b.mov" this gives an object of class kURLClassName whose "path" is "/a/b.mov", which
// urlPath turns back into the same text.
Json urlValue(const std::string& path) {
    Json url = outside::foundation::archiveObject(kURLClassName);
    url["path"] = path;
    return url;
}

bool isURLValue(const Json& value) {
    // The class is checked first, so the lookup of "path" runs only on an archived object.
    if (outside::foundation::archiveClassName(value) != kURLClassName) return false;
    auto it = value.find("path");
    return it != value.end() && it->is_string();
}

std::optional<std::string> urlPath(const Json& value) {
    // This check also makes the const operator[] below valid, since nlohmann's does not allow a
    // missing key. An empty path is still a path and comes back as "", not as no value.
    if (!isURLValue(value)) return std::nullopt;
    return value["path"].get<std::string>();
}

Json archiveErrorObject(const ErrorObject& error) {
    Json object = outside::foundation::archiveObject(kErrorClassName);
    object["domain"] = error.error.domain;
    object["code"] = error.error.code;
    object["description"] = error.error.description;
    object["failureReason"] = error.error.failureReason;
    // Anything but a map is written as an empty map, because errorObjectFromArchive refuses an
    // error whose userInfo is of another kind.
    object["userInfo"] = error.userInfo.is_object() ? error.userInfo : Json::object();
    return object;
}

// Missing texts become "" and a missing code 0, so an archive with only the class name still gives
// an error object. A member of the wrong kind gives no value at all.
std::optional<ErrorObject> errorObjectFromArchive(const Json& value) {
    if (outside::foundation::archiveClassName(value) != kErrorClassName) return std::nullopt;
    ArchiveReader reader(value);
    ErrorObject error;
    error.error.domain = reader.string("domain").value_or("");
    error.error.code = reader.int64("code");
    error.error.description = reader.string("description").value_or("");
    error.error.failureReason = reader.string("failureReason").value_or("");
    auto info = value.find("userInfo");
    if (info != value.end()) {
        // Stricter than the other members: userInfo may be absent, but a null is refused here,
        // whereas the reader treats null as absent.
        if (!info->is_object()) return std::nullopt;
        error.userInfo = *info;
    }
    // Checked after the last read, since a member of the wrong kind has only left a default in its
    // field until now.
    if (!reader.ok()) return std::nullopt;
    return error;
}

// Returns null both for a missing key and when the value is no map. The pointer leads into object_
// and is not to be kept beyond it.
const Json* ArchiveReader::find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    return &*it;
}

// True also for a key that holds null, although the typed readers treat such a member as absent.
bool ArchiveReader::has(const char* key) const { return find(key) != nullptr; }

void ArchiveReader::fail(const std::string& reason) {
    // Keeps the first reason, since later failures often only follow from it.
    if (failure_.empty()) failure_ = reason;
}

Status ArchiveReader::status(const std::string& className) const {
    if (ok()) return {};
    return relaywickError(kArchiveWrongKindError, "The archive of a " + className + " cannot be read", failure_);
}

// Absent and null both give no value without a failure, so an optional member may be left out.
// Only another kind of value fails the reader.
std::optional<std::string> ArchiveReader::string(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        fail(std::string("\"") + key + "\" is no text");
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> ArchiveReader::stringList(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) {
        fail(std::string("\"") + key + "\" is no list");
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        // One wrong item spoils the whole list: ["a", 1] gives no value and a failure, not a list
        // with just "a".
        if (!item.is_string()) {
            fail(std::string("\"") + key + "\" holds something that is no text");
            return std::nullopt;
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::int64_t ArchiveReader::int64(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return 0;
    // nlohmann counts unsigned numbers as integers, so one above INT64_MAX has to be excluded
    // before the conversion would wrap it. 9223372036854775807 is accepted; 9223372036854775808
    // fails, and so does the floating-point 3.0.
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
        return v->get<std::int64_t>();
    }
    fail(std::string("\"") + key + "\" is no 64-bit integer");
    return 0;
}

bool ArchiveReader::boolean(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return false;
    // Numbers are not taken for booleans, so 0 and 1 fail.
    if (!v->is_boolean()) {
        fail(std::string("\"") + key + "\" is no boolean");
        return false;
    }
    return v->get<bool>();
}

double ArchiveReader::float32(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return 0.0;
    if (!v->is_number()) {
        fail(std::string("\"") + key + "\" is no number");
        return 0.0;
    }
    const double wide = v->get<double>();
    // The bound lies just below the largest 32-bit float, about 3.4028e38. Converting a double
    // beyond that range is undefined in C++, so 1e39 has to be refused before the cast.
    if (!std::isfinite(wide) || std::fabs(wide) > 3.4e38) {
        fail(std::string("\"") + key + "\" does not fit a 32-bit float");
        return 0.0;
    }
    // Going through float rounds to 32-bit precision even though the result is a double: 0.1 comes
    // back as about 0.100000001.
    return static_cast<double>(static_cast<float>(wide));
}

Json ArchiveReader::object(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return nullptr;
    // A map without a class name fails here just as a number or a text does.
    if (outside::foundation::archiveClassName(*v).empty()) {
        fail(std::string("\"") + key + "\" is no archived object");
        return nullptr;
    }
    return *v;
}

Json ArchiveReader::objectOfClass(const char* key, const char* className) {
    Json v = object(key);
    // A null means the member was absent or object() has already recorded a failure, so the class
    // is compared only for a real object.
    if (!v.is_null() && outside::foundation::archiveClassName(v) != className) {
        fail(std::string("\"") + key + "\" is no " + className);
        return nullptr;
    }
    return v;
}

std::optional<std::vector<Json>> ArchiveReader::list(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) {
        fail(std::string("\"") + key + "\" is no list");
        return std::nullopt;
    }
    // The items are copied unchecked, so a list may mix texts, URL values and other kinds; the
    // caller examines each one.
    return std::vector<Json>(v->begin(), v->end());
}

std::optional<ErrorObject> ArchiveReader::error(const char* key) {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    auto e = errorObjectFromArchive(*v);
    // The nested reader's own reason is dropped, and the failure names only the key under which
    // the error object was expected.
    if (!e) fail(std::string("\"") + key + "\" is no error object");
    return e;
}

}  // namespace relaywick
