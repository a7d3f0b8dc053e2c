#pragma once
// Where inspections keep their report locations: one folder per inspection,
// made by the inspector directly inside the root set here.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace outside::Dupliset {

class REPReportLocationManager {
public:
    static REPReportLocationManager& sharedInstance();

    // Answers whether the root is an existing folder; only then is it taken.
    bool setRootURLLocation(const std::filesystem::path& root);
    std::optional<std::filesystem::path> rootURLLocation() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> root_;
};

}  // namespace outside::Dupliset
