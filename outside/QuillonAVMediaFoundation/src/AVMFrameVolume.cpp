/*
 * Collects the frame, sound and metadata files of one folder into an ordered frame sequence.
 * loadFolder sorts directory entries into three lists by extension, orders each with
 * frameNameOrder, and hands the result to setContents only at the end, so a load that returns
 * false leaves the earlier contents in place.
 */
#include "outside/QuillonAVMediaFoundation/AVMFrameVolume.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace outside::QuillonAVMediaFoundation {

namespace {

// Returns the extension without its dot and in lower case, because the lists it is matched against
// are written that way: "A.DPX" gives "dpx".
std::string lowerExtension(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool listed(const std::vector<std::string>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string> AVMFrameVolume::frameFileExtensions() const {
    return {"dpx", "tif", "tiff", "jpg", "jpeg", "png", "exr", "ari", "arx", "dng"};
}
std::vector<std::string> AVMFrameVolume::audioFileExtensions() const { return {"wav", "aif", "aiff"}; }
std::vector<std::string> AVMFrameVolume::metadataFileExtensions() const { return {"xml"}; }

// Orders names with digit runs read as numbers, so "f2" comes before "f10". It must stay a strict
// ordering, since std::sort relies on it.
bool AVMFrameVolume::frameNameOrder(const std::string& lhs, const std::string& rhs) {
    std::size_t i = 0, j = 0;
    while (i < lhs.size() && j < rhs.size()) {
        if (isDigit(lhs[i]) && isDigit(rhs[j])) {
            std::size_t ie = i, je = j;
            while (ie < lhs.size() && isDigit(lhs[ie])) ++ie;
            while (je < rhs.size() && isDigit(rhs[je])) ++je;
            // Compare the runs as numbers without converting: skip leading zeros, then
            // the longer run is larger, then digit by digit.
            std::size_t is = i, js = j;
            while (is + 1 < ie && lhs[is] == '0') ++is;
            while (js + 1 < je && rhs[js] == '0') ++js;
            // With leading zeros gone, more digits means a larger number: 10 has two against one
            // for 2. Runs of equal length can then be compared as text.
            if (ie - is != je - js) return ie - is < je - js;
            const int c = lhs.compare(is, ie - is, rhs, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        // Compared as unsigned so that bytes above 127 sort after ASCII whether or not char is
        // signed.
        if (lhs[i] != rhs[j]) return static_cast<unsigned char>(lhs[i]) < static_cast<unsigned char>(rhs[j]);
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left goes first: "f1" before "f1a".
    if (lhs.size() - i != rhs.size() - j) return lhs.size() - i < rhs.size() - j;
    return lhs < rhs;  // "f01" and "f1" stay in a fixed order
}

bool AVMFrameVolume::loadFolder(const std::filesystem::path& folder, std::size_t limit) {
    // Zero stands for the default maximum, not for an empty folder.
    if (limit == 0) limit = kAVMFrameVolumeMaximumFrames;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    const auto frames = frameFileExtensions();
    const auto sounds = audioFileExtensions();
    const auto metadata = metadataFileExtensions();
    std::vector<std::filesystem::path> frameURLs;
    std::vector<std::filesystem::path> soundURLs, metadataURLs;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::filesystem::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.empty() || name.front() == '.') continue;  // hidden files and AppleDouble twins
        std::error_code typeError;
        // Subfolders and entries whose type cannot be read are passed over without failing the
        // load.
        if (!it->is_regular_file(typeError)) continue;
        const std::string ext = lowerExtension(p);
        if (listed(frames, ext)) {
            // Too many frames fail the whole load instead of cutting the sequence short: with a
            // limit of 3, the fourth frame file returns false.
            if (frameURLs.size() >= limit) return false;
            frameURLs.push_back(p);
        } else if (listed(sounds, ext)) {
            soundURLs.push_back(p);
        } else if (listed(metadata, ext)) {
            metadataURLs.push_back(p);
        }
    }
    // Sound or metadata alone does not make a volume.
    if (frameURLs.empty()) return false;
    auto byName = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        return frameNameOrder(a.filename().string(), b.filename().string());
    };
    std::sort(frameURLs.begin(), frameURLs.end(), byName);
    std::sort(soundURLs.begin(), soundURLs.end(), byName);
    std::sort(metadataURLs.begin(), metadataURLs.end(), byName);
    // When several sound or metadata files exist, the first in name order is used and the others
    // are ignored.
    setContents(folder, std::move(frameURLs),
                soundURLs.empty() ? std::nullopt : std::optional<std::filesystem::path>(soundURLs.front()),
                metadataURLs.empty() ? std::nullopt : std::optional<std::filesystem::path>(metadataURLs.front()));
    return true;
}

void AVMFrameVolume::setContents(const std::filesystem::path& folder, std::vector<std::filesystem::path> frameURLs,
                                 std::optional<std::filesystem::path> audioFileURL,
                                 std::optional<std::filesystem::path> metadataURL) {
    volumeURL_ = folder;
    orderedFrameURLs_ = std::move(frameURLs);
    audioFileURL_ = std::move(audioFileURL);
    metadataURL_ = std::move(metadataURL);
}

}  // namespace outside::QuillonAVMediaFoundation
