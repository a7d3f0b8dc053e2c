#pragma once
// Settings keys of the reports library. Each constant holds its own name; the
// application registers defaults for them and the library reads them from the
// same settings store.

namespace outside::Paperlyn {

inline constexpr const char* kRPTGenerateReportsKey = "kRPTGenerateReportsKey";
inline constexpr const char* kRPTGeneratePDFKey = "kRPTGeneratePDFKey";
inline constexpr const char* kRPTGenerateTXTKey = "kRPTGenerateTXTKey";
inline constexpr const char* kRPTGenerateCSVKey = "kRPTGenerateCSVKey";
inline constexpr const char* kRPTVerboseLoggingKey = "kRPTVerboseLoggingKey";
inline constexpr const char* kRPTCustomOffloadReportFileNameKey = "kRPTCustomOffloadReportFileNameKey";
inline constexpr const char* kRPTCommonLogFolderKey = "kRPTCommonLogFolderKey";
inline constexpr const char* kRPTAddNotesToReportKey = "kRPTAddNotesToReportKey";
inline constexpr const char* kRPTNotesToAddToReportKey = "kRPTNotesToAddToReportKey";
inline constexpr const char* kRPTOnlyIncludeVideoFilesInReportsKey = "kRPTOnlyIncludeVideoFilesInReportsKey";
inline constexpr const char* KRPTUsePDFCustomLogoKey = "KRPTUsePDFCustomLogoKey";
inline constexpr const char* KRPTPDFCustomLogoFileLocationKey = "KRPTPDFCustomLogoFileLocationKey";

}  // namespace outside::Paperlyn
