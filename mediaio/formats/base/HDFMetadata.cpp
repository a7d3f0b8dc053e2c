/*
 * Writes a metadata object as its class name alone and turns such a name back into a fresh object.
 * className() is virtual, so archiveObject() records the class of the real object even through a
 * base pointer. fromArchiveObject() compares the stored name with the six known ones, so a new
 * kind needs its own branch here as well as its alias.
 */
#include "formats/base/HDFMetadata.hpp"

#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

nlohmann::json HDFMetadata::archiveObject() const { return outside::foundation::archiveObject(className()); }

outside::foundation::Result<std::unique_ptr<HDFMetadata>> HDFMetadata::fromArchiveObject(
    const nlohmann::json& archived) {
    const std::string name = outside::foundation::archiveClassName(archived);
    if (name == "HDFMetadata") return std::unique_ptr<HDFMetadata>(std::make_unique<HDFMetadata>());
    if (name == kHDFGeneralFileMetadataName) return std::unique_ptr<HDFMetadata>(std::make_unique<HDFGeneralFileMetadata>());
    if (name == kHDFVideoMetadataName) return std::unique_ptr<HDFMetadata>(std::make_unique<HDFVideoMetadata>());
    if (name == kHDFAudioMetadataName) return std::unique_ptr<HDFMetadata>(std::make_unique<HDFAudioMetadata>());
    if (name == kHDFTimecodeMetadataName) return std::unique_ptr<HDFMetadata>(std::make_unique<HDFTimecodeMetadata>());
    if (name == kHDFMediaFileMetadataName) return std::unique_ptr<HDFMetadata>(std::make_unique<HDFMediaFileMetadata>());
    // An object without a class name is reported as "no class"; otherwise the unknown name itself
    // goes into the error.
    return outside::foundation::Error::make("HDFMetadataArchive", 1, "The archive holds no metadata object",
                                            name.empty() ? std::string("no class") : name);
}

}  // namespace mediorb
