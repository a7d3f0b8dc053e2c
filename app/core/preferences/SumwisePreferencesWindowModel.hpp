#pragma once
// The rules of the preferences window, without a window: its four pages and
// their heights, the algorithm menus, the attributes a comparison kind forces
// on, the guard that keeps one attribute on, the checksum-list rule and the
// reset that keeps the licence agreement. The window binds its controls to
// the keys and calls these after each change.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activity/ActivityTypes.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::preferences {

enum class PreferencesTab { compare = 0, report = 1, verify = 2, notifications = 3 };

struct PreferencesTabDescriptor {
    PreferencesTab tab;
    const char* title;
    const char* selectedImage;
    const char* image;
    int windowHeight;
};

// In the order compare, report, verify, notifications.
const std::array<PreferencesTabDescriptor, 4>& preferencesTabTable();
const PreferencesTabDescriptor& preferencesTabDescriptor(PreferencesTab tab);

inline constexpr const char* kEmptyAttributeSelectionMessage = "Empty Attribute selection";
inline constexpr const char* kFileAttributeGuardText = "At least one file comparison attribute must be active";
inline constexpr const char* kDirectoryAttributeGuardText = "At least one directory comparison attribute must be active";
inline constexpr const char* kInvalidImageMessage = "Invalid Image";
inline constexpr const char* kInvalidImageInformative =
    "The selected file could not be loaded.  Please make a different selection.";
inline constexpr const char* kChooseReportDirectoryTitle = "Choose a report directory";
inline constexpr const char* kSelectHeaderImageTitle = "Select a header image";

// File types the header image chooser offers.
const std::vector<std::string>& headerImageFileTypes();

class SumwisePreferencesWindowModel {
public:
    // (message, informative text); the window shows it modally.
    using Alert = std::function<void(const std::string& message, const std::string& informative)>;

    explicit SumwisePreferencesWindowModel(outside::foundation::UserDefaults& defaults);

    outside::foundation::UserDefaults& defaults() { return defaults_; }
    void setAlert(Alert alert) { alert_ = std::move(alert); }
    // Called after any of the four observable values below changed.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    const std::vector<ChecksumType>& orderedChecksumList() const { return orderedChecksumList_; }
    // Menu titles, one per algorithm in list order ("Unknown" without a name).
    std::vector<std::string> checksumMenuTitles() const;
    // The menu index of the algorithm stored under key; nothing when the value
    // is negative or not in the list (the menu keeps its selection).
    std::optional<std::size_t> checksumMenuIndex(const std::string& key) const;
    // Stores the algorithm at index under key when it differs.
    void checksumMenuSelectionChanged(std::optional<std::size_t> index, const std::string& key);

    bool forceDirectoryNameSelection() const { return forceDirectoryNameSelection_; }
    bool forceDirectorySizeSelection() const { return forceDirectorySizeSelection_; }
    const std::string& forceDirectoryAttributeMessage() const { return forceDirectoryAttributeMessage_; }
    const std::string& forceFileAttributeMessage() const { return forceFileAttributeMessage_; }

    // The window's first load (after its menus are filled).
    void windowDidLoad();

    void selectCompareDirectoriesForEquality();
    void selectCompareDirectoriesForContains();
    void selectCompareDirectoriesForFileContents();
    void selectedDirectoryComparisonParadigmChanged() { updateDirectoryAttributeConstraints(); }
    void selectedFileComparisonParadigmChanged() { updateFileAttributeConstraints(); }
    void fileComparisonAttributeDidChange();
    void directoryComparisonAttributeDidChange();
    void reportTypeNeedingChecksumsDidChange() { requireChecksumsForChecksumList(); }
    void includeChecksumInReportDidChange();
    void mhlHaltVerificationOnErrorDidChange();
    void resetPreferences();

    void updateDirectoryAttributeConstraints();
    void updateFileAttributeConstraints();
    void requireChecksumsForChecksumList();

    // Report folder and header image, once a chooser answered.
    void useReportFolder(const std::string& path);
    // Stores the path when loadable says the image loads; else the alert.
    bool useHeaderImage(const std::string& path, bool loadable);

private:
    void attributeGuard(const std::vector<std::string>& keys, const std::string& text);
    void setForceDirectoryNameSelection(bool value);
    void setForceDirectorySizeSelection(bool value);
    void setForceDirectoryAttributeMessage(std::string value);
    void setForceFileAttributeMessage(std::string value);
    void changed() {
        if (observer_) observer_();
    }

    outside::foundation::UserDefaults& defaults_;
    Alert alert_;
    std::function<void()> observer_;
    std::vector<ChecksumType> orderedChecksumList_;
    bool forceDirectoryNameSelection_ = false;
    bool forceDirectorySizeSelection_ = false;
    std::string forceDirectoryAttributeMessage_;
    std::string forceFileAttributeMessage_;
};

}  // namespace sumwise::preferences
