#pragma once
// The update check the user asks for from the application menu. It reads the
// feed named by the feed address setting (HTTPS only; no address is built in,
// so without the setting nothing is fetched), compares the newest version the
// feed names with this build's version and says what it found.
//
// The feed is a short text of "key: value" lines; "version" names the newest
// release and "url" (optional, HTTPS) where it is downloaded. Other lines and
// lines starting with '#' are ignored.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace sumwise::preferences {

// Compares dotted version numbers part by part as whole numbers ("2.10" is
// newer than "2.9"; a missing part counts as 0, so "2.1" equals "2.1.0").
// A part's non-digit tail ("4b2") is ignored. Negative, 0 or positive like strcmp.
int compareVersions(std::string_view a, std::string_view b);

struct UpdateFeed {
    std::string version;
    std::optional<std::string> downloadAddress;
};
// Nothing when the text names no usable version.
std::optional<UpdateFeed> parseUpdateFeed(std::string_view text);

struct FeedReadResult {
    std::optional<std::string> body;  // set on success
    std::string error;                // why not, otherwise
};

class UpdateFeedReader {
public:
    virtual ~UpdateFeedReader() = default;
    virtual FeedReadResult read(const std::string& address) = 0;
};

// Reads a feed with libcurl: only addresses of the one allowed scheme (https
// unless told otherwise), peer and host verified, no redirects, a bounded
// time and a bounded body.
class CurlUpdateFeedReader final : public UpdateFeedReader {
public:
    static constexpr std::size_t kMaximumFeedBytes = 64 * 1024;
    explicit CurlUpdateFeedReader(std::string scheme = "https", std::chrono::seconds timeout = std::chrono::seconds(15));
    // A read in progress ends soon after a stop is requested on the token
    // (the application quits while a check waits on a slow server).
    void setStopToken(std::stop_token token) { stop_ = std::move(token); }
    FeedReadResult read(const std::string& address) override;

private:
    std::string scheme_;
    std::chrono::seconds timeout_;
    std::stop_token stop_;
};

enum class UpdateCheckOutcome { noFeed, failed, upToDate, updateAvailable };

struct UpdateCheckResult {
    UpdateCheckOutcome outcome = UpdateCheckOutcome::noFeed;
    std::string message;
};

// Without a feed address, or with one that is not HTTPS, the reader is never
// asked and the answer says that updates were not checked.
UpdateCheckResult checkForUpdates(const std::optional<std::string>& feedAddress, const std::string& currentVersion,
                                  UpdateFeedReader& reader);

}  // namespace sumwise::preferences
