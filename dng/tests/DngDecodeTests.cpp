// The DNG framework layer and the CinemaDNG decode queue: sizes read without decoding,
// the decoded width within the bounds, width settings and their persistence, output
// formats, LibRaw's own dcraw_emu as the oracle of a decode, and damaged frames.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "DngFixtures.hpp"
#include "dng/ADBDecodeQueue.hpp"
#include "dng/reference/AdobeDNGFrame.hpp"
#include "outside/Crossconst/OptionKeys.hpp"

namespace negvault {
namespace {

namespace fs = std::filesystem;
namespace cc = outside::Crossconst;
using testing::DngRecipe;
using testing::TemporaryFolder;

struct Widths {
    std::uint32_t preferred, minimum, maximum;
};

Widths widthsOf(const ADBDecodeQueue& queue) {
    return {queue.preferredWidth(), queue.minimumWidth(), queue.maximumWidth()};
}

void expectWidths(const ADBDecodeQueue& queue, Widths want, const char* label) {
    const Widths got = widthsOf(queue);
    EXPECT_EQ(got.preferred, want.preferred) << label;
    EXPECT_EQ(got.minimum, want.minimum) << label;
    EXPECT_EQ(got.maximum, want.maximum) << label;
}

TEST(DngDecodeQueue, WidthDefaultsOfEachFactory) {
    const auto byDefault = ADBDecodeQueue::decodeQueue();
    expectWidths(*byDefault, {480, 480, 1920}, "decodeQueue");
    EXPECT_NE(byDefault->executionQueue(), nullptr);
    EXPECT_EQ(byDefault->executionQueue()->label(), "executionQueue");

    const ADBDecodeQueue plain;
    expectWidths(plain, {240, 240, 1920}, "plain");
    EXPECT_EQ(plain.executionQueue(), nullptr);

    expectWidths(*ADBDecodeQueue::decodeQueueWithDecoderSettings({{kADBMaximumWidth, 4096}}), {240, 240, 4096},
                 "only maximumWidth");
    expectWidths(*ADBDecodeQueue::decodeQueueWithDecoderSettings({}), {240, 240, 1920}, "empty settings");
    // Widths are kept as 32-bit numbers.
    expectWidths(*ADBDecodeQueue::decodeQueueWithPreferredWidth(0x100000400LL, 960, 0x100000800LL), {1024, 960, 2048},
                 "truncated to 32 bits");

    const avm::AVMOptions defaults = ADBDecodeQueue::defaultDecoderSettings();
    EXPECT_EQ(defaults.integerValue(kADBPreferredWidth), 480);
    EXPECT_EQ(defaults.integerValue(kADBMinimumWidth), 480);
    EXPECT_EQ(defaults.integerValue(kADBMaximumWidth), 1920);
}

TEST(DngDecodeQueue, DecodedWidthStaysWithinBoundsAndNeverEnlarges) {
    struct Row {
        std::uint32_t native, preferred, maximum, minimum, expected;
    };
    const Row rows[] = {
        {2048, 480, 1920, 480, 480},    // the preferred width
        {2048, 4000, 1920, 240, 1920},  // held at the maximum
        {2048, 100, 1920, 240, 240},    // held at the minimum
        {300, 480, 1920, 480, 300},     // a small frame is not enlarged
        {2048, 960, 1000, 1200, 1000},  // a minimum above the maximum yields to it
        {2048, 0, 0, 0, 1},             // never 0
    };
    for (const Row& row : rows)
        EXPECT_EQ(AdobeDNGFrame::decodedWidthForBounds(row.native, row.preferred, row.maximum, row.minimum), row.expected)
            << row.native << " " << row.preferred << " " << row.maximum << " " << row.minimum;
}

TEST(DngDecodeQueue, SizesAreReadWithoutDecodingAndPreviewsAreSkipped) {
    TemporaryFolder folder;
    testing::writeDngFrame(folder / "plain.dng", DngRecipe{320, 96});
    testing::writeDngFrame(folder / "preview.dng", DngRecipe{320, 96, 8000, true});
    for (const char* name : {"plain.dng", "preview.dng"}) {
        ADBDecodeQueue queue;
        const auto size = queue.frameSizeForDNGFrameAtURL(folder / name);
        ASSERT_TRUE(size.has_value()) << name;
        EXPECT_EQ(*size, (avm::AVMSize{320, 96})) << name;
        EXPECT_EQ(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(folder / name), (avm::AVMSize{320, 96})) << name;
        EXPECT_TRUE(ADBDecodeQueue::frameURLCanBeRead(folder / name)) << name;
        // The decoder develops the raw image, not the preview.
        avm::AVMPixelBufferRef pixels;
        auto wide = ADBDecodeQueue::decodeQueueWithPreferredWidth(320, 320, 320);
        ASSERT_TRUE(wide->decodeFrameAtURL(folder / name, pixels)) << name;
        EXPECT_EQ(pixels->width(), 320) << name;
        EXPECT_EQ(pixels->height(), 96) << name;
        EXPECT_EQ(pixels->pixelFormatType(), avm::kAVMPixelFormat24RGB) << name;
    }
    for (std::uint64_t depth : {8, 12, 16}) EXPECT_EQ(ADBDecodeQueue::nativePixelFormatAtBitDepth(depth), 24u);
}

TEST(DngDecodeQueue, WidthsOfARegistryDecodeStayForLaterDecodes) {
    TemporaryFolder folder;
    const fs::path frame = folder / "wide.dng";
    testing::writeDngFrame(frame, DngRecipe{2048, 32});
    const auto queue = ADBDecodeQueue::decodeQueue();
    avm::AVMPixelBufferRef pixels;
    ASSERT_TRUE(queue->decodeFrameAtURL(frame, pixels));
    EXPECT_EQ(pixels->width(), 480);

    const auto registry = queue->decodedFrameRegistryForFrameURLs({frame}, avm::AVMOptions{{kADBPreferredWidth, 960}});
    ASSERT_NE(registry.imageForURL(frame), nullptr);
    EXPECT_EQ(registry.imageForURL(frame)->dimensions().width, 960);
    expectWidths(*queue, {960, 480, 1920}, "after the registry decode");
    pixels.reset();
    ASSERT_TRUE(queue->decodeFrameAtURL(frame, pixels));
    EXPECT_EQ(pixels->width(), 960);
    EXPECT_EQ(pixels->height(), 15);  // proportions kept: 2048 x 32 at 960 wide
}

TEST(DngDecodeQueue, OutputFormatOfARegistryDecode) {
    struct Row {
        std::optional<std::uint32_t> formatType;
        avm::AVMPixelFormatDefinition expected;
    };
    const Row rows[] = {
        {avm::kAVMPixelFormat2vuy, 0x012041C132767579ULL},
        {avm::kAVMPixelFormatY416, 0x00C0814179343136ULL},
        {avm::kAVMPixelFormatB64a, 0x00C081D262363461ULL},
        {avm::kAVMPixelFormat32BGRA, 0x00A041D200000020ULL},
        {std::nullopt, 0x00A041D200000020ULL},
    };
    TemporaryFolder folder;
    const fs::path frame = folder / "f.dng";
    testing::writeDngFrame(frame, DngRecipe{});
    for (const Row& row : rows) {
        EXPECT_EQ(ADBDecodeQueue::outputDefinitionForFormatType(row.formatType), row.expected);
        avm::AVMOptions settings;
        if (row.formatType) settings.set(cc::kAVMFormatTypeKey, std::uint64_t(*row.formatType));
        const auto registry = ADBDecodeQueue::decodeQueue()->decodedFrameRegistryForFrameURLs({frame}, settings);
        const auto image = registry.imageForURL(frame);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(avm::fourCharCodeOfDefinition(image->pixelBuffer()->pixelFormatDefinition()),
                  avm::fourCharCodeOfDefinition(row.expected));
    }
}

TEST(DngDecodeQueue, RegistryOfEmptyAndMissingFrames) {
    TemporaryFolder folder;
    const auto queue = ADBDecodeQueue::decodeQueue();
    const auto empty = queue->decodedFrameRegistryForFrameURLs({}, std::nullopt);
    EXPECT_TRUE(empty.images.empty());
    EXPECT_TRUE(empty.failures.empty());
    const fs::path missing = folder / "missing.dng";
    const auto registry = queue->decodedFrameRegistryForFrameURLs({missing}, std::nullopt);
    EXPECT_EQ(registry.imageForURL(missing), nullptr);
    ASSERT_EQ(registry.failures.count(missing), 1u);
    EXPECT_EQ(registry.failures.at(missing).domain, kAdobeDNGErrorDomain);
    EXPECT_EQ(queue->imageForDNGFrameAtURL(missing), nullptr);
}

TEST(DngDecodeQueue, AsynchronousDecodesRunInOrderOnTheExecutionQueue) {
    TemporaryFolder folder;
    const auto frames = testing::writeClip(folder.path(), 3);
    const auto queue = ADBDecodeQueue::decodeQueue();
    std::mutex mutex;
    std::vector<std::size_t> order;
    std::vector<bool> onQueue;
    for (std::size_t i = 0; i < frames.size(); ++i)
        queue->asynchronuslyDecodeFrameURLs({frames[i]}, std::nullopt, [&, i](ADBDecodedFrameRegistry registry) {
            std::lock_guard lock(mutex);
            order.push_back(registry.images.size() == 1 ? i : 99);
            onQueue.push_back(queue->executionQueue()->isCurrent());
        });
    queue->executionQueue()->sync([] {});
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(onQueue, (std::vector<bool>{true, true, true}));

    // A queue let go with decodes pending finishes them first; each handler runs once.
    auto shortLived = ADBDecodeQueue::decodeQueue();
    std::atomic<int> handled{0};
    for (const auto& frame : frames)
        shortLived->asynchronuslyDecodeFrameURLs({frame}, std::nullopt, [&](ADBDecodedFrameRegistry registry) {
            if (registry.images.size() == 1) ++handled;
        });
    shortLived.reset();
    EXPECT_EQ(handled.load(), 3);
}

// The last reference let go inside a completion, on the queue's own worker, while more
// decodes wait behind it: those decodes must not touch the gone queue (AddressSanitizer
// catches a use after free) and their handlers hear that the frames were not decoded.
TEST(DngDecodeQueue, LastReferenceGoneOnTheWorkerWithDecodesQueuedBehindIt) {
    TemporaryFolder folder;
    const auto frames = testing::writeClip(folder.path(), 1);
    auto queue = ADBDecodeQueue::decodeQueue();
    ADBDecodeQueue* raw = queue.get();
    ASSERT_NE(raw->executionQueue(), nullptr);
    std::promise<void> behindQueued;
    std::shared_future<void> released = behindQueued.get_future().share();
    raw->asynchronuslyDecodeFrameURLs({}, std::nullopt, [released, keep = queue](ADBDecodedFrameRegistry) mutable {
        released.wait();
        keep.reset();  // the last reference, on the worker
    });
    std::promise<ADBDecodedFrameRegistry> behind;
    auto result = behind.get_future();
    raw->asynchronuslyDecodeFrameURLs({frames[0]}, std::nullopt,
                                      [&behind](ADBDecodedFrameRegistry registry) { behind.set_value(std::move(registry)); });
    queue.reset();
    behindQueued.set_value();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const ADBDecodedFrameRegistry registry = result.get();
    EXPECT_TRUE(registry.images.empty());
    ASSERT_EQ(registry.failures.count(frames[0]), 1u);
    EXPECT_EQ(registry.failures.at(frames[0]).description, "The decode queue was closed before the frame was decoded");
}

// LibRaw's own sample program developing the same frame is the oracle: a decode must
// give its very bytes, at half size (the fast path of widths up to half the frame's) as
// at full size (every other width up to the frame's own, never a half-size picture
// enlarged). The mosaic varies from pixel to pixel, so a picture made at another size
// and scaled shows. The larger frame's mosaic is several times the part given back to the
// system at once while it is copied into LibRaw's picture, so a row given back before it
// is copied shows too.
TEST(DngDecodeQueue, DecodesAtHalfAndFullSizeMatchDcrawEmuPixelForPixel) {
    TemporaryFolder folder;
    for (const auto& [frameWidth, frameHeight] : {std::pair{128u, 64u}, std::pair{1280u, 2048u}}) {
        SCOPED_TRACE(std::to_string(frameWidth) + "x" + std::to_string(frameHeight));
        DngRecipe recipe{frameWidth, frameHeight};
        for (std::uint32_t y = 0; y < recipe.height; ++y)
            for (std::uint32_t x = 0; x < recipe.width; ++x)
                recipe.mosaic.push_back(
                    static_cast<std::uint16_t>(3000 + (x * 389 + y * 977) % 40000 + ((x ^ y) & 1) * 9000));
        struct Row {
            const char* label;
            std::uint32_t askedWidth;
            std::vector<std::string> sizeFlags;  // dcraw_emu's
            int width, height;
        };
        const int w = int(frameWidth), h = int(frameHeight);
        const Row rows[] = {
            {"half size", frameWidth / 2, {"-h"}, w / 2, h / 2},
            {"full size", frameWidth, {}, w, h},
        };
        // Both byte orders: the samples are read as the file stores them.
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(bigEndian ? "big-endian file" : "little-endian file");
            const fs::path frame = folder / (bigEndian ? "oracle-mm.dng" : "oracle-ii.dng");
            recipe.bigEndian = bigEndian;
            testing::writeDngFrame(frame, recipe);
            for (const Row& row : rows) {
                SCOPED_TRACE(row.label);
                const auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(row.askedWidth, row.askedWidth, frameWidth);
                avm::AVMPixelBufferRef pixels;
                ASSERT_TRUE(queue->decodeFrameAtURL(frame, pixels));
                ASSERT_EQ(pixels->width(), row.width);
                ASSERT_EQ(pixels->height(), row.height);

                const fs::path ppm = folder / (std::string(row.label) + (bigEndian ? "-mm" : "-ii") + ".ppm");
                std::vector<std::string> command{"dcraw_emu"};
                command.insert(command.end(), row.sizeFlags.begin(), row.sizeFlags.end());
                command.insert(command.end(), {"-W", "-w", "-t", "0", "-Z", ppm.string(), frame.string()});
                ASSERT_EQ(outside::mediatest::runProgram(command), 0);
                const auto bytes = outside::mediatest::readFile(ppm);
                const std::string header =
                    "P6\n" + std::to_string(row.width) + " " + std::to_string(row.height) + "\n255\n";
                ASSERT_GE(bytes.size(), header.size());
                ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + long(header.size())), header);
                std::vector<std::uint8_t> ours;
                for (int y = 0; y < pixels->height(); ++y)
                    ours.insert(ours.end(), pixels->baseAddress() + y * pixels->bytesPerRow(),
                                pixels->baseAddress() + y * pixels->bytesPerRow() + row.width * 3);
                const std::vector<std::uint8_t> oracle(bytes.begin() + long(header.size()), bytes.end());
                ASSERT_EQ(ours.size(), oracle.size());
                std::size_t differing = 0;
                for (std::size_t i = 0; i < ours.size(); ++i) differing += ours[i] != oracle[i] ? 1 : 0;
                EXPECT_EQ(differing, 0u) << "of " << ours.size() << " bytes";
            }
        }
    }
}

// A reduced frame is dcraw_emu's half-size picture scaled with Lanczos: FFmpeg's
// exact-rounding Lanczos of that picture is the oracle, to a level, for the RGB pixel
// buffer and for the registry's ARGB image alike.
TEST(DngDecodeQueue, ReducedFramesAreDcrawEmusHalfSizeScaledAsFFmpegScalesIt) {
    TemporaryFolder folder;
    DngRecipe recipe{256, 128};
    for (std::uint32_t y = 0; y < recipe.height; ++y)
        for (std::uint32_t x = 0; x < recipe.width; ++x)
            recipe.mosaic.push_back(static_cast<std::uint16_t>(((x / 9 + y / 7) % 2 != 0 ? 30000 : 4000) +
                                                               (x * 977 + y * 389) % 20000));
    const fs::path frame = folder / "detail.dng";
    testing::writeDngFrame(frame, recipe);
    const fs::path half = folder / "half.ppm";
    ASSERT_EQ(outside::mediatest::runProgram(
                  {"dcraw_emu", "-h", "-W", "-w", "-t", "0", "-Z", half.string(), frame.string()}),
              0);
    constexpr int kWidth = 100, kHeight = 50;  // 128 x 64 at half size, held to 100 wide
    const fs::path scaled = folder / "scaled.ppm";
    ASSERT_EQ(outside::mediatest::runProgram(
                  {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", "file:" + half.string(), "-vf",
                   "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) +
                       ":flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp",
                   "file:" + scaled.string()}),
              0);
    const auto bytes = outside::mediatest::readFile(scaled);
    const std::size_t samples = std::size_t(kWidth) * kHeight * 3;
    ASSERT_GE(bytes.size(), samples);
    const std::vector<std::uint8_t> oracle(bytes.end() - long(samples), bytes.end());

    const auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(kWidth, kWidth, kWidth);
    avm::AVMPixelBufferRef rgb;
    ASSERT_TRUE(queue->decodeFrameAtURL(frame, rgb));
    const auto registry = queue->decodedFrameRegistryForFrameURLs({frame}, std::nullopt);
    ASSERT_NE(registry.imageForURL(frame), nullptr);
    const auto& argb = registry.imageForURL(frame)->pixelBuffer();
    ASSERT_NE(argb, nullptr);
    struct Side {
        const char* label;
        const avm::AVMPixelBuffer& buffer;
        int pixelSize, firstColour;
    };
    for (const Side& side : {Side{"24-bit RGB", *rgb, 3, 0}, Side{"32-bit ARGB", *argb, 4, 1}}) {
        SCOPED_TRACE(side.label);
        ASSERT_EQ(side.buffer.width(), kWidth);
        ASSERT_EQ(side.buffer.height(), kHeight);
        int largest = 0;
        std::size_t opaque = 0;
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = side.buffer.baseAddress() + std::size_t(y) * side.buffer.bytesPerRow();
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* pixel = row + x * side.pixelSize;
                if (side.pixelSize == 4 && pixel[0] == 255) ++opaque;
                for (int c = 0; c < 3; ++c)
                    largest = std::max(largest, std::abs(int(pixel[side.firstColour + c]) -
                                                         int(oracle[(std::size_t(y) * kWidth + x) * 3 + std::size_t(c)])));
            }
        }
        EXPECT_LE(largest, 1);
        if (side.pixelSize == 4) {
            EXPECT_EQ(opaque, std::size_t(kWidth) * kHeight);
        }
    }
}

TEST(DngDecodeQueue, DamagedFramesGiveAnErrorAndNoPicture) {
    TemporaryFolder folder;
    const DngRecipe recipe{64, 32};
    const std::uint32_t dataBytes = 64 * 32 * 2;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"byte count beyond the file",
         [&](const fs::path& p) { testing::rewriteStripByteCounts(p, 1, dataBytes * 100); }},
        {"byte count short of the picture",
         [&](const fs::path& p) { testing::rewriteStripByteCounts(p, 1, dataBytes / 2); }},
        {"strip count wrong", [&](const fs::path& p) { testing::rewriteStripByteCounts(p, 9, 1u << 30); }},
        {"truncated in the image data",
         [&](const fs::path& p) {
             const auto bytes = outside::mediatest::readFile(p);
             outside::mediatest::writeTruncatedCopy(p, p.string() + ".cut", bytes.size() - dataBytes / 2);
             fs::rename(p.string() + ".cut", p);
         }},
        {"declares 20000 x 20000 pixels",
         [](const fs::path& p) {
             testing::rewriteDirectoryEntry(p, TIFFTAG_IMAGEWIDTH, 1, 20000);
             testing::rewriteDirectoryEntry(p, TIFFTAG_IMAGELENGTH, 1, 20000);
         }},
        {"text named .dng", [](const fs::path& p) { testing::writeText(p, "not a frame\n"); }},
        {"empty file", [](const fs::path& p) { testing::writeText(p, ""); }},
    };
    for (const Case& c : cases) {
        const fs::path frame = folder / (std::string(c.name) + ".dng");
        testing::writeDngFrame(frame, recipe);
        c.damage(frame);
        EXPECT_FALSE(ADBDecodeQueue::frameURLCanBeRead(frame)) << c.name;
        avm::AVMPixelBufferRef pixels;
        const auto status = ADBDecodeQueue::decodeQueue()->decodeFrameAtURL(frame, pixels);
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().domain, kAdobeDNGErrorDomain) << c.name;
        EXPECT_EQ(status.error().failureReason, frame.string()) << c.name;
        EXPECT_EQ(pixels, nullptr) << c.name;
    }
    // A plain TIFF is no DNG.
    const fs::path tiff = folder / "plain.dng";
    TIFF* t = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::uint8_t row[4] = {1, 2, 3, 4};
    for (std::uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(t, row, y, 0);
    TIFFClose(t);
    EXPECT_FALSE(ADBDecodeQueue::frameURLCanBeRead(tiff));
    EXPECT_FALSE(ADBDecodeQueue().frameSizeForDNGFrameAtURL(tiff).has_value());
}

}  // namespace
}  // namespace negvault
