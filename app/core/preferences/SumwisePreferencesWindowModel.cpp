/*
 * Keeps the stored comparison and report preferences consistent with each other. The update
 * functions read the switches from the shared defaults, write the settings that must follow, and
 * set the force flags and messages the window shows. Those four values live only in the model and
 * start off or empty, so windowDidLoad or another update has to run before they reflect the
 * defaults. Their setters tell the observer of a real change only.
 */
#include "preferences/SumwisePreferencesWindowModel.hpp"

#include <variant>

#include "settings/SumwisePreferences.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"

namespace sumwise::preferences {

namespace fnd = outside::foundation;
using P = SumwisePreferences;

// Row order must follow the enum's values, because preferencesTabDescriptor uses the value as an
// unchecked index: report is 1 and finds the row with height 690.
const std::array<PreferencesTabDescriptor, 4>& preferencesTabTable() {
    static const std::array<PreferencesTabDescriptor, 4> table{{
        {PreferencesTab::compare, "Compare", "Compare blue-1", "Compare gray-1", 435},
        {PreferencesTab::report, "Reports", "Generate blue-1", "Generate gray-1", 690},
        {PreferencesTab::verify, "Verify", "Verify blue-1", "Verify gray-1", 150},
        {PreferencesTab::notifications, "Notifications", "NotificationsBlue", "NotificationsGray", 150},
    }};
    return table;
}

const PreferencesTabDescriptor& preferencesTabDescriptor(PreferencesTab tab) {
    return preferencesTabTable()[static_cast<std::size_t>(tab)];
}

const std::vector<std::string>& headerImageFileTypes() {
    static const std::vector<std::string> types{"jpg", "png", "pdf", "pct", "bmp", "tiff", "tif"};
    return types;
}

// The defaults are held by reference and must outlive the model. The algorithm list is filled once
// and not changed afterwards, so a menu index keeps its meaning.
SumwisePreferencesWindowModel::SumwisePreferencesWindowModel(fnd::UserDefaults& defaults)
    : defaults_(defaults), orderedChecksumList_(orderedChecksumTypes()) {}

std::vector<std::string> SumwisePreferencesWindowModel::checksumMenuTitles() const {
    std::vector<std::string> titles;
    // A type without a name still gets a title, since leaving it out would shift later titles away
    // from their list indices.
    for (ChecksumType type : orderedChecksumList_) titles.push_back(checksumTypeName(type).value_or("Unknown"));
    return titles;
}

std::optional<std::size_t> SumwisePreferencesWindowModel::checksumMenuIndex(const std::string& key) const {
    const std::int64_t stored = defaults_.integerForKey(key);
    if (stored < 0) return std::nullopt;
    for (std::size_t i = 0; i < orderedChecksumList_.size(); ++i) {
        if (static_cast<std::int64_t>(orderedChecksumList_[i]) == stored) return i;
    }
    return std::nullopt;
}

void SumwisePreferencesWindowModel::checksumMenuSelectionChanged(std::optional<std::size_t> index,
                                                                 const std::string& key) {
    if (!index || *index >= orderedChecksumList_.size()) return;
    const auto algorithm = static_cast<std::uint64_t>(orderedChecksumList_[*index]);
    const std::int64_t stored = defaults_.integerForKey(key);
    // The sign is tested first because a negative value cast to unsigned would turn into a large
    // number that says nothing about the stored one.
    if (stored < 0 || static_cast<std::uint64_t>(stored) != algorithm)
        defaults_.setObject(fnd::DefaultsValue(algorithm), key);
}

void SumwisePreferencesWindowModel::windowDidLoad() {
    requireChecksumsForChecksumList();
    updateDirectoryAttributeConstraints();
    updateFileAttributeConstraints();
}

// The three paradigm flags act as one choice, so each select function writes all of them. The
// update comes last because it reads them to decide whether the name is forced.
void SumwisePreferencesWindowModel::selectCompareDirectoriesForEquality() {
    defaults_.setBool(true, P::kDirectoryCompareEquals);
    defaults_.setBool(false, P::kDirectoryCompareContains);
    defaults_.setBool(false, P::kDirectoryCompareFileContents);
    updateDirectoryAttributeConstraints();
}

void SumwisePreferencesWindowModel::selectCompareDirectoriesForContains() {
    defaults_.setBool(false, P::kDirectoryCompareEquals);
    defaults_.setBool(true, P::kDirectoryCompareContains);
    defaults_.setBool(false, P::kDirectoryCompareFileContents);
    updateDirectoryAttributeConstraints();
}

void SumwisePreferencesWindowModel::selectCompareDirectoriesForFileContents() {
    defaults_.setBool(false, P::kDirectoryCompareEquals);
    defaults_.setBool(false, P::kDirectoryCompareContains);
    defaults_.setBool(true, P::kDirectoryCompareFileContents);
    updateDirectoryAttributeConstraints();
}

// Equality and contains force the name on; comparing by checksum forces the size on and both dates
// off. The name mark must be set before the checksum branch, which reads it: with file contents
// and checksums the name is switched off, with equality and checksums it stays on.
void SumwisePreferencesWindowModel::updateDirectoryAttributeConstraints() {
    const bool nameForced =
        defaults_.boolForKey(P::kDirectoryCompareEquals) || defaults_.boolForKey(P::kDirectoryCompareContains);
    setForceDirectoryNameSelection(nameForced);
    if (nameForced) defaults_.setBool(true, P::kDirectoryCompareByNameAttribute);
    if (defaults_.boolForKey(P::kCompareDirectoriesByChecksum)) {
        setForceDirectorySizeSelection(true);
        defaults_.setBool(true, P::kDirectoryCompareBySizeAttribute);
        defaults_.setBool(false, P::kDirectoryCompareByDateCreatedAttribute);
        defaults_.setBool(false, P::kDirectoryCompareByDateModifiedAttribute);
        if (!forceDirectoryNameSelection_) defaults_.setBool(false, P::kDirectoryCompareByNameAttribute);
    } else {
        // Only the mark is lifted; the stored size attribute keeps its value, and dates switched
        // off earlier are not restored.
        setForceDirectorySizeSelection(false);
    }
    if (forceDirectoryNameSelection_ && forceDirectorySizeSelection_)
        setForceDirectoryAttributeMessage("* selected options require name and size matching");
    else if (forceDirectoryNameSelection_)
        setForceDirectoryAttributeMessage("* selected options require name matching");
    else if (forceDirectorySizeSelection_)
        setForceDirectoryAttributeMessage("* selected options require size matching");
    else
        setForceDirectoryAttributeMessage("");
}

// With checksums on, size is the one attribute left active. Files have no force flag, only the
// message, and turning checksums off clears that message without bringing the earlier attributes
// back.
void SumwisePreferencesWindowModel::updateFileAttributeConstraints() {
    if (defaults_.boolForKey(P::kCompareByChecksum)) {
        defaults_.setBool(false, P::kFileCompareByNameAttribute);
        defaults_.setBool(true, P::kFileCompareBySizeAttribute);
        defaults_.setBool(false, P::kFileCompareByDateCreatedAttribute);
        defaults_.setBool(false, P::kFileCompareByDateModifiedAttribute);
        setForceFileAttributeMessage("* selected options require size matching");
    } else {
        setForceFileAttributeMessage("");
    }
}

// Returns at the first key that is on. If none is, the alert runs before the repair, so the
// defaults still hold the empty selection while it is handled. The first key is the fallback,
// which makes the order of the list matter; an empty list alerts but changes nothing.
void SumwisePreferencesWindowModel::attributeGuard(const std::vector<std::string>& keys, const std::string& text) {
    for (const auto& key : keys) {
        if (defaults_.boolForKey(key)) return;
    }
    if (alert_) alert_(kEmptyAttributeSelectionMessage, text);
    if (!keys.empty()) defaults_.setBool(true, keys.front());
}

void SumwisePreferencesWindowModel::fileComparisonAttributeDidChange() {
    attributeGuard(P::fileComparisonAttributeKeys(), kFileAttributeGuardText);
}

void SumwisePreferencesWindowModel::directoryComparisonAttributeDidChange() {
    attributeGuard(P::directoryComparisonAttributeKeys(), kDirectoryAttributeGuardText);
}

// Together with includeChecksumInReportDidChange this keeps one rule: checksum output needs
// checksums in the report. Here output switches inclusion on; there, losing inclusion switches
// output off.
void SumwisePreferencesWindowModel::requireChecksumsForChecksumList() {
    if (defaults_.boolForKey(P::kReportOutputChecksum)) defaults_.setBool(true, P::kReportIncludeChecksumInReport);
}

void SumwisePreferencesWindowModel::includeChecksumInReportDidChange() {
    if (!defaults_.boolForKey(P::kReportIncludeChecksumInReport)) defaults_.setBool(false, P::kReportOutputChecksum);
}

// Clears the no-warning choice whichever way the halt setting went, since that setting is not read
// here.
void SumwisePreferencesWindowModel::mhlHaltVerificationOnErrorDidChange() {
    defaults_.setBool(false, P::kMHLDoNotWarnWhenMHLVerificationErrors);
}

void SumwisePreferencesWindowModel::resetPreferences() {
    // With an empty domain neither the defaults nor the window's marks are touched.
    if (defaults_.domain().empty()) return;
    P::resetPreferences(defaults_);
    // The window's marks follow the defaults that are back.
    updateDirectoryAttributeConstraints();
    updateFileAttributeConstraints();
}

void SumwisePreferencesWindowModel::useReportFolder(const std::string& path) {
    if (!path.empty()) defaults_.setObject(fnd::DefaultsValue(path), outside::Paperlyn::kRPTCommonLogFolderKey);
}

// The caller has already tried the image; the path is not opened here. On false the previously
// stored image stays in place.
bool SumwisePreferencesWindowModel::useHeaderImage(const std::string& path, bool loadable) {
    if (!loadable) {
        if (alert_) alert_(kInvalidImageMessage, kInvalidImageInformative);
        return false;
    }
    defaults_.setObject(fnd::DefaultsValue(path), outside::Paperlyn::KRPTPDFCustomLogoFileLocationKey);
    return true;
}

// The observer runs after the assignment, so it reads the new value. One update can notify several
// times, and during a flag's call the message may still be the old one.
void SumwisePreferencesWindowModel::setForceDirectoryNameSelection(bool value) {
    if (forceDirectoryNameSelection_ == value) return;
    forceDirectoryNameSelection_ = value;
    changed();
}
void SumwisePreferencesWindowModel::setForceDirectorySizeSelection(bool value) {
    if (forceDirectorySizeSelection_ == value) return;
    forceDirectorySizeSelection_ = value;
    changed();
}
void SumwisePreferencesWindowModel::setForceDirectoryAttributeMessage(std::string value) {
    if (forceDirectoryAttributeMessage_ == value) return;
    forceDirectoryAttributeMessage_ = std::move(value);
    changed();
}
void SumwisePreferencesWindowModel::setForceFileAttributeMessage(std::string value) {
    if (forceFileAttributeMessage_ == value) return;
    forceFileAttributeMessage_ = std::move(value);
    changed();
}

}  // namespace sumwise::preferences
