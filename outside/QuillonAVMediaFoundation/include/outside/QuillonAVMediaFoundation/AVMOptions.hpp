#pragma once
// The option dictionary that readers, decoders, writers and converters take: string keys
// (the kAVM... keys of Crossconst and each family's own) to values of a few kinds.
// Numbers read as any numeric kind (a bool stored reads as 1, an integer as a double...),
// as callers expect of boxed numbers. A shared object (a volume, a colour transformer)
// is stored with its static type and read back as that type.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFramesPerSeconds.hpp"
#include "outside/QuillonAVMediaFoundation/AVMGeometry.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTimeRange.hpp"

namespace outside::QuillonAVMediaFoundation {

class AVMOptions;
class AVMOptionValue;

using AVMBytes = std::vector<std::uint8_t>;
using AVMOptionList = std::vector<AVMOptionValue>;

// A shared object kept with the type it was stored as.
struct AVMOptionObject {
    std::shared_ptr<void> pointer;
    std::type_index type{typeid(void)};

    template <class T>
    static AVMOptionObject make(std::shared_ptr<T> object) {
        return AVMOptionObject{std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(object)),
                               std::type_index(typeid(std::remove_const_t<T>))};
    }
    template <class T>
    std::shared_ptr<T> as() const {
        if (!pointer || type != std::type_index(typeid(std::remove_const_t<T>))) return nullptr;
        return std::static_pointer_cast<T>(pointer);
    }
    friend bool operator==(const AVMOptionObject& a, const AVMOptionObject& b) {
        return a.pointer == b.pointer && a.type == b.type;
    }
};

class AVMOptionValue {
public:
    using Storage = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, AVMBytes,
                                 AVMSize, AVMFramesPerSeconds, AVMTime, AVMTimeRange, AVMRatio,
                                 AVMOptionList, std::shared_ptr<const AVMOptions>, AVMOptionObject>;

    AVMOptionValue() : storage_(false) {}
    AVMOptionValue(bool v) : storage_(v) {}
    AVMOptionValue(int v) : storage_(static_cast<std::int64_t>(v)) {}
    AVMOptionValue(long v) : storage_(static_cast<std::int64_t>(v)) {}
    AVMOptionValue(long long v) : storage_(static_cast<std::int64_t>(v)) {}
    AVMOptionValue(unsigned v) : storage_(static_cast<std::uint64_t>(v)) {}
    AVMOptionValue(unsigned long v) : storage_(static_cast<std::uint64_t>(v)) {}
    AVMOptionValue(unsigned long long v) : storage_(static_cast<std::uint64_t>(v)) {}
    AVMOptionValue(float v) : storage_(static_cast<double>(v)) {}
    AVMOptionValue(double v) : storage_(v) {}
    AVMOptionValue(const char* v) : storage_(std::string(v ? v : "")) {}
    AVMOptionValue(std::string v) : storage_(std::move(v)) {}
    AVMOptionValue(std::string_view v) : storage_(std::string(v)) {}
    AVMOptionValue(AVMBytes v) : storage_(std::move(v)) {}
    AVMOptionValue(AVMSize v) : storage_(v) {}
    AVMOptionValue(AVMFramesPerSeconds v) : storage_(v) {}
    AVMOptionValue(AVMTime v) : storage_(v) {}
    AVMOptionValue(AVMTimeRange v) : storage_(v) {}
    AVMOptionValue(AVMRatio v) : storage_(v) {}
    AVMOptionValue(AVMOptionList v) : storage_(std::move(v)) {}
    AVMOptionValue(const AVMOptions& v);
    AVMOptionValue(AVMOptionObject v) : storage_(std::move(v)) {}
    template <class T>
    AVMOptionValue(std::shared_ptr<T> object) : storage_(AVMOptionObject::make(std::move(object))) {}

    const Storage& storage() const { return storage_; }

    bool isNumber() const;  // bool, signed, unsigned or double
    bool isString() const { return std::holds_alternative<std::string>(storage_); }

    // Numbers convert between kinds; other kinds give nullopt. A double converts to an
    // integer by truncation and only when it is finite and in range.
    std::optional<bool> boolValue() const;
    std::optional<std::int64_t> integerValue() const;
    std::optional<std::uint64_t> unsignedValue() const;
    std::optional<double> doubleValue() const;
    const std::string* stringValue() const { return std::get_if<std::string>(&storage_); }
    const AVMBytes* bytesValue() const { return std::get_if<AVMBytes>(&storage_); }
    const AVMOptionList* listValue() const { return std::get_if<AVMOptionList>(&storage_); }
    const AVMOptions* dictionaryValue() const;
    std::optional<AVMSize> sizeValue() const;
    std::optional<AVMFramesPerSeconds> framesPerSecondsValue() const;
    std::optional<AVMTime> timeValue() const;
    std::optional<AVMTimeRange> timeRangeValue() const;
    std::optional<AVMRatio> ratioValue() const;
    template <class T>
    std::shared_ptr<T> objectValue() const {
        if (const auto* o = std::get_if<AVMOptionObject>(&storage_)) return o->as<T>();
        return nullptr;
    }

    friend bool operator==(const AVMOptionValue& a, const AVMOptionValue& b);

private:
    Storage storage_;
};

class AVMOptions {
public:
    AVMOptions() = default;
    AVMOptions(std::initializer_list<std::pair<const std::string, AVMOptionValue>> entries)
        : entries_(entries) {}

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> keys() const;

    void set(std::string key, AVMOptionValue value) { entries_[std::move(key)] = std::move(value); }
    void remove(std::string_view key);
    // A copy with other's entries laid over this one's (other wins).
    AVMOptions merged(const AVMOptions& other) const;

    const AVMOptionValue* find(std::string_view key) const;

    // Typed reads: absent or of another kind gives nullopt / nullptr.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<std::uint64_t> unsignedValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    const AVMBytes* bytesValue(std::string_view key) const;
    const AVMOptionList* listValue(std::string_view key) const;
    const AVMOptions* dictionaryValue(std::string_view key) const;
    std::optional<AVMSize> sizeValue(std::string_view key) const;
    std::optional<AVMFramesPerSeconds> framesPerSecondsValue(std::string_view key) const;
    std::optional<AVMTime> timeValue(std::string_view key) const;
    std::optional<AVMTimeRange> timeRangeValue(std::string_view key) const;
    std::optional<AVMRatio> ratioValue(std::string_view key) const;
    template <class T>
    std::shared_ptr<T> objectValue(std::string_view key) const {
        const AVMOptionValue* v = find(key);
        return v ? v->objectValue<T>() : nullptr;
    }

    // Reads with a default, the common form in readers: `opts.boolValue(k, false)`.
    bool boolValue(std::string_view key, bool fallback) const { return boolValue(key).value_or(fallback); }
    std::int64_t integerValue(std::string_view key, std::int64_t fallback) const {
        return integerValue(key).value_or(fallback);
    }
    std::uint64_t unsignedValue(std::string_view key, std::uint64_t fallback) const {
        return unsignedValue(key).value_or(fallback);
    }
    double doubleValue(std::string_view key, double fallback) const {
        return doubleValue(key).value_or(fallback);
    }

    const std::map<std::string, AVMOptionValue, std::less<>>& entries() const { return entries_; }

    friend bool operator==(const AVMOptions& a, const AVMOptions& b) { return a.entries_ == b.entries_; }

private:
    std::map<std::string, AVMOptionValue, std::less<>> entries_;
};

inline AVMOptionValue::AVMOptionValue(const AVMOptions& v)
    : storage_(std::make_shared<const AVMOptions>(v)) {}

}  // namespace outside::QuillonAVMediaFoundation
