// Every utility class by its archive name, so archived utilities come back as the
// shared instances of their classes.

#include <functional>
#include <map>
#include <utility>

#include "formats/base/HDFPlaybackEngineUtility.hpp"
#include "formats/base/HDFUtility.hpp"
#include "formats/arri/HDFARRIAlexaUtility.hpp"
#include "formats/arri/HDFARRIUDFUtility.hpp"
#include "formats/arri/HDFArriVideoFileUtility.hpp"
#include "formats/avchd/HDFAVCHDUtility.hpp"
#include "formats/avchd/HDFCanonAVCHDUtility.hpp"
#include "formats/avchd/HDFPanasonicAVCCAMUtility.hpp"
#include "formats/avchd/HDFSonyNXCAMUtility.hpp"
#include "formats/canon/HDFCanonEOSCinemaUtility.hpp"
#include "formats/canon/HDFCanonEOSConsumerUtility.hpp"
#include "formats/canon/HDFCanonEOSUtility.hpp"
#include "formats/canon/HDFCanonXFUtility.hpp"
#include "formats/engines/HDFAppleAVUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/gopro/HDFGoProCineFormUtility.hpp"
#include "formats/gopro/HDFGoProHeroUtility.hpp"
#include "formats/jvc/HDFJVCProHDProResUtility.hpp"
#include "formats/jvc/HDFJVCProHDUtility.hpp"
#include "formats/jvc/HDFJVCProHDXDCAMUtility.hpp"
#include "formats/mxf/HDFMXFUtility.hpp"
#include "formats/mxf/HDFSonyMXFUtility.hpp"
#include "formats/panasonic/HDFPanasonicP2Utility.hpp"
#include "formats/panasonic/HDFPanasonicVaricamUtility.hpp"
#include "formats/raw/arri/HDFARRIRawUtility.hpp"
#include "formats/raw/braw/HDFBlackmagicRAWUtility.hpp"
#include "formats/raw/canon/HDFCanonCRMUtility.hpp"
#include "formats/raw/codex/HDFCodexARXUtility.hpp"
#include "formats/raw/mxf/HDFArriMXFUtility.hpp"
#include "formats/raw/red/HDFRedEpicUtility.hpp"
#include "formats/raw/red/HDFRedONEUtility.hpp"
#include "formats/raw/red/HDFRedScarletUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDJIAppleUtility.hpp"
#include "formats/sequences/HDFDJICinemaDNGUtility.hpp"
#include "formats/sequences/HDFDJIUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/sequences/HDFPanasonicCinemaDNGUtility.hpp"
#include "formats/sequences/HDFRawImageSequenceUtility.hpp"
#include "formats/sony/HDFSonyXAVCMXFUtility.hpp"
#include "formats/sony/HDFSonyXDCAMExUtility.hpp"
#include "formats/sony/HDFSonyXDCAMHDUtility.hpp"
#include "formats/sony/HDFSonyXDCAMUtility.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {

namespace fnd = outside::foundation;

namespace {

// Domain shared by both refusals in utilityFromArchiveObject; the code beside it tells them apart.
constexpr const char* kUtilityArchiveErrorDomain = "HDFUtilityArchive";
// Used when the class name, which may be empty, matches no key of the utilityClasses table.
constexpr std::int64_t kUtilityArchiveUnknownClassError = 1;
// Used when the class is known but one of its checked members has the wrong JSON kind.
constexpr std::int64_t kUtilityArchiveMalformedError = 2;

using Resolver = std::function<HDFUtilityPtr()>;

// Classes with an instance of their own resolve to it; the few that answer with an
// ancestor's instance come back as new objects of their own class, so they still
// compare equal by class.
const std::map<std::string, Resolver>& utilityClasses() {
    // The table holds functions instead of instances, so building it creates no utility; a
    // resolver runs when an archive names its class. Entries using make_shared build a fresh
    // object per call: unarchiving HDFRedEpicUtility twice gives two distinct objects, so compare
    // such utilities by class and not by pointer. The explicit HDFUtilityPtr conversion gives
    // derived pointers the base type that Resolver returns. A class missing here is refused on
    // unarchiving, and a key must match the archived name exactly.
    static const std::map<std::string, Resolver> classes{
        {"HDFUtility", [] { return HDFUtility::sharedInstance(); }},
        {"HDFPlaybackEngineUtility", [] { return HDFUtilityPtr(std::make_shared<HDFPlaybackEngineUtility>()); }},
        {"HDFFFmpegUtility", [] { return HDFUtilityPtr(HDFFFmpegUtility::sharedInstance()); }},
        {"HDFAppleAVUtility", [] { return HDFUtilityPtr(HDFAppleAVUtility::sharedInstance()); }},
        {"HDFMXFUtility", [] { return HDFUtilityPtr(HDFMXFUtility::sharedInstance()); }},
        {"HDFSonyMXFUtility", [] { return HDFUtilityPtr(std::make_shared<HDFSonyMXFUtility>()); }},
        {"HDFArriMXFUtility", [] { return HDFUtilityPtr(HDFArriMXFUtility::sharedInstance()); }},
        {"HDFRawImageSequenceUtility", [] { return HDFUtilityPtr(HDFRawImageSequenceUtility::sharedInstance()); }},
        {"HDFCodexARXUtility", [] { return HDFUtilityPtr(HDFCodexARXUtility::sharedInstance()); }},
        {"HDFARRIRawUtility", [] { return HDFUtilityPtr(HDFARRIRawUtility::sharedInstance()); }},
        {"HDFDPXUtility", [] { return HDFUtilityPtr(HDFDPXUtility::sharedInstance()); }},
        {"HDFGenericCinemaDNGUtility", [] { return HDFUtilityPtr(HDFGenericCinemaDNGUtility::sharedInstance()); }},
        {"HDFPanasonicCinemaDNGUtility", [] { return HDFUtilityPtr(HDFPanasonicCinemaDNGUtility::sharedInstance()); }},
        {"HDFAdobeCinemaDNGUtility", [] { return HDFUtilityPtr(HDFAdobeCinemaDNGUtility::sharedInstance()); }},
        {"HDFBlackMagicURSAUtility", [] { return HDFUtilityPtr(HDFBlackMagicURSAUtility::sharedInstance()); }},
        {"HDFRedUtility", [] { return HDFUtilityPtr(HDFRedUtility::sharedInstance()); }},
        {"HDFRedONEUtility", [] { return HDFUtilityPtr(HDFRedONEUtility::sharedInstance()); }},
        {"HDFRedEpicUtility", [] { return HDFUtilityPtr(std::make_shared<HDFRedEpicUtility>()); }},
        {"HDFRedScarletUtility", [] { return HDFUtilityPtr(std::make_shared<HDFRedScarletUtility>()); }},
        {"HDFAVCHDUtility", [] { return HDFUtilityPtr(HDFAVCHDUtility::sharedInstance()); }},
        {"HDFCanonAVCHDUtility", [] { return HDFUtilityPtr(HDFCanonAVCHDUtility::sharedInstance()); }},
        {"HDFPanasonicAVCCAMUtility", [] { return HDFUtilityPtr(HDFPanasonicAVCCAMUtility::sharedInstance()); }},
        {"HDFSonyNXCAMUtility", [] { return HDFUtilityPtr(HDFSonyNXCAMUtility::sharedInstance()); }},
        {"HDFCanonEOSUtility", [] { return HDFUtilityPtr(std::make_shared<HDFCanonEOSUtility>()); }},
        {"HDFCanonEOSCinemaUtility", [] { return HDFUtilityPtr(HDFCanonEOSCinemaUtility::sharedInstance()); }},
        {"HDFCanonEOSConsumerUtility", [] { return HDFUtilityPtr(HDFCanonEOSConsumerUtility::sharedInstance()); }},
        {"HDFJVCProHDUtility", [] { return HDFUtilityPtr(HDFJVCProHDUtility::sharedInstance()); }},
        {"HDFJVCProHDXDCAMUtility", [] { return HDFUtilityPtr(HDFJVCProHDXDCAMUtility::sharedInstance()); }},
        {"HDFJVCProHDProResUtility", [] { return HDFUtilityPtr(HDFJVCProHDProResUtility::sharedInstance()); }},
        {"HDFDJIUtility", [] { return HDFUtilityPtr(std::make_shared<HDFDJIUtility>()); }},
        {"HDFDJICinemaDNGUtility", [] { return HDFUtilityPtr(HDFDJICinemaDNGUtility::sharedInstance()); }},
        {"HDFDJIAppleUtility", [] { return HDFUtilityPtr(HDFDJIAppleUtility::sharedInstance()); }},
        {"HDFSonyXDCAMHDUtility", [] { return HDFUtilityPtr(HDFSonyXDCAMHDUtility::sharedInstance()); }},
        {"HDFSonyXDCAMExUtility", [] { return HDFUtilityPtr(HDFSonyXDCAMExUtility::sharedInstance()); }},
        {"HDFSonyXAVCMXFUtility", [] { return HDFUtilityPtr(HDFSonyXAVCMXFUtility::sharedInstance()); }},
        {"HDFSonyXDCAMUtility", [] { return HDFUtilityPtr(HDFSonyXDCAMUtility::sharedInstance()); }},
        {"HDFARRIAlexaUtility", [] { return HDFUtilityPtr(HDFARRIAlexaUtility::sharedInstance()); }},
        {"HDFARRIUDFUtility", [] { return HDFUtilityPtr(HDFARRIUDFUtility::sharedInstance()); }},
        {"HDFArriVideoFileUtility", [] { return HDFUtilityPtr(HDFArriVideoFileUtility::sharedInstance()); }},
        {"HDFBlackmagicRAWUtility", [] { return HDFUtilityPtr(HDFBlackmagicRAWUtility::sharedInstance()); }},
        {"HDFCanonCRMUtility", [] { return HDFUtilityPtr(HDFCanonCRMUtility::sharedInstance()); }},
        {"HDFCanonXFUtility", [] { return HDFUtilityPtr(HDFCanonXFUtility::sharedInstance()); }},
        {"HDFPanasonicP2Utility", [] { return HDFUtilityPtr(HDFPanasonicP2Utility::sharedInstance()); }},
        {"HDFPanasonicVaricamUtility", [] { return HDFUtilityPtr(HDFPanasonicVaricamUtility::sharedInstance()); }},
        {"HDFGoProHeroUtility", [] { return HDFUtilityPtr(HDFGoProHeroUtility::sharedInstance()); }},
        {"HDFGoProCineFormUtility", [] { return HDFUtilityPtr(HDFGoProCineFormUtility::sharedInstance()); }},
    };
    return classes;
}

// Tests the kind of one archive member without judging its value: text true asks for a string,
// false for an unsigned integer. With text false, a member holding 3 passes, while -1, 3.5 and a
// string fail.
bool memberHasKind(const nlohmann::json& object, const char* key, bool text) {
    auto it = object.find(key);
    // The end check must come first, because the iterator may not be dereferenced when the key is
    // missing. An explicit null passes for either kind.
    if (it == object.end() || it->is_null()) return true;  // absent values read as nil or 0
    // is_number_unsigned looks at how the number is stored, not at its sign: a JSON value built in
    // memory from a signed int 3 fails, whereas a parsed 3 is stored unsigned and passes.
    return text ? it->is_string() : it->is_number_unsigned();
}

}  // namespace

// Takes the names from the keys of the resolver table, so a class added there is listed here
// without a second edit and the two cannot drift apart.
const std::set<std::string>& HDFUtility::archiveClassNames() {
    // The lambda runs once, on the first call, and lets the filled set be const afterwards.
    static const std::set<std::string> names = [] {
        std::set<std::string> all;
        // Only the key is copied; the resolver is not called, so listing the names creates no
        // utility.
        for (const auto& [name, resolver] : utilityClasses()) all.insert(name);
        return all;
    }();
    return names;
}

// Turns an archived object into a utility in three steps: find the resolver by class name, check
// the kinds of five members, then run the resolver. The member values are neither compared nor
// copied, so an archive of HDFDPXUtility yields the shared HDFDPXUtility whatever its name or mask
// says. Both failures come back as an error in the Result, which the caller must test for before
// using the pointer.
fnd::Result<HDFUtilityPtr> HDFUtility::utilityFromArchiveObject(const nlohmann::json& archived) {
    const std::string className = fnd::archiveClassName(archived);
    const auto& classes = utilityClasses();
    auto it = classes.find(className);
    // Checked before the members, so an archive with an unknown class and malformed members
    // reports code 1 and not code 2. The lookup is case-sensitive.
    if (it == classes.end()) {
        // An empty class name would leave the detail blank, so it is reported as "no class".
        return fnd::Error::make(kUtilityArchiveErrorDomain, kUtilityArchiveUnknownClassError,
                                "The archive names no known format utility",
                                className.empty() ? std::string("no class") : className);
    }
    // name and mask must be text; engine, manu and mediaFormat must be unsigned integers. Since
    // missing and null members pass, an archive with nothing but its class name is accepted.
    if (!memberHasKind(archived, "name", true) || !memberHasKind(archived, "mask", true) ||
        !memberHasKind(archived, "engine", false) || !memberHasKind(archived, "manu", false) ||
        !memberHasKind(archived, "mediaFormat", false)) {
        return fnd::Error::make(kUtilityArchiveErrorDomain, kUtilityArchiveMalformedError,
                                "The archived format utility holds values of the wrong kind", className);
    }
    // Reached only after the checks above, so a refused archive never causes a utility to be
    // created.
    return it->second();
}

}  // namespace mediorb
