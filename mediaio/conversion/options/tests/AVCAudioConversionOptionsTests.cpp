/*
 * Tests of the audio conversion options: their archive form, the writer settings they yield, the
 * container and extension chosen per format, and copying. The archive tests work on two levels:
 * JSON objects, edited key by key to reach single decoding rules, and encoded bytes, which also
 * bring in the binary format. Round trips show that reader and writer agree with each other, while
 * a fixed byte string pins the format itself. The helpers at the top build four-character codes,
 * turn hex into bytes, supply a filled-in essence and decode an archive with its failure reported.
 * The tests share no mutable state and can run in any order.
 */
#include "conversion/options/AVCAudioConversionOptions.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace avf = outside::AVFoundation;
using json = nlohmann::json;

// Takes an array of exactly five chars, four characters and the terminator, so a literal of the
// wrong length does not compile. Short codes must be padded by hand, as in "aac " with its
// trailing space.
constexpr std::uint32_t code(const char (&text)[5]) {
    return avm::makeFourCharCode(text[0], text[1], text[2], text[3]);
}
// Runtime counterpart of code() for table rows, where the text is a plain pointer and its length
// is no longer known. The pointer must lead to at least four characters, as nothing checks it.
std::uint32_t fourCC(const char* text) { return avm::makeFourCharCode(text[0], text[1], text[2], text[3]); }
// What the numeric getters report when no value was set. It is distinct from the small real values
// used here, and missing or null numbers in an archive decode to it as well.
constexpr std::uint64_t kNotSet = AVCAudioConversionOptions::kNotSet;

// Works in two passes: first the hex digits are gathered and anything else is dropped, then they
// are read in pairs. The spacing in the input is therefore free: "6b 61" and "6b61" both give
// 0x6b, 0x61.
std::vector<std::uint8_t> bytesFromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        // The cast matters because isxdigit is undefined for negative values, which a signed char
        // can hold.
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    // The bound i + 1 keeps both digits of a pair inside the string. A single digit left at the
    // end is ignored, so a mistyped constant shows up as a missing byte and not as an exception.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A consistent description of packed 24-bit stereo: 2 channels of 3 bytes make 6 bytes per frame,
// and with one frame per packet the packet is 6 bytes too. Each call returns a new object, so a
// test may change its essence without affecting another.
std::shared_ptr<avm::AVMFoundationAudioMediaEssence> stereoEssence() {
    avm::AVMAudioStreamBasicDescription description;
    description.sampleRate = 48000;
    description.formatID = avm::kAVMAudioFormatLinearPCM;
    description.formatFlags = avm::kAVMLinearPCMFormatFlagIsSignedInteger | avm::kAVMLinearPCMFormatFlagIsPacked;
    description.channelsPerFrame = 2;
    description.bitsPerChannel = 24;
    description.bytesPerFrame = 6;
    description.bytesPerPacket = 6;
    description.framesPerPacket = 1;
    auto essence = avm::AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(description);
    // 48000 frames x 2 channels x 24 bits = 2304000 bits per second. The copy test expects this
    // number, so change both together.
    essence->setBitRate(2304000);
    return essence;
}

// Reports a failed decode as a test failure and then returns nullptr. Fatal assertions cannot be
// used in a function that returns a value, so the caller has to check the pointer before using it.
AVCAudioConversionOptionsPtr decode(const json& archived) {
    auto read = AVCAudioConversionOptions::fromArchiveObject(archived);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message());
    return read.ok() ? *read : nullptr;
}

// Unset numbers must be left out of the settings, not passed on as kNotSet. The format is the
// exception: it has a default and is present from the start, hence one entry before the setters
// run and four after them.
TEST(AVCAudioConversionOptions, WriterSettingsHoldOnlyWhatIsSet) {
    auto options = AVCAudioConversionOptions::audioConversionOptions();
    const auto defaults = options->assetWriterFormatOptions();
    EXPECT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults.unsignedValue(avf::AVFormatIDKey), code("lpcm"));

    options->setConvertedBitRate(96000);
    options->setConvertedSampleRate(44100);
    options->setConvertedNumberOfChannels(2);
    const auto settings = options->assetWriterFormatOptions();
    EXPECT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings.unsignedValue(avf::AVEncoderBitRateKey), 96000u);
    EXPECT_EQ(settings.unsignedValue(avf::AVSampleRateKey), 44100u);
    EXPECT_EQ(settings.unsignedValue(avf::AVNumberOfChannelsKey), 2u);
    // Fatal, because the next line dereferences the result of find.
    ASSERT_NE(settings.find(avf::AVSampleRateKey), nullptr);
    // The stored type is part of the contract here: this path keeps the sample rate as an unsigned
    // integer, whereas settings made from a format description are read as a double.
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(settings.find(avf::AVSampleRateKey)->storage()));
}

// The flags and numbers are set away from what a new object holds, so a key dropped by the writer
// or skipped by the reader cannot pass unnoticed by falling back to its default.
TEST(AVCAudioConversionOptions, EveryKeySurvivesTheArchive) {
    auto options = AVCAudioConversionOptions::audioConversionOptions();
    options->setPreserveNativeAudioSettings(false);
    options->setOutputIndependentMonoTracks(true);
    options->setConvertedFormatId(code("aac "));
    options->setConvertedBitRate(256000);
    options->setConvertedSampleRate(48000);
    options->setConvertedNumberOfChannels(6);
    // The second file has an empty list. The entry itself must survive, since the whole registry
    // is compared below and an entry without tracks differs from no entry.
    options->setAudioTrackOmissionRegistry({{"card/clip1.mov", {1, 3}}, {"clip2.mxf", {}}});
    options->setCommandLineArgs("-ac 6 -ar 48000");
    options->setOutputEssence(stereoEssence());

    const auto data = options->archivedData();
    ASSERT_FALSE(data.empty());
    auto read = AVCAudioConversionOptions::unarchive(data);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const auto& back = *read;
    EXPECT_FALSE(back->preserveNativeAudioSettings());
    EXPECT_TRUE(back->outputIndependentMonoTracks());
    EXPECT_EQ(back->convertedFormatId(), code("aac "));
    EXPECT_EQ(back->convertedBitRate(), 256000u);
    EXPECT_EQ(back->convertedSampleRate(), 48000u);
    EXPECT_EQ(back->convertedNumberOfChannels(), 6u);
    EXPECT_EQ(back->audioTrackOmissionRegistry(), options->audioTrackOmissionRegistry());
    EXPECT_EQ(back->commandLineArgs(), "-ac 6 -ar 48000");
    ASSERT_NE(back->outputEssence(), nullptr);
    // Compared by content, because decoding builds a new essence object and the pointers differ.
    EXPECT_TRUE(back->outputEssence()->isEqual(*options->outputEssence()));
    // The archive is the same again once read back: nothing was lost or added.
    EXPECT_EQ(back->archiveObject(), options->archiveObject());
}

// What an archive without a key, or with a key of an unexpected shape, decodes to.
TEST(AVCAudioConversionOptions, MissingKeysDecodeToTheirAbsentValues) {
    // The getter results expected after decoding; registryEntries counts files, not tracks.
    struct Expected {
        bool preserve;
        bool mono;
        std::uint32_t format;
        std::uint64_t bitRate, sampleRate, channels;
        std::size_t registryEntries;
        bool hasArguments;
    };
    const json defaultArchive = AVCAudioConversionOptions::audioConversionOptions()->archiveObject();
    // Has the "$class" key that marks an archived object, so it must not be taken for a plain map
    // of file names, even though "a.mov" looks like a valid entry. The expected registry is empty.
    const json objectRegistry = json{{"$class", "NSArray"}, {"a.mov", json::array({1})}};
    struct Case {
        const char* name;
        json archived;
        Expected expected;
    };
    // Both helpers take the object by value and return the changed copy, so defaultArchive stays
    // intact for the cases that follow.
    auto with = [](json object, const char* key, json value) {
        object[key] = std::move(value);
        return object;
    };
    auto without = [](json object, const char* key) {
        object.erase(key);
        return object;
    };
    // The absent value of a key is not always the default of a new object: preserveNativeAudio is
    // true in a fresh archive but reads as false once the key is gone. An oversized formatId is
    // cut to its low 32 bits, so 2^32 plus the code of "alac" gives "alac" again. Nulls count as
    // absent, and an "audioToOmit" of an unexpected shape gives an empty registry without an
    // error.
    const std::vector<Case> cases{
        {"default object", defaultArchive, {true, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"only the class", json{{"$class", AVCAudioConversionOptions::kClassName}},
         {false, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"no preserveNativeAudio", without(defaultArchive, "preserveNativeAudio"),
         {false, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"audioToOmit as an array", with(defaultArchive, "audioToOmit", json::array({json::array({1, 2})})),
         {true, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"audioToOmit as an archived object", with(defaultArchive, "audioToOmit", objectRegistry),
         {true, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"formatId wider than 32 bits", with(defaultArchive, "formatId", (std::int64_t{1} << 32) | code("alac")),
         {true, false, code("alac"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"numbers as null", with(with(defaultArchive, "bitRate", nullptr), "numChannels", nullptr),
         {true, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 0, false}},
        {"a registry and arguments", with(with(defaultArchive, "audioToOmit", json{{"x.mov", {4}}}), "commandLineArgs", "-vn"),
         {true, false, code("lpcm"), kNotSet, kNotSet, kNotSet, 1, true}},
    };
    for (const auto& c : cases) {
        // Adds the case name to failure messages, which would otherwise point at the same lines
        // for each row.
        SCOPED_TRACE(c.name);
        auto options = decode(c.archived);
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(options->preserveNativeAudioSettings(), c.expected.preserve);
        EXPECT_EQ(options->outputIndependentMonoTracks(), c.expected.mono);
        EXPECT_EQ(options->convertedFormatId(), c.expected.format);
        EXPECT_EQ(options->convertedBitRate(), c.expected.bitRate);
        EXPECT_EQ(options->convertedSampleRate(), c.expected.sampleRate);
        EXPECT_EQ(options->convertedNumberOfChannels(), c.expected.channels);
        EXPECT_EQ(options->audioTrackOmissionRegistry().size(), c.expected.registryEntries);
        EXPECT_EQ(options->commandLineArgs().has_value(), c.expected.hasArguments);
        // None of the cases supplies an essence, so a null pointer is right for the whole table.
        EXPECT_EQ(options->outputEssence(), nullptr);
    }
}

// The counterpart of the lenient cases above. A missing or null number is accepted, but one of the
// wrong kind is an error, and so is a negative rate or a fractional format. Likewise a registry
// that is not a map is ignored, while a map with a malformed entry is refused.
TEST(AVCAudioConversionOptions, ArchivesOfTheWrongShapeAreRefused) {
    const json base = AVCAudioConversionOptions::audioConversionOptions()->archiveObject();
    auto with = [&](const char* key, json value) {
        json object = base;
        object[key] = std::move(value);
        return object;
    };
    // A well-formed archive of a real class, so its refusal comes from the essence being of the
    // wrong kind and not from damaged content.
    const auto videoEssence = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    json unknownEssence = stereoEssence()->archiveObject();
    // Only the class name is changed; the remaining keys stay those of a valid audio essence,
    // which isolates the lookup of the class.
    unknownEssence["$class"] = "NoSuchEssence";
    const std::vector<std::pair<const char*, json>> cases{
        {"another class", json{{"$class", "AVCVideoConversionOptions"}}},
        {"no object", json::array({1, 2})},
        {"bit rate as text", with("bitRate", "96000")},
        {"negative sample rate", with("sampleRate", -44100)},
        {"format as a float", with("formatId", 1.5)},
        {"flag as text", with("preserveNativeAudio", "YES")},
        {"arguments as a number", with("commandLineArgs", 7)},
        {"registry entry not a list", with("audioToOmit", json{{"a.mov", "1"}})},
        {"registry entry of text", with("audioToOmit", json{{"a.mov", json::array({"one"})}})},
        {"a video essence", with("outputAudioEssence", videoEssence->archiveObject())},
        {"an essence of no known class", with("outputAudioEssence", unknownEssence)},
        {"an essence that is text", with("outputAudioEssence", "lpcm")},
    };
    for (const auto& [name, archived] : cases) {
        SCOPED_TRACE(name);
        auto read = AVCAudioConversionOptions::fromArchiveObject(archived);
        // Fatal, since the error is read next and exists only when decoding failed.
        ASSERT_FALSE(read.ok());
        EXPECT_FALSE(read.error().description.empty());
    }
    // Damaged bytes are refused by the archive itself.
    auto data = AVCAudioConversionOptions::audioConversionOptions()->archivedData();
    // Keeps the first half of the bytes, so the data starts like a valid archive but ends before
    // all its entries have been read.
    data.resize(data.size() / 2);
    EXPECT_FALSE(AVCAudioConversionOptions::unarchive(data).ok());
}

// The wire format, written out by hand: a map of ten entries in the order the archive
// writes them.
const char* const kFrozenArchive =
    "aa"
    "6624636c617373 7819415643417564696f436f6e76657273696f6e4f7074696f6e73"    // $class
    "6b617564696f546f4f6d6974 a168636c69702e6d6f76820205"                      // audioToOmit {clip.mov: [2, 5]}
    "6762697452617465 1a00017700"                                              // bitRate 96000
    "6f636f6d6d616e644c696e6541726773 652d61632032"                            // commandLineArgs "-ac 2"
    "68666f726d61744964 1a61616320"                                            // formatId 'aac '
    "6b6e756d4368616e6e656c73 02"                                              // numChannels 2
    "726f7574707574417564696f457373656e6365 f6"                                // outputAudioEssence none
    "781b6f7574707574496e646570656e64656e744d6f6e6f547261636b73 f5"            // outputIndependentMonoTracks YES
    "7370726573657276654e6174697665417564696f f4"                              // preserveNativeAudio NO
    "6a73616d706c6552617465 19ac44";                                           // sampleRate 44100

// Checks both directions against fixed bytes. A round trip alone would still pass if reader and
// writer changed together, for instance by renaming a key, yet archives stored earlier would no
// longer read. A failure here means the format has changed.
TEST(AVCAudioConversionOptions, FrozenArchiveReadsAndIsWrittenTheSame) {
    const auto frozen = bytesFromHex(kFrozenArchive);
    auto read = AVCAudioConversionOptions::unarchive(frozen);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const auto& options = *read;
    EXPECT_FALSE(options->preserveNativeAudioSettings());
    EXPECT_TRUE(options->outputIndependentMonoTracks());
    EXPECT_EQ(options->convertedFormatId(), code("aac "));
    EXPECT_EQ(options->convertedBitRate(), 96000u);
    EXPECT_EQ(options->convertedSampleRate(), 44100u);
    EXPECT_EQ(options->convertedNumberOfChannels(), 2u);
    EXPECT_EQ(options->audioTrackNumbersToOmitForFile("clip.mov"), (std::vector<std::int64_t>{2, 5}));
    // A file without a registry entry gives an empty list, so callers need not check for the entry
    // first.
    EXPECT_TRUE(options->audioTrackNumbersToOmitForFile("other.mov").empty());
    EXPECT_EQ(options->commandLineArgs(), "-ac 2");
    EXPECT_EQ(options->outputEssence(), nullptr);

    // Built through the setters and not from the object just read, so a mistake in reading cannot
    // cancel out one in writing. The output essence is left unset to match the empty entry in the
    // frozen bytes.
    auto written = AVCAudioConversionOptions::audioConversionOptions();
    written->setPreserveNativeAudioSettings(false);
    written->setOutputIndependentMonoTracks(true);
    written->setConvertedFormatId(code("aac "));
    written->setConvertedBitRate(96000);
    written->setConvertedSampleRate(44100);
    written->setConvertedNumberOfChannels(2);
    written->setAudioTrackOmissionRegistry({{"clip.mov", {2, 5}}});
    written->setCommandLineArgs("-ac 2");
    // An exact byte comparison, which also fixes the order of the keys and the width chosen for
    // each number.
    EXPECT_EQ(written->archivedData(), frozen);
}

TEST(AVCAudioConversionOptions, ContainerAndExtensionByFormat) {
    // An empty fileType means that no container type is known for the format. An extension is
    // still expected in that case, so the two answers have to be checked separately.
    struct Row {
        const char* format;
        std::optional<avf::AVFileType> fileType;
        const char* extension;
    };
    // The last rows cover the fallback: "opus" and "flac" get no file type and the extension
    // "wav". "AAC " lands there too, while "aac " maps to m4a, which shows that the codes are
    // compared with their case.
    const std::vector<Row> rows{
        {"aac ", avf::AVFileTypeAppleM4A, "m4a"}, {"aace", avf::AVFileTypeAppleM4A, "m4a"},
        {"aacf", avf::AVFileTypeAppleM4A, "m4a"}, {"aacg", avf::AVFileTypeAppleM4A, "m4a"},
        {"aach", avf::AVFileTypeAppleM4A, "m4a"}, {"aacl", avf::AVFileTypeAppleM4A, "m4a"},
        {"aacp", avf::AVFileTypeAppleM4A, "m4a"}, {"aacs", avf::AVFileTypeAppleM4A, "m4a"},
        {"alac", avf::AVFileTypeAppleM4A, "m4a"}, {"celp", avf::AVFileTypeAppleM4A, "m4a"},
        {"hvxc", avf::AVFileTypeAppleM4A, "m4a"}, {"twvq", avf::AVFileTypeAppleM4A, "m4a"},
        {"alaw", avf::AVFileTypeAIFF, "aiff"},    {"ulaw", avf::AVFileTypeAIFF, "aiff"},
        {"midi", avf::AVFileTypeAIFF, "aiff"},    {"Qclp", avf::AVFileTypeAIFF, "aiff"},
        {"MAC3", avf::AVFileTypeAIFF, "aiff"},    {"MAC6", avf::AVFileTypeAIFF, "aiff"},
        {"QDM2", avf::AVFileTypeAIFF, "aiff"},    {"QDMC", avf::AVFileTypeAIFF, "aiff"},
        {"lpcm", avf::AVFileTypeWAVE, "wav"},     {".mp3", avf::AVFileTypeMPEGLayer3, "mp3"},
        {"ac-3", std::nullopt, "ac3"},            {"aes3", std::nullopt, "ac3"},
        {"cac3", std::nullopt, "ac3"},            {"ilbc", std::nullopt, "lbc"},
        {"ima4", std::nullopt, "ima4"},           {"samr", std::nullopt, "amr"},
        {"sawb", std::nullopt, "amr"},            {".mp1", std::nullopt, "mp1"},
        {".mp2", std::nullopt, "mp2"},            {"AUDB", std::nullopt, "aa"},
        {"opus", std::nullopt, "wav"},            {"flac", std::nullopt, "wav"},
        {"AAC ", std::nullopt, "wav"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        const std::uint32_t format = fourCC(row.format);
        EXPECT_EQ(AVCAudioConversionOptions::fileTypeForAudioSampleFormat(format), row.fileType);
        EXPECT_EQ(AVCAudioConversionOptions::defaultConvertedFormatExtensionForAudioSampleFormat(format), row.extension);
    }
    // The Microsoft ADPCM and GSM formats go into WAVE files under the default extension.
    for (std::uint32_t format : {0x6D730011u, 0x6D730031u}) {
        EXPECT_EQ(AVCAudioConversionOptions::fileTypeForAudioSampleFormat(format), avf::AVFileTypeWAVE);
        EXPECT_EQ(AVCAudioConversionOptions::defaultConvertedFormatExtensionForAudioSampleFormat(format), "wav");
    }
}

// Builds one source description and alters it step by step, so each part depends on the changes
// before it: first PCM with a channel layout, then PCM without one, then a coded format, and
// finally no stream description.
TEST(AVCAudioConversionOptions, WriterSettingsFromAFormatDescription) {
    auto description = std::make_shared<avf::CMFormatDescription>();
    description->mediaType = avf::kCMMediaType_Audio;
    avf::AudioStreamBasicDescription stream;
    // The half shows that the rate is not rounded to a whole number. 44100.5 is exact in single
    // precision, so the comparison below holds without a tolerance even if the value passes
    // through a float.
    stream.sampleRate = 44100.5;
    stream.formatID = code("lpcm");
    stream.formatFlags = avf::kAudioFormatFlagIsFloat | avf::kAudioFormatFlagIsNonInterleaved | avf::kAudioFormatFlagIsBigEndian;
    stream.channelsPerFrame = 2;
    stream.bitsPerChannel = 32;
    description->streamDescription = stream;
    description->channelLayoutTag = avf::kAudioChannelLayoutTag_Stereo;

    auto lpcm = AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
    ASSERT_TRUE(lpcm.has_value());
    EXPECT_EQ(lpcm->unsignedValue(avf::AVFormatIDKey), code("lpcm"));
    EXPECT_EQ(lpcm->doubleValue(avf::AVSampleRateKey), static_cast<double>(44100.5f));
    EXPECT_EQ(lpcm->unsignedValue(avf::AVNumberOfChannelsKey), 2u);
    EXPECT_EQ(lpcm->unsignedValue(avf::AVLinearPCMBitDepthKey), 32u);
    // Float, big-endian sources are still written as little-endian integers.
    EXPECT_EQ(lpcm->boolValue(avf::AVLinearPCMIsFloatKey), false);
    EXPECT_EQ(lpcm->boolValue(avf::AVLinearPCMIsBigEndianKey), false);
    // Unlike sample type and byte order, interleaving follows the source: the flag set above
    // arrives as true, and the second part expects false once it is cleared.
    EXPECT_EQ(lpcm->boolValue(avf::AVLinearPCMIsNonInterleaved), true);
    const auto* layout = lpcm->bytesValue(avf::AVChannelLayoutKey);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->size(), 32u);
    // Puts the tag together from the first four bytes, lowest byte first. The last byte is widened
    // before the shift because a value of 0x80 or more moved up by 24 bits would not fit in an
    // int.
    const std::uint32_t tag = (*layout)[0] | ((*layout)[1] << 8) | ((*layout)[2] << 16) | (static_cast<std::uint32_t>((*layout)[3]) << 24);
    EXPECT_EQ(tag, avf::kAudioChannelLayoutTag_Stereo);

    // Interleaved and without a layout: no layout key, interleaved.
    stream.formatFlags = avf::kAudioFormatFlagIsSignedInteger;
    // The description holds its own copy of the stream, so changes to the local variable take
    // effect only after it is assigned again.
    description->streamDescription = stream;
    description->channelLayoutTag.reset();
    // Calls the PCM variant directly; the part above reached its PCM settings through the general
    // method, which goes by the format.
    lpcm = AVCAudioConversionOptions::lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
    ASSERT_TRUE(lpcm.has_value());
    EXPECT_FALSE(lpcm->contains(avf::AVChannelLayoutKey));
    EXPECT_EQ(lpcm->boolValue(avf::AVLinearPCMIsNonInterleaved), false);

    // A coded format keeps only its format, rate and channels.
    stream.formatID = code("aac ");
    stream.channelsPerFrame = 6;
    description->streamDescription = stream;
    auto coded = AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
    ASSERT_TRUE(coded.has_value());
    // The stream still carries 32 bits per channel and its PCM flags, so a count of three proves
    // that none of this leaks into the settings of a coded format.
    EXPECT_EQ(coded->size(), 3u);
    EXPECT_EQ(coded->unsignedValue(avf::AVFormatIDKey), code("aac "));
    EXPECT_EQ(coded->unsignedValue(avf::AVNumberOfChannelsKey), 6u);

    // No description, or one without a stream description, gives no settings.
    EXPECT_FALSE(AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(nullptr));
    description->streamDescription.reset();
    EXPECT_FALSE(AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description));
}

// The essence is the critical part, being held by pointer: the copy needs an equal object of its
// own. Equality is checked first, and then the original is changed to show that nothing is shared.
TEST(AVCAudioConversionOptions, ACopyIsIndependentOfItsOriginal) {
    auto options = AVCAudioConversionOptions::audioConversionOptions();
    options->setAudioTrackOmissionRegistry({{"a.mov", {1}}});
    options->setCommandLineArgs("-ac 2");
    options->setConvertedSampleRate(32000);
    options->setOutputEssence(stereoEssence());

    auto copy = options->copy();
    ASSERT_NE(copy->outputEssence(), nullptr);
    EXPECT_NE(copy->outputEssence(), options->outputEssence());
    EXPECT_TRUE(copy->outputEssence()->isEqual(*options->outputEssence()));
    EXPECT_EQ(copy->archiveObject(), options->archiveObject());

    // Changing the original afterwards leaves the copy as it was.
    options->setAudioTrackOmissionRegistry({{"a.mov", {1, 2}}, {"b.mov", {3}}});
    options->setConvertedSampleRate(96000);
    // Changes the original's essence in place instead of replacing it. Setting a new one would
    // pass even if both options pointed at the same object. The cast is needed to reach the bit
    // rate, which belongs to the audio class.
    std::dynamic_pointer_cast<avm::AVMFoundationAudioMediaEssence>(options->outputEssence())->setBitRate(1);
    EXPECT_EQ(copy->audioTrackOmissionRegistry(), (AVCAudioTrackOmissionRegistry{{"a.mov", {1}}}));
    EXPECT_EQ(copy->convertedSampleRate(), 32000u);
    EXPECT_EQ(std::dynamic_pointer_cast<avm::AVMFoundationAudioMediaEssence>(copy->outputEssence())->bitRate(), 2304000u);
}

// The output essence may come from either toolbox. Its class name has to come back unchanged,
// which shows that decoding restored the FFmpeg class and did not turn the essence into the
// AVMFoundation one used in the other tests.
TEST(AVCAudioConversionOptions, AnFFmpegAudioEssenceTravelsToo) {
    auto essence = outside::QuillonFFmpegToolbox::FFMAudioMediaEssence::mediaEssence();
    essence->setCodecId(AV_CODEC_ID_PCM_S24LE);
    essence->setBitRate(2304000);
    auto options = AVCAudioConversionOptions::audioConversionOptions();
    options->setOutputEssence(essence);
    auto read = AVCAudioConversionOptions::unarchive(options->archivedData());
    ASSERT_TRUE(read.ok()) << read.error().message();
    ASSERT_NE((*read)->outputEssence(), nullptr);
    EXPECT_EQ((*read)->outputEssence()->archiveClassName(), essence->archiveClassName());
    EXPECT_TRUE((*read)->outputEssence()->isEqual(*essence));
}

}  // namespace
}  // namespace mediorb
