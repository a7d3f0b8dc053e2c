#include "compare/FileSystemComparisonActivityReportWriter.hpp"

#include "compare/ComparisonReportText.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "reports/ReportFile.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace flog = outside::foundation::log;

namespace {

void appendRow(std::string& out, const fs::path& path, const char* label) {
    out += csvField(path.native());
    out += ',';
    out += label;
    out += ',';
    const auto attributes = fnd::attributesOfItem(path, false);
    if (attributes.ok()) {
        out += std::to_string(attributes->size);
        out += ',';
        if (attributes->creationDate) out += csvField(reportShortDateText(*attributes->creationDate));
        out += ',';
        out += csvField(reportShortDateText(attributes->modificationDate));
    }
    out += '\n';
}

}  // namespace

std::optional<fs::path> FileSystemComparisonActivityReportWriter::write(
    const std::vector<FileComparisonAttributesGroupPtr>& matchGroups, const fs::path& to, const std::string& compared) {
    std::string text = compared.empty() ? std::string() : "Compared," + csvField(compared) + "\n";
    text += "Path,Source/Match,Size,Date Created,Date Modified\n";
    for (const auto& group : matchGroups) {
        if (!group || !group->sourceAttributes) continue;
        appendRow(text, group->sourceAttributes->url(), "Source");
        for (const auto& match : group->matchingAttributes) {
            if (match) appendRow(text, match->url(), "Match");
        }
        text += '\n';
    }
    return writeReportFile(fs::path(to.native() + ".csv"), text, "comparison report");
}

}  // namespace sumwise
