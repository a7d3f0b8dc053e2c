#include "preferences/UpdateCheck.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace sumwise::preferences {

namespace {

std::vector<unsigned long long> versionParts(std::string_view text) {
    std::vector<unsigned long long> parts;
    std::size_t i = 0;
    while (i <= text.size()) {
        const std::size_t dot = std::min(text.find('.', i), text.size());
        unsigned long long value = 0;
        for (std::size_t j = i; j < dot && std::isdigit(static_cast<unsigned char>(text[j])); ++j) {
            // Saturate rather than wrap on absurdly long numbers.
            const unsigned digit = static_cast<unsigned>(text[j] - '0');
            value = value > (~0ULL - digit) / 10 ? ~0ULL : value * 10 + digit;
        }
        parts.push_back(value);
        i = dot + 1;
    }
    return parts;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isPrintable(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        return std::iscntrl(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c));
    });
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Body {
    std::string text;
    bool tooLarge = false;
};

int stopRequested(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(context)->stop_requested() ? 1 : 0;
}

size_t appendBody(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t bytes = size * count;
    if (body->text.size() + bytes > CurlUpdateFeedReader::kMaximumFeedBytes) {
        body->tooLarge = true;
        return 0;  // aborts the transfer
    }
    body->text.append(data, bytes);
    return bytes;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const auto left = versionParts(trimmed(a));
    const auto right = versionParts(trimmed(b));
    const std::size_t n = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned long long l = i < left.size() ? left[i] : 0;
        const unsigned long long r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateFeed> parseUpdateFeed(std::string_view text) {
    UpdateFeed feed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (key == "version" && feed.version.empty()) {
            if (!value.empty() && value.size() <= 64 && std::isdigit(static_cast<unsigned char>(value.front())) &&
                isPrintable(value)) {
                feed.version = std::string(value);
            }
        } else if (key == "url" && !feed.downloadAddress) {
            // Only an HTTPS address is passed on to the user.
            if (startsWith(value, "https://") && value.size() > 8 && value.size() <= 2048 && isPrintable(value)) {
                feed.downloadAddress = std::string(value);
            }
        }
    }
    if (feed.version.empty()) return std::nullopt;
    return feed;
}

CurlUpdateFeedReader::CurlUpdateFeedReader(std::string scheme, std::chrono::seconds timeout)
    : scheme_(std::move(scheme)), timeout_(timeout) {}

FeedReadResult CurlUpdateFeedReader::read(const std::string& address) {
    FeedReadResult result;
    // Refused before libcurl sees it, so no other scheme slips through a setting.
    if (!startsWith(address, scheme_ + "://")) {
        result.error = "only " + scheme_ + " addresses are read";
        return result;
    }
    initCurlOnce();
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) {
        result.error = "could not start a transfer";
        return result;
    }
    CURL* h = handle.get();
    char errorText[CURL_ERROR_SIZE] = {};
    Body body;
    CURLcode rc = CURLE_OK;
    auto set = [&](auto option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_PROTOCOLS_STR, scheme_.c_str());
    set(CURLOPT_REDIR_PROTOCOLS_STR, scheme_.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT, static_cast<long>(timeout_.count()));
    set(CURLOPT_WRITEFUNCTION, &appendBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&body));
    if (stop_.stop_possible()) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &stopRequested);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(&stop_));
    }
    if (rc != CURLE_OK) {
        result.error = curl_easy_strerror(rc);
        return result;
    }
    rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK && stop_.stop_requested()) {
        result.error = "the check was stopped";
        return result;
    }
    if (body.tooLarge) {
        result.error = "the feed is larger than expected";
        return result;
    }
    if (rc != CURLE_OK) {
        result.error = *errorText ? errorText : curl_easy_strerror(rc);
        return result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) {
        result.error = "the server answered " + std::to_string(status);
        return result;
    }
    result.body = std::move(body.text);
    return result;
}

UpdateCheckResult checkForUpdates(const std::optional<std::string>& feedAddress, const std::string& currentVersion,
                                  UpdateFeedReader& reader) {
    if (!feedAddress || !startsWith(*feedAddress, "https://")) {
        return {UpdateCheckOutcome::noFeed, "No update feed is set, so updates were not checked."};
    }
    const FeedReadResult read = reader.read(*feedAddress);
    if (!read.body) {
        return {UpdateCheckOutcome::failed, "The update feed could not be read: " + read.error + "."};
    }
    const auto feed = parseUpdateFeed(*read.body);
    if (!feed) return {UpdateCheckOutcome::failed, "The update feed names no version."};
    if (compareVersions(feed->version, currentVersion) <= 0) {
        return {UpdateCheckOutcome::upToDate, "Sumwise " + currentVersion + " is the newest version."};
    }
    std::string message = "Sumwise " + feed->version + " is available; this is version " + currentVersion + ".";
    if (feed->downloadAddress) message += " It can be downloaded from " + *feed->downloadAddress + ".";
    return {UpdateCheckOutcome::updateAvailable, std::move(message)};
}

}  // namespace sumwise::preferences
