#pragma once
// The application's settings: key names, the registered defaults and the
// comparison-attribute switches. Keys of the reports and replication libraries
// are used only through those libraries' own constants.

#include <map>
#include <string>
#include <vector>

#include "activity/FileEqualityAttributes.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise {

struct SumwisePreferences {
    SumwisePreferences() = delete;

    // Each key holds its own name.
    static constexpr const char* kSelectedTabViewIndex = "kSelectedTabViewIndex";
    static constexpr const char* kCompareByChecksum = "kCompareByChecksum";
    static constexpr const char* kCompareChecksumAlgorithm = "kCompareChecksumAlgorithm";
    static constexpr const char* kFileCompareByNameAttribute = "kFileCompareByNameAttribute";
    static constexpr const char* kFileCompareBySizeAttribute = "kFileCompareBySizeAttribute";
    static constexpr const char* kFileCompareByDateCreatedAttribute = "kFileCompareByDateCreatedAttribute";
    static constexpr const char* kFileCompareByDateModifiedAttribute = "kFileCompareByDateModifiedAttribute";
    static constexpr const char* kDirectoryCompareEquals = "kDirectoryCompareEquals";
    static constexpr const char* kDirectoryCompareContains = "kDirectoryCompareContains";
    static constexpr const char* kDirectoryCompareFileContents = "kDirectoryCompareFileContents";
    static constexpr const char* kCompareDirectoriesByChecksum = "kCompareDirectoriesByChecksum";
    static constexpr const char* kCompareDirectoriesChecksumAlgorithm = "kCompareDirectoriesChecksumAlgorithm";
    static constexpr const char* kDirectoryCompareByNameAttribute = "kDirectoryCompareByNameAttribute";
    static constexpr const char* kDirectoryCompareBySizeAttribute = "kDirectoryCompareBySizeAttribute";
    static constexpr const char* kDirectoryCompareByDateCreatedAttribute = "kDirectoryCompareByDateCreatedAttribute";
    static constexpr const char* kDirectoryCompareByDateModifiedAttribute = "kDirectoryCompareByDateModifiedAttribute";
    static constexpr const char* kFileCriteriaLocationsToSearchViewModelList = "kFileCriteriaLocationsToSearchViewModelList";
    static constexpr const char* kChecksumUtilityAlgorithmIndex = "kChecksumUtilityAlgorithmIndex";
    static constexpr const char* kReportOutputMHL = "kReportOutputMHL";
    static constexpr const char* kReportOutputChecksum = "kReportOutputChecksum";
    static constexpr const char* kReportChecksumAlgorithm = "kReportChecksumAlgorithm";
    static constexpr const char* kReportIncludeChecksumInReport = "kReportIncludeChecksumInReport";
    static constexpr const char* kMHLFileToVerify = "kMHLFileToVerify";
    static constexpr const char* kMHLDoNotWarnWhenMHLVerificationErrors = "kMHLDoNotWarnWhenMHLVerificationErrors";
    static constexpr const char* kMHLAlwaysRunFullMHLVerification = "kMHLAlwaysRunFullMHLVerification";
    static constexpr const char* kAllowedCachedActivitiesRecords = "kAllowedCachedActivitiesRecords";
    static constexpr const char* kEnableDesktopNotifications = "kEnableDesktopNotifications";
    static constexpr const char* kPlaySoundUponActivityCompletion = "kPlaySoundUponActivityCompletion";
    static constexpr const char* kORBLicenseAgreedTo = "kORBLicenseAgreedTo";

    // All 29 own keys, in the order above.
    static const std::vector<std::string>& ownKeys();

    // The attribute switches in the order the preferences window treats them
    // (the first is the one it switches back on).
    static const std::vector<std::string>& fileComparisonAttributeKeys();
    static const std::vector<std::string>& directoryComparisonAttributeKeys();
    // Key to its attribute bit; no key maps to the checksum bit.
    static const std::map<std::string, FileEqualityAttributes>& fileComparisonAttributeLookup();
    static const std::map<std::string, FileEqualityAttributes>& directoryComparisonAttributeLookup();

    // The 42 registered defaults, built afresh (the documents folder is looked
    // up now): integers signed, algorithm numbers unsigned, switches booleans.
    static outside::foundation::DefaultsMap defaultPreferences();

    // The bits of the attribute switches that read true in the standard store.
    static FileEqualityAttributes enabledFileEqualityAttributes();
    static FileEqualityAttributes enabledDirectoryEqualityAttributes();
    // The same over any store.
    static FileEqualityAttributes enabledFileEqualityAttributes(const outside::foundation::UserDefaults& defaults);
    static FileEqualityAttributes enabledDirectoryEqualityAttributes(const outside::foundation::UserDefaults& defaults);

    // Removes every value the application stored, so each key shows its
    // registered default again, and keeps the licence agreement when it was given.
    static void resetPreferences();
    static void resetPreferences(outside::foundation::UserDefaults& defaults);
};

}  // namespace sumwise
