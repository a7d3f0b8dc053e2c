#pragma once
// The application menu's decisions, without a window: which preferences page
// a tab opens, which history a tab shows, the update feed address, the help
// and web commands' addresses and alert texts, and the divider limits of the
// main window's two split views. The addresses are settings; none is built in.

#include <optional>
#include <string>

#include "activity/ActivityTypes.hpp"
#include "preferences/SumwisePreferencesWindowModel.hpp"
#include "shell/SumwiseTabs.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace sumwise::preferences {

// The update-feed address is the updater's own setting.
inline constexpr const char* kUpdateFeedAddressKey = "SUFeedURL";
inline constexpr const char* kFAQPageAddressKey = "kSumwiseFAQPageAddress";
inline constexpr const char* kFeedbackPageAddressKey = "kSumwiseFeedbackPageAddress";
inline constexpr const char* kSupportEmailAddressKey = "kSumwiseSupportEmailAddress";
inline constexpr const char* kSourceArchiveAddressKey = "kSumwiseSourceArchiveAddress";

// The documents this program ships (HTML, opened in the desktop's browser).
inline constexpr const char* kHelpResourceName = "Sumwise-Help.html";
inline constexpr const char* kAcknowledgementsResourceName = "Sumwise-Acknowledgements.html";

inline constexpr const char* kHelpNotFoundMessage = "Help File Not Found";
inline constexpr const char* kHelpNotFoundInformative =
    "The help file for Sumwise (Sumwise-Help.html) could not be found beside the program or in its share/sumwise "
    "folder.  Install Sumwise again with its documents.  For answers to common questions, please select the FAQ menu";
inline constexpr const char* kFAQNotFoundMessage = "FAQ Page Not Found";
inline constexpr const char* kFeedbackNotFoundMessage = "Feedback Page Not Found";
inline constexpr const char* kAcknowledgementsNotFoundMessage = "FFmpeg/LAME Acknowledgements File Not Found";

std::string faqNotFoundInformative(const std::string& supportEmail);
std::string feedbackNotFoundInformative(const std::string& supportEmail);
std::string acknowledgementsNotFoundInformative(const std::string& sourceArchive);
// Why "Show Log Folder" showed nothing: the folder could not be made, or no
// file manager opened it.
std::string logFolderNotShownInformative(const std::string& folder, bool folderExists);

// The page of the preferences window the tab opens; nothing keeps the page shown last.
std::optional<PreferencesTab> preferencesPageForTab(std::optional<SumwiseTab> tab);
// The history type the tab shows; nothing without a tab.
std::optional<ActivityType> historyTypeForTab(std::optional<SumwiseTab> tab);

struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};
// "<setting>/<version with '.' as '/'>?os=<major>.<minor>.<patch>"; nothing
// without a version, without a setting, or for a setting that is not HTTPS.
std::optional<std::string> feedURLString(const std::optional<std::string>& feedSetting,
                                         const std::optional<std::string>& shortVersion,
                                         const OperatingSystemVersion& os);

// A web page address from a setting, when it is one the desktop may open:
// an absolute http or https address with a host. Anything else (empty, a
// file, a custom scheme) is refused.
std::optional<std::string> webPageAddress(const std::optional<std::string>& setting);
std::string settingText(const outside::foundation::UserDefaults& defaults, const std::string& key);

enum class MainSplitView { drives, taskProgress, other };
// The divider limits: drives 220..325, task and progress width-300..width-200,
// the proposed value everywhere else.
double splitViewConstrainMaxCoordinate(MainSplitView view, int dividerIndex, double proposed, double frameWidth);
double splitViewConstrainMinCoordinate(MainSplitView view, int dividerIndex, double proposed, double frameWidth);

}  // namespace sumwise::preferences
