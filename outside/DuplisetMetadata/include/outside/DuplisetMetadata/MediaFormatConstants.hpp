#pragma once
// Camera-maker values and the metadata key under which the media-metadata client
// reports a file's maker. Each value is its own name.

#include <functional>
#include <string>

namespace outside::Crossconst {

inline constexpr const char* QLBMediaCorporationAdobe = "QLBMediaCorporationAdobe";
inline constexpr const char* QLBMediaCorporationApple = "QLBMediaCorporationApple";
inline constexpr const char* QLBMediaCorporationArri = "QLBMediaCorporationArri";
inline constexpr const char* QLBMediaCorporationBlackMagic = "QLBMediaCorporationBlackMagic";
inline constexpr const char* QLBMediaCorporationCanon = "QLBMediaCorporationCanon";
inline constexpr const char* QLBMediaCorporationCodex = "QLBMediaCorporationCodex";
inline constexpr const char* QLBMediaCorporationGoPro = "QLBMediaCorporationGoPro";
inline constexpr const char* QLBMediaCorporationJVC = "QLBMediaCorporationJVC";
inline constexpr const char* QLBMediaCorporationPanasonic = "QLBMediaCorporationPanasonic";
inline constexpr const char* QLBMediaCorporationRED = "QLBMediaCorporationRED";
inline constexpr const char* QLBMediaCorporationSony = "QLBMediaCorporationSony";

inline constexpr const char* kHDFMediaConstantQuillonCorporation = "kHDFMediaConstantQuillonCorporation";

class MediaFormatConstants {
public:
    // Calls the callback once per maker value, in alphabetical order of the
    // makers' names; the second argument is the maker's display name.
    static void alphabeticalEnumerationOfCorporations(
        const std::function<void(const std::string& corporation, const std::string& displayName)>& callback);
};

}  // namespace outside::Crossconst
