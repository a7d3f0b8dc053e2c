#include "reports/ReportFile.hpp"

#include "outside/foundation/Log.hpp"
#include "support/ApplicationSupport.hpp"

namespace sumwise {

namespace fs = std::filesystem;
namespace fnd = outside::foundation;
namespace rpt = outside::Paperlyn;

fnd::Result<fs::path> publishReportFile(rpt::RPTOutputFile& file, const fs::path& wanted) {
    return file.publish([&wanted](int n) { return n >= 100000 ? fs::path() : numberedFileURL(wanted, n + 1); });
}

std::optional<fs::path> writeReportFile(const fs::path& wanted, std::string_view text, std::string_view what) {
    auto file = rpt::RPTOutputFile::begin(wanted.parent_path());
    if (!file.ok()) {
        fnd::log::error("Could not write the {} {}: {}", what, wanted.native(), file.error().message());
        return std::nullopt;
    }
    (void)file->write(text);
    auto published = publishReportFile(file.value(), wanted);
    if (!published.ok()) {
        fnd::log::error("Could not write the {} {}: {}", what, wanted.native(), published.error().message());
        return std::nullopt;
    }
    return published.value();
}

}  // namespace sumwise
