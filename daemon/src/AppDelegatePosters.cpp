// Poster images: the single TIFF poster of the registry requests and the multi-position
// posters of the grouped discoveries.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Waiting.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "framewell/AppDelegate.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/foundation/Date.hpp"
#include "outside/foundation/Log.hpp"

namespace framewell {

namespace fs = std::filesystem;
namespace avm = outside::QuillonAVMediaFoundation;
namespace fnd = outside::foundation;

namespace {

enum class WriteOutcome { written, nameTaken, failed };

// The bytes become the file at target only as a whole, and only when nothing is at target:
// a hidden temporary file of the same folder is filled, then hard-linked to the name
// (link never replaces an existing entry) and removed.
WriteOutcome writeNewFile(const fs::path& target, const TiffData& bytes) {
    std::string temporary = (target.parent_path() / ".poster-XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return WriteOutcome::failed;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    bool complete = written == bytes.size() && ::fsync(fd) == 0;
    complete = ::close(fd) == 0 && complete;
    WriteOutcome outcome = WriteOutcome::failed;
    if (complete) {
        if (::link(temporary.c_str(), target.c_str()) == 0)
            outcome = WriteOutcome::written;
        else if (errno == EEXIST)
            outcome = WriteOutcome::nameTaken;
    }
    ::unlink(temporary.c_str());
    return outcome;
}

// "<name>_<seconds since the reference date>.tiff", remade until nothing holds the name.
fs::path freePosterPath(const fs::path& folder, const std::string& baseName) {
    for (;;) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%f", fnd::Date::now().timeIntervalSinceReferenceDate());
        fs::path candidate = folder / (baseName + "_" + stamp + ".tiff");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

// The poster as TIFF, resampled with Lanczos-3 to the exact size when one is asked for;
// the decoded size is kept when any step of the resampling gives nothing.
std::optional<TiffData> posterTiff(const avm::AVMImageRef& image, const std::optional<PosterSize>& exactImageSize) {
    auto tiff = image->tiffRepresentation();
    if (!tiff || tiff->empty()) return std::nullopt;
    if (!exactImageSize) return tiff;
    const auto decoded = avm::AVMImage::imageFromData(*tiff);
    if (!decoded || !decoded->isValid()) return tiff;
    const auto resized = avm::AVMImage::lanczos3ResizedImageFromImage(decoded, *exactImageSize);
    if (!resized) return tiff;
    const auto equivalent = resized->nsImageEquivalent();
    if (!equivalent) return tiff;
    auto resizedTiff = equivalent->tiffRepresentation();
    if (!resizedTiff || resizedTiff->empty()) return tiff;
    return resizedTiff;
}

}  // namespace

std::uint64_t AppDelegate::maximumPosterWidthForExactImageSize(const std::optional<PosterSize>& exactImageSize) {
    if (!exactImageSize) return kFWDefaultMaxPosterWidth;
    const double doubled = exactImageSize->width * 2.0;
    // A size from a parent may be anything; nothing sensible is wider than this.
    if (!(doubled >= 1.0)) return kFWDefaultMaxPosterWidth;
    return doubled >= 1.0e9 ? std::uint64_t{1000000000} : static_cast<std::uint64_t>(doubled);
}

std::vector<double> AppDelegate::posterPositions(const std::vector<double>& imagePercentageLocations) {
    if (imagePercentageLocations.empty()) return {0.0};
    return imagePercentageLocations;
}

std::optional<std::string> AppDelegate::createImageForVideoFile(const std::string& videoFile, const HDFUtilityList& decoders,
                                                                const std::string& outputDirectory, std::uint64_t maxPosterWidth,
                                                                const std::optional<PosterSize>& exactImageSize,
                                                                std::optional<std::string>* noPosterReason) {
    using Answer = std::pair<mediorb::HDFDecoderUtility::Image, std::optional<fnd::Error>>;
    const std::string baseName = fs::path(videoFile).stem().string();
    fs::path output = freePosterPath(outputDirectory, baseName);
    std::optional<std::string> reason;
    for (const auto& utility : decoders) {
        const auto* decoder = dynamic_cast<const mediorb::HDFDecoderUtility*>(utility.get());
        if (!decoder) continue;
        detail::Waiting<Answer> answer;
        decoder->asynchronuslyCreatePosterImageOrReasonForVideoFileAtURL(
            videoFile, maxPosterWidth, [handler = answer.handler()](mediorb::HDFDecoderUtility::Image image, std::optional<fnd::Error> why) {
                handler({std::move(image), std::move(why)});
            });
        auto [image, why] = answer.wait("the poster", videoFile).value_or(Answer{});
        if (!reason && why) reason = why->message();
        if (!image || !image->isValid()) continue;
        const auto size = image->dimensions();
        if (!(size.width > 0.0) || !(size.height > 0.0)) continue;
        const auto tiff = posterTiff(image, exactImageSize);
        if (!tiff) continue;
        // Another poster may take the name between the test and the write.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const WriteOutcome outcome = writeNewFile(output, *tiff);
            if (outcome == WriteOutcome::written) return output.string();
            if (outcome == WriteOutcome::failed) break;
            output = freePosterPath(outputDirectory, baseName);
        }
        fnd::log::warning("the poster of {} could not be written to {}", videoFile, output.string());
    }
    if (reason) fnd::log::info("No poster of {}: {}", videoFile, *reason);
    if (noPosterReason) *noPosterReason = std::move(reason);
    return std::nullopt;
}

std::vector<std::string> AppDelegate::createImagesForMediaFile(const std::string& mediaFile, const std::string& outputDirectory,
                                                               const HDFUtilityList& fileDecoders,
                                                               const std::vector<double>& imagePercentageLocations,
                                                               const std::optional<PosterSize>& imageSizeValue) {
    const auto aggregate = mediorb::HDFFormatAggregate::aggregate();
    return aggregate->createImagesForVideoFile(mediaFile, fileDecoders, posterPositions(imagePercentageLocations),
                                               outputDirectory, maximumPosterWidthForExactImageSize(imageSizeValue),
                                               imageSizeValue);
}

}  // namespace framewell
