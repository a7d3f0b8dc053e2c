/*
 * Answers the application menu's questions with free functions that keep no state, so they may be
 * called in any order. settingText turns a missing setting into an empty string, which the alert
 * texts treat like blanks, while feedURLString and webPageAddress take the optional itself and
 * answer nothing unless the scheme and host pass the two shared checks. The split view functions
 * return the proposed position wherever no limit applies.
 */
#include "preferences/ApplicationMenuCommands.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <variant>

namespace sumwise::preferences {

namespace {
const std::string kPleaseEmail =
    "  Please check internet connectivity and try again.  If this problem persists with a valid internet connection, "
    "please email us at ";

const std::string kNoSupportAddress =
    "  Please check internet connectivity and try again.  No support email address is set in this installation.";

// An address setting that holds nothing to show (unset, or blanks alone).
bool isBlank(const std::string& text) {
    // An empty text counts as blank because all_of is true for an empty range. The parameter is
    // unsigned char because isspace is undefined for negative values.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}
}  // namespace

std::string faqNotFoundInformative(const std::string& supportEmail) {
    const std::string page = "The Quillon Works FAQ page could not be accessed.";
    if (isBlank(supportEmail)) return page + kNoSupportAddress;
    return page + kPleaseEmail + "'" + supportEmail + "'.";
}

std::string feedbackNotFoundInformative(const std::string& supportEmail) {
    const std::string page = "The Quillon Works feedback page could not be accessed.";
    if (isBlank(supportEmail)) return page + kNoSupportAddress;
    return page + kPleaseEmail + "'" + supportEmail + "'.";
}

std::string acknowledgementsNotFoundInformative(const std::string& sourceArchive) {
    const std::string missing = "The FFmpeg/LAME acknowledgements file for Sumwise could not be found.";
    if (isBlank(sourceArchive))
        return missing + "  No address of the source code of the FFmpeg and LAME builds is set in this installation.";
    return missing + "  To view the builds of FFmpeg and LAME used for this software, please download the source code from '" +
           sourceArchive + "'.";
}

std::string logFolderNotShownInformative(const std::string& folder, bool folderExists) {
    if (!folderExists) return "The log folder '" + folder + "' does not exist and could not be made.";
    return "No file manager could open the log folder '" + folder + "'.  The logs are in that folder.";
}

std::optional<PreferencesTab> preferencesPageForTab(std::optional<SumwiseTab> tab) {
    if (!tab) return std::nullopt;
    switch (*tab) {
        case SumwiseTab::reports: return PreferencesTab::report;
        case SumwiseTab::compare: return PreferencesTab::compare;
        case SumwiseTab::verify: return PreferencesTab::verify;
        default: return std::nullopt;
    }
}

std::optional<ActivityType> historyTypeForTab(std::optional<SumwiseTab> tab) {
    if (!tab) return std::nullopt;
    return descriptor(*tab).activityType;
}

namespace {
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Takes the part between the scheme and the first slash, question mark or hash, then drops user
// information: "me@host:80/x" after the scheme gives the authority "me@host:80" and the host
// "host:80". The text must be at least schemeLength long, or substr throws, so callers test the
// prefix first.
bool hasHostAfter(const std::string& text, std::size_t schemeLength) {
    const std::size_t start = schemeLength;
    const std::size_t end = text.find_first_of("/?#", start);
    const std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t at = authority.rfind('@');
    const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    // A colon in front means a port without a host, as in ":80".
    if (host.empty() || host.front() == ':') return false;
    // The whole text is scanned, not the host alone, so a space or control character in the path
    // refuses the address too.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)); });
}
}  // namespace

std::optional<std::string> feedURLString(const std::optional<std::string>& feedSetting,
                                         const std::optional<std::string>& shortVersion,
                                         const OperatingSystemVersion& os) {
    if (!shortVersion || !feedSetting || feedSetting->empty()) return std::nullopt;
    if (!startsWithIgnoringCase(*feedSetting, "https://") || !hasHostAfter(*feedSetting, 8)) return std::nullopt;
    std::string version = *shortVersion;
    // Version 2.1.3 becomes 2/1/3, so with system 14.2.0 the setting is followed by
    // /2/1/3?os=14.2.0.
    std::replace(version.begin(), version.end(), '.', '/');
    // Three 32-bit numbers take at most 11 characters each; with two dots and the terminator that
    // makes 36.
    char osText[48];
    std::snprintf(osText, sizeof osText, "%d.%d.%d", os.major, os.minor, os.patch);
    return *feedSetting + "/" + version + "?os=" + osText;
}

std::optional<std::string> webPageAddress(const std::optional<std::string>& setting) {
    if (!setting) return std::nullopt;
    const std::string& text = *setting;
    // The setting is returned as written, capitals included. An https text without a host ends at
    // nothing and is not tried as http.
    if (startsWithIgnoringCase(text, "https://")) {
        if (hasHostAfter(text, 8)) return text;
    } else if (startsWithIgnoringCase(text, "http://")) {
        if (hasHostAfter(text, 7)) return text;
    }
    return std::nullopt;
}

std::string settingText(const outside::foundation::UserDefaults& defaults, const std::string& key) {
    return defaults.stringForKey(key).value_or("");
}

double splitViewConstrainMaxCoordinate(MainSplitView view, int dividerIndex, double proposed, double frameWidth) {
    if (dividerIndex != 0) return proposed;
    if (view == MainSplitView::drives) return 325;
    // At a frame width of 1000 this gives 800 and the minimum function 700, so 200 to 300 stay
    // beyond the divider.
    if (view == MainSplitView::taskProgress) return frameWidth - 200;
    return proposed;
}

double splitViewConstrainMinCoordinate(MainSplitView view, int dividerIndex, double proposed, double frameWidth) {
    if (dividerIndex != 0) return proposed;
    if (view == MainSplitView::drives) return 220;
    if (view == MainSplitView::taskProgress) return frameWidth - 300;
    return proposed;
}

}  // namespace sumwise::preferences
