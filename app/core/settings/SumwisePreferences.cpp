/*
 * Supplies the settings layer with its key lists, its registered default values and the two
 * attribute sets that comparisons read. The key tables are built on first use and then shared by
 * reference, while the defaults map is rebuilt at each call. An attribute set is computed by
 * walking a lookup table and testing each switch in a store, so a change in the store shows at the
 * next call and nothing is cached here. The overloads without a store argument forward to the
 * standard store. Resetting empties the store's own domain, after which reads depend on the
 * defaults having been registered.
 */
#include "settings/SumwisePreferences.hpp"

#include <cstdint>

#include "outside/Dupliset/REPSettingsKeys.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/QuillonSecurity/ChecksumGenerator.hpp"
#include "outside/foundation/Paths.hpp"

namespace sumwise {

namespace fnd = outside::foundation;
namespace rpt = outside::Paperlyn;
namespace rep = outside::Dupliset;

using P = SumwisePreferences;

// Three of these keys have no entry in defaultPreferences(): the saved search locations,
// kMHLFileToVerify and kORBLicenseAgreedTo. For them an absent value means nothing was saved or
// agreed, so a key added here doesn't automatically need a default. Keys of the two outside
// libraries are left out even though defaults are registered for them.
const std::vector<std::string>& SumwisePreferences::ownKeys() {
    static const std::vector<std::string> keys{
        kSelectedTabViewIndex, kCompareByChecksum, kCompareChecksumAlgorithm,
        kFileCompareByNameAttribute, kFileCompareBySizeAttribute, kFileCompareByDateCreatedAttribute,
        kFileCompareByDateModifiedAttribute, kDirectoryCompareEquals, kDirectoryCompareContains,
        kDirectoryCompareFileContents, kCompareDirectoriesByChecksum, kCompareDirectoriesChecksumAlgorithm,
        kDirectoryCompareByNameAttribute, kDirectoryCompareBySizeAttribute,
        kDirectoryCompareByDateCreatedAttribute, kDirectoryCompareByDateModifiedAttribute,
        kFileCriteriaLocationsToSearchViewModelList, kChecksumUtilityAlgorithmIndex, kReportOutputMHL,
        kReportOutputChecksum, kReportChecksumAlgorithm, kReportIncludeChecksumInReport, kMHLFileToVerify,
        kMHLDoNotWarnWhenMHLVerificationErrors, kMHLAlwaysRunFullMHLVerification,
        kAllowedCachedActivitiesRecords, kEnableDesktopNotifications, kPlaySoundUponActivityCompletion,
        kORBLicenseAgreedTo,
    };
    return keys;
}

// The sequence matters here, which is why this is a vector beside the lookup map below. The map
// sorts by key text and would put the date created switch first, whereas this list starts with the
// name switch.
const std::vector<std::string>& SumwisePreferences::fileComparisonAttributeKeys() {
    static const std::vector<std::string> keys{
        kFileCompareByNameAttribute, kFileCompareBySizeAttribute, kFileCompareByDateCreatedAttribute,
        kFileCompareByDateModifiedAttribute,
    };
    return keys;
}

const std::vector<std::string>& SumwisePreferences::directoryComparisonAttributeKeys() {
    static const std::vector<std::string> keys{
        kDirectoryCompareByNameAttribute, kDirectoryCompareBySizeAttribute,
        kDirectoryCompareByDateCreatedAttribute, kDirectoryCompareByDateModifiedAttribute,
    };
    return keys;
}

// Keys are held as std::string, so a lookup compares text and not pointer addresses. A new file
// attribute switch has to be added here as well as to fileComparisonAttributeKeys(), because
// enabledFileEqualityAttributes() walks this table alone.
const std::map<std::string, FileEqualityAttributes>& SumwisePreferences::fileComparisonAttributeLookup() {
    static const std::map<std::string, FileEqualityAttributes> lookup{
        {kFileCompareByNameAttribute, FileEqualityAttributes::name},
        {kFileCompareBySizeAttribute, FileEqualityAttributes::size},
        {kFileCompareByDateCreatedAttribute, FileEqualityAttributes::dateCreated},
        {kFileCompareByDateModifiedAttribute, FileEqualityAttributes::dateModified},
    };
    return lookup;
}

// Maps to the same four bits as the file table but from separate keys, so the directory switches
// can differ from the file switches.
const std::map<std::string, FileEqualityAttributes>& SumwisePreferences::directoryComparisonAttributeLookup() {
    static const std::map<std::string, FileEqualityAttributes> lookup{
        {kDirectoryCompareByNameAttribute, FileEqualityAttributes::name},
        {kDirectoryCompareBySizeAttribute, FileEqualityAttributes::size},
        {kDirectoryCompareByDateCreatedAttribute, FileEqualityAttributes::dateCreated},
        {kDirectoryCompareByDateModifiedAttribute, FileEqualityAttributes::dateModified},
    };
    return lookup;
}

// Holds 26 of the application's own keys and 16 library keys. Returning by value lets a caller
// change its copy without affecting later calls.
fnd::DefaultsMap SumwisePreferences::defaultPreferences() {
    namespace qs = outside::QuillonSecurity;
    const std::string documents = fnd::documentsDirectory().string();
    // The parameter types of these helpers fix the type stored in each value: the plain literal 0
    // becomes a signed 64-bit integer through integer(), while a checksum constant becomes an
    // unsigned one through algorithm(). Storing a number through the wrong helper would change its
    // type in the store.
    const auto integer = [](std::int64_t v) { return fnd::DefaultsValue(v); };
    const auto algorithm = [](std::uint64_t v) { return fnd::DefaultsValue(v); };
    const auto flag = [](bool v) { return fnd::DefaultsValue(v); };
    const auto text = [](std::string v) { return fnd::DefaultsValue(std::move(v)); };

    return fnd::DefaultsMap{
        {kSelectedTabViewIndex, integer(0)},
        {kChecksumUtilityAlgorithmIndex, integer(0)},
        {kFileCompareByNameAttribute, flag(true)},
        {kFileCompareBySizeAttribute, flag(true)},
        {kFileCompareByDateCreatedAttribute, flag(false)},
        {kFileCompareByDateModifiedAttribute, flag(false)},
        {kDirectoryCompareEquals, flag(true)},
        {kDirectoryCompareContains, flag(false)},
        {kDirectoryCompareFileContents, flag(false)},
        {kCompareDirectoriesByChecksum, flag(false)},
        {kDirectoryCompareByNameAttribute, flag(true)},
        {kDirectoryCompareBySizeAttribute, flag(true)},
        {kDirectoryCompareByDateCreatedAttribute, flag(false)},
        {kDirectoryCompareByDateModifiedAttribute, flag(false)},
        {kMHLDoNotWarnWhenMHLVerificationErrors, flag(false)},
        {kMHLAlwaysRunFullMHLVerification, flag(false)},
        {kCompareByChecksum, flag(true)},
        {kCompareChecksumAlgorithm, algorithm(qs::kChecksumTypeXXHash64)},
        {kCompareDirectoriesChecksumAlgorithm, algorithm(qs::kChecksumTypeXXHash64)},
        {rpt::kRPTGenerateReportsKey, flag(true)},
        {kReportOutputMHL, flag(false)},
        {kReportOutputChecksum, flag(false)},
        {kReportChecksumAlgorithm, algorithm(qs::kChecksumTypeXXHash64)},
        {kReportIncludeChecksumInReport, flag(true)},
        {rpt::kRPTGeneratePDFKey, flag(true)},
        {rpt::kRPTGenerateTXTKey, flag(false)},
        {rpt::kRPTGenerateCSVKey, flag(false)},
        {rpt::kRPTVerboseLoggingKey, flag(true)},
        {rpt::kRPTCustomOffloadReportFileNameKey, text("Sumwise Report")},
        {rpt::kRPTCommonLogFolderKey, text(documents)},
        {rpt::kRPTAddNotesToReportKey, flag(false)},
        {rpt::kRPTNotesToAddToReportKey, text("Report Notes")},
        {rpt::kRPTOnlyIncludeVideoFilesInReportsKey, flag(false)},
        {rep::kREPPreferencesGenerateThumbnailsKey, flag(true)},
        {rep::kREPPreferencesFirstThumbnailAtZeroKey, flag(false)},
        {rep::kREPPreferencesGenerateMultipleThumbnails, flag(true)},
        {rpt::KRPTUsePDFCustomLogoKey, flag(false)},
        {rpt::KRPTPDFCustomLogoFileLocationKey, text("")},
        {rep::kREPPreferencesIgnoreHiddenKey, flag(true)},
        {kAllowedCachedActivitiesRecords, integer(10)},
        {kEnableDesktopNotifications, flag(true)},
        {kPlaySoundUponActivityCompletion, flag(true)},
    };
}

namespace {

// Collects the bit of each switch that reads true, starting from a default-constructed set. With
// the registered defaults and nothing stored, name and size read true and both dates read false,
// so the result holds name and size. The order in which the map is walked has no effect on the
// result.
FileEqualityAttributes enabledAttributes(const fnd::UserDefaults& defaults,
                                         const std::map<std::string, FileEqualityAttributes>& lookup) {
    FileEqualityAttributes enabled;
    for (const auto& [key, bit] : lookup) {
        if (defaults.boolForKey(key)) enabled.insert(bit);
    }
    return enabled;
}

}  // namespace

FileEqualityAttributes SumwisePreferences::enabledFileEqualityAttributes(const fnd::UserDefaults& defaults) {
    return enabledAttributes(defaults, fileComparisonAttributeLookup());
}

FileEqualityAttributes SumwisePreferences::enabledDirectoryEqualityAttributes(const fnd::UserDefaults& defaults) {
    return enabledAttributes(defaults, directoryComparisonAttributeLookup());
}

FileEqualityAttributes SumwisePreferences::enabledFileEqualityAttributes() {
    return enabledFileEqualityAttributes(fnd::UserDefaults::standard());
}

FileEqualityAttributes SumwisePreferences::enabledDirectoryEqualityAttributes() {
    return enabledDirectoryEqualityAttributes(fnd::UserDefaults::standard());
}

// Works on the store's own domain, so values saved under library keys in that domain go too, not
// just those in ownKeys().
void SumwisePreferences::resetPreferences(fnd::UserDefaults& defaults) {
    // Must be read before the domain is removed, since the removal deletes the stored agreement as
    // well.
    const bool agreed = defaults.boolForKey(kORBLicenseAgreedTo);
    defaults.removePersistentDomainForName(defaults.domain());
    // Written back only when it was true; otherwise the key stays absent instead of holding a
    // stored false.
    if (agreed) defaults.setBool(true, kORBLicenseAgreedTo);
    defaults.synchronize();
}

void SumwisePreferences::resetPreferences() { resetPreferences(fnd::UserDefaults::standard()); }

}  // namespace sumwise
