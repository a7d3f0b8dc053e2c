#include "history/CachedReportDetails.hpp"

#include <charconv>
#include <utility>

namespace sumwise {

namespace fnd = outside::foundation;

namespace {

fnd::Json encodeLookup(const ReportFileLookup& lookup) {
    fnd::Json json = fnd::Json::object();
    for (const auto& [type, file] : lookup) json[std::to_string(type)] = fnd::fileURLString(file);
    return json;
}

// A decimal integer and nothing else: no sign other than '-', no spaces.
std::optional<std::int64_t> parseTypeNumber(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The member as a lookup; fails the reader when it is missing or malformed.
ReportFileLookup decodeLookup(fnd::JsonReader& reader, const char* key) {
    ReportFileLookup lookup;
    auto member = reader.required<fnd::Json>(key);
    if (!reader.ok()) return lookup;
    if (!member.is_object()) {
        reader.fail(key, "not an object");
        return lookup;
    }
    for (const auto& [name, value] : member.items()) {
        auto type = parseTypeNumber(name);
        if (!type) {
            reader.fail(key, "the member name \"" + name + "\" is not a report type number");
            return {};
        }
        auto path = value.is_string() ? fnd::pathFromFileURLString(value.get<std::string>()) : std::nullopt;
        if (!path) {
            reader.fail(key, "the value of \"" + name + "\" is not a file URL");
            return {};
        }
        lookup[*type] = *path;
    }
    return lookup;
}

}  // namespace

CachedReportDetails::CachedReportDetails(std::string activityTitle_, std::filesystem::path cachedWorkDirectory_,
                                         std::optional<std::filesystem::path> cachedReplicatorPath_,
                                         fnd::Date activityDate, ReportFileLookup outputReportLookup_,
                                         ReportFileLookup cachedReportLookup_,
                                         std::optional<std::uint64_t> videoFiles_,
                                         std::optional<std::uint64_t> totalFiles_,
                                         std::optional<std::filesystem::path> cachedActivityURL_)
    : activityTitle(std::move(activityTitle_)),
      cachedWorkDirectory(std::move(cachedWorkDirectory_)),
      cachedReplicatorPath(std::move(cachedReplicatorPath_)),
      outputReportLookup(std::move(outputReportLookup_)),
      cachedReportLookup(std::move(cachedReportLookup_)),
      videoFiles(videoFiles_),
      totalFiles(totalFiles_),
      cachedActivityURL(std::move(cachedActivityURL_)),
      activityDate_(activityDate) {}

fnd::Json CachedReportDetails::toJson() const {
    fnd::Json json = fnd::Json::object();
    json["activityTitle"] = activityTitle;
    json["cachedWorkDirectory"] = fnd::fileURLString(cachedWorkDirectory, true);
    if (cachedReplicatorPath) json["cachedReplicatorPath"] = fnd::fileURLString(*cachedReplicatorPath);
    json["activityDate"] = fnd::encodeDate(activityDate_);
    json["outputReportLookup"] = encodeLookup(outputReportLookup);
    json["cachedReportLookup"] = encodeLookup(cachedReportLookup);
    if (videoFiles) json["videoFiles"] = *videoFiles;
    if (totalFiles) json["totalFiles"] = *totalFiles;
    if (cachedActivityURL) json["cachedActivityURL"] = fnd::fileURLString(*cachedActivityURL);
    if (totalBytes) json["totalBytes"] = *totalBytes;
    return json;
}

fnd::Result<CachedReportDetails> CachedReportDetails::fromJson(const fnd::Json& json) {
    if (!json.is_object()) {
        return fnd::Error::make(fnd::kJsonErrorDomain, fnd::kJsonWrongTypeError,
                                "CachedReportDetails: the document is not a JSON object");
    }
    fnd::JsonReader reader(json, "CachedReportDetails");
    auto title = reader.required<std::string>("activityTitle");
    auto workDirectory = reader.required<std::filesystem::path>("cachedWorkDirectory");
    auto replicator = reader.optional<std::filesystem::path>("cachedReplicatorPath");
    auto date = reader.required<fnd::Date>("activityDate");
    auto output = decodeLookup(reader, "outputReportLookup");
    auto cached = decodeLookup(reader, "cachedReportLookup");
    auto videos = reader.optional<std::uint64_t>("videoFiles");
    auto total = reader.optional<std::uint64_t>("totalFiles");
    auto activityURL = reader.optional<std::filesystem::path>("cachedActivityURL");
    auto bytes = reader.optional<std::uint64_t>("totalBytes");
    if (!reader.ok()) return reader.error();
    CachedReportDetails details(std::move(title), std::move(workDirectory), std::move(replicator), date,
                                std::move(output), std::move(cached), videos, total, std::move(activityURL));
    details.totalBytes = bytes;
    return details;
}

fnd::Result<CachedReportDetails> CachedReportDetails::fromData(const std::string& bytes) {
    auto json = fnd::parseJson(bytes);
    if (!json) return json.error();
    return fromJson(*json);
}

bool CachedReportDetails::operator==(const CachedReportDetails& other) const {
    return activityTitle == other.activityTitle && cachedWorkDirectory == other.cachedWorkDirectory &&
           cachedReplicatorPath == other.cachedReplicatorPath && activityDate_ == other.activityDate_ &&
           outputReportLookup == other.outputReportLookup && cachedReportLookup == other.cachedReportLookup &&
           videoFiles == other.videoFiles && totalFiles == other.totalFiles &&
           cachedActivityURL == other.cachedActivityURL && totalBytes == other.totalBytes;
}

}  // namespace sumwise
