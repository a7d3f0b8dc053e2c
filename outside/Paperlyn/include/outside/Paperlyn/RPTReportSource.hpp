#pragma once
// What the report manager reads of a prepared inspection. The replication
// library's source inspector offers it; tests can offer their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Date.hpp"

namespace outside::Paperlyn {

// One file of the inspection.
struct RPTReportFileRecord {
    std::filesystem::path filePath;
    // The dropped item the file belongs to (the file itself for a dropped file).
    std::filesystem::path rootPath;
    std::uint64_t size = 0;
    std::optional<foundation::Date> modificationDate;
    std::vector<QuillonSecurity::ChecksumPair> checksums;
    // A small picture of the file as PNG data, when the inspection made one.
    std::shared_ptr<const std::vector<std::uint8_t>> thumbnailPNG;
    // Further pictures of the same file (a movie's frames further into it), in order.
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> moreThumbnailPNGs;
};

class RPTReportSource {
public:
    virtual ~RPTReportSource() = default;
    // Shown as the report's title.
    virtual std::string reportName() const = 0;
    // The folder that receives the reports, and their base name.
    virtual std::filesystem::path reportFolderLocation() const = 0;
    virtual std::string reportFileName() const = 0;
    // In the order the reports list them.
    virtual std::vector<RPTReportFileRecord> reportFileRecords() const = 0;
};

}  // namespace outside::Paperlyn
