/*
 * Turns option values into JSON and back, following nested lists and dictionaries to their full
 * depth. On the way out archiveOfValue and archiveOfOptions call each other, and on the way in
 * valueFromArchive and optionsFromArchive do the same. The two directions treat trouble
 * differently: writing drops an entry it cannot express and carries on, while reading stops at the
 * first bad entry and returns its error for the whole tree. The class key separates the two kinds
 * of JSON object, since a dictionary must not have it and a boxed time range must.
 */
#include "conversion/options/OptionValueArchiving.hpp"

#include <array>
#include <memory>
#include <utility>
#include <variant>

#include "outside/foundation/KeyedArchive.hpp"
#include "outside/foundation/Log.hpp"

namespace mediorb::option_archive {

namespace fnd = outside::foundation;
namespace avm = outside::QuillonAVMediaFoundation;
using nlohmann::json;

namespace {

constexpr const char* kTimeRangeKey = "timeRange";

// Unreadable content carries code 1 and wrongClass carries code 2, so a caller can tell the two
// apart within the same domain.
fnd::Error refused(const std::string& reason) {
    return fnd::Error::make(kErrorDomain, 1, "An archived option value cannot be read", reason);
}

// The order value, timescale, flags, epoch is the format itself, as timeFromArchive reads by
// position. A value of 300 at timescale 600 with flags 1 and epoch 0 becomes [300, 600, 1, 0].
json archiveOfTime(const avm::AVMTime& time) {
    return json::array({time.value, time.timescale, time.flags, time.epoch});
}

fnd::Result<avm::AVMTime> timeFromArchive(const json& archived) {
    if (!archived.is_array() || archived.size() != 4) return refused("a time is no list of four numbers");
    for (const auto& number : archived) {
        // This test accepts signed and unsigned whole numbers but no floating-point ones, so 600.0
        // is refused even though it is whole.
        if (!number.is_number_integer()) return refused("a time holds a value that is no whole number");
    }
    avm::AVMTime time;
    // Each part must fit its field; a time that does not is refused rather than cut.
    const auto value = archived[0].get<std::int64_t>();
    const auto timescale = archived[1].get<std::int64_t>();
    const auto flags = archived[2].get<std::int64_t>();
    const auto epoch = archived[3].get<std::int64_t>();
    // Reading an unsigned 9223372036854775808 as a signed 64-bit number would turn it negative, so
    // the stored unsigned form is compared instead.
    if (archived[0].is_number_unsigned() && archived[0].get<std::uint64_t>() > INT64_MAX)
        return refused("a time value is out of range");
    // These limits have to be tested before the narrowing casts below. A timescale of 2147483648
    // is one too many and is refused.
    if (timescale < INT32_MIN || timescale > INT32_MAX || flags < 0 || flags > UINT32_MAX)
        return refused("a time scale or flag word is out of range");
    time.value = value;
    time.timescale = static_cast<avm::AVMTimeScale>(timescale);
    time.flags = static_cast<std::uint32_t>(flags);
    time.epoch = epoch;
    return time;
}

}  // namespace

json withoutNullMembers(const json& archive) {
    // The work is done on a copy and at the top level only; nulls inside nested objects or lists
    // stay. Anything but an object comes back unchanged.
    json members = archive;
    if (!members.is_object()) return members;
    for (auto it = members.begin(); it != members.end();) {
        if (it->is_null()) {
            // Erasing invalidates the iterator and returns the next one, so the loop steps forward
            // only when nothing was erased.
            it = members.erase(it);
        } else {
            ++it;
        }
    }
    return members;
}

fnd::Error wrongClass(const std::string& key) {
    return fnd::Error::make(kErrorDomain, 2, "The archive value of \"" + key + "\" is an object of the wrong class");
}

// The range is stored as a shared object of exactly this type, which is the type unboxedTimeRange
// asks for. The two must change together.
avm::AVMOptionValue boxedTimeRange(const avm::AVMMediaTimeRange& range) {
    return avm::AVMOptionValue(std::make_shared<const avm::AVMMediaTimeRange>(range));
}

std::optional<avm::AVMMediaTimeRange> unboxedTimeRange(const avm::AVMOptionValue& value) {
    if (auto range = value.objectValue<avm::AVMMediaTimeRange>()) return *range;
    return std::nullopt;
}

std::optional<json> archiveOfValue(const avm::AVMOptionValue& value) {
    const auto& storage = value.storage();
    if (const auto* b = std::get_if<bool>(&storage)) return json(*b);
    if (const auto* i = std::get_if<std::int64_t>(&storage)) return json(*i);
    // Signed and unsigned numbers keep their own JSON kinds. If the archive passes through JSON
    // text, a non-negative signed number is parsed as unsigned and comes back as that kind.
    if (const auto* u = std::get_if<std::uint64_t>(&storage)) return json(*u);
    if (const auto* d = std::get_if<double>(&storage)) return json(*d);
    if (const auto* s = std::get_if<std::string>(&storage)) return json(*s);
    if (const auto* bytes = std::get_if<avm::AVMBytes>(&storage)) return json::binary(*bytes);
    if (const auto* list = std::get_if<avm::AVMOptionList>(&storage)) {
        json array = json::array();
        for (const auto& entry : *list) {
            auto archived = archiveOfValue(entry);
            if (!archived) {
                fnd::log::warning("A list entry of an option has no archive form and is left out");
                // Later entries move up when one is left out: a list of 1, a live object and 3 is
                // written as [1, 3]. Positions in an archived list therefore need not match the
                // original.
                continue;
            }
            array.push_back(std::move(*archived));
        }
        return array;
    }
    if (const auto* dictionary = std::get_if<std::shared_ptr<const avm::AVMOptions>>(&storage)) {
        // A null dictionary pointer is written as an empty dictionary and so reads back as an
        // empty one, not as null.
        return *dictionary ? archiveOfOptions(**dictionary) : json::object();
    }
    // Of the values that reach this point only time ranges have a form. For others the caller gets
    // nullopt and decides what to do; both callers here log and skip.
    if (auto range = unboxedTimeRange(value)) {
        json object = fnd::archiveObject(kValueClassName);
        object[kTimeRangeKey] = json::array({archiveOfTime(range->start), archiveOfTime(range->duration)});
        return object;
    }
    return std::nullopt;
}

json archiveOfOptions(const avm::AVMOptions& options) {
    json dictionary = json::object();
    for (const auto& [key, value] : options.entries()) {
        // A key that reads as a class name would turn the dictionary into an object.
        if (key == fnd::kArchiveClassKey) {
            fnd::log::warning("The option \"{}\" cannot be archived under its own name and is left out", key);
            continue;
        }
        auto archived = archiveOfValue(value);
        if (!archived) {
            fnd::log::warning("The option \"{}\" holds a value without an archive form; it is left out", key);
            continue;
        }
        dictionary[key] = std::move(*archived);
    }
    return dictionary;
}

fnd::Result<avm::AVMOptionValue> valueFromArchive(const json& archived) {
    switch (archived.type()) {
    case json::value_t::boolean: return avm::AVMOptionValue(archived.get<bool>());
    case json::value_t::number_integer: return avm::AVMOptionValue(archived.get<std::int64_t>());
    case json::value_t::number_unsigned: return avm::AVMOptionValue(archived.get<std::uint64_t>());
    case json::value_t::number_float: return avm::AVMOptionValue(archived.get<double>());
    case json::value_t::string: return avm::AVMOptionValue(archived.get<std::string>());
    case json::value_t::binary: return avm::AVMOptionValue(avm::AVMBytes(archived.get_binary()));
    case json::value_t::array: {
        avm::AVMOptionList list;
        list.reserve(archived.size());
        for (const auto& entry : archived) {
            auto value = valueFromArchive(entry);
            // One bad entry fails the whole list, so a decoded list has as many entries as its
            // archive.
            if (!value) return value.error();
            list.push_back(std::move(*value));
        }
        return avm::AVMOptionValue(std::move(list));
    }
    case json::value_t::object: {
        const std::string className = fnd::archiveClassName(archived);
        // Both tests matter: an object that has the class key but yields an empty class name is no
        // dictionary, and falls through to the refusal below.
        if (className.empty() && !archived.contains(fnd::kArchiveClassKey)) {
            auto options = optionsFromArchive(archived);
            if (!options) return options.error();
            return avm::AVMOptionValue(*options);
        }
        if (className != kValueClassName) return refused("an object of the class \"" + className + "\" is no option value");
        auto found = archived.find(kTimeRangeKey);
        if (found == archived.end() || !found->is_array() || found->size() != 2)
            return refused("a boxed value holds no time range");
        auto start = timeFromArchive((*found)[0]);
        if (!start) return start.error();
        auto duration = timeFromArchive((*found)[1]);
        if (!duration) return duration.error();
        return boxedTimeRange(avm::AVMMediaTimeRange{*start, *duration});
    }
    // JSON null ends up here, so a null anywhere in a list or dictionary fails the decoding.
    // withoutNullMembers can remove such members from one level beforehand.
    default: return refused("a value of no known kind");
    }
}

fnd::Result<avm::AVMOptions> optionsFromArchive(const json& archived) {
    // The class key is tested here as well as in valueFromArchive, because this function can also
    // be called directly.
    if (!archived.is_object() || archived.contains(fnd::kArchiveClassKey)) return refused("no dictionary");
    avm::AVMOptions options;
    for (const auto& [key, entry] : archived.items()) {
        auto value = valueFromArchive(entry);
        if (!value) return value.error();
        options.set(key, std::move(*value));
    }
    return options;
}

const std::set<std::string>& archiveClassNames() {
    // The set is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const std::set<std::string> names{kValueClassName};
    return names;
}

}  // namespace mediorb::option_archive
