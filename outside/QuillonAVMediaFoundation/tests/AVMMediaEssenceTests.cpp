// Essences: copies, equality, filling unset attributes, keyed archives (including a
// family's own subclass) and the listing of a file's streams.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/TemporaryFolder.hpp"
#include "MediaToolRunner.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationAudioMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMFoundationVideoMediaEssence.hpp"
#include "outside/QuillonAVMediaFoundation/AVMMediaFormat.hpp"
#include "outside/QuillonAVMediaFoundation/AVMPixelFormat.hpp"

using namespace outside::QuillonAVMediaFoundation;
namespace foundation = outside::foundation;

namespace {

// A reader family's essence, as the raw readers write theirs: base keys first, then its own.
class FamilyVideoEssence : public AVMFoundationVideoMediaEssence, public AVMAutoScaledVideoMediaEssence {
public:
    static constexpr const char* kClassName = "FamilyVideoEssence";
    // This name goes into the archive as the class, and decoding looks it up in
    // AVMMediaEssenceRegistry. A family therefore needs its own name; under the base's name its
    // archive would be rebuilt as the base class.
    std::string archiveClassName() const override { return kClassName; }
    // Fixed at 16 whatever the pixel format, unlike the foundation class, whose answer follows the
    // format that is set.
    std::int64_t pixelBitDepth() const override { return 16; }
    // The qualified name matters: a plain dimensions() here would call this same override and
    // recurse without end. Forwarding this way leaves the foundation base as the one store for
    // dimensions, pixel format and frame rate, and the family class keeps only what it adds.
    AVMSize dimensions() const override { return AVMFoundationVideoMediaEssence::dimensions(); }
    void setDimensions(AVMSize d) override { AVMFoundationVideoMediaEssence::setDimensions(d); }
    std::int64_t pixelFormat() const override { return AVMFoundationVideoMediaEssence::pixelFormat(); }
    void setPixelFormat(std::int64_t f) override { AVMFoundationVideoMediaEssence::setPixelFormat(f); }
    AVMFramesPerSeconds frameRate() const override { return AVMFoundationVideoMediaEssence::frameRate(); }
    void setFrameRate(AVMFramesPerSeconds r) override { AVMFoundationVideoMediaEssence::setFrameRate(r); }
    std::int64_t scaleFactor() const override { return scale_; }
    void setScaleFactor(std::int64_t s) override { scale_ = s; }
    AVMSize nativeDimensions() const override { return native_; }
    void setNativeDimensions(AVMSize d) override { native_ = d; }

    // Base and family write into the same flat JSON object, so the family's keys must differ from
    // the base's or they would overwrite them.
    void encodeWithCoder(nlohmann::json& archive) const override {
        AVMFoundationVideoMediaEssence::encodeWithCoder(archive);
        archive["familyScale"] = scale_;
        archive["familyNative"] = AVMEssenceCoding::encodeSize(native_);
    }
    // Reads in the order of writing and returns the first error. The fields are filled one by one,
    // so a failed call can leave the object partly set and its contents should not be used.
    foundation::Status initWithCoder(const nlohmann::json& archive) override {
        if (auto s = AVMFoundationVideoMediaEssence::initWithCoder(archive); !s) return s;
        if (auto s = AVMEssenceCoding::readInteger(archive, "familyScale", scale_); !s) return s;
        return AVMEssenceCoding::readSize(archive, "familyNative", native_);
    }

protected:
    // Gives copy() a blank object of the same dynamic type. A further subclass has to override
    // this too, or its copies would come out as this class.
    std::shared_ptr<AVMMediaEssence> makeEmpty() const override { return std::make_shared<FamilyVideoEssence>(); }
    // The base part is copied first, then the two fields added here. A field added to the class
    // must be added here as well as in the two coder methods, or copies and archives will lose it.
    void copyAttributesInto(AVMMediaEssence& target) const override {
        AVMFoundationVideoMediaEssence::copyAttributesInto(target);
        // The cast is unchecked, so the target must really be a FamilyVideoEssence. The object
        // from makeEmpty meets that.
        auto& t = static_cast<FamilyVideoEssence&>(target);
        t.scale_ = scale_;
        t.native_ = native_;
    }

private:
    // Both fields start at the same unset markers that the base uses, so a new essence reads as
    // having no scale and no native size, not a size of zero or a scale of one.
    std::int64_t scale_ = kAVMUnsetInteger;
    AVMSize native_ = kInvalidFrameDimensions;
};

// Fills every kind of field with a value that is easy to damage, so that the copy and archive
// tests notice a lossy step. Each call returns a new object, and a test can change it freely.
std::shared_ptr<AVMFoundationVideoMediaEssence> sampleVideo() {
    auto e = AVMFoundationVideoMediaEssence::mediaEssence();
    e->setDimensions(AVMSizeMake(1920, 1080));
    e->setPixelFormat(kAVMPixelFormat2vuy);
    e->setFrameRate(AVMFramesPerSecondsMake(24000, 1001));
    e->setTimeBase(AVMTimeMake(1, 24000));
    // 240240 / 24000 is 10.01 seconds, which is exactly 240 frames of 1001 / 24000 each.
    e->setTimeRange(AVMMediaTimeRangeMake(AVMTimeMake(0, 24000), AVMTimeMake(240240, 24000)));
    // This value fits neither a signed 64-bit integer nor a double without change, so it survives
    // only if it is kept as an unsigned integer all the way.
    e->setBitRate(UINT64_MAX - 1);
    e->setVideoCodec("apcn");
    e->setVideoCodecType(makeFourCharCode('a', 'p', 'c', 'n'));
    // A negative id shows that the sign is kept, both in the archive and when the value fills
    // another essence.
    e->setFormatId(-7);
    e->setMediaSource(3);
    return e;
}

// Writes the lowest byte first, as RIFF files need. 48000 is 0xBB80, so four bytes come out as 80
// BB 00 00. The count may be at most 8, since a shift by 64 is undefined.
void appendLE(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A canonical WAV file: 48 kHz, 2 channels, 16-bit, 4800 frames of silence.
std::string wavFile() {
    const std::uint32_t frames = 4800, channels = 2, bytesPerSample = 2, rate = 48000;
    // 4800 frames x 2 channels x 2 bytes give 19,200 bytes of samples.
    const std::uint32_t data = frames * channels * bytesPerSample;
    std::string w = "RIFF";
    // The RIFF size leaves out its own 8-byte chunk head. The full header is 44 bytes, so 36 of
    // them count, and the field holds 36 + 19200 = 19236.
    appendLE(w, 36 + data, 4);
    w += "WAVEfmt ";
    appendLE(w, 16, 4);
    // Format tag 1 is plain integer PCM, for which the fmt chunk is the 16 bytes announced just
    // before.
    appendLE(w, 1, 2);
    appendLE(w, channels, 2);
    appendLE(w, rate, 4);
    // Bytes per second, 48000 x 4 = 192000, followed by the 4 bytes of one frame over both
    // channels. Readers may use either for seeking and duration, so both must agree with the rate
    // and the sample size.
    appendLE(w, rate * channels * bytesPerSample, 4);
    appendLE(w, channels * bytesPerSample, 2);
    appendLE(w, 16, 2);
    w += "data";
    appendLE(w, data, 4);
    w += std::string(data, '\0');
    return w;
}

// A YUV4MPEG2 stream: 64x32, 25 fps, 4:2:0, three grey frames.
std::string y4mFile() {
    std::string y = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420jpeg\n";
    // One picture is 64 x 32 = 2048 luma bytes and two chroma planes of 32 x 16 = 512 each, 3072
    // in all. The value 0x80 is neutral for chroma and mid grey for luma, so one fill serves all
    // three planes.
    for (int f = 0; f < 3; ++f) y += "FRAME\n" + std::string(64 * 32 * 3 / 2, '\x80');
    return y;
}

}  // namespace

TEST(AVMMediaEssence, CopyEqualityAndUnsetAttributes) {
    const auto original = sampleVideo();
    const auto copied = original->copy();
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.get(), original.get());
    EXPECT_EQ(copied->archiveClassName(), AVMFoundationVideoMediaEssence::kClassName);
    EXPECT_TRUE(copied->isEqual(*original));
    // copy() returns the base type, which is why the cast is needed to reach the setter. Changing
    // one field of the copy must break equality, which also shows that the two objects share no
    // state.
    std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(copied)->setBitRate(5);
    EXPECT_FALSE(copied->isEqual(*original));
    // Essences of different classes are unequal, and comparing them must give false rather than
    // fail on the cast between them.
    EXPECT_FALSE(original->isEqual(*AVMFoundationAudioMediaEssence::mediaEssence()));

    // Fresh essences have nothing set.
    const auto empty = AVMFoundationVideoMediaEssence::mediaEssence();
    EXPECT_EQ(empty->pixelFormat(), kAVMUnsetInteger);
    EXPECT_EQ(empty->frameRate(), kInvalidFramesPerSeconds);
    EXPECT_FALSE(AVMMediaFormat::frameDimensionsAreValid(empty->dimensions()));
    // With no pixel format set the depth falls back to 8, so callers get a usable number rather
    // than the unset marker.
    EXPECT_EQ(empty->pixelBitDepth(), 8);

    // A requested essence takes only what it lacks.
    empty->setPixelFormat(32);
    empty->updateUninitializedAttributesToMatchEssence(*original);
    EXPECT_EQ(empty->pixelFormat(), 32);
    EXPECT_EQ(empty->dimensions(), AVMSizeMake(1920, 1080));
    EXPECT_EQ(empty->frameRate(), AVMFramesPerSecondsMake(24000, 1001));
    EXPECT_EQ(empty->videoCodec(), "apcn");
    EXPECT_EQ(empty->formatId(), -7);

    // Writing the unset marker makes the field fillable again. The first entry of the list is
    // taken, so the order is the preference, and the bit depth follows the new format from 8 to
    // 16.
    empty->setPixelFormat(kAVMUnsetInteger);
    empty->populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats({kAVMPixelFormatY416, 32});
    EXPECT_EQ(empty->pixelFormat(), kAVMPixelFormatY416);
    EXPECT_EQ(empty->pixelBitDepth(), 16);

    // The source is 24-bit PCM and the request is AAC with its own packet size. Rate and channel
    // count carry over between formats, but 24 bits a channel describes PCM samples only and must
    // not leak into the AAC description.
    AVMAudioStreamBasicDescription lpcm;
    lpcm.sampleRate = 48000;
    lpcm.formatID = kAVMAudioFormatLinearPCM;
    lpcm.channelsPerFrame = 2;
    lpcm.bitsPerChannel = 24;
    const auto audio = AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(lpcm);
    EXPECT_EQ(audio->formatId(), kAVMAudioFormatLinearPCM);
    auto requested = AVMFoundationAudioMediaEssence::mediaEssence();
    AVMAudioStreamBasicDescription aac;
    aac.formatID = kAVMAudioFormatMPEG4AAC;
    aac.framesPerPacket = 1024;
    requested->setAudioStreamDescription(aac);
    requested->updateUninitializedAttributesToMatchEssence(*audio);
    EXPECT_EQ(requested->audioStreamDescription().formatID, kAVMAudioFormatMPEG4AAC);
    EXPECT_EQ(requested->sampleRate(), 48000.0);
    EXPECT_EQ(requested->channels(), 2u);
    EXPECT_EQ(requested->bitsPerChannel(), 0u);  // the format's own layout stays
}

TEST(AVMMediaEssence, ArchiveRoundTrips) {
    const auto video = sampleVideo();
    const std::vector<std::uint8_t> data = video->archivedData();
    auto decoded = AVMMediaEssence::unarchiveEssence(data, AVMFoundationVideoMediaEssence::kClassName);
    ASSERT_TRUE(decoded) << decoded.error().message();
    // Unarchiving returns the base type. The cast proves that the registry built the concrete
    // class and not just something that reads the shared keys.
    const auto back = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(*decoded);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*video));
    // 24000/1001 comes back exactly, not as a rounded double.
    EXPECT_EQ(back->frameRate().frames, 24000u);
    // Making a rate from two numbers sets real and nominal seconds alike. The archive stores them
    // separately, so both are checked.
    EXPECT_EQ(back->frameRate().realSeconds, 1001u);
    EXPECT_EQ(back->frameRate().nominalSeconds, 1001u);
    EXPECT_EQ(back->bitRate(), UINT64_MAX - 1);
    EXPECT_EQ(back->timeRange().duration.value, 240240);

    AVMAudioStreamBasicDescription d{44100, kAVMAudioFormatLinearPCM, 12, 4, 1, 4, 2, 16, 0};
    const auto audio = AVMFoundationAudioMediaEssence::audioMediaEssenceWithStreamDescription(d);
    // 44,100 frames x 2 channels x 16 bits make 1,411,200 bits a second.
    audio->setBitRate(1411200);
    auto audioBack = AVMMediaEssence::unarchiveEssence(audio->archivedData(), AVMFoundationAudioMediaEssence::kClassName);
    ASSERT_TRUE(audioBack);
    EXPECT_TRUE((*audioBack)->isEqual(*audio));

    // Nested inside another archive and decoded with an allow-list.
    nlohmann::json task = foundation::archiveObject("Task");
    task["video"] = video->archiveObject();
    auto root = foundation::unarchiveObject(foundation::archivedData(task), "Task",
                                            {"Task", AVMFoundationVideoMediaEssence::kClassName});
    ASSERT_TRUE(root);
    // The nested object is decoded in a second step with its own allow-list. Being allowed in the
    // outer archive does not carry over, so the class has to be named again.
    auto nested = AVMMediaEssence::essenceFromArchiveObject((*root)["video"], {AVMFoundationVideoMediaEssence::kClassName});
    ASSERT_TRUE(nested);
    EXPECT_TRUE((*nested)->isEqual(*video));
}

TEST(AVMMediaEssence, ArchivesOfTheWrongClassOrShapeAreRefused) {
    const auto video = sampleVideo();
    // Asked for an audio essence, handed a video one.
    auto wrong = AVMMediaEssence::unarchiveEssence(video->archivedData(), AVMFoundationAudioMediaEssence::kClassName);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, foundation::kKeyedArchiveWrongClassError);
    // A nested essence whose class is not on the list.
    auto notAllowed = AVMMediaEssence::essenceFromArchiveObject(video->archiveObject(),
                                                                {AVMFoundationAudioMediaEssence::kClassName});
    ASSERT_FALSE(notAllowed);
    EXPECT_EQ(notAllowed.error().code, kAVMMediaEssenceUnknownClassError);
    // A class nobody registered.
    nlohmann::json stranger = video->archiveObject();
    stranger[foundation::kArchiveClassKey] = "StrangerEssence";
    auto unknown = AVMMediaEssence::essenceFromArchiveObject(stranger, {"StrangerEssence"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, kAVMMediaEssenceUnknownClassError);
    // Keys of the wrong kind.
    for (const char* key : {"avmFrameRate", "avmPixelFormat", "avmDimensions", "avmTimeRange", "avmVideoCodec"}) {
        nlohmann::json bad = video->archiveObject();
        bad[key] = nlohmann::json::array({"x"});
        auto refused = AVMMediaEssence::essenceFromArchiveObject(bad, {AVMFoundationVideoMediaEssence::kClassName});
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error().code, kAVMMediaEssenceMalformedError) << key;
    }
    nlohmann::json negative = video->archiveObject();
    // Right length and right kind, but a count of seconds is unsigned, so -1 must be refused and
    // not wrapped to a huge number.
    negative["avmFrameRate"] = nlohmann::json::array({24000, -1, 1001});
    EXPECT_FALSE(AVMMediaEssence::essenceFromArchiveObject(negative, {AVMFoundationVideoMediaEssence::kClassName}));
    // Truncated data.
    std::vector<std::uint8_t> data = video->archivedData();
    // Half of the bytes cannot parse as a whole archive. This and the empty input must come back
    // as a failed result; an exception would end the test here.
    data.resize(data.size() / 2);
    EXPECT_FALSE(AVMMediaEssence::unarchiveEssence(data, AVMFoundationVideoMediaEssence::kClassName));
    EXPECT_FALSE(AVMMediaEssence::unarchiveEssence({}, AVMFoundationVideoMediaEssence::kClassName));
}

TEST(AVMMediaEssence, FamilySubclassesArchiveBaseFirst) {
    // Registration must come before unarchiving, which has only a name in the data and needs the
    // factory to make an object. The registry is static, so the class stays known for the rest of
    // the process.
    AVMMediaEssenceRegistry::registerEssenceClass(FamilyVideoEssence::kClassName,
                                                  [] { return std::make_shared<FamilyVideoEssence>(); });
    auto family = std::make_shared<FamilyVideoEssence>();
    // Real and nominal seconds differ here, 24000 / 1000 against 24000 / 1001, so a coder that
    // stored one and copied it to the other would be caught.
    family->setFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    // The sizes agree with the factor: 3840 x 2160 divided by 2 is 1920 x 1080.
    family->setScaleFactor(2);
    family->setNativeDimensions(AVMSizeMake(3840, 2160));
    family->setDimensions(AVMSizeMake(1920, 1080));

    const nlohmann::json object = family->archiveObject();
    EXPECT_EQ(object.at("familyScale"), 2);
    EXPECT_TRUE(object.contains("avmFormatId"));  // the base class wrote its keys too

    auto back = AVMMediaEssence::unarchiveEssence(family->archivedData(), FamilyVideoEssence::kClassName);
    ASSERT_TRUE(back) << back.error().message();
    const auto decoded = std::dynamic_pointer_cast<FamilyVideoEssence>(*back);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->scaleFactor(), 2);
    EXPECT_EQ(decoded->nativeDimensions(), AVMSizeMake(3840, 2160));
    EXPECT_EQ(decoded->frameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    EXPECT_NE(dynamic_cast<AVMAutoScaledVideoMediaEssence*>(decoded.get()), nullptr);

    // The copy passes through makeEmpty and copyAttributesInto. The scale factor checks the
    // family's part and the dimensions check the base's part.
    const auto copied = std::dynamic_pointer_cast<FamilyVideoEssence>(family->copy());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->scaleFactor(), 2);
    EXPECT_EQ(copied->dimensions(), AVMSizeMake(1920, 1080));
    EXPECT_TRUE(AVMMediaEssenceRegistry::registeredClassNames().count(FamilyVideoEssence::kClassName));
}

TEST(AVMMediaEssence, StreamsOfAFile) {
    testsupport::TemporaryFolder folder;
    const auto wav = folder.write("tone.wav", wavFile());
    const auto y4m = folder.write("grey.y4m", y4mFile());

    // The media types are bits and can be combined. Both kinds are asked for, so the single result
    // shows that no video stream is made up for an audio file.
    const auto audio = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(wav, kAVMMediaTypeAudio | kAVMMediaTypeVideo);
    ASSERT_EQ(audio.size(), 1u);
    const auto a = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(audio.front());
    ASSERT_TRUE(a);
    const AVMAudioStreamBasicDescription d = a->audioStreamDescription();
    EXPECT_EQ(d.formatID, kAVMAudioFormatLinearPCM);
    EXPECT_EQ(d.sampleRate, 48000.0);
    EXPECT_EQ(d.channelsPerFrame, 2u);
    EXPECT_EQ(d.bitsPerChannel, 16u);
    // Two channels of two bytes each, interleaved, so one frame takes 4 bytes.
    EXPECT_EQ(d.bytesPerFrame, 4u);
    EXPECT_EQ(d.formatFlags, kAVMLinearPCMFormatFlagIsPacked | kAVMLinearPCMFormatFlagIsSignedInteger);
    // 4800 frames at 48 kHz last 0.1 seconds. The small tolerance is for the division in floating
    // point, not for a rounded duration.
    EXPECT_NEAR(AVMTimeGetSeconds(a->timeRange().duration), 0.1, 1e-9);
    EXPECT_TRUE(AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(wav, kAVMMediaTypeVideo).empty());
    EXPECT_FALSE(AVMMediaFormat::videoSamplesCanBeReadFromMediaFileAtURL(wav));

    const auto video = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(y4m, kAVMMediaTypeVideo);
    ASSERT_EQ(video.size(), 1u);
    const auto v = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(video.front());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dimensions(), AVMSizeMake(64, 32));
    // The header's 25:1 compares equal to 25000 / 1000.
    EXPECT_EQ(v->frameRate(), AVMFramesPerSecondsMake(25000, 1000));
    EXPECT_TRUE(AVMMediaFormat::videoSamplesCanBeReadFromMediaFileAtURL(y4m));

    // ffprobe reads the same files the same way.
    EXPECT_EQ(avmf_tests::probeStream(wav, "sample_rate,channels,bits_per_sample"),
              "sample_rate=48000\nchannels=2\nbits_per_sample=16\n");
    EXPECT_EQ(avmf_tests::probeStream(y4m, "width,height,r_frame_rate"), "width=64\nheight=32\nr_frame_rate=25/1\n");

    // Empty, truncated and garbage files, a folder and a missing path give nothing.
    std::string truncated = wavFile().substr(0, 20);
    std::string garbage(4096, '\0');
    // 7919 leaves 239 modulo 256, which is odd, so each run of 256 bytes holds every value once:
    // 0, 239, 222 and so on. The noise is the same on each run, and a failure can be repeated.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) & 0xFF);
    for (const auto& path : {folder.write("empty.mov", ""), folder.write("short.wav", truncated),
                             folder.write("noise.mp4", garbage), folder.path(), folder.path() / "absent.mov"}) {
        EXPECT_TRUE(AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(path, kAVMMediaTypeAudio | kAVMMediaTypeVideo)
                        .empty())
            << path;
        EXPECT_FALSE(AVMMediaFormat::videoSamplesCanBeReadFromMediaFileAtURL(path)) << path;
    }
}
