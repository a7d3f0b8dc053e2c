#pragma once
// Empty metadata value classes, kept so archives that name them still read. None
// has a field: the archive holds only the class, unarchiving gives a plain new
// object and a copy is a new object of the same class. Nothing creates them.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/foundation/Error.hpp"

namespace mediorb {

class HDFMetadata {
public:
    virtual ~HDFMetadata() = default;
    virtual std::string className() const { return "HDFMetadata"; }
    virtual std::unique_ptr<HDFMetadata> copy() const { return std::make_unique<HDFMetadata>(); }
    nlohmann::json archiveObject() const;
    // Refuses an object of no metadata class.
    static outside::foundation::Result<std::unique_ptr<HDFMetadata>> fromArchiveObject(const nlohmann::json& archived);
};

// One empty subclass per kind of metadata; Name is the class's archive name.
template <const char* Name>
class HDFMetadataShell : public HDFMetadata {
public:
    std::string className() const override { return Name; }
    std::unique_ptr<HDFMetadata> copy() const override { return std::make_unique<HDFMetadataShell>(); }
};

inline constexpr char kHDFGeneralFileMetadataName[] = "HDFGeneralFileMetadata";
inline constexpr char kHDFVideoMetadataName[] = "HDFVideoMetadata";
inline constexpr char kHDFAudioMetadataName[] = "HDFAudioMetadata";
inline constexpr char kHDFTimecodeMetadataName[] = "HDFTimecodeMetadata";
inline constexpr char kHDFMediaFileMetadataName[] = "HDFMediaFileMetadata";

using HDFGeneralFileMetadata = HDFMetadataShell<kHDFGeneralFileMetadataName>;
using HDFVideoMetadata = HDFMetadataShell<kHDFVideoMetadataName>;
using HDFAudioMetadata = HDFMetadataShell<kHDFAudioMetadataName>;
using HDFTimecodeMetadata = HDFMetadataShell<kHDFTimecodeMetadataName>;
using HDFMediaFileMetadata = HDFMetadataShell<kHDFMediaFileMetadataName>;

}  // namespace mediorb
