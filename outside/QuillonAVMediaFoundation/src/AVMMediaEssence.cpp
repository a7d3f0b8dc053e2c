/*
 * Keeps the format id and media source that describe a piece of media, and turns them into JSON
 * archives and back. Encoding starts from an object that carries the class name; decoding checks
 * that name against the caller's allowed set, has the registry's factory make an empty essence and
 * then lets it read its own fields. The registry is one process-wide map behind its own mutex,
 * while each essence guards its fields with its own lock. The coding helpers at the end treat a
 * missing key as success and a value of the wrong kind as an error.
 */
#include "outside/QuillonAVMediaFoundation/AVMMediaEssence.hpp"

#include <cmath>
#include <map>

#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

constexpr const char* kFormatIdKey = "avmFormatId";

// The JSON library marks a number as unsigned or signed by how it was stored, so a 5 stored from a
// signed integer has to pass by its value. -1 and 5.0 are both refused.
bool isUnsignedNumber(const nlohmann::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}
constexpr const char* kMediaSourceKey = "avmMediaSource";

// The mutex guards the map; factories are run after it has been released.
struct Registry {
    std::mutex mutex;
    std::map<std::string, AVMMediaEssenceRegistry::Factory> factories;
};

// The map is built once, on first use, with the built-in classes already in it, so no caller can
// see it half filled. It is never deleted, which keeps it usable while other static objects are
// being destroyed at exit.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        made->factories[AVMMediaEssence::kClassName] = [] { return AVMMediaEssence::mediaEssence(); };
        made->factories[AVMFoundationMediaEssence::kClassName] = [] {
            return std::shared_ptr<AVMMediaEssence>(std::make_shared<AVMFoundationMediaEssence>());
        };
        made->factories[AVMFoundationVideoMediaEssence::kClassName] = [] {
            return std::shared_ptr<AVMMediaEssence>(AVMFoundationVideoMediaEssence::mediaEssence());
        };
        made->factories[AVMFoundationAudioMediaEssence::kClassName] = [] {
            return std::shared_ptr<AVMMediaEssence>(AVMFoundationAudioMediaEssence::mediaEssence());
        };
        return made;
    }();
    return *r;
}

}  // namespace

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::mediaEssence() { return std::make_shared<AVMMediaEssence>(); }

std::int64_t AVMMediaEssence::formatId() const { return lockedValue(formatId_); }
void AVMMediaEssence::setFormatId(std::int64_t formatId) { setLockedValue(formatId_, formatId); }
std::int64_t AVMMediaEssence::mediaSource() const { return lockedValue(mediaSource_); }
void AVMMediaEssence::setMediaSource(std::int64_t mediaSource) { setLockedValue(mediaSource_, mediaSource); }

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::makeEmpty() const { return mediaEssence(); }

// Only the source's lock is held here. The target's fields are written without its lock, so the
// target must not yet be visible to other threads, as with the new object in copy().
void AVMMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
    auto guard = lockAttributes();
    target.formatId_ = formatId_;
    target.mediaSource_ = mediaSource_;
}

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::copy() const {
    std::shared_ptr<AVMMediaEssence> made = makeEmpty();
    if (made) copyAttributesInto(*made);
    return made;
}

// Essences of different classes are unequal even when both fields match. Each getter takes and
// releases its own lock, so the two locks are never held together, but the reads don't form one
// snapshot either.
bool AVMMediaEssence::isEqual(const AVMMediaEssence& other) const {
    if (this == &other) return true;
    if (archiveClassName() != other.archiveClassName()) return false;
    return formatId() == other.formatId() && mediaSource() == other.mediaSource();
}

// Fills gaps only: with format unset and source 3 here, and 7 and 5 in the other, the result is 7
// and 3. Unset means kAVMUnsetInteger for the format but 0 for the source.
void AVMMediaEssence::updateUninitializedAttributesToMatchEssence(const AVMMediaEssence& other) {
    if (this == &other) return;
    // The other essence is read before this one is locked. Holding both locks could deadlock two
    // threads that update a pair of essences from each other.
    const std::int64_t otherFormat = other.formatId();
    const std::int64_t otherSource = other.mediaSource();
    auto guard = lockAttributes();
    if (formatId_ == kAVMUnsetInteger) formatId_ = otherFormat;
    if (mediaSource_ == 0) mediaSource_ = otherSource;
}

// Adds its keys to the object it is given and leaves the rest alone, so the class name written by
// archiveObject() stays.
void AVMMediaEssence::encodeWithCoder(nlohmann::json& archive) const {
    auto guard = lockAttributes();
    archive[kFormatIdKey] = formatId_;
    archive[kMediaSourceKey] = mediaSource_;
}

// Both values are read into locals first, so a malformed second key leaves the essence as it was.
// A missing key resets its field to the default rather than keeping the old value.
foundation::Status AVMMediaEssence::initWithCoder(const nlohmann::json& archive) {
    std::int64_t format = kAVMUnsetInteger, source = 0;
    if (auto s = AVMEssenceCoding::readInteger(archive, kFormatIdKey, format); !s) return s;
    if (auto s = AVMEssenceCoding::readInteger(archive, kMediaSourceKey, source); !s) return s;
    auto guard = lockAttributes();
    formatId_ = format;
    mediaSource_ = source;
    return {};
}

nlohmann::json AVMMediaEssence::archiveObject() const {
    nlohmann::json object = foundation::archiveObject(archiveClassName());
    encodeWithCoder(object);
    return object;
}

std::vector<std::uint8_t> AVMMediaEssence::archivedData() const { return foundation::archivedData(archiveObject()); }

// The class name inside the archive picks the type to build, so it is checked against the allowed
// set before the registry is asked. A class that is registered but not allowed is never
// constructed.
foundation::Result<std::shared_ptr<AVMMediaEssence>> AVMMediaEssence::essenceFromArchiveObject(
    const nlohmann::json& object, const std::set<std::string>& allowedClasses) {
    const std::string className = foundation::archiveClassName(object);
    if (className.empty() || !allowedClasses.count(className))
        return foundation::Error::make(kAVMMediaEssenceErrorDomain, kAVMMediaEssenceUnknownClassError,
                                       "The archive holds no essence of an allowed class",
                                       className.empty() ? "no class name" : className);
    std::shared_ptr<AVMMediaEssence> essence = AVMMediaEssenceRegistry::makeEssence(className);
    // An allowed name can still lack a factory, have an empty one, or have one that makes another
    // class; each ends here as an unknown class.
    if (!essence)
        return foundation::Error::make(kAVMMediaEssenceErrorDomain, kAVMMediaEssenceUnknownClassError,
                                       "The essence class is not known", className);
    if (auto s = essence->initWithCoder(object); !s) return s.error();
    return essence;
}

// The root class is also the only class allowed, so the name must match exactly: an archive of a
// derived essence is refused when its base is asked for.
foundation::Result<std::shared_ptr<AVMMediaEssence>> AVMMediaEssence::unarchiveEssence(
    std::span<const std::uint8_t> data, const std::string& rootClass, const foundation::ArchiveLimits& limits) {
    auto root = foundation::unarchiveObject(data, rootClass, {rootClass}, limits);
    if (!root) return root.error();
    return essenceFromArchiveObject(*root, {rootClass});
}

// Registering a name again replaces its factory, and that includes the built-in ones.
void AVMMediaEssenceRegistry::registerEssenceClass(const std::string& className, Factory factory) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.factories[className] = std::move(factory);
}

// The factory is copied under the lock and called after it is released. A factory that used the
// registry itself would otherwise block on the mutex its own caller holds.
std::shared_ptr<AVMMediaEssence> AVMMediaEssenceRegistry::makeEssence(const std::string& className) {
    Factory factory;
    {
        Registry& r = registry();
        std::lock_guard guard(r.mutex);
        auto it = r.factories.find(className);
        if (it == r.factories.end()) return nullptr;
        factory = it->second;
    }
    std::shared_ptr<AVMMediaEssence> made = factory ? factory() : nullptr;
    // A factory must make the class it was registered for, or archives would change class.
    if (made && made->archiveClassName() != className) return nullptr;
    return made;
}

std::set<std::string> AVMMediaEssenceRegistry::registeredClassNames() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    std::set<std::string> names;
    for (const auto& [name, factory] : r.factories) names.insert(name);
    return names;
}

namespace AVMEssenceCoding {

// The key is passed along so that the error tells which value was wrong.
foundation::Error malformed(const char* key) {
    return foundation::Error::make(kAVMMediaEssenceErrorDomain, kAVMMediaEssenceMalformedError,
                                   "An essence archive holds a value of the wrong kind", key);
}

// On a missing key this succeeds and leaves the value untouched, so callers set their default
// beforehand. The other readers follow the same rule.
foundation::Status readInteger(const nlohmann::json& archive, const char* key, std::int64_t& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    // An unsigned number above INT64_MAX would wrap on conversion, 9223372036854775808 turning
    // into the lowest negative value, so it counts as malformed.
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        value = it->get<std::int64_t>();
        return {};
    }
    return malformed(key);
}

foundation::Status readUnsigned(const nlohmann::json& archive, const char* key, std::uint64_t& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    if (isUnsignedNumber(*it)) {
        value = it->get<std::uint64_t>();
        return {};
    }
    return malformed(key);
}

// Whole numbers are accepted too, so a stored 24 reads as 24.0.
foundation::Status readDouble(const nlohmann::json& archive, const char* key, double& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    if (it->is_number()) {
        value = it->get<double>();
        return {};
    }
    return malformed(key);
}

// Only true and false pass; 0 and 1 are malformed.
foundation::Status readBool(const nlohmann::json& archive, const char* key, bool& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    if (it->is_boolean()) {
        value = it->get<bool>();
        return {};
    }
    return malformed(key);
}

foundation::Status readString(const nlohmann::json& archive, const char* key, std::string& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    if (it->is_string()) {
        value = it->get<std::string>();
        return {};
    }
    return malformed(key);
}

namespace {

// Reads an array of exactly count numbers. The present flag tells a missing key from a read one,
// since both return success. After an error the vector may hold the elements before the bad one:
// with count 2, [1920, "x"] leaves 1920 in it, and present stays false.
template <class T>
foundation::Status readNumbers(const nlohmann::json& archive, const char* key, std::size_t count,
                               std::vector<T>& values, bool& present, bool (*accepts)(const nlohmann::json&)) {
    present = false;
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    if (!it->is_array() || it->size() != count) return malformed(key);
    values.clear();
    for (const auto& v : *it) {
        // The check has to come first, because get() throws on a value such as a string.
        if (!accepts(v)) return malformed(key);
        values.push_back(v.get<T>());
    }
    present = true;
    return {};
}

}  // namespace

foundation::Status readDoubles(const nlohmann::json& archive, const char* key, std::size_t count,
                               std::vector<double>& values, bool& present) {
    return readNumbers<double>(archive, key, count, values, present,
                               [](const nlohmann::json& v) { return v.is_number(); });
}

foundation::Status readUnsigneds(const nlohmann::json& archive, const char* key, std::size_t count,
                                 std::vector<std::uint64_t>& values, bool& present) {
    return readNumbers<std::uint64_t>(archive, key, count, values, present, &isUnsignedNumber);
}

nlohmann::json encodeSize(const AVMSize& size) { return nlohmann::json::array({size.width, size.height}); }

// The order of the three numbers is part of the archive format: readFramesPerSeconds() hands them
// on by position.
nlohmann::json encodeFramesPerSeconds(const AVMFramesPerSeconds& fps) {
    return nlohmann::json::array({fps.frames, fps.realSeconds, fps.nominalSeconds});
}

// Stored as value, timescale, flags, epoch; timeFromArray() relies on these positions.
nlohmann::json encodeTime(const AVMTime& time) {
    return nlohmann::json::array({time.value, time.timescale, time.flags, time.epoch});
}

nlohmann::json encodeTimeRange(const AVMMediaTimeRange& range) {
    return nlohmann::json::array({encodeTime(range.start), encodeTime(range.duration)});
}

foundation::Status readSize(const nlohmann::json& archive, const char* key, AVMSize& value) {
    std::vector<double> v;
    bool present = false;
    if (auto s = readDoubles(archive, key, 2, v, present); !s) return s;
    if (present) value = AVMSize{v[0], v[1]};
    return {};
}

foundation::Status readFramesPerSeconds(const nlohmann::json& archive, const char* key, AVMFramesPerSeconds& value) {
    std::vector<std::uint64_t> v;
    bool present = false;
    if (auto s = readUnsigneds(archive, key, 3, v, present); !s) return s;
    if (present) value = AVMFramesPerSecondsMakeWithRealAndNominal(v[0], v[1], v[2]);
    return {};
}

namespace {

// Takes four integers in the order encodeTime() writes them. The time is assigned only after the
// checks pass, so false means it was not touched.
bool timeFromArray(const nlohmann::json& a, AVMTime& time) {
    if (!a.is_array() || a.size() != 4) return false;
    for (const auto& v : a)
        if (!v.is_number_integer()) return false;
    if (a[0].is_number_unsigned() && a[0].get<std::uint64_t>() > INT64_MAX) return false;
    if (a[3].is_number_unsigned() && a[3].get<std::uint64_t>() > INT64_MAX) return false;
    const std::int64_t scale = a[1].get<std::int64_t>();
    const std::int64_t flags = a[2].get<std::int64_t>();
    // The range test comes before the casts, which would drop the high bits: flags of 4294967296
    // would turn into 0.
    if (scale < INT32_MIN || scale > INT32_MAX || flags < 0 || flags > UINT32_MAX) return false;
    time = AVMTime{a[0].get<std::int64_t>(), static_cast<AVMTimeScale>(scale), static_cast<std::uint32_t>(flags),
                   a[3].get<std::int64_t>()};
    return true;
}

}  // namespace

foundation::Status readTime(const nlohmann::json& archive, const char* key, AVMTime& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    AVMTime t;
    if (!timeFromArray(*it, t)) return malformed(key);
    value = t;
    return {};
}

foundation::Status readTimeRange(const nlohmann::json& archive, const char* key, AVMMediaTimeRange& value) {
    auto it = archive.find(key);
    if (it == archive.end()) return {};
    // Both halves go into a local range, so a good start with a bad duration doesn't leave the
    // caller's value half changed.
    AVMMediaTimeRange r;
    if (!it->is_array() || it->size() != 2 || !timeFromArray((*it)[0], r.start) || !timeFromArray((*it)[1], r.duration))
        return malformed(key);
    value = r;
    return {};
}

}  // namespace AVMEssenceCoding

}  // namespace outside::QuillonAVMediaFoundation
