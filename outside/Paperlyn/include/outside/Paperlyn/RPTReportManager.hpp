#pragma once
// Renders the PDF, TXT and CSV reports of an inspection.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "outside/Paperlyn/RPTReportSource.hpp"
#include "outside/Paperlyn/RPTReportType.hpp"
#include "outside/foundation/Error.hpp"

namespace outside::foundation {
class UserDefaults;
}

namespace outside::Paperlyn {

class RPTReportManager {
public:
    using UpdateBlock = std::function<void(double fraction)>;
    // Once per written report: its kind and file.
    using ReportEnumerationBlock = std::function<void(RPTReportType type, const std::filesystem::path& url)>;
    // Once per report that could not be written: its kind, the name it would
    // have had, and why. Nothing is at any report name for it.
    using ReportFailureBlock =
        std::function<void(RPTReportType type, const std::filesystem::path& wanted, const foundation::Error& error)>;

    static std::shared_ptr<RPTReportManager> sharedInstance();

    // Writes one report per requested kind among PDF, TXT and CSV (others are
    // ignored) into the source's report folder as "<report file name>.<ext>", all
    // with one "-N" suffix when any plain name is taken (no existing file is
    // replaced). Each is written beside its name and put there when whole. Names
    // show their control and bidirectional characters visibly. Notes and the custom PDF logo come from the settings
    // (kRPTAddNotesToReportKey, kRPTNotesToAddToReportKey, KRPTUsePDFCustomLogoKey,
    // KRPTPDFCustomLogoFileLocationKey). Before returning it calls the update
    // block with the fraction done, the enumeration block per written report and
    // the failure block per report that could not be written.
    void generateReportsForReplicator(const RPTReportSource& replicator, RPTReportTypeMask reportTypesToGenerate,
                                      const UpdateBlock& updateBlock, const ReportEnumerationBlock& reportEnumerationBlock,
                                      const ReportFailureBlock& reportFailureBlock = {});

    // The settings store read for notes and logo (the standard one unless set).
    void setUserDefaults(foundation::UserDefaults* defaults) { defaults_ = defaults; }

private:
    foundation::UserDefaults* defaults_ = nullptr;
};

}  // namespace outside::Paperlyn
