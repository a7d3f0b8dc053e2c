#pragma once
// A predicate made ready for evaluation over many items: attribute names resolved,
// constants normalised once (NFC; case folding for [c]; marks removed for [d]),
// nested ANDs and ORs flattened, an OR of name equalities turned into one set
// lookup, and the children of every compound ordered so that name tests run
// before tests that need the file's status.
//
// Semantics, as an index would give them:
// - kMDItemFSName and kMDItemDisplayName are the file name; kMDItemTitle has no
//   value on this system; kMDItemPath is the full path.
// - kMDItemFSSize exists for regular files only; a text constant of decimal digits
//   compares as a number.
// - Dates compare at whole seconds (fractions dropped on both sides); a file system
//   that records no birth time gives no kMDItemFSCreationDate.
// - kMDItemContentTypeTree holds every identifier the item's type conforms to; a
//   comparison holds when one of them satisfies it (!= when none is equal).
// - A comparison with an attribute the item lacks is false, whatever the operator.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "outside/foundation/Error.hpp"
#include "outside/metadata/Predicate.hpp"
#include "outside/metadata/TypeIdentifiers.hpp"

namespace outside::metadata {

inline constexpr const char* kPredicateCompilerErrorDomain = "MetadataPredicateCompiler";

// What the evaluator knows about one item. The walker fills name, folder and kind
// from the folder listing; the status fields are filled on first need by load.
struct ItemAttributes {
    std::string_view name;
    std::string_view folder;  // the containing folder's path, no trailing slash ("/" stays "/")
    ItemKind kind = ItemKind::regularFile;

    bool statusLoaded = false;
    bool statusAvailable = false;  // false when the status could not be read
    std::uint64_t size = 0;
    std::int64_t modificationSeconds = 0;  // Unix seconds, whole
    bool hasBirthTime = false;
    std::int64_t birthSeconds = 0;  // Unix seconds, whole
    std::uint32_t mode = 0;

    // Fills the status fields (sets statusLoaded, statusAvailable). May be null when
    // the caller filled them already.
    void (*load)(ItemAttributes& item, void* context) = nullptr;
    void* loadContext = nullptr;

    // Scratch space of the evaluator (normalised names, the path), reused per item.
    std::string scratch[5];
    std::uint8_t scratchValid = 0;
    void reset() {
        statusLoaded = false;
        statusAvailable = false;
        scratchValid = 0;
    }
    void ensureStatus() {
        if (!statusLoaded) {
            if (load) load(*this, loadContext);
            statusLoaded = true;
        }
    }
};

// Status fields a predicate can need (statx mask bits are chosen from these).
enum class StatusNeeds : std::uint32_t { none = 0, size = 1, modification = 2, birth = 4, mode = 8 };

class CompiledPredicate {
public:
    CompiledPredicate();
    ~CompiledPredicate();
    CompiledPredicate(const CompiledPredicate&);
    CompiledPredicate& operator=(const CompiledPredicate&);
    CompiledPredicate(CompiledPredicate&&) noexcept;
    CompiledPredicate& operator=(CompiledPredicate&&) noexcept;

    bool evaluate(ItemAttributes& item) const;

    // Status fields some comparison reads (bits of StatusNeeds). Zero for name-only
    // predicates: those never read a file's status.
    std::uint32_t statusNeeds() const;
    // How many name equalities were folded into set lookups (for tests).
    std::size_t nameSetSize() const;

    struct Node;

private:
    friend foundation::Result<CompiledPredicate> compilePredicate(const Predicate& predicate);
    std::shared_ptr<const Node> root_;
    std::uint32_t needs_ = 0;
    std::size_t nameSetSize_ = 0;
};

// Fails on an attribute this system does not know, a constant of the wrong kind
// for its attribute (a size of "12abc"), or an operator the attribute cannot take.
foundation::Result<CompiledPredicate> compilePredicate(const Predicate& predicate);

// Text in the form comparisons use: NFC; with [d] combining marks removed; with
// [c] full case folding. Invalid UTF-8 becomes U+FFFD.
std::string normalizedText(std::string_view text, ComparisonPredicateOptions options);

}  // namespace outside::metadata
