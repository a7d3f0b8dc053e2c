#pragma once
// Option dictionaries and loose option values inside archives of conversion options.
//
// The dictionaries that options carry are written into while a job runs (a colour
// transformer, resize details, other live objects), so archiving keeps only what has an
// archive form and leaves out the rest with one log line: booleans, numbers, strings,
// data, lists and dictionaries of those, and media time ranges (an "NSValue" object).
// Decoding accepts the same kinds and refuses anything else with an error.

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"
#include "outside/QuillonAVMediaFoundation/AVMTime.hpp"
#include "outside/foundation/Error.hpp"

namespace mediorb::option_archive {

inline constexpr const char* kErrorDomain = "Option archive";
inline constexpr const char* kValueClassName = "NSValue";

// The members of an archive object without those that are null: writers that put a none
// object in as null mean the same as an absent key.
nlohmann::json withoutNullMembers(const nlohmann::json& archive);

// The error for a key whose object is of a class that does not belong there.
outside::foundation::Error wrongClass(const std::string& key);

// The archive form of a value; nullopt when the value has none.
std::optional<nlohmann::json> archiveOfValue(const outside::QuillonAVMediaFoundation::AVMOptionValue& value);
// A plain dictionary of the entries that have an archive form.
nlohmann::json archiveOfOptions(const outside::QuillonAVMediaFoundation::AVMOptions& options);

outside::foundation::Result<outside::QuillonAVMediaFoundation::AVMOptionValue> valueFromArchive(
    const nlohmann::json& archived);
outside::foundation::Result<outside::QuillonAVMediaFoundation::AVMOptions> optionsFromArchive(
    const nlohmann::json& archived);

// A media time range boxed as an option value, the form kAVMPlaybackTimeRangeKey holds.
outside::QuillonAVMediaFoundation::AVMOptionValue boxedTimeRange(
    const outside::QuillonAVMediaFoundation::AVMMediaTimeRange& range);
// The range inside a boxed value; nullopt for any other value.
std::optional<outside::QuillonAVMediaFoundation::AVMMediaTimeRange> unboxedTimeRange(
    const outside::QuillonAVMediaFoundation::AVMOptionValue& value);

// The classes archived values may hold.
const std::set<std::string>& archiveClassNames();

}  // namespace mediorb::option_archive
