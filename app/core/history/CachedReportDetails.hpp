#pragma once
// The history record of one cached report run, saved as "report.data" in the
// run's work folder ("Reports/SumwiseReport-<stamp>").

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "history/CachedActivity.hpp"
#include "outside/foundation/Error.hpp"
#include "outside/foundation/JsonCoding.hpp"

namespace sumwise {

// Report type number (PDF 1, TXT 2, CSV 4, checksum list 16, MHL 32) to file.
using ReportFileLookup = std::map<std::int64_t, std::filesystem::path>;

class CachedReportDetails : public CachedActivity {
public:
    CachedReportDetails() = default;
    CachedReportDetails(std::string activityTitle, std::filesystem::path cachedWorkDirectory,
                        std::optional<std::filesystem::path> cachedReplicatorPath,
                        outside::foundation::Date activityDate, ReportFileLookup outputReportLookup,
                        ReportFileLookup cachedReportLookup, std::optional<std::uint64_t> videoFiles,
                        std::optional<std::uint64_t> totalFiles,
                        std::optional<std::filesystem::path> cachedActivityURL);

    outside::foundation::Date activityDate() const override { return activityDate_; }
    void setActivityDate(outside::foundation::Date date) override { activityDate_ = date; }

    // The lookups are objects keyed by the decimal type numbers ("1", "4");
    // empty optionals are left out.
    outside::foundation::Json toJson() const;
    // All or nothing: title, work directory, date and both lookups required; a
    // lookup key that is not a decimal integer, a location that is not a file
    // URL, or a count that is negative or fractional fails the record.
    static outside::foundation::Result<CachedReportDetails> fromJson(const outside::foundation::Json& json);
    static outside::foundation::Result<CachedReportDetails> fromData(const std::string& bytes);

    std::string activityTitle;
    std::filesystem::path cachedWorkDirectory;
    std::optional<std::filesystem::path> cachedReplicatorPath;
    ReportFileLookup outputReportLookup;
    ReportFileLookup cachedReportLookup;
    std::optional<std::uint64_t> videoFiles;
    std::optional<std::uint64_t> totalFiles;
    std::optional<std::filesystem::path> cachedActivityURL;
    // Bytes of the files the run read (the card), saved as "totalBytes";
    // absent in records made before it was kept.
    std::optional<std::uint64_t> totalBytes;

    bool operator==(const CachedReportDetails& other) const;

private:
    outside::foundation::Date activityDate_;
};

}  // namespace sumwise
