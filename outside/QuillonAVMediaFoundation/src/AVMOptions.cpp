/*
 * Holds option values of several kinds in a variant and reads them back with checked conversions.
 * Bools, integers and doubles convert into one another where the value fits, while sizes, times
 * and the other structures need the exact stored type. The keyed reads of AVMOptions look the
 * value up with find() and pass it through readEntry to the matching getter of AVMOptionValue. A
 * missing key and an unsuitable value therefore give the same empty answer, nullopt or a null
 * pointer.
 */
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

#include <cmath>
#include <limits>

namespace outside::QuillonAVMediaFoundation {

namespace {

// Truncates toward zero and refuses what does not fit, since casting an out-of-range double to an
// integer is undefined. 2.9 gives 2, and -0.5 gives 0 even for an unsigned type.
template <class Int>
std::optional<Int> integerFromDouble(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // Both bounds are exact powers of two, so the comparisons are exact.
    const double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // The upper bound is exclusive because max() of a 64-bit integer has no exact double: for
    // int64_t, digits is 63 and the bound is 2^63, the first value too large.
    const double hiExclusive = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    if (t < lo || t >= hiExclusive) return std::nullopt;
    return static_cast<Int>(t);
}

}  // namespace

// A bool counts as a number here, in line with the numeric getters, which read it as 1 or 0.
bool AVMOptionValue::isNumber() const {
    return std::holds_alternative<bool>(storage_) || std::holds_alternative<std::int64_t>(storage_) ||
           std::holds_alternative<std::uint64_t>(storage_) || std::holds_alternative<double>(storage_);
}

std::optional<bool> AVMOptionValue::boolValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&storage_)) return *i != 0;
    if (const auto* u = std::get_if<std::uint64_t>(&storage_)) return *u != 0;
    // NaN compares unequal to zero and so reads as true.
    if (const auto* d = std::get_if<double>(&storage_)) return *d != 0.0;
    return std::nullopt;
}

std::optional<std::int64_t> AVMOptionValue::integerValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&storage_)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&storage_)) {
        // Values above 2^63 - 1 give nullopt instead of wrapping to a negative number.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(*u);
    }
    if (const auto* d = std::get_if<double>(&storage_)) return integerFromDouble<std::int64_t>(*d);
    return std::nullopt;
}

std::optional<std::uint64_t> AVMOptionValue::unsignedValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) return *b ? 1u : 0u;
    if (const auto* i = std::get_if<std::int64_t>(&storage_)) {
        // Without this check -1 would turn into 2^64 - 1.
        if (*i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*i);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&storage_)) return *u;
    if (const auto* d = std::get_if<double>(&storage_)) return integerFromDouble<std::uint64_t>(*d);
    return std::nullopt;
}

std::optional<double> AVMOptionValue::doubleValue() const {
    if (const auto* b = std::get_if<bool>(&storage_)) return *b ? 1.0 : 0.0;
    // Integers beyond 2^53 may be rounded, as a double has 53 significant bits: 9007199254740993
    // becomes 9007199254740992.
    if (const auto* i = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&storage_)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&storage_)) return *d;
    return std::nullopt;
}

// The pointer is borrowed from the stored shared_ptr, so it lasts only while something still owns
// that dictionary.
const AVMOptions* AVMOptionValue::dictionaryValue() const {
    if (const auto* p = std::get_if<std::shared_ptr<const AVMOptions>>(&storage_)) return p->get();
    return nullptr;
}

// Gives the value only when the variant holds exactly T; nothing is converted.
template <class T>
static std::optional<T> plainValue(const AVMOptionValue::Storage& s) {
    if (const auto* v = std::get_if<T>(&s)) return *v;
    return std::nullopt;
}

std::optional<AVMSize> AVMOptionValue::sizeValue() const { return plainValue<AVMSize>(storage_); }
std::optional<AVMFramesPerSeconds> AVMOptionValue::framesPerSecondsValue() const {
    return plainValue<AVMFramesPerSeconds>(storage_);
}
std::optional<AVMTime> AVMOptionValue::timeValue() const { return plainValue<AVMTime>(storage_); }
std::optional<AVMTimeRange> AVMOptionValue::timeRangeValue() const {
    return plainValue<AVMTimeRange>(storage_);
}
std::optional<AVMRatio> AVMOptionValue::ratioValue() const { return plainValue<AVMRatio>(storage_); }

bool operator==(const AVMOptionValue& a, const AVMOptionValue& b) {
    // Values of different kinds are unequal even when they read alike: the integer 1, the double
    // 1.0 and true are three distinct values. This check also keeps the std::get below from
    // throwing.
    if (a.storage_.index() != b.storage_.index()) return false;
    return std::visit(
        [&](const auto& lhs) -> bool {
            using T = std::decay_t<decltype(lhs)>;
            const auto& rhs = std::get<T>(b.storage_);
            if constexpr (std::is_same_v<T, std::shared_ptr<const AVMOptions>>) {
                // Dictionaries are compared by content. The pointer test settles a shared
                // dictionary and two null ones at once, and after the next line neither pointer is
                // null.
                if (lhs == rhs) return true;
                if (!lhs || !rhs) return false;
                return *lhs == *rhs;
            } else if constexpr (std::is_same_v<T, AVMTime>) {
                // Field identity, not time order: 1/2 and 2/4 are different stored values.
                return lhs.value == rhs.value && lhs.timescale == rhs.timescale &&
                       lhs.flags == rhs.flags && lhs.epoch == rhs.epoch;
            } else {
                return lhs == rhs;
            }
        },
        a.storage_);
}

// The keys are copied, so a caller can remove entries while walking the list.
std::vector<std::string> AVMOptions::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_) out.push_back(k);
    return out;
}

// Removing a key that is not there does nothing.
void AVMOptions::remove(std::string_view key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) entries_.erase(it);
}

AVMOptions AVMOptions::merged(const AVMOptions& other) const {
    AVMOptions out = *this;
    // On a duplicate key the value from `other` wins. A nested dictionary is replaced whole, not
    // merged key by key.
    for (const auto& [k, v] : other.entries_) out.entries_[k] = v;
    return out;
}

// The pointer refers into entries_, so it must not be used after that entry is removed.
const AVMOptionValue* AVMOptions::find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

namespace {

// Forwards a typed read to the value under the key; absent gives the empty answer.
template <class R>
R readEntry(const AVMOptionValue* v, R (AVMOptionValue::*read)() const) {
    // R is an optional or a pointer in the calls below, so R{} is nullopt or null, just what a
    // getter returns for the wrong kind.
    if (!v) return R{};
    return (v->*read)();
}

}  // namespace

std::optional<bool> AVMOptions::boolValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::boolValue);
}
std::optional<std::int64_t> AVMOptions::integerValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::integerValue);
}
std::optional<std::uint64_t> AVMOptions::unsignedValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::unsignedValue);
}
std::optional<double> AVMOptions::doubleValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::doubleValue);
}
std::optional<std::string> AVMOptions::stringValue(std::string_view key) const {
    // The getter returns a pointer to the string; the copy made below stays valid when the options
    // change, unlike the pointers from bytesValue, listValue and dictionaryValue.
    const std::string* s = readEntry(find(key), &AVMOptionValue::stringValue);
    if (!s) return std::nullopt;
    return *s;
}
const AVMBytes* AVMOptions::bytesValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::bytesValue);
}
const AVMOptionList* AVMOptions::listValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::listValue);
}
const AVMOptions* AVMOptions::dictionaryValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::dictionaryValue);
}
std::optional<AVMSize> AVMOptions::sizeValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::sizeValue);
}
std::optional<AVMFramesPerSeconds> AVMOptions::framesPerSecondsValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::framesPerSecondsValue);
}
std::optional<AVMTime> AVMOptions::timeValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::timeValue);
}
std::optional<AVMTimeRange> AVMOptions::timeRangeValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::timeRangeValue);
}
std::optional<AVMRatio> AVMOptions::ratioValue(std::string_view key) const {
    return readEntry(find(key), &AVMOptionValue::ratioValue);
}

}  // namespace outside::QuillonAVMediaFoundation
