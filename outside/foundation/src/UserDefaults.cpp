/*
 * Stores typed settings by key in a JSON file and converts them to the type a caller asks for.
 * Reads look first at stored values and then at registered fallbacks, which live only in memory.
 * The file is read once at construction; later changes go to memory and then rewrite the whole
 * file. One mutex per instance covers both maps and the saving, and getters work on a copy taken
 * under it. A separate lock guards the shared standard instance, which is created on demand and
 * can be replaced.
 */
#include "outside/foundation/UserDefaults.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/JsonCoding.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/Paths.hpp"

namespace outside::foundation {

namespace {

// Marks binary data in the file as an object with this single member holding base64 text, which
// tells it apart from an ordinary string.
constexpr const char* kDataKey = "$data";
constexpr std::uint64_t kMaxSettingsBytes = 64u * 1024u * 1024u;

Json toJson(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DefaultsData>) {
                Json object = Json::object();
                object[kDataKey] = base64Encode(v);
                return object;
            } else {
                return Json(v);
            }
        },
        value);
}

// Returns nothing for null, arrays, other objects and base64 that does not decode; load keeps such
// members in foreign. Unsigned numbers are tested before integers because is_number_integer is
// true for both. So 5 comes back signed even if it was stored unsigned, while 9223372036854775808
// stays unsigned.
std::optional<DefaultsValue> fromJson(const Json& j) {
    if (j.is_boolean()) return DefaultsValue(j.get<bool>());
    if (j.is_number_unsigned()) {
        auto u = j.get<std::uint64_t>();
        // JSON keeps no sign type: a non-negative integer reads back as a signed
        // one whenever it fits, as most were stored.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return DefaultsValue(static_cast<std::int64_t>(u));
        return DefaultsValue(u);
    }
    if (j.is_number_integer()) return DefaultsValue(j.get<std::int64_t>());
    if (j.is_number_float()) return DefaultsValue(j.get<double>());
    if (j.is_string()) return DefaultsValue(j.get<std::string>());
    // Exactly one member is required, so an object with further members is kept whole as foreign
    // instead of losing them.
    if (j.is_object() && j.size() == 1 && j.contains(kDataKey) && j[kDataKey].is_string()) {
        if (auto data = base64Decode(j[kDataKey].get_ref<const std::string&>())) return DefaultsValue(std::move(*data));
    }
    return std::nullopt;
}

// Strips both ends only. For "  12 " b is 2 and e is 3, which gives a length of 2.
std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Changes ASCII letters only, whatever the locale, and leaves the bytes of multi-byte UTF-8
// characters alone.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Converting a double outside the target range is undefined in C++, so the limits are checked
// first. Within them the fraction is cut off: -2.7 gives -2.
std::int64_t saturatedInt64(double d) {
    if (std::isnan(d)) return 0;
    // As a double this literal rounds up to 2 to the power of 63, the first value that no longer
    // fits, hence the >= test.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// UTC with a resolution of one second, so two calls in the same second return the same text;
// moveAside adds a number for that case. The 16 characters and the terminator fit the buffer.
std::string stampNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

}  // namespace

struct UserDefaults::State {
    std::filesystem::path file;
    std::string domain;
    mutable std::mutex mutex;
    // Never written to the file, so the fallbacks have to be registered again in each run.
    DefaultsMap registered;
    DefaultsMap stored;
    // Members of the file that no getter can answer (written by a newer
    // version, say): kept as they are and written back, so nothing is dropped.
    Json foreign = Json::object();
    // False when a damaged file could not be moved aside: writing would destroy it.
    bool writable = true;

    // Runs only from the constructor, before other threads can reach the object, and so takes no
    // lock.
    void load() {
        std::error_code ec;
        // A missing file is the normal first start, not damage. symlink_status does not follow
        // links, so a dangling link counts as present and goes on to the read.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return;
        auto content = readFileContents(file, kMaxSettingsBytes);
        std::string problem;
        Json root;
        if (!content) {
            problem = content.error().message();
        } else {
            auto parsed = parseJson(*content);
            if (!parsed) problem = parsed.error().message();
            else if (!parsed->is_object()) problem = "the settings are not a JSON object";
            else root = std::move(*parsed);
        }
        // Failing to read, failing to parse and a root that is not an object all end here: the
        // file is set aside and both maps stay empty.
        if (!problem.empty()) {
            moveAside(problem);
            return;
        }
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (auto value = fromJson(it.value())) stored[it.key()] = std::move(*value);
            else foreign[it.key()] = it.value();
        }
    }

    // Keeps the unusable file under a new name beside the old one, so the next save cannot
    // overwrite it.
    void moveAside(const std::string& problem) {
        std::filesystem::path aside = file;
        aside += ".damaged-" + stampNow();
        // rename replaces an existing target, so a free name is sought first: the plain stamp,
        // then the stamp with "-2", "-3" and so on up to "-999".
        for (int n = 2; itemExists(aside) && n < 1000; ++n) {
            aside = file;
            aside += ".damaged-" + stampNow() + "-" + std::to_string(n);
        }
        std::error_code ec;
        std::filesystem::rename(file, aside, ec);
        if (ec) {
            // From now on save refuses to run. Settings can still be changed, but they last only
            // as long as this object.
            writable = false;
            log::error("The settings file {} is damaged ({}) and could not be moved aside ({}); "
                       "changes will not be saved",
                       file.string(), problem, ec.message());
        } else {
            log::error("The settings file {} is damaged ({}); it was moved to {} and the settings start empty",
                       file.string(), problem, aside.string());
        }
    }

    // Called with the mutex held.
    bool save() {
        if (!writable) return false;
        // Starts from the foreign members and lays the stored values over them. Registered
        // fallbacks are left out, and with nothing stored the file becomes an empty object.
        Json root = foreign;
        for (const auto& [key, value] : stored) root[key] = toJson(value);
        auto text = jsonText(root);
        if (!text) {
            log::error("Could not write the settings {}: {}", file.string(), text.error().message());
            return false;
        }
        std::error_code ec;
        // A bare file name has no parent path and therefore nothing to create.
        if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
        auto written = writeFileAtomically(file, *text);
        if (!written) {
            log::error("Could not write the settings {}: {}", file.string(), written.error().message());
            return false;
        }
        return true;
    }

    // The pointer leads into one of the maps and holds only while the mutex is held, so callers
    // copy the value before unlocking.
    const DefaultsValue* lookup(const std::string& key) const {
        if (auto it = stored.find(key); it != stored.end()) return &it->second;
        if (auto it = registered.find(key); it != registered.end()) return &it->second;
        return nullptr;
    }
};

UserDefaults::UserDefaults(std::filesystem::path file, std::string domain) : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
    state_->domain = std::move(domain);
    state_->load();
}

UserDefaults::~UserDefaults() = default;

namespace {
// Guards both the identifier and the instance pointer. These three are function-local statics, so
// they are ready even when first used during the start-up of another source file.
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
std::string& standardBundleIdentifier() {
    static std::string id = "com.quillonworks.Sumwise";
    return id;
}
UserDefaults*& standardInstance() {
    static UserDefaults* instance = nullptr;
    return instance;
}
std::filesystem::path standardFile(const std::string& bundleIdentifier) {
    return configDirectory() / "QuillonWorks" / (bundleIdentifier + ".json");
}
}  // namespace

// The instance is never deleted, so the returned reference stays valid, even after the identifier
// has changed.
UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (instance == nullptr) {
        const auto& id = standardBundleIdentifier();
        instance = new UserDefaults(standardFile(id), id);
    }
    return *instance;
}

// Reads the new identifier's file right away. References obtained earlier go on using the old
// file, so this belongs before the first use of standard().
void UserDefaults::setStandardBundleIdentifier(const std::string& bundleIdentifier) {
    std::lock_guard lock(standardMutex());
    standardBundleIdentifier() = bundleIdentifier;
    // Earlier instances are left alive on purpose: callers may still hold a
    // reference to them, and they are few and small.
    standardInstance() = new UserDefaults(standardFile(bundleIdentifier), bundleIdentifier);
}

// Merges into what is registered: a repeated key takes the new value and other keys stay. Stored
// values still win, and nothing is saved.
void UserDefaults::registerDefaults(const DefaultsMap& defaults) {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, value] : defaults) state_->registered[key] = value;
}

std::optional<DefaultsValue> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    if (const auto* v = state_->lookup(key)) return *v;
    return std::nullopt;
}

// A missing key and binary data both answer false.
bool UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) return v != 0;
            else if constexpr (std::is_same_v<T, double>) return v != 0.0;
            else if constexpr (std::is_same_v<T, std::string>) {
                std::string s = lowered(trimmed(v));
                if (s == "yes" || s == "true") return true;
                // Other text counts by its leading integer: "12abc" is true, "0" and "on" are
                // false.
                return std::strtoll(s.c_str(), nullptr, 10) != 0;
            } else return false;
        },
        *value);
}

// Converts whatever is stored: a missing key, binary data or text without a leading number gives
// 0, and values out of range stop at the nearest limit.
std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
            else if constexpr (std::is_same_v<T, std::int64_t>) return v;
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                // Too large for a signed answer: the largest one, not a negative number.
                return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(v);
            else if constexpr (std::is_same_v<T, double>) return saturatedInt64(v);
            else if constexpr (std::is_same_v<T, std::string>) {
                std::string s = trimmed(v);
                errno = 0;
                char* end = nullptr;
                long long n = std::strtoll(s.c_str(), &end, 10);
                // strtoll stops at the point in "3.9", so the text is read again as a double and
                // cut to 3. Without a point the leading integer stands: "42px" gives 42, and too
                // many digits give the limit that strtoll returns.
                if (end != s.c_str() && *end == '.') return saturatedInt64(std::strtod(s.c_str(), nullptr));
                return n;
            } else return 0;
        },
        *value);
}

// Handles first what a signed answer would spoil, namely large unsigned values, long digit strings
// and large doubles. The rest goes through integerForKey.
std::uint64_t UserDefaults::unsignedIntegerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (const auto* u = std::get_if<std::uint64_t>(&*value)) return *u;
    if (const auto* s = std::get_if<std::string>(&*value)) {
        std::string t = trimmed(*s);
        // strtoull accepts a minus sign and wraps, so "-1" would become the largest value. Such
        // text takes the signed path below and ends as 0.
        if (!t.empty() && t[0] != '-') {
            char* end = nullptr;
            unsigned long long n = std::strtoull(t.c_str(), &end, 10);
            // Text with a decimal point or without digits is left to integerForKey, so "3.9" gives
            // 3 here too.
            if (end != t.c_str() && *end != '.') return n;
        }
    }
    if (const auto* d = std::get_if<double>(&*value)) {
        // Written as a negation so that NaN, for which every comparison is false, also gives 0.
        if (!(*d > 0.0)) return 0;
        // The literal rounds to 2 to the power of 64 as a double, the first value out of range.
        if (*d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(*d);
    }
    // A negative value answers 0 rather than wrapping round to a huge count.
    const std::int64_t i = integerForKey(key);
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
}

// Text is read up to the first character that does not belong to a number: "3.5 cm" gives 3.5, and
// text without a number gives 0. Integers beyond 2 to the power of 53 may lose their last digits.
double UserDefaults::doubleForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return 0.0;
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                               std::is_same_v<T, double>)
                return static_cast<double>(v);
            else if constexpr (std::is_same_v<T, std::string>) return std::strtod(trimmed(v).c_str(), nullptr);
            else return 0.0;
        },
        *value);
}

// Booleans become "1" or "0", and binary data has no text form. Doubles go through the JSON
// writer, which gives a short text that reads back to the same number: 0.1 is "0.1", where
// std::to_string would give "0.100000".
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, bool>) return std::string(v ? "1" : "0");
            else if constexpr (std::is_same_v<T, double>) return Json(v).dump();
            else if constexpr (std::is_same_v<T, DefaultsData>) return std::nullopt;
            else return std::to_string(v);
        },
        *value);
}

// Answers only for values stored as data; a string is not decoded, even if it holds base64.
std::optional<DefaultsData> UserDefaults::dataForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (auto* d = std::get_if<DefaultsData>(&*value)) return *d;
    return std::nullopt;
}

// The checks look only at the arguments and run before the lock. A refused value leaves the
// earlier one in place.
void UserDefaults::setObject(const DefaultsValue& value, const std::string& key) {
    // Refuse what the file cannot hold rather than making the whole file unwritable.
    if (!jsonText(Json(key))) {
        log::error("Settings key is not valid UTF-8; the value was not stored");
        return;
    }
    if (const auto* s = std::get_if<std::string>(&value); s && !jsonText(Json(*s))) {
        log::error("Setting \"{}\": the text is not valid UTF-8; the value was not stored", key);
        return;
    }
    // JSON has no notation for NaN or infinity; they would be written as null, which fromJson
    // cannot turn back into a value.
    if (const auto* d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
        log::error("Setting \"{}\": a number that is not finite cannot be stored", key);
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->stored[key] = value;
    // A key lives either in stored or in foreign, so the new value fully replaces a member that
    // could not be read.
    state_->foreign.erase(key);
    // The new value stays in memory even if saving fails; a caller who needs the outcome can ask
    // synchronize.
    state_->save();
}

// A registered fallback is not removed, so getters may still find a value for the key. The file is
// rewritten only if something was erased.
void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    bool had = state_->stored.erase(key) > 0;
    // The erase stands left of the || so that it always runs; the other way round it would be
    // skipped once had is true.
    had = state_->foreign.erase(key) > 0 || had;
    if (had) state_->save();
}

// Does nothing for a name other than this object's own domain. Otherwise it empties the stored and
// foreign members, while registered fallbacks remain.
void UserDefaults::removePersistentDomainForName(const std::string& domain) {
    std::lock_guard lock(state_->mutex);
    if (domain != state_->domain) return;
    state_->stored.clear();
    state_->foreign = Json::object();
    state_->save();
}

// Writes the state in memory and reports whether that worked. It does not read the file again, so
// edits made to it by others since loading are overwritten.
bool UserDefaults::synchronize() {
    std::lock_guard lock(state_->mutex);
    return state_->save();
}

// Neither this nor file() needs the lock, because both values are set in the constructor and not
// changed afterwards.
const std::string& UserDefaults::domain() const { return state_->domain; }
const std::filesystem::path& UserDefaults::file() const { return state_->file; }

}  // namespace outside::foundation
