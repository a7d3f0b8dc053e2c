// The record of one analysed media file: its archive keys (a wire format between
// processes), its copy, and what its archive refuses.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/base/HDFMediaFileDetail.hpp"
#include "formats/base/HDFMetadata.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/mxf/HDFSonyMXFUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/foundation/KeyedArchive.hpp"

namespace mediorb {
namespace {

namespace cc = outside::Crossconst;
namespace fnd = outside::foundation;
using json = nlohmann::json;

// Builds a sample record of a RED clip and takes it through the archive, the copy and the refusal
// of bad input. Each call of redClip makes a new record with its own metadata dictionary, so tests
// may alter theirs freely, while the utilities in it are the process-wide shared instances. One
// helper decodes the archived bytes only as far as JSON, for checks on keys, and another decodes
// them to a record, for checks on values. The last test covers the metadata classes that archive
// nothing but their class name.
HDFMediaFileDetailPtr redClip() {
    auto metadata = std::make_shared<MetadataDictionary>(MetadataDictionary{
        {cc::kHDFMediaMetadataFrameRate, MetadataValue::unsignedInteger(0x2000 | 4)},
        {cc::kHDFMediaMetadataTextualStartTimecode, MetadataValue("01:00:00;00")},
        {cc::kHDFMediaMetadataManufacturer, MetadataValue::unknown()},
    });
    // The decoder utilities come first and the hd utilities second. Later tests count on two of
    // the former, RED before FFmpeg, and one of the latter.
    return HDFMediaFileDetail::mediaFileDetailForFileAtPath(
        "/media/RED/A001.RDM/A001_C001.RDC/A001_C001_001.R3D",
        {HDFRedUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()}, {HDFRedUtility::sharedInstance()},
        metadata);
}

// The archive object as another process receives it, and the record it reads from it.
json received(const HDFMediaFileDetail& detail) {
    // Goes through real bytes instead of calling archiveObject, so the tests see the keys as they
    // are after encoding and decoding.
    auto object = fnd::unarchiveObject(detail.archivedData(), HDFMediaFileDetail::kClassName,
                                       HDFMediaFileDetail::archiveClassNames());
    EXPECT_TRUE(object) << object.error().message();
    // A failed decode has been recorded by now, and the caller gets a null JSON value.
    return object ? *object : json();
}

// Returns null when the archive is refused, so callers assert on the pointer before they use it.
HDFMediaFileDetailPtr roundTrip(const HDFMediaFileDetail& detail) {
    auto back = HDFMediaFileDetail::unarchive(detail.archivedData());
    EXPECT_TRUE(back) << back.error().message();
    return back ? *back : nullptr;
}

// Collects the top-level keys only. As a set they compare without regard to order.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// Follows a record straight from the factory, with its optional parts unset, into the archive and
// back.
TEST(MediaFileDetail, FactoryRecordArchivesWithTheWireKeys) {
    const auto detail = redClip();
    EXPECT_FALSE(detail->imageFile());
    EXPECT_FALSE(detail->externalAudioDictionaries());
    ASSERT_NE(detail->additionalInformation(), nullptr);
    EXPECT_TRUE(detail->additionalInformation()->empty());

    const json object = received(*detail);
    // Comparing the whole set catches an extra key as well as a missing one. The parentheses
    // around the set keep the macro from splitting it at its commas.
    EXPECT_EQ(keysOf(object), (std::set<std::string>{"$class", "filePath", "hdUtilities", "decoderUtilities",
                                                     "metadata", "additionalInfo"}))
        << "no \"image\" and no \"extAudioDics\" while they are not set";
    EXPECT_EQ(object["hdUtilities"][0]["$class"], "HDFRedUtility");
    EXPECT_EQ(object["decoderUtilities"][1]["name"], "FFmpeg Utility");

    const auto back = roundTrip(*detail);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->filePath(), detail->filePath());
    // Compares the contents, since the decoded record has a dictionary object of its own.
    EXPECT_EQ(*back->metadata(), *detail->metadata());
    EXPECT_FALSE(back->imageFile());
    EXPECT_FALSE(back->externalAudioDictionaries());
    ASSERT_NE(back->additionalInformation(), nullptr);
    EXPECT_TRUE(back->additionalInformation()->empty());
    // Utilities come back as the shared instances, with their identity.
    ASSERT_EQ(back->decoderUtilities().size(), 2u);
    // Compares addresses, so an equal but separate utility would fail. The size assertion before
    // it protects the indexing.
    EXPECT_EQ(back->decoderUtilities()[0].get(), HDFRedUtility::sharedInstance().get());
    EXPECT_EQ(back->decoderUtilities()[1].get(), HDFFFmpegUtility::sharedInstance().get());
    ASSERT_EQ(back->hdUtilities().size(), 1u);
    EXPECT_EQ(back->hdUtilities()[0]->name(), "RED");
    EXPECT_EQ(back->hdUtilities()[0]->nativePlaybackEngine(), 4u);
}

TEST(MediaFileDetail, OptionalPartsSurviveTheArchive) {
    auto detail = redClip();
    detail->setImageFile("/tmp/poster.tiff");
    // One dictionary with a text key and the integer key 1, so both kinds of key have to survive
    // within the list.
    detail->setExternalAudioDictionaries(std::vector<MetadataDictionary>{
        {{cc::kHDFMediaMetadataFileURL, MetadataValue::url("/media/RED/audio/A001.wav")},
         {1, MetadataValue::unsignedInteger(2)}}});
    // Writes straight into the record's dictionary, which works because the factory supplies an
    // empty one and not null.
    detail->additionalInformation()->insert_or_assign("note", MetadataValue("checked"));
    // A utility without an instance of its own travels as its own class.
    detail->setHdUtilities({std::make_shared<HDFSonyMXFUtility>()});

    const json object = received(*detail);
    EXPECT_TRUE(object.contains("image"));
    EXPECT_TRUE(object.contains("extAudioDics"));
    const auto back = roundTrip(*detail);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->imageFile(), detail->imageFile());
    EXPECT_EQ(back->externalAudioDictionaries(), detail->externalAudioDictionaries());
    EXPECT_EQ(*back->additionalInformation(), *detail->additionalInformation());
    ASSERT_EQ(back->hdUtilities().size(), 1u);
    EXPECT_EQ(back->hdUtilities()[0]->className(), "HDFSonyMXFUtility");
    EXPECT_EQ(back->hdUtilities()[0]->name(), "Sony MXF");
}

// Keeps null and empty apart: the setter stores null, the archive carries null, and decoding
// returns null. Only copy() turns it into an empty dictionary.
TEST(MediaFileDetail, MissingAdditionalInformationStaysMissingUntilCopied) {
    auto detail = redClip();
    detail->setAdditionalInformation(nullptr);
    EXPECT_TRUE(received(*detail)["additionalInfo"].is_null()) << "written, as nil";
    const auto back = roundTrip(*detail);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->additionalInformation(), nullptr);
    const auto copy = back->copy();
    ASSERT_NE(copy->additionalInformation(), nullptr);
    EXPECT_TRUE(copy->additionalInformation()->empty());
}

// Shows how deep a copy goes: the metadata pointer is shared, while additional information is
// duplicated.
TEST(MediaFileDetail, CopySharesMetadataButNotAdditionalInformation) {
    auto source = redClip();
    source->setImageFile("/tmp/poster.tiff");
    source->additionalInformation()->insert_or_assign("note", MetadataValue("source"));
    auto copy = source->copy();

    EXPECT_EQ(copy->filePath(), source->filePath());
    EXPECT_EQ(copy->imageFile(), source->imageFile());
    // Comparing lists of shared pointers compares addresses, so the copy must refer to the same
    // utility objects.
    EXPECT_EQ(copy->hdUtilities(), source->hdUtilities());
    EXPECT_EQ(copy->metadata().get(), source->metadata().get()) << "the same dictionary object";
    EXPECT_NE(copy->additionalInformation().get(), source->additionalInformation().get());
    EXPECT_EQ(*copy->additionalInformation(), *source->additionalInformation());

    // Adding an entry to the copy must not show in the source, which proves that the dictionaries
    // are separate in use and not only in address.
    copy->additionalInformation()->insert_or_assign("added", MetadataValue("copy"));
    EXPECT_EQ(source->additionalInformation()->count("added"), 0u);

    copy->metadata()->insert_or_assign(cc::kHDFMediaMetadataReel, MetadataValue("A001"));
    EXPECT_EQ(source->metadata()->count(cc::kHDFMediaMetadataReel), 1u) << "mutating the shared dictionary shows in both";

    // Setting new metadata swaps the pointer in the copy only, unlike the insertion above, which
    // changed the object both records hold.
    copy->setMetadata(std::make_shared<MetadataDictionary>());
    EXPECT_FALSE(source->metadata()->empty()) << "replacing the copy's dictionary leaves the source's";
}

// Damages one valid archive object in a single place per case, then repeats some of the faults at
// the level of bytes.
TEST(MediaFileDetail, ArchiveRefusesOtherClassesAndUnknownUtilities) {
    // JSON values copy deeply, so each variant below can be changed while this one stays valid for
    // the later check.
    const auto good = redClip()->archiveObject();

    auto unknownUtility = good;
    unknownUtility["hdUtilities"][0]["$class"] = "HDFNoSuchUtility";
    auto wrongKind = good;
    wrongKind["filePath"] = 7;
    auto badMetadata = good;
    badMetadata["metadata"] = json::array({1, 2});
    auto utilitiesNoList = good;
    utilitiesNoList["decoderUtilities"] = "HDFRedUtility";
    const std::vector<std::pair<std::string, json>> refusedObjects{
        {"a utility of no known class", unknownUtility},
        {"a path of the wrong kind", wrongKind},
        {"metadata that is no dictionary", badMetadata},
        {"utilities that are no list", utilitiesNoList},
        {"an object of another class", HDFRedUtility::sharedInstance()->archiveObject()},
    };
    for (const auto& [what, object] : refusedObjects) {
        EXPECT_FALSE(HDFMediaFileDetail::fromArchiveObject(object)) << what;
    }

    // Whole archives: the foundation's checks and ours.
    auto data = fnd::archivedData(good);
    // The truncated case keeps the first half, rounded down: of 101 bytes it would keep 50.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> refusedData{
        {"an unknown utility class", fnd::archivedData(unknownUtility)},
        {"a root of another class", fnd::archivedData(HDFRedUtility::sharedInstance()->archiveObject())},
        {"a truncated archive", std::vector<std::uint8_t>(data.begin(), data.begin() + data.size() / 2)},
        {"garbage", std::vector<std::uint8_t>{0xFF, 0x00, 0x13, 0x37}},
        {"nothing", {}},
    };
    for (const auto& [what, bytes] : refusedData) EXPECT_FALSE(HDFMediaFileDetail::unarchive(bytes)) << what;
    // The undamaged bytes must be accepted, which shows that the refusals above come from the
    // damage and not from the sample.
    EXPECT_TRUE(HDFMediaFileDetail::unarchive(data));
}

// Handles all six classes through base pointers, so copy, className and the archive must work from
// the actual class of the object.
TEST(MediaFileDetail, EmptyMetadataShellsKeepTheirClass) {
    // The list is filled in a lambda called on the spot because unique pointers cannot be copied
    // out of an initialiser list. This way the vector can still be const.
    const std::vector<std::unique_ptr<HDFMetadata>> shells = [] {
        std::vector<std::unique_ptr<HDFMetadata>> all;
        all.push_back(std::make_unique<HDFMetadata>());
        all.push_back(std::make_unique<HDFGeneralFileMetadata>());
        all.push_back(std::make_unique<HDFVideoMetadata>());
        all.push_back(std::make_unique<HDFAudioMetadata>());
        all.push_back(std::make_unique<HDFTimecodeMetadata>());
        all.push_back(std::make_unique<HDFMediaFileMetadata>());
        return all;
    }();
    for (const auto& shell : shells) {
        // A copy that kept only the base part would report the base class here.
        EXPECT_EQ(shell->copy()->className(), shell->className());
        const json object = shell->archiveObject();
        EXPECT_EQ(object.size(), 1u) << "nothing but the class";
        auto back = HDFMetadata::fromArchiveObject(object);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)->className(), shell->className());
    }
    // HDFRedUtility is a class the utility archive accepts, but it is no metadata class, so this
    // decoder must refuse it.
    EXPECT_FALSE(HDFMetadata::fromArchiveObject(fnd::archiveObject("HDFRedUtility")));
}

}  // namespace
}  // namespace mediorb
