#include "compare/FileSystemComparisonActivityReportWriter.hpp"

#include "compare/ComparisonReportText.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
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
    const fs::path wanted(to.native() + ".csv");
    auto file = createUniqueFile(uniqueFileURL(wanted));
    if (!file.ok()) {
        flog::error("Could not create the comparison report {}: {}", wanted.native(), file.error().message());
        return std::nullopt;
    }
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
    const fs::path written = file->path();
    auto status = file->write(text);
    auto closed = file->close();
    if (!status.ok() || !closed.ok()) {
        flog::error("Could not write the comparison report {}: {}", written.native(),
                    (!status.ok() ? status.error() : closed.error()).message());
        return std::nullopt;
    }
    return written;
}

}  // namespace sumwise
