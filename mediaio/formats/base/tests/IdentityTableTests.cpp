// The identity of every format utility class: names, engines, makers, formats, which
// classes share an instance, equality by class and the archive by class name.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "formats/arri/HDFARRIAlexaUtility.hpp"
#include "formats/arri/HDFARRIUDFUtility.hpp"
#include "formats/arri/HDFArriVideoFileUtility.hpp"
#include "formats/avchd/HDFAVCHDUtility.hpp"
#include "formats/avchd/HDFCanonAVCHDUtility.hpp"
#include "formats/avchd/HDFPanasonicAVCCAMUtility.hpp"
#include "formats/avchd/HDFSonyNXCAMUtility.hpp"
#include "formats/base/HDFDecoderUtility.hpp"
#include "formats/base/HDFExternalAudioUtility.hpp"
#include "formats/base/HDFPlaybackEngineUtility.hpp"
#include "formats/base/HDFUtility.hpp"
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
namespace {

namespace fnd = outside::foundation;

// Holds the expected identity of each utility class in one table and checks live objects against
// it. A row pairs two factories, one for a new object and one for the shared instance, with the
// strings and numbers that objects must report. The tests walk the same table to compare getters
// and sharing, to test equality between all pairs of classes, and to send each utility through the
// archive and back. The last test works without the table and offers the decoder damaged archive
// objects. The table is built on first use and only read afterwards, so the tests do not depend on
// their order.
struct IdentityRow {
    std::string className;
    std::function<HDFUtilityPtr()> make;    // a new instance of exactly this class
    std::function<HDFUtilityPtr()> shared;  // what the class's sharedInstance answers
    std::string name;
    std::string displayMask;
    std::uint64_t engine;
    std::uint64_t maker;
    std::uint64_t format;
    std::string sharedClass;  // the class of that instance
};

// Fills the first three fields of a row, className, make and shared, in that order, so reordering
// those fields means changing this macro too. The class name is made from the type by the
// preprocessor, so the text and the two factories cannot come to name different classes.
#define UTILITY(X) #X, [] { return HDFUtilityPtr(std::make_shared<X>()); }, [] { return HDFUtilityPtr(X::sharedInstance()); }

// The table is a function-local static, so it is built at the first call and not during static
// initialisation, when objects of other translation units might not exist yet. It lives until the
// program ends, so references to its rows stay valid.
const std::vector<IdentityRow>& identityTable() {
    // After the macro come name, displayMask, engine, maker, format and sharedClass. The three
    // numbers share one type, so the compiler will not notice if they are swapped. In the
    // HDFSonyMXFUtility row 2 is the engine, 128 the maker and 8 the format, and the last string
    // says that its sharedInstance answers with an HDFMXFUtility.
    static const std::vector<IdentityRow> rows{
        {UTILITY(HDFUtility), "Format", "Format", 0, 0, 0, "HDFUtility"},
        {UTILITY(HDFPlaybackEngineUtility), "Format", "Format", 0, 0, 0, "HDFUtility"},
        {UTILITY(HDFFFmpegUtility), "FFmpeg Utility", "Video", 2, 0, 0, "HDFFFmpegUtility"},
        {UTILITY(HDFAppleAVUtility), "Apple", "Apple QuickTime", 5, 0, 1, "HDFAppleAVUtility"},
        {UTILITY(HDFMXFUtility), "MXF", "MXF", 0, 0, 8, "HDFMXFUtility"},
        {UTILITY(HDFSonyMXFUtility), "Sony MXF", "Sony MXF", 2, 128, 8, "HDFMXFUtility"},
        {UTILITY(HDFArriMXFUtility), "ARRI MXF", "ARRI MXF", 0, 1, 8, "HDFArriMXFUtility"},
        {UTILITY(HDFRawImageSequenceUtility), "Raw Image Sequence", "Image Sequence", 0, 0, 32,
         "HDFRawImageSequenceUtility"},
        {UTILITY(HDFCodexARXUtility), "Codex ARX Raw", "Codex ARX Raw", 0, 1024, 32, "HDFCodexARXUtility"},
        {UTILITY(HDFARRIRawUtility), "ARRI Alexa Raw", "ARRI Alexa Raw", 0, 1, 32, "HDFARRIRawUtility"},
        {UTILITY(HDFDPXUtility), "DPX", "DPX", 0, 0, 32, "HDFDPXUtility"},
        {UTILITY(HDFGenericCinemaDNGUtility), "CinemaDNG", "CinemaDNG", 0, 0, 32, "HDFGenericCinemaDNGUtility"},
        {UTILITY(HDFPanasonicCinemaDNGUtility), "CinemaDNG", "CinemaDNG", 0, 0, 32, "HDFPanasonicCinemaDNGUtility"},
        {UTILITY(HDFAdobeCinemaDNGUtility), "Adobe CinemaDNG", "Adobe CinemaDNG", 0, 256, 32,
         "HDFAdobeCinemaDNGUtility"},
        {UTILITY(HDFBlackMagicURSAUtility), "Adobe CinemaDNG", "Adobe CinemaDNG", 0, 256, 32,
         "HDFBlackMagicURSAUtility"},
        {UTILITY(HDFRedUtility), "RED", "RED", 4, 64, 1, "HDFRedUtility"},
        {UTILITY(HDFRedONEUtility), "RED ONE", "RED ONE", 4, 64, 1, "HDFRedONEUtility"},
        {UTILITY(HDFRedEpicUtility), "RED Epic", "RED Epic Dragon", 0, 64, 32, "HDFRedUtility"},
        {UTILITY(HDFRedScarletUtility), "RED Scarlet", "RED Scarlet", 0, 64, 32, "HDFRedUtility"},
        {UTILITY(HDFAVCHDUtility), "AVCHD", "AVCHD", 2, 0, 4, "HDFAVCHDUtility"},
        {UTILITY(HDFCanonAVCHDUtility), "Canon AVCHD", "Canon AVCHD", 2, 4, 4, "HDFCanonAVCHDUtility"},
        {UTILITY(HDFPanasonicAVCCAMUtility), "Panasonic AVCCAM", "Panasonic AVCCAM", 2, 32, 4,
         "HDFPanasonicAVCCAMUtility"},
        {UTILITY(HDFSonyNXCAMUtility), "Sony NXCAM", "Sony NXCAM", 2, 128, 4, "HDFSonyNXCAMUtility"},
        {UTILITY(HDFCanonEOSUtility), "Canon EOS", "Canon EOS", 0, 0, 0, "HDFUtility"},
        {UTILITY(HDFCanonEOSCinemaUtility), "Canon EOS Cinema", "Canon EOS Cinema", 2, 4, 8,
         "HDFCanonEOSCinemaUtility"},
        {UTILITY(HDFCanonEOSConsumerUtility), "Canon EOS Consumer", "Canon EOS Digital SLR", 5, 4, 1,
         "HDFCanonEOSConsumerUtility"},
        {UTILITY(HDFJVCProHDUtility), "JVC ProHD", "JVC ProHD", 0, 0, 0, "HDFJVCProHDUtility"},
        {UTILITY(HDFJVCProHDXDCAMUtility), "JVC XDCAM Utility", "JVC ProHD", 2, 16, 16, "HDFJVCProHDXDCAMUtility"},
        {UTILITY(HDFJVCProHDProResUtility), "JVC QuickTime Utility", "JVC ProHD", 5, 16, 1,
         "HDFJVCProHDProResUtility"},
        {UTILITY(HDFDJIUtility), "Format", "Format", 0, 0, 0, "HDFUtility"},
        {UTILITY(HDFDJICinemaDNGUtility), "DJI", "DJI", 0, 512, 32, "HDFDJICinemaDNGUtility"},
        {UTILITY(HDFDJIAppleUtility), "DJI", "DJI", 5, 512, 1, "HDFDJIAppleUtility"},
        {UTILITY(HDFSonyXDCAMHDUtility), "Sony XDCAM-HD", "Sony XDCAM-HD", 2, 128, 24, "HDFSonyXDCAMHDUtility"},
        {UTILITY(HDFSonyXDCAMExUtility), "Sony XDCAM-EX", "Sony XDCAM-EX", 2, 128, 16, "HDFSonyXDCAMExUtility"},
        {UTILITY(HDFSonyXAVCMXFUtility), "Sony XAVC", "Sony XAVC", 2, 128, 8, "HDFSonyXAVCMXFUtility"},
        {UTILITY(HDFSonyXDCAMUtility), "Format", "Format", 0, 0, 0, "HDFSonyXDCAMUtility"},
        {UTILITY(HDFARRIAlexaUtility), "ARRI Alexa ProRes", "ARRI Alexa ProRes", 5, 1, 1, "HDFARRIAlexaUtility"},
        {UTILITY(HDFARRIUDFUtility), "Arri UDF", "Arri UDF", 0, 0, 0, "HDFARRIUDFUtility"},
        {UTILITY(HDFArriVideoFileUtility), "Format", "Format", 0, 0, 0, "HDFArriVideoFileUtility"},
        {UTILITY(HDFBlackmagicRAWUtility), "Blackmagic RAW", "Blackmagic RAW", 0, 2, 0, "HDFBlackmagicRAWUtility"},
        {UTILITY(HDFCanonCRMUtility), "Canon Raw CRM", "Canon Raw CRM", 4, 4, 1, "HDFCanonCRMUtility"},
        {UTILITY(HDFCanonXFUtility), "Canon XF", "Canon XF", 2, 4, 8, "HDFCanonXFUtility"},
        {UTILITY(HDFPanasonicP2Utility), "Panasonic P2", "Panasonic P2", 4, 32, 8, "HDFPanasonicP2Utility"},
        {UTILITY(HDFPanasonicVaricamUtility), "Panasonic VariCam", "Panasonic VariCam", 2, 32, 8,
         "HDFPanasonicVaricamUtility"},
        {UTILITY(HDFGoProHeroUtility), "GoPro Hero", "GoPro Hero", 5, 8, 1, "HDFGoProHeroUtility"},
        {UTILITY(HDFGoProCineFormUtility), "GoPro CineForm", "GoPro CineForm", 2, 8, 0, "HDFGoProCineFormUtility"},
    };
    return rows;
}

#undef UTILITY

// The two protocols stay pure: a utility that declares one answers every operation.
static_assert(std::is_abstract_v<HDFDecoderUtility>);
// Both checks run at compile time: if either class lost its last pure virtual function, this file
// would stop building.
static_assert(std::is_abstract_v<HDFExternalAudioUtility>);

// Searches the table from the top and returns the first match by reference. Tests use it to get
// from a row's sharedClass to the row of that class.
const IdentityRow& rowOfClass(const std::string& className) {
    for (const auto& row : identityTable()) {
        if (row.className == className) return row;
    }
    // This records a failure without leaving the function, because the fatal form of the macro
    // needs a function returning void. The first row is then returned only to give the caller a
    // valid reference, so later mismatches after this message are consequences of it.
    ADD_FAILURE() << "no row for " << className;
    return identityTable().front();
}

// Checks each row in two steps, first the getters of a new object, then which object the class
// hands out as its shared instance.
TEST(UtilityIdentity, EveryClassCarriesItsIdentityAndSharesAsDeclared) {
    // A set drops duplicates, so a row entered twice shows up below as a count that is too small.
    std::set<std::string> classNames;
    for (const auto& row : identityTable()) {
        SCOPED_TRACE(row.className);
        classNames.insert(row.className);

        // The new object is held for the whole iteration, so its address cannot be reused while it
        // is compared with the shared one at the end.
        const HDFUtilityPtr utility = row.make();
        EXPECT_EQ(utility->className(), row.className);
        EXPECT_EQ(utility->name(), row.name);
        EXPECT_EQ(utility->displayMask(), row.displayMask);
        EXPECT_EQ(utility->nativePlaybackEngine(), row.engine);
        EXPECT_EQ(utility->manufacturer(), row.maker);
        EXPECT_EQ(utility->mediaFileFormat(), row.format);

        // Holding the first answer keeps that object alive while the factory is asked again, so
        // equal addresses really mean the same object.
        const HDFUtilityPtr shared = row.shared();
        EXPECT_EQ(shared.get(), row.shared().get()) << "one instance, however often asked";
        EXPECT_EQ(shared->className(), row.sharedClass);
        // The class name alone would also match a second object of the same class. For
        // HDFRedEpicUtility the expected class is HDFRedUtility, so the pointer must be the very
        // one that the HDFRedUtility row's factory returns.
        EXPECT_EQ(shared.get(), rowOfClass(row.sharedClass).shared().get());
        EXPECT_NE(shared.get(), utility.get());
    }
    // A new utility class needs a row above, this number raised and an entry in the archive's
    // class names, or one of these two checks fails.
    EXPECT_EQ(classNames.size(), 46u);
    EXPECT_EQ(classNames, HDFUtility::archiveClassNames()) << "the archive knows every class and no other";
}

// Runs over ordered pairs, 46 times 46 or 2116 comparisons, so two different classes are compared
// in both directions.
TEST(UtilityIdentity, EqualityIsByClassOnly) {
    // Every pair of classes: equal exactly on the diagonal, whatever the names say
    // (two classes are named "CinemaDNG", two "DJI").
    const auto& rows = identityTable();
    for (const auto& a : rows) {
        for (const auto& b : rows) {
            // Each side makes its own object, so on the diagonal two separate objects of one class
            // must be equal. An equality that compared addresses would fail there.
            EXPECT_EQ(*a.make() == *b.make(), a.className == b.className) << a.className << " vs " << b.className;
        }
    }
    // The object from utility() is not the shared one, as the next line shows by address, yet it
    // compares equal because both have the same class.
    EXPECT_TRUE(*HDFUtility::utility() == *HDFUtility::sharedInstance());
    EXPECT_NE(HDFUtility::utility().get(), HDFUtility::sharedInstance().get());
    // RED and RED ONE agree in engine, maker and format (4, 64, 1) and differ in their names.
    EXPECT_FALSE(*HDFRedONEUtility::sharedInstance() == *HDFRedUtility::sharedInstance());
    // These two classes agree in all five identity values of the table, so nothing but the class
    // can tell them apart.
    EXPECT_FALSE(*HDFPanasonicCinemaDNGUtility::sharedInstance() == *HDFGenericCinemaDNGUtility::sharedInstance());
}

// Takes each utility through bytes in two stages, first to a generic archive object whose keys are
// checked, then to a utility.
TEST(UtilityIdentity, ArchivedUtilitiesComeBackAsTheSharedInstances) {
    for (const auto& row : identityTable()) {
        SCOPED_TRACE(row.className);
        // The archive is written from a new object, so getting the shared instance back below is
        // the decoder's work and not a pointer carried through.
        const auto data = fnd::archivedData(row.make()->archiveObject());
        // The decoder is given the class expected at the root and the set of class names the
        // archive may contain.
        auto object = fnd::unarchiveObject(data, row.className, HDFUtility::archiveClassNames());
        // The assertion is fatal because the lines below dereference the result.
        ASSERT_TRUE(object) << object.error().message();
        // These literal keys are the stored form, so renaming one in the archive code fails here
        // even if writer and reader change together.
        EXPECT_EQ((*object)["name"], row.name);
        EXPECT_EQ((*object)["mask"], row.displayMask);
        EXPECT_EQ((*object)["engine"], row.engine);
        EXPECT_EQ((*object)["manu"], row.maker);
        EXPECT_EQ((*object)["mediaFormat"], row.format);

        auto utility = HDFUtility::utilityFromArchiveObject(*object);
        ASSERT_TRUE(utility) << utility.error().message();
        EXPECT_EQ((*utility)->className(), row.className);
        EXPECT_EQ((*utility)->name(), row.name);
        EXPECT_EQ((*utility)->displayMask(), row.displayMask);
        // Where a class is its own shared class, decoding must return that shared object.
        // HDFRedUtility takes this branch, while HDFRedEpicUtility, which shares an HDFRedUtility,
        // takes the other.
        if (row.sharedClass == row.className) {
            EXPECT_EQ(utility->get(), row.shared().get());
        } else {
            // The class has no instance of its own: a new object that still compares equal.
            EXPECT_TRUE(**utility == *row.make());
            // For HDFRedEpicUtility the decoded object must differ from the shared RED. Returning
            // the shared instance here would lose the class that was archived.
            EXPECT_FALSE(**utility == *row.shared());
        }
    }
    // An unarchived RED is the shared RED, and no RED ONE.
    auto red = HDFUtility::utilityFromArchiveObject(HDFRedUtility::sharedInstance()->archiveObject());
    ASSERT_TRUE(red);
    EXPECT_TRUE(**red == *HDFRedUtility::sharedInstance());
    EXPECT_FALSE(**red == *HDFRedONEUtility::sharedInstance());
}

// Checks that the decoder reports bad input through its result. An exception would fail the test
// as well.
TEST(UtilityIdentity, ArchiveRefusesWhatNamesNoUtility) {
    auto withClass = [](const char* className) { return fnd::archiveObject(className); };
    // Starts from a valid RED object and replaces one key, so a refusal can only come from that
    // key.
    auto redWith = [](const char* key, nlohmann::json value) {
        auto object = HDFRedUtility::sharedInstance()->archiveObject();
        object[key] = std::move(value);
        return object;
    };
    // The wrong kinds stay close to valid values: "4" is RED's engine as text and -64 is its maker
    // with the sign turned. The decoder must neither convert text to a number nor wrap a negative
    // one into the unsigned field.
    const std::vector<std::pair<std::string, nlohmann::json>> refused{
        {"unknown class", withClass("HDFNoSuchUtility")},
        {"a class that is no utility", withClass("HDFMediaFileDetail")},
        {"no class", nlohmann::json::object({{"name", "RED"}})},
        {"no object", nlohmann::json("HDFRedUtility")},
        {"name of the wrong kind", redWith("name", 5)},
        {"engine of the wrong kind", redWith("engine", "4")},
        {"negative maker", redWith("manu", -64)},
    };
    for (const auto& [what, archived] : refused) {
        auto utility = HDFUtility::utilityFromArchiveObject(archived);
        // A non-fatal check lets the remaining cases run, and the label tells which input was
        // accepted.
        EXPECT_FALSE(utility) << what;
    }
}

}  // namespace
}  // namespace mediorb
