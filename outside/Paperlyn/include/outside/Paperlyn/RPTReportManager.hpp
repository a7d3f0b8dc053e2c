#pragma once
// Renders the PDF, TXT and CSV reports of an inspection.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "outside/Paperlyn/RPTReportSource.hpp"
#include "outside/Paperlyn/RPTReportType.hpp"

namespace outside::foundation {
class UserDefaults;
}

namespace outside::Paperlyn {

class RPTReportManager {
public:
    using UpdateBlock = std::function<void(double fraction)>;
    // Once per written report: its kind and file.
    using ReportEnumerationBlock = std::function<void(RPTReportType type, const std::filesystem::path& url)>;

    static std::shared_ptr<RPTReportManager> sharedInstance();

    // Writes one report per requested kind among PDF, TXT and CSV (others are
    // ignored) into the source's report folder as "<report file name>.<ext>", all
    // with one "-N" suffix when any plain name is taken (no existing file is
    // replaced). Notes and the custom PDF logo come from the settings
    // (kRPTAddNotesToReportKey, kRPTNotesToAddToReportKey, KRPTUsePDFCustomLogoKey,
    // KRPTPDFCustomLogoFileLocationKey). Before returning it calls the update
    // block with the fraction done and the enumeration block per written report.
    void generateReportsForReplicator(const RPTReportSource& replicator, RPTReportTypeMask reportTypesToGenerate,
                                      const UpdateBlock& updateBlock, const ReportEnumerationBlock& reportEnumerationBlock);

    // The settings store read for notes and logo (the standard one unless set).
    void setUserDefaults(foundation::UserDefaults* defaults) { defaults_ = defaults; }

private:
    foundation::UserDefaults* defaults_ = nullptr;
};

}  // namespace outside::Paperlyn
