// The frame header, its metadata dictionary, bad frames, and decoded pixels against
// the mosaic the fixture wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "outside/QuillonAVMediaFoundation/AVMColorTransformer.hpp"
#include "arri/ARRDecodeQueue.hpp"
#include "arri/tests/AriFixtures.hpp"
#include "outside/Crossconst/MetadataKeys.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace rawbench {
namespace {

namespace sdk = outside::ArriRaw;
namespace cc = outside::Crossconst;
using testing::TemporaryFolder;

TEST(ArriHeaderMetadata, FieldsBecomeTheDictionaryEntries) {
    sdk::ArriFileHeaderV3 h = testing::basicHeader(64, 32);
    h.Flip = 0;
    h.Master_TC.TimeCode = 0x01020304;
    h.Master_TC.TimeBase = 25;
    h.Master_TC.DropFrameFlag = true;
    h.FirmwareVersion = 0x80000001u;
    h.CameraSerialNumber = 4711;
    h.ProjectFps = 23976;
    h.Director = std::string(32, 'D');  // fills its field: no zero byte
    h.ReelName = "";                     // all zero bytes
    h.SceneName = "\xff\xfe";            // not UTF-8
    h.GreenTintFactor = 1.5f;
    const auto frame = testing::ariFrame(h, testing::flatMosaic(64, 32, 100));

    // The word at 432 is 0x80000019.
    ASSERT_EQ(frame[432] | frame[433] << 8 | frame[434] << 16 | static_cast<unsigned>(frame[435]) << 24, 0x80000019u);
    const avm::AVMOptions d = ARRDecodeQueue::metadataFromRawFrameData(frame);
    EXPECT_EQ(d.unsignedValue("Width"), 64u);
    EXPECT_EQ(d.unsignedValue("Height"), 32u);
    EXPECT_EQ(d.sizeValue(cc::kHDFMediaMetadataDimensions), (avm::AVMSize{64, 32}));
    EXPECT_EQ(d.unsignedValue("ImageDataSize"), 64u * 32 * 3 / 2);
    EXPECT_EQ(d.unsignedValue("tcTimebase"), 25u);
    EXPECT_EQ(d.unsignedValue("DropFrameFlag"), 1u);
    EXPECT_EQ(d.boolValue(cc::kHDFMediaMetadataDropFrame), true);
    EXPECT_EQ(d.unsignedValue("TimeCode"), 0x01020304u);
    EXPECT_TRUE(d.stringValue(cc::kHDFMediaMetadataTextualStartTimecode).has_value());
    EXPECT_EQ(d.stringValue("Flipped"), "No");
    EXPECT_EQ(d.integerValue("Camera Firmware Version"), -2147483647);
    EXPECT_EQ(d.stringValue(cc::kHDFMediaMetadataCameraFirmwareVersion), "2147483649");
    EXPECT_EQ(d.stringValue(cc::kHDFMediaMetadataCameraSerialNumber), "4711");
    EXPECT_EQ(d.integerValue("Playback FPS"), 23976);
    EXPECT_EQ(d.stringValue("Director"), std::string(32, 'D'));
    EXPECT_EQ(d.stringValue(cc::kHDFMediaMetadataDirector), std::string(32, 'D'));
    EXPECT_FALSE(d.contains("Reel"));
    EXPECT_FALSE(d.contains(cc::kHDFMediaMetadataReel));
    EXPECT_FALSE(d.contains("Scene"));
    EXPECT_EQ(d.stringValue("Camera Model"), "ALEXA Test");
    EXPECT_FLOAT_EQ(static_cast<float>(d.doubleValue("Tint", 0)), 1.5f);

    h.Flip = 7;
    EXPECT_EQ(ARRDecodeQueue::metadataFromRawFrameData(testing::ariFrame(h, testing::flatMosaic(64, 32, 1)))
                  .stringValue("Flipped"),
              "Yes");
}

TEST(ArriHeaderMetadata, ProjectRateOfASampleFile) {
    TemporaryFolder folder;
    sdk::ArriFileHeaderV3 h = testing::basicHeader(64, 32);
    h.ProjectFps = 23976;
    testing::writeFile(folder / "a.ari", testing::ariFrame(h, testing::flatMosaic(64, 32, 1)));
    EXPECT_EQ(ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(folder / "a.ari"), 23976u);
    EXPECT_EQ(ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(folder / "missing.ari"), kARRUnset);
    EXPECT_TRUE(ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(folder / "missing.ari").empty());
    EXPECT_TRUE(ARRDecodeQueue::metadataForRawFileHeader(nullptr).empty());
}

// Bad frames: every one gives an error or nothing, never a crash.
TEST(ArriBadFrames, AreRefusedWithAReason) {
    const auto good = testing::ariFrame(testing::basicHeader(64, 32), testing::flatMosaic(64, 32, 500));
    auto patched = [&good](std::size_t offset, std::uint32_t value) {
        auto bytes = good;
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool headerReadable;
        const char* reason;
    };
    auto truncated = good;
    truncated.resize(good.size() - 100);
    auto garbage = std::vector<std::uint8_t>(8192, 0xA5);
    const Case cases[] = {
        {"offset inside the header", patched(68, 100), false, "inside the header"},
        {"overflowing sizes", [&] { auto b = patched(20, 0xFFFFFFFFu); for (int i = 0; i < 4; ++i) b[24 + i] = 0xFF; return b; }(), false, "out of range"},
        {"shorter than its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 2000), false, "shorter than its 4096-byte header"},
        {"0x0 image", [&] { auto b = patched(20, 0); for (int i = 0; i < 4; ++i) b[24 + i] = 0; return b; }(), false, "no pixels"},
        {"garbage", garbage, false, "magic"},
        {"image data cut off", truncated, true, "past the end"},
        {"image data size too small", patched(72, 100), true, "shorter than the image"},
        {"HDE-coded", patched(28, 6), true, "HDE-coded"},
        {"image data offset past the end", patched(68, 0x7FFFFFF0u), true, "past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ARRDecodeQueue::metadataFromRawFrameData(c.bytes).empty(), !c.headerReadable);
        auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
        const auto status = queue->configureSettingsBasedOnRawFrameData(c.bytes, avm::AVMOptions{}, {});
        if (!c.headerReadable) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().description, "Metadata could not be read");
            EXPECT_NE(status.error().failureReason.find(c.reason), std::string::npos) << status.error().failureReason;
            continue;
        }
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(queue->imageForRawFrameData(c.bytes), nullptr);
        ARRRgbImage image;
        sdk::ArriRawImageDecoder decoder;
        sdk::RawImageMetadata metadata;
        ASSERT_FALSE(decoder.read(metadata, c.bytes.data(), c.bytes.size()).isError());
        sdk::ArriRawDecoderSettings settings;
        ASSERT_FALSE(settings.setFromFileHeader(metadata).isError());
        ASSERT_FALSE(decoder.setup(settings).isError());
        const auto error = decoder.read(image, c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(error.isError());
        EXPECT_NE(error.text.find(c.reason), std::string::npos) << error.text;
    }
}

TEST(ArriBadFrames, MissingOrEmptyFilesDoNotConfigure) {
    TemporaryFolder folder;
    testing::writeFile(folder / "empty.ari", {});
    auto queue = ARRDecodeQueue::decodeQueue();
    for (const char* name : {"empty.ari", "missing.ari"}) {
        const auto status = queue->configureSettingsBasedOnRawFile(folder / name, avm::AVMOptions{});
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().description, "Metadata could not be read");
    }
    EXPECT_FALSE(queue->configureSettingsBasedOnWrappedMXFStruct(nullptr, nullptr, avm::AVMOptions{}).ok());
    EXPECT_EQ(queue->pixelConverter(), nullptr);
}

TEST(ArriDecode, RawPlanesEqualTheWrittenMosaic) {
    std::vector<std::uint16_t> mosaic(96 * 48);
    for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = static_cast<std::uint16_t>(((i * 2654435761u) >> 20) & 0xFFF);
    const auto frame = testing::ariFrame(testing::basicHeader(96, 48), mosaic);
    std::vector<std::uint16_t> unpacked;
    ASSERT_FALSE(sdk::ArriRawImageDecoder::readMosaic(unpacked, frame.data(), frame.size()).isError());
    EXPECT_EQ(unpacked, mosaic);
}

// Codex frames in the generic 12-bit packing (data format 66: a least-significant-first
// bit stream) decode pixel for pixel as the same mosaic written as plain ARRIRAW.
TEST(ArriDecode, GenericPackedFramesDecodeAsThePlainFrameOfTheSameMosaic) {
    constexpr std::uint32_t w = 96, h = 48;
    std::vector<std::uint16_t> mosaic(w * h);
    for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = static_cast<std::uint16_t>(((i * 2654435761u) >> 18) & 0xFFF);
    const auto plain = testing::ariFrame(testing::basicHeader(w, h), mosaic);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 3 / 2, 0);
    for (std::size_t k = 0; k < mosaic.size(); ++k)
        for (int b = 0; b < 12; ++b)
            if (mosaic[k] >> b & 1) packed[(k * 12 + static_cast<std::size_t>(b)) / 8] |= static_cast<std::uint8_t>(1u << ((k * 12 + static_cast<std::size_t>(b)) % 8));
    auto header = testing::basicHeader(w, h);
    header.DataFormat = sdk::kArriDataFormatGenericPacked;
    header.ImageDataSize = static_cast<std::uint32_t>(packed.size());
    std::vector<std::uint8_t> generic = header.serialized();
    generic.resize(header.ImageDataOffset, 0);
    generic.insert(generic.end(), packed.begin(), packed.end());

    std::vector<std::uint16_t> unpacked;
    ASSERT_FALSE(sdk::ArriRawImageDecoder::readMosaic(unpacked, generic.data(), generic.size()).isError());
    EXPECT_EQ(unpacked, mosaic);
    const auto decode = [](const std::vector<std::uint8_t>& frame, int proxy) {
        sdk::RawImageMetadata metadata;
        sdk::ArriRawImageDecoder decoder;
        EXPECT_FALSE(decoder.read(metadata, frame.data(), frame.size()).isError());
        sdk::ArriRawDecoderSettings settings;
        EXPECT_FALSE(settings.setFromFileHeader(metadata).isError());
        settings.setProxyMode(proxy > 0);
        EXPECT_FALSE(settings.setProxyFactor(proxy).isError());
        EXPECT_FALSE(decoder.setup(settings).isError());
        ARRRgbImage image;
        const auto error = decoder.read(image, frame.data(), frame.size());
        EXPECT_FALSE(error.isError()) << error.text;
        std::vector<std::uint16_t> planes;
        for (int c = 0; c < 3; ++c)
            planes.insert(planes.end(), image.channelData(c), image.channelData(c) + std::size_t{image.width()} * image.height());
        return planes;
    };
    for (int proxy : {0, 1}) {
        SCOPED_TRACE(proxy);
        const auto expected = decode(plain, proxy);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(decode(generic, proxy), expected);
    }
}

// A .cube look handed in with the decoder settings changes the decoded picture as the
// look says: every pixel is the look's answer for the same pixel decoded without it.
TEST(ArriDecodeQueue, ACubeLookChangesThePictureAsTheLookSays) {
    const auto frame = testing::ariFrame(testing::basicHeader(64, 32), testing::colourMosaic(64, 32, 3000, 1200, 400));
    // A 2-point 3D table that swaps red and blue and halves green.
    auto look = avm::AVMColorTransformer::colorTransformerFromCubeText(
        "LUT_3D_SIZE 2\n"
        "0 0 0\n0 0 1\n0 0.5 0\n0 0.5 1\n1 0 0\n1 0 1\n1 0.5 0\n1 0.5 1\n");
    ASSERT_TRUE(look) << look.error().message();
    const avm::AVMOptions deep{{cc::kAVMDesiredOutputBitDepthKey, 16}, {cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(avm::kAVMPixelFormatB64a)}};
    auto plainQueue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    ASSERT_TRUE(plainQueue->configureSettingsBasedOnRawFrameData(frame, deep, {}).ok());
    auto lookQueue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
    avm::AVMOptions withLook = deep;
    withLook.set(cc::kAVMColorTransformerKey, *look);
    ASSERT_TRUE(lookQueue->configureSettingsBasedOnRawFrameData(frame, withLook, {}).ok());
    const auto plain = plainQueue->imageForRawFrameData(frame);
    const auto looked = lookQueue->imageForRawFrameData(frame);
    ASSERT_TRUE(plain && looked);
    const auto& a = plain->pixelBuffer();
    const auto& b = looked->pixelBuffer();
    ASSERT_EQ(a->pixelFormatType(), avm::kAVMPixelFormatB64a);
    ASSERT_EQ(b->pixelFormatType(), avm::kAVMPixelFormatB64a);
    const auto be16 = [](const std::uint8_t* p) { return (p[0] << 8) | p[1]; };
    double worst = 0;
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x) {
            const std::uint8_t* pa = a->baseAddress() + y * a->bytesPerRow() + 8 * x;  // A R G B, 16-bit big-endian
            const std::uint8_t* pb = b->baseAddress() + y * b->bytesPerRow() + 8 * x;
            const float in[3] = {be16(pa + 2) / 65535.0f, be16(pa + 4) / 65535.0f, be16(pa + 6) / 65535.0f};
            float out[3];
            (*look)->lookUp(in, out);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(be16(pb + 2 + 2 * c) - out[c] * 65535.0));
        }
    EXPECT_LE(worst, 2.0);
    // The look did change it: red and blue trade places.
    const std::uint8_t* p0a = a->baseAddress();
    const std::uint8_t* p0b = b->baseAddress();
    EXPECT_NEAR(be16(p0b + 2), be16(p0a + 6), 2);
    EXPECT_NEAR(be16(p0b + 6), be16(p0a + 2), 2);
}

// The queue writes the decoded rows into its picture in bands, from a frame in memory or
// a file whose bytes it lets go once unpacked: every output format it is asked for, at
// every proxy size and with sharpening, holds exactly the bytes the whole-picture
// conversion of the decoder's planes gives, however long it is kept. The frame is taller than several bands and
// not a whole number of them, and its mosaic is noise, so that any row converted with
// the wrong neighbours, offset or rounding shows.
TEST(ArriDecodeQueue, PicturesAreTheWholeConversionOfTheDecodedPlanes) {
    constexpr std::uint32_t kWidth = 96, kHeight = 300;
    std::vector<std::uint16_t> mosaic(std::size_t{kWidth} * kHeight);
    std::uint32_t state = 12345;
    for (auto& sample : mosaic) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::uint16_t>(state >> 20);  // 12 bits
    }
    auto sharp = testing::basicHeader(kWidth, kHeight);
    sharp.Sharpness = 100;
    const TemporaryFolder folder("arri-bands");
    const auto path = folder / "frame.ari";
    struct Case {
        const char* name;
        avm::FourCharCode format;
        int proxyFactor;
        bool sharpened;
    };
    for (const Case c : {Case{"b64a", avm::kAVMPixelFormatB64a, 0, false}, Case{"32ARGB", avm::kAVMPixelFormat32ARGB, 0, false},
                         Case{"y416", avm::kAVMPixelFormatY416, 0, false}, Case{"b64a half", avm::kAVMPixelFormatB64a, 1, false},
                         Case{"32ARGB quarter", avm::kAVMPixelFormat32ARGB, 2, false},
                         Case{"b64a sharpened", avm::kAVMPixelFormatB64a, 0, true}}) {
        SCOPED_TRACE(c.name);
        const auto frame = testing::ariFrame(c.sharpened ? sharp : testing::basicHeader(kWidth, kHeight), mosaic);
        testing::writeFile(path, frame);
        avm::AVMOptions options{{cc::kAVMFormatTypeKey, static_cast<std::uint64_t>(c.format)}};
        if (c.proxyFactor > 0) {
            options.set(kARRProxyModeKey, true);
            options.set(kARRProxyFactorKey, c.proxyFactor);
        }
        auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
        ASSERT_TRUE(queue->configureSettingsBasedOnRawFrameData(frame, options, {}).ok());

        sdk::ArriRawImageDecoder decoder;
        ASSERT_FALSE(decoder.setup(queue->decoderSettings()).isError());
        ARRRgbImage planes;
        ASSERT_FALSE(decoder.read(planes, frame.data(), frame.size()).isError());
        const auto whole = ARRDecodeQueue::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(&planes, queue->pixelConverter());
        ASSERT_TRUE(whole && whole->pixelBuffer());
        const auto& expected = *whole->pixelBuffer();

        // Pictures kept while the queue decodes more and after it is gone stay as they were.
        auto first = queue->imageForRawFrameData(frame);
        auto second = queue->imageForRawFileAtURL(path);
        auto third = queue->imageForRawFrameData(frame);
        queue.reset();
        for (const auto& picture : {first, second, third}) {
            ASSERT_TRUE(picture && picture->pixelBuffer());
            const auto& buffer = *picture->pixelBuffer();
            ASSERT_EQ(buffer.pixelFormatType(), c.format);
            ASSERT_EQ(buffer.width(), expected.width());
            ASSERT_EQ(buffer.height(), expected.height());
            ASSERT_EQ(buffer.planeCount(), expected.planeCount());
            for (int p = 0; p < buffer.planeCount(); ++p) {
                const std::size_t rowBytes = std::min(buffer.bytesPerRowOfPlane(p), expected.bytesPerRowOfPlane(p));
                int differingRows = 0;
                for (int y = 0; y < buffer.heightOfPlane(p); ++y)
                    differingRows += std::memcmp(buffer.baseAddressOfPlane(p) + buffer.bytesPerRowOfPlane(p) * y,
                                                 expected.baseAddressOfPlane(p) + expected.bytesPerRowOfPlane(p) * y,
                                                 rowBytes) != 0;
                EXPECT_EQ(differingRows, 0) << "plane " << p;
            }
        }
    }
}

// A uniform grey on the Bayer pattern demosaics to that grey everywhere at every proxy
// size: each plane holds the grey's light on the Rec.709 curve. (Colours are checked
// against LibRaw's rendering in the colour tests.)
TEST(ArriDecode, DemosaicedPlanesHoldTheMosaicGrey) {
    const std::uint16_t grey = 1200;
    const auto frame = testing::ariFrame(testing::basicHeader(64, 32), testing::flatMosaic(64, 32, grey));
    struct Case {
        int proxyFactor;
        std::uint32_t width, height;
    };
    for (const Case c : {Case{0, 64, 32}, Case{1, 32, 16}, Case{2, 16, 8}, Case{3, 8, 4}}) {
        SCOPED_TRACE(c.proxyFactor);
        sdk::RawImageMetadata metadata;
        sdk::ArriRawImageDecoder decoder;
        ASSERT_FALSE(decoder.read(metadata, frame.data(), frame.size()).isError());
        sdk::ArriRawDecoderSettings settings;
        ASSERT_FALSE(settings.setFromFileHeader(metadata).isError());
        settings.setProxyMode(c.proxyFactor > 0);
        ASSERT_FALSE(settings.setProxyFactor(c.proxyFactor).isError());
        ASSERT_FALSE(decoder.setup(settings).isError());
        ARRRgbImage image;
        ASSERT_FALSE(decoder.read(image, frame.data(), frame.size()).isError());
        ASSERT_EQ(image.width(), c.width);
        ASSERT_EQ(image.height(), c.height);
        for (int channel = 0; channel < 3; ++channel) {
            const std::uint16_t* plane = image.channelData(channel);
            double worst = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(c.width) * c.height; ++i)
                worst = std::max(worst, std::abs(plane[i] - testing::processedValue(grey)));
            // Within one 12-bit step.
            EXPECT_LE(worst, 16.1) << "channel " << channel;
        }
    }
}

TEST(ArriDecodeQueue, ProxyOrderAndDefaults) {
    std::vector<avm::AVMOptions> seen;
    ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder(
        [&](const avm::AVMOptions& s, bool& stop) { seen.push_back(s); stop = seen.size() == 1; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].boolValue(kARRProxyModeKey), false);
    EXPECT_EQ(seen[0].integerValue(kARRProxyFactorKey), 0);
    EXPECT_EQ(seen[0].integerValue(kARRISOFactorKey), 800);
    seen.clear();
    ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder([&](const avm::AVMOptions& s, bool&) { seen.push_back(s); });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].integerValue(kARRProxyFactorKey), 2);
    EXPECT_EQ(seen[2].boolValue(kARRProxyModeKey), true);
    ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder(nullptr);
    const auto defaults = ARRDecodeQueue::defaultProxySettings();
    EXPECT_EQ(defaults.boolValue(kARRProxyModeKey), true);
    EXPECT_EQ(defaults.integerValue(kARRProxyFactorKey), 2);
    EXPECT_EQ(defaults.integerValue(kARRISOFactorKey), 800);
}

TEST(ArriDecodeQueue, OptionStepChoosesOutputAndProxy) {
    TemporaryFolder folder;
    testing::writeFile(folder / "a.ari", testing::ariFrame(testing::basicHeader(64, 32), testing::flatMosaic(64, 32, 800)));
    struct Case {
        const char* name;
        std::optional<avm::AVMOptions> decoder;
        avm::AVMOptions additional;
        avm::FourCharCode format;  // 0: no converter
        avm::AVMSize size;
        int iso;
    };
    const Case cases[] = {
        {"no settings", std::nullopt, {}, 0, {}, 0},
        {"full size", avm::AVMOptions{}, {}, avm::kAVMPixelFormat32ARGB, {64, 32}, 0},
        {"deep output", avm::AVMOptions{}, {{cc::kAVMDesiredOutputBitDepthKey, 10}}, avm::kAVMPixelFormatY416, {64, 32}, 0},
        {"format key wins", avm::AVMOptions{{cc::kAVMFormatTypeKey, 32u}}, {{cc::kAVMDesiredOutputBitDepthKey, 10}},
         avm::kAVMPixelFormat32ARGB, {64, 32}, 0},
        {"proxy 1", avm::AVMOptions{{kARRProxyModeKey, true}, {kARRProxyFactorKey, 1}, {kARRISOFactorKey, 1600}}, {},
         avm::kAVMPixelFormat32ARGB, {32, 16}, 1600},
        {"ISO without proxy mode", avm::AVMOptions{{kARRProxyModeKey, false}, {kARRISOFactorKey, 1600}}, {},
         avm::kAVMPixelFormat32ARGB, {64, 32}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
        ASSERT_TRUE(queue->configureSettingsBasedOnRawFile(folder / "a.ari", c.decoder, c.additional).ok());
        EXPECT_EQ(queue->bytesPerFrame(), 4096u + 64 * 32 * 3 / 2);
        EXPECT_EQ(queue->decoderSettings().iso(), c.iso);
        auto image = queue->imageForRawFileAtURL(folder / "a.ari");
        if (c.format == 0) {
            EXPECT_EQ(queue->pixelConverter(), nullptr);
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelFormat(), c.format);
        EXPECT_EQ(image->dimensions(), c.size);
    }
}

}  // namespace
}  // namespace rawbench

#include "arri/ARRDecodedRGBFrame.hpp"

namespace rawbench {
namespace {

TEST(ArriDecodedRGBFrame, OwnsItsMemoryUntilTheBufferGoes) {
    ARRRgbImage image;
    image.resize(40, 20);
    for (int c = 0; c < 3; ++c)
        std::fill(image.channelData(c), image.channelData(c) + 800, static_cast<std::uint16_t>(0x1000 * (c + 1)));
    EXPECT_EQ(ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(nullptr, avm::kAVMPixelFormat32ARGB), nullptr);
    EXPECT_EQ(ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(&image, avm::kAVMPixelFormatY416), nullptr);
    EXPECT_EQ(ARRDecodedRGBFrame::nativelyDecodedPixelFormat(), avm::kAVMPixelFormatB48r);

    auto frame = ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(&image, avm::kAVMPixelFormat32ARGB);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->dataSize(), 40u * 20 * 4);
    std::weak_ptr<ARRDecodedRGBFrame> watch = frame;
    auto buffer = frame->takePixelBuffer();
    frame.reset();
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(watch.expired());  // the buffer keeps the frame
    EXPECT_EQ(buffer->bytesPerRow(), 160u);
    EXPECT_EQ(buffer->baseAddress()[1], 0x10);
    EXPECT_EQ(buffer->baseAddress()[3], 0x30);
    buffer.reset();
    EXPECT_TRUE(watch.expired());

    auto deep = ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(&image, avm::kAVMPixelFormatB64a);
    ASSERT_NE(deep, nullptr);
    auto deepBuffer = deep->takePixelBuffer();
    EXPECT_EQ(deepBuffer->pixelFormatType(), avm::kAVMPixelFormatB64a);
    EXPECT_EQ(deepBuffer->baseAddress()[2], 0x10);  // big-endian red after alpha
}

}  // namespace
}  // namespace rawbench
