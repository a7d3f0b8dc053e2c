/*
 * Turns the vendor readers' option values into metadata values. One recursive function, convert,
 * does the work by the type each value holds; the public methods start it at depth 0 for a single
 * value or for each entry of a dictionary. A value with no metadata form is left out of its
 * container, and the rest of the container is kept.
 */
#include "formats/raw/arri/HDFVendorMetadata.hpp"

#include <type_traits>
#include <variant>

namespace mediorb {

namespace avm = outside::QuillonAVMediaFoundation;

namespace {

// Lists and dictionaries nest; vendor dictionaries are a few levels deep at most.
constexpr int kMaximumNesting = 32;

std::optional<MetadataValue> convert(const avm::AVMOptionValue& value, int depth) {
    // Depths 0 to 32 are converted; a value at depth 33 is dropped while the container around it
    // stays. This bounds the recursion.
    if (depth > kMaximumNesting) return std::nullopt;
    return std::visit(
        [depth](const auto& v) -> std::optional<MetadataValue> {
            using T = std::decay_t<decltype(v)>;
            // The types are compared exactly, so a bool never ends up as an integer.
            if constexpr (std::is_same_v<T, bool>) {
                return MetadataValue::boolean(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return MetadataValue::signedInteger(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return MetadataValue::unsignedInteger(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return MetadataValue::real(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return MetadataValue::text(v);
            } else if constexpr (std::is_same_v<T, avm::AVMBytes>) {
                return MetadataValue::data(v);
            } else if constexpr (std::is_same_v<T, avm::AVMSize>) {
                return MetadataValue::size(v.width, v.height);
            } else if constexpr (std::is_same_v<T, avm::AVMFramesPerSeconds>) {
                // Checked before the division below; a valid 25000 frames over 1000 seconds
                // becomes 25.0.
                if (!avm::AVMFramesPerSecondsIsValid(v)) return std::nullopt;
                return MetadataValue::real(static_cast<double>(v.frames) / static_cast<double>(v.nominalSeconds));
            } else if constexpr (std::is_same_v<T, avm::AVMOptionList>) {
                MetadataList list;
                for (const auto& item : v) {
                    // Skipped items leave no gap, so later ones move up: an integer, a time and a
                    // text become a list of two.
                    if (auto converted = convert(item, depth + 1)) list.push_back(std::move(*converted));
                }
                return MetadataValue::list(std::move(list));
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const avm::AVMOptions>>) {
                MetadataDictionary nested;
                // A null dictionary pointer becomes an empty dictionary, so its key still appears
                // in the result.
                if (v) {
                    for (const auto& [key, item] : v->entries()) {
                        if (auto converted = convert(item, depth + 1)) nested[key] = std::move(*converted);
                    }
                }
                return MetadataValue::dictionary(std::move(nested));
            } else {
                // A type added to the option values lands here without a compile error and is
                // dropped until it gets a branch of its own.
                return std::nullopt;
            }
        },
        value.storage());
}

}  // namespace

std::optional<MetadataValue> HDFVendorMetadata::valueFromOption(const avm::AVMOptionValue& value) {
    return convert(value, 0);
}

MetadataDictionary HDFVendorMetadata::dictionaryFromOptions(const avm::AVMOptions& options) {
    MetadataDictionary metadata;
    addOptions(metadata, options);
    return metadata;
}

void HDFVendorMetadata::addOptions(MetadataDictionary& metadata, const avm::AVMOptions& options) {
    for (const auto& [key, value] : options.entries()) {
        // An option that can't be converted leaves an existing entry under the same key as it was.
        if (auto converted = convert(value, 0)) metadata[key] = std::move(*converted);
    }
}

}  // namespace mediorb
