#pragma once
// Vendor readers answer in the option dictionaries of the media base layer; format
// detection keeps metadata dictionaries. These turn one into the other, kind for kind.

#include <optional>

#include "formats/base/MetadataValue.hpp"
#include "outside/QuillonAVMediaFoundation/AVMOptions.hpp"

namespace mediorb {

class HDFVendorMetadata {
public:
    HDFVendorMetadata() = delete;

    // Booleans, integers, doubles, text, bytes, sizes, lists and dictionaries keep their
    // kind; a rate becomes its number of frames a second. Objects, times and time ranges
    // have no metadata form: nullopt.
    static std::optional<MetadataValue> valueFromOption(const outside::QuillonAVMediaFoundation::AVMOptionValue& value);
    // Every entry that has a metadata form.
    static MetadataDictionary dictionaryFromOptions(const outside::QuillonAVMediaFoundation::AVMOptions& options);
    // The same entries laid over `metadata` (the options win).
    static void addOptions(MetadataDictionary& metadata, const outside::QuillonAVMediaFoundation::AVMOptions& options);
};

}  // namespace mediorb
