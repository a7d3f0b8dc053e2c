/*
 * Turns the maker and camera names stored in a media container's header into one of four shared
 * Canon or Panasonic utilities. The URL entry point opens the file, has the two names read from
 * the container metadata and passes them on together with the path. The second entry point decides
 * from those three values alone, so it works without touching the file. Every doubt on the way,
 * from an empty path to an unlisted camera, ends in a null utility rather than an error.
 */
#include "formats/base/HDFCameraHeaderChoice.hpp"

#include "formats/base/HDFCardPaths.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"
#include "formats/canon/HDFCanonXFUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "outside/QuillonFFmpegToolbox/FFMBase.hpp"
#include "outside/QuillonFFmpegToolbox/FFMFormatContext.hpp"

namespace mediorb {

namespace fs = std::filesystem;
namespace ffm = outside::QuillonFFmpegToolbox;

HDFUtilityPtr HDFCameraHeaderChoice::utilityFromHeaderMetadataInFileAtURL(const fs::path& url,
                                                                          const std::string& comapanyNameKey,
                                                                          const std::string& cameraNameKey) {
    if (url.empty()) return nullptr;
    auto opened = ffm::FFMFormatContext::openURL(url);
    if (!opened) return nullptr;
    // This raw pointer comes from the opened object, which stays in scope until both names have
    // been copied out.
    const AVFormatContext* context = opened.value()->context();
    if (context == nullptr || context->metadata == nullptr) return nullptr;
    std::optional<std::string> company;
    std::optional<std::string> camera;
    // The callback writes to the locals by reference and they are read straight after the call, so
    // it has to run before the call returns. If it does not run, both stay empty and the choice is
    // null.
    ffm::FFMBase::companyAndCameraNamesFromHeaderMetadataInFormatContext(
        context, comapanyNameKey, cameraNameKey,
        [&](const std::optional<std::string>& foundCompany, const std::optional<std::string>& foundCamera) {
            company = foundCompany;
            camera = foundCamera;
        });
    return utilityForHeaderNames(company, camera, url);
}

HDFUtilityPtr HDFCameraHeaderChoice::utilityForHeaderNames(const std::optional<std::string>& company,
                                                           const std::optional<std::string>& camera,
                                                           const fs::path& url) {
    if (!company) return nullptr;
    const auto cameraHas = [&](std::string_view part) {
        return camera && HDFCardPaths::containsIgnoringCase(*camera, part);
    };
    if (HDFCardPaths::containsIgnoringCase(*company, "Canon")) {
        // XF is tested first, so a camera name holding both "XF" and "EOS" counts as XF whatever
        // the extension.
        if (cameraHas("XF")) return HDFCanonXFUtility::sharedInstance();
        if (cameraHas("EOS")) {
            // "EOS" covers two utilities, so the extension decides: "A001.MXF" gives the Cinema
            // one, while "A001.mp4" matches neither and falls to the null below.
            if (HDFCardPaths::hasExtension(url, "mov")) return HDFCanonEOSConsumerUtility::sharedInstance();
            if (HDFCardPaths::hasExtension(url, "mxf")) return HDFCanonEOSCinemaUtility::sharedInstance();
        }
        return nullptr;
    }
    if (HDFCardPaths::containsIgnoringCase(*company, "Panasonic") && cameraHas("P2")) {
        return HDFPanasonicP2Utility::sharedInstance();
    }
    return nullptr;
}

}  // namespace mediorb
