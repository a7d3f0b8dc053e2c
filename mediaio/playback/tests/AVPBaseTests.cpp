// The reader factory over files our generators write: the utility the format aggregate
// detects picks the reader, and the reader's first picture has the size and pattern
// colours ffmpeg decodes from the same file.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "dng/ADBMediaURLReader.hpp"
#include "dng/NegvaultServices.hpp"
#include "dng/tests/DngFixtures.hpp"
#include "formats/aggregate/HDFFormatAggregate.hpp"
#include "formats/sequences/HDFAdobeCinemaDNGUtility.hpp"
#include "formats/sequences/HDFGenericCinemaDNGUtility.hpp"
#include "formats/engines/HDFFFmpegUtility.hpp"
#include "formats/raw/red/HDFRedUtility.hpp"
#include "formats/sequences/HDFBlackMagicURSAUtility.hpp"
#include "formats/sequences/HDFDPXUtility.hpp"
#include "mediorb/services/CinemaDngServices.hpp"
#include "mediorb/services/RedServices.hpp"
#include "mediorb/services/testing/FakeCinemaDngServices.hpp"
#include "mediorb/services/testing/FakeRedServices.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/AVFoundation/AVMFoundationMediaURLReader.hpp"
#include "outside/Crossconst/OptionKeys.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaReaderOutput.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFrameSequenceMediaURLReader.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMDPXMediaURLReader.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaBuffer.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaEssence.hpp"
#include "outside/QuillonFFmpegToolbox/FFMMediaURLReader.hpp"
#include "playback/AVPBase.hpp"
#include "testsupport/FFprobe.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/ToolRunner.hpp"

namespace mediorb {
namespace {

namespace avm = outside::QuillonAVMediaFoundation;
namespace ffm = outside::QuillonFFmpegToolbox;
namespace avf = outside::AVFoundation;
namespace fs = std::filesystem;

// A decoded picture as packed RGB24.
struct RgbPicture {
    // Rows are packed with no padding, so the byte for channel c of pixel (x, y) is rgb[(y * width
    // + x) * 3 + c]. All three ways of filling this struct keep that layout, which lets
    // patternFrame pass width * 3 as the row stride.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The utility the format aggregate detects for the item: the first, fastest first, whose
// playback level counts as video, else (sound files) the one its precedence search finds;
// none when none claims it (or the aggregate does not answer within a generous bound).
HDFUtilityPtr detectedUtility(const fs::path& item) {
    const auto aggregate = HDFFormatAggregate::sharedInstance();
    // Turns a callback search into a blocking call: it starts the search with a completion that
    // fulfils a promise, then waits on the future. A timeout and a search that finds nothing both
    // come back as null, so callers cannot tell them apart.
    const auto ask = [](const auto& search) -> HDFUtilityPtr {
        // The completion holds its own share of the promise, so an answer that arrives after the
        // wait has given up still has somewhere to go. The promise takes one value only; a
        // completion called twice would throw from set_value.
        auto found = std::make_shared<std::promise<HDFUtilityPtr>>();
        auto answer = found->get_future();
        search([found](HDFUtilityPtr utility, const fs::path&, std::uint64_t) { found->set_value(std::move(utility)); });
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return nullptr;
        return answer.get();
    };
    // The general search below runs only when this one returns null. Each has its own 60-second
    // limit, so one detection can take up to two minutes before it gives up.
    if (auto video = ask([&](auto completion) {
            aggregate->discoverFormatUtilityForItemAtURL(item, aggregate->orderedUtilitiesByFormatDiscoverySpeed(), completion);
        }))
        return video;
    return ask([&](auto completion) { aggregate->discoverFormatUtilityForItemAtURL(item, true, completion); });
}

// Needs four bytes per pixel with alpha first. firstPicture checks the pixel format before
// calling, since nothing here would notice another layout.
RgbPicture rgbOfARGB(const avm::AVMPixelBuffer& buffer) {
    RgbPicture picture{buffer.width(), buffer.height(), {}};
    // The cast comes first so that the whole product is computed in size_t and not in int.
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        // Source rows are found by bytesPerRow, which may be larger than width * 4, while the
        // target rows are packed.
        const std::uint8_t* row = buffer.baseAddress() + static_cast<std::size_t>(y) * buffer.bytesPerRow();
        // Byte x * 4 is alpha and is skipped. For x = 2, c = 1 the source is row[10], the green
        // byte; in a picture 256 wide at y = 1 it lands at (256 + 2) * 3 + 1 = 775.
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + c] = row[x * 4 + 1 + c];
    }
    return picture;
}

// Unlike rgbOfARGB this takes whatever pixel format the decoder produced, because swscale does the
// conversion to RGB24.
RgbPicture rgbOfFrame(const AVFrame& frame) {
    RgbPicture picture{frame.width, frame.height, {}};
    // Source and target sizes are equal, so only the pixel format changes and the picture's
    // dimensions stay those of the frame.
    SwsContext* scaler = sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                                        frame.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    // With no scaler for this format the result is a 0 x 0 picture, not an empty optional, so
    // firstPicture still returns a value and the failure shows up in the size comparison.
    if (!scaler) return RgbPicture{};
    picture.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
    // RGB24 is a single-plane format, so only the first plane and stride are set. The stride of
    // width * 3 makes swscale write rows without padding, as RgbPicture requires.
    std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width * 3, 0, 0, 0};
    sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    return picture;
}

// The first picture of the reader's first video output, whatever family delivers it
// (the platform reader is asked for 32-bit ARGB).
std::optional<RgbPicture> firstPicture(avm::AVMMediaURLReader& reader) {
    // The wanted output format travels as an essence inside the options. A reader of the other
    // family may deliver its own frame format, which the second branch below handles.
    avm::AVMOptions options;
    auto argb = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    argb->setPixelFormat(avm::kAVMPixelFormat32ARGB);
    options.set(outside::Crossconst::kAVMOutputEssenceKey, std::shared_ptr<avm::AVMMediaEssence>(argb));
    auto outputs = reader.unattachedReaderOutputForMediaType(avm::kAVMMediaTypeVideo, options);
    // An output has to be attached to the reader before a buffer is pulled from it, so a refused
    // output ends the attempt here.
    if (outputs.empty() || !reader.addOutput(outputs.front())) return std::nullopt;
    const auto buffer = outputs.front()->nextMediaBuffer();
    // A null buffer needs no check of its own: dynamic_cast of a null pointer gives null, so both
    // branches are passed over and the result is nullopt.
    if (auto* platform = dynamic_cast<avm::AVMFoundationMediaBuffer*>(buffer.get()); platform && platform->imageBuffer()) {
        // A buffer in another format is turned down, because rgbOfARGB would read its bytes at the
        // wrong offsets.
        if (platform->imageBuffer()->pixelFormatType() != avm::kAVMPixelFormat32ARGB) return std::nullopt;
        return rgbOfARGB(*platform->imageBuffer());
    }
    if (auto* decoded = dynamic_cast<ffm::FFMMediaBuffer*>(buffer.get()); decoded && decoded->bufferFrame())
        return rgbOfFrame(*decoded->bufferFrame());
    return std::nullopt;
}

// ffmpeg's own decode of the first picture, as RGB24 of the size ffprobe reports.
std::optional<RgbPicture> ffmpegFirstPicture(const fs::path& file) {
    const auto probe = testsupport::ffprobeJson(file, {"-select_streams", "v:0", "-show_streams"});
    if (!probe || (*probe)["streams"].empty()) return std::nullopt;
    // A missing width or height reads as 0, and the size check at the end then rejects any decoded
    // bytes.
    RgbPicture picture{(*probe)["streams"][0].value("width", 0), (*probe)["streams"][0].value("height", 0), {}};
    // The "file:" prefix keeps ffmpeg from taking a colon in the path for a protocol name.
    const auto decoded = testsupport::runTool({"ffmpeg", "-v", "error", "-i", "file:" + file.string(), "-frames:v", "1",
                                               "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    if (!decoded.succeeded()) return std::nullopt;
    picture.rgb.assign(decoded.standardOutput.begin(), decoded.standardOutput.end());
    // Raw video has no header, so the byte count is the only evidence that the data fits the
    // probed size. A 256 x 32 picture must give exactly 256 * 32 * 3 = 24576 bytes.
    if (picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) return std::nullopt;
    return picture;
}

// An optional without a value never equals 0, so the tests' comparison with frame 0 also fails
// when no frame number comes back.
std::optional<int> patternFrame(const RgbPicture& picture) {
    return testmedia::identifyPatternFrame(picture.rgb.data(), picture.width * 3, picture.width, picture.height);
}

// The media is generated once and shared by all the tests through the static folder. Tests that
// need other files add them under names of their own; the shared ones must stay as generated,
// whatever order the tests run in.
class AVPBaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes first because file() dereferences folder_.
        folder_ = std::make_unique<testsupport::TemporaryFolder>();
        testmedia::QuickTimeOptions prores;
        ASSERT_TRUE(testmedia::writeQuickTimeMovie(file("prores.mov"), prores).ok());
        testmedia::Mp4Options h264;
        ASSERT_TRUE(testmedia::writeMp4Movie(file("h264.mp4"), h264).ok());
        testmedia::WavOptions wav;
        ASSERT_TRUE(testmedia::writeWaveFile(file("sound.wav"), wav).ok());
        fs::create_directories(file("dpx"));
        // Writes A001.1000.dpx to A001.1002.dpx holding pattern frames 0 to 2, so the sequence's
        // first file is the one that shows pattern frame 0.
        for (int i = 0; i < 3; ++i) {
            testmedia::ImageOptions image;
            image.bitDepth = 10;
            image.frameIndex = i;
            ASSERT_TRUE(testmedia::writeImageFrame(file("dpx") / ("A001." + std::to_string(1000 + i) + ".dpx"), image).ok());
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }
    // Only builds a path and checks nothing, so it also serves for names that are meant not to
    // exist.
    static fs::path file(const std::string& name) { return *folder_ / name; }

    static std::unique_ptr<testsupport::TemporaryFolder> folder_;
};

std::unique_ptr<testsupport::TemporaryFolder> AVPBaseTest::folder_;

TEST_F(AVPBaseTest, DetectedFilesGetTheirReaderAndItsFirstPictureMatchesFFmpeg) {
    struct Case {
        const char* item;
        const char* firstFrameFile;  // what ffmpeg decodes as the first picture
        // A reference, because type_info cannot be copied. The objects typeid refers to live until
        // the program ends.
        const std::type_info& reader;
    };
    const Case cases[] = {
        {"prores.mov", "prores.mov", typeid(avf::AVMFoundationMediaURLReader)},
        {"h264.mp4", "h264.mp4", typeid(avf::AVMFoundationMediaURLReader)},
        {"dpx", "dpx/A001.1000.dpx", typeid(ffm::FFMDPXMediaURLReader)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.item);
        const auto utility = detectedUtility(file(item.item));
        ASSERT_TRUE(utility);
        const auto reader = AVPBase::readerForMediaFileAtURL(file(item.item), utility, {}, {});
        ASSERT_TRUE(reader);
        // Dereferencing makes typeid report the object's dynamic type, and the match is exact: a
        // subclass of the expected reader would fail here, where a dynamic_cast would accept it.
        EXPECT_EQ(typeid(*reader), item.reader) << typeid(*reader).name();
        const auto ours = firstPicture(*reader);
        const auto theirs = ffmpegFirstPicture(file(item.firstFrameFile));
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(ours->width, theirs->width);
        EXPECT_EQ(ours->height, theirs->height);
        // Checks the reference picture too, so that a wrong generated file is not mistaken for a
        // fault in the reader.
        EXPECT_EQ(patternFrame(*theirs), 0);
        EXPECT_EQ(patternFrame(*ours), 0);
    }
}

TEST_F(AVPBaseTest, CinemaDNGClipGetsTheCinemaDNGReaderWithFramesOfItsSize) {
    // The CinemaDNG reader's own provider, for this test only.
    const auto previous = services::CinemaDngServices::current();
    // Replaces the provider for the whole process, so the previous one has to be fetched before
    // this call.
    negvault::registerNegvaultServices();
    // Restoring in a destructor matters because a failed ASSERT returns from the test body at
    // once; a plain call at the end would be skipped and later tests would see this provider.
    struct Restore {
        std::shared_ptr<services::CinemaDngServices> provider;
        ~Restore() { services::CinemaDngServices::registerProvider(provider); }
    } restore{previous};

    const auto clip = file("A001C001");
    negvault::testing::writeClip(clip, 3, negvault::testing::DngRecipe(256, 32));
    // Detection names the CinemaDNG family; its generic member gets the frame-sequence reader.
    const auto detected = detectedUtility(clip);
    ASSERT_TRUE(detected);
    ASSERT_TRUE(dynamic_cast<const HDFGenericCinemaDNGUtility*>(detected.get())) << detected->name();
    // The same clip is opened twice with different utilities, here and below, which shows that the
    // utility passed in decides the reader, not the clip's contents alone.
    const auto generic = AVPBase::readerForMediaFileAtURL(clip, HDFGenericCinemaDNGUtility::sharedInstance(), {}, {});
    EXPECT_TRUE(dynamic_cast<avm::AVMFrameSequenceMediaURLReader*>(generic.get()));
    // The plug-in's utility gets the plug-in's reader, which decodes the frames.
    const auto reader = AVPBase::readerForMediaFileAtURL(clip, HDFAdobeCinemaDNGUtility::sharedInstance(), {}, {});
    ASSERT_TRUE(dynamic_cast<negvault::ADBMediaURLReader*>(reader.get()));
    std::shared_ptr<avm::AVMMediaEssence> essence;
    reader->enumerateMediaEssenceListForMediaTypes(avm::kAVMMediaTypeVideo, {},
                                                   [&](avm::AVMMediaType, const avm::AVMEssenceList& list, bool&) {
                                                       // Keeps the first essence of the first non-empty
                                                       // list; later lists leave it alone.
                                                       if (!essence && !list.empty()) essence = list.front();
                                                   });
    ASSERT_TRUE(essence);
    // A cast to a reference throws std::bad_cast if the essence is not a video one, and GoogleTest
    // reports that as a failure.
    const auto size = dynamic_cast<avm::AVMVideoMediaEssence&>(*essence).dimensions();
    EXPECT_EQ(size.width, 256);
    EXPECT_EQ(size.height, 32);
    // Its first picture has that size.
    auto outputs = reader->unattachedReaderOutputForMediaType(
        avm::kAVMMediaTypeVideo, avm::AVMOptions{{outside::Crossconst::kAVMInputEssenceKey, essence}});
    // One input essence was named in the options, so exactly one output is expected.
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(reader->addOutput(outputs.front()));
    const auto first = std::dynamic_pointer_cast<avm::AVMFoundationMediaBuffer>(outputs.front()->nextMediaBuffer());
    ASSERT_TRUE(first && first->imageBuffer());
    EXPECT_EQ(first->imageBuffer()->width(), 256);
    EXPECT_EQ(first->imageBuffer()->height(), 32);
}

TEST_F(AVPBaseTest, SoundFileGetsAReaderWithSoundAndNoPicture) {
    const auto utility = detectedUtility(file("sound.wav"));
    ASSERT_TRUE(utility);
    const auto reader = AVPBase::readerForMediaFileAtURL(file("sound.wav"), utility, {}, {});
    ASSERT_TRUE(reader);
    const auto probe = testsupport::ffprobeJson(file("sound.wav"), {"-show_streams"});
    ASSERT_TRUE(probe);
    // The file holds nothing but sound, so ffprobe's count of all streams can stand for the number
    // of audio essences.
    EXPECT_EQ(reader->mediaEssencesOfType(avm::kAVMMediaTypeAudio, {}).size(), (*probe)["streams"].size());
    EXPECT_TRUE(reader->mediaEssencesOfType(avm::kAVMMediaTypeVideo, {}).empty());
}

TEST_F(AVPBaseTest, FilesNothingReadsGiveNoReader) {
    // Not media at all, a movie cut short inside its first packets, and nothing there.
    std::ofstream(file("notes.mov"), std::ios::binary) << "these are not pictures";
    const auto whole = fs::file_size(file("prores.mov"));
    fs::copy_file(file("prores.mov"), file("cut.mov"), fs::copy_options::overwrite_existing);
    // Truncates the copy only; prores.mov stays whole for the other tests.
    fs::resize_file(file("cut.mov"), whole / 5);
    // The cut movie has lost its index (written after the pictures).
    for (const char* name : {"notes.mov", "cut.mov", "missing.mov"}) {
        SCOPED_TRACE(name);
        detectedUtility(file(name));  // answers, whatever it finds
        // The FFmpeg utility is passed whatever detection found, so the refusal has to come from
        // opening the file.
        EXPECT_FALSE(AVPBase::readerForMediaFileAtURL(file(name), HDFFFmpegUtility::sharedInstance(), {}, {}));
    }
    EXPECT_FALSE(AVPBase::readerForMediaFileAtURL("", nullptr, {}, {}));
    EXPECT_FALSE(AVPBase::readerForMediaFileAtURL(file("missing"), HDFDPXUtility::sharedInstance(), {}, {}));
}

TEST_F(AVPBaseTest, KnownEssencesChooseTheEngineBeforeAnyProbe) {
    const AVPBase::EssencePtr ffVideo = ffm::FFMVideoMediaEssence::mediaEssence();
    const AVPBase::EssencePtr avAudio = avm::AVMFoundationAudioMediaEssence::mediaEssence();
    const AVPBase::EssencePtr avVideo = avm::AVMFoundationVideoMediaEssence::mediaEssence();
    const AVPBase::EssencePtr ffAudio = ffm::FFMAudioMediaEssence::mediaEssence();
    struct Case {
        const char* name;
        std::vector<AVPBase::EssencePtr> known;
        bool ffmpeg;
    };
    // The video essence decides wherever it stands in the list: in the first case it comes second
    // and still wins over the platform audio. Audio decides only when there is no video.
    const Case cases[] = {
        {"FFmpeg video after platform audio", {avAudio, ffVideo}, true},
        {"platform video before FFmpeg audio", {avVideo, ffAudio}, false},
        {"FFmpeg audio alone", {ffAudio}, true},
        {"platform audio alone", {avAudio}, false},
    };
    // This utility goes with every case, including those that expect the platform reader, so the
    // known essences are shown to outrank it.
    const auto utility = HDFFFmpegUtility::sharedInstance();
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto reader = AVPBase::readerForMediaFileAtURL(file("h264.mp4"), utility, item.known, {});
        ASSERT_TRUE(reader);
        // The two checks together demand one engine and rule out the other.
        EXPECT_EQ(dynamic_cast<ffm::FFMMediaURLReader*>(reader.get()) != nullptr, item.ffmpeg);
        EXPECT_EQ(dynamic_cast<avf::AVMFoundationMediaURLReader*>(reader.get()) != nullptr, !item.ffmpeg);
    }
    // Without a utility the file is of no family: the probe finds the movie as playable
    // on the platform as through FFmpeg, and the platform reader reads it.
    EXPECT_TRUE(dynamic_cast<avf::AVMFoundationMediaURLReader*>(
        AVPBase::readerForMediaFileAtURL(file("h264.mp4"), nullptr, {}, {}).get()));
}

TEST_F(AVPBaseTest, VendorFamiliesAskTheirServices) {
    // An URSA card is read by the CinemaDNG reader its utility's family names.
    services::testing::ScopedService<services::CinemaDngServices> dng(
        std::make_shared<services::testing::FakeCinemaDngServices>());
    auto& fakeDng = static_cast<services::testing::FakeCinemaDngServices&>(*dng);
    // The returned reader is ignored; what counts is that the fake service was asked once. The DPX
    // folder merely supplies a path.
    AVPBase::readerForMediaFileAtURL(file("dpx"), HDFBlackMagicURSAUtility::sharedInstance(), {}, {});
    EXPECT_EQ(fakeDng.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);

    // A RED clip asked for on a Rocket card that gives no reader falls back to the plain one.
    services::testing::ScopedService<services::RedServices> red(std::make_shared<services::testing::FakeRedServices>());
    auto& fakeRed = static_cast<services::testing::FakeRedServices&>(*red);
    // A real reader over an unrelated movie, used as a recognisable object: the fake hands it out
    // later and the test compares pointers.
    const auto plain = avm::AVMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(file("h264.mp4"));
    ASSERT_TRUE(plain);
    // The fake now has no reader to give, so both attempts are made: the Rocket one, then the
    // plain one. That explains the count of 2 and the plain class as the last one asked for.
    fakeRed.readers.setFallback(nullptr);
    // Device number 0 still asks for a Rocket card; the key's presence matters, not a non-zero
    // value.
    const avm::AVMOptions rocket{{services::kRedRocketDeviceNumberKey.data(), 0}};
    EXPECT_FALSE(AVPBase::readerForMediaFileAtURL(file("clip.R3D"), HDFRedUtility::sharedInstance(), {}, rocket));
    EXPECT_EQ(fakeRed.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 2u);
    EXPECT_EQ(fakeRed.lastReaderClass, services::RedServices::ReaderClass::REDMediaURLReader);
    // Cleared so that the next count covers only the call that follows.
    fakeRed.calls.clear();
    fakeRed.readers.setFallback(plain);
    // The first request now succeeds, so there is no second one: one call, with the Rocket class
    // as the last asked for, and the very reader the fake supplied comes back.
    EXPECT_EQ(AVPBase::readerForMediaFileAtURL(file("clip.R3D"), HDFRedUtility::sharedInstance(), {}, rocket), plain);
    EXPECT_EQ(fakeRed.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);
    EXPECT_EQ(fakeRed.lastReaderClass, services::RedServices::ReaderClass::REDRocketMediaURLReader);
    // Without a Rocket card only the plain reader is asked for.
    fakeRed.calls.clear();
    AVPBase::readerForMediaFileAtURL(file("clip.R3D"), HDFRedUtility::sharedInstance(), {}, {});
    EXPECT_EQ(fakeRed.calls.count("mediaFileReaderWithMediaVolumeAtURL"), 1u);
    EXPECT_EQ(fakeRed.lastReaderClass, services::RedServices::ReaderClass::REDMediaURLReader);
}

}  // namespace
}  // namespace mediorb
