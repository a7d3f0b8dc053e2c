// Thumbnails of generated movies and pictures: which files get one, its size, that a
// movie's thumbnail is its first frame, and that damaged, hostile and odd files end in
// nothing rather than a crash or a huge allocation.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <fstream>
#include <thread>

#include "MediaTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"
#include "outside/QuillonAVMediaFoundation/AVMImage.hpp"
#include "outside/Thumbnailer/ThumbnailMaker.hpp"

namespace outside::Thumbnailer {
namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;
namespace avm = outside::QuillonAVMediaFoundation;
using mediatest::SuiteFolder;

constexpr int kWidth = 320, kHeight = 180;

fs::path proresMovie() {
    static const fs::path path = [] {
        tm::QuickTimeOptions options;
        options.video.width = kWidth;
        options.video.height = kHeight;
        options.codec = tm::QuickTimeVideoCodec::ProRes;
        const fs::path p = SuiteFolder::path("A001C001.mov");
        EXPECT_TRUE(tm::writeQuickTimeMovie(p, options).ok());
        return p;
    }();
    return path;
}

fs::path h264Movie() {
    static const fs::path path = [] {
        tm::Mp4Options options;
        options.video.width = kWidth;
        options.video.height = kHeight;
        const fs::path p = SuiteFolder::path("clip.mp4");
        EXPECT_TRUE(tm::writeMp4Movie(p, options).ok());
        return p;
    }();
    return path;
}

fs::path image(tm::ImageKind kind, const std::string& name, int width = kWidth, int height = kHeight) {
    tm::ImageOptions options;
    options.kind = kind;
    options.width = width;
    options.height = height;
    const fs::path p = SuiteFolder::path(name);
    EXPECT_TRUE(tm::writeImageFrame(p, options).ok());
    return p;
}

// A PNG of the pattern, written by the media base layer.
fs::path pngImage(const std::string& name) {
    std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
    tm::fillPatternRgb24(0, rgb.data(), kWidth * 3, kWidth, kHeight);
    const auto png = avm::AVMImage::imageWithWidth(kWidth, kHeight, avm::kAVMPixelFormat24RGB, rgb.data())->pngRepresentation();
    EXPECT_TRUE(png);
    const fs::path p = SuiteFolder::path(name);
    mediatest::writeFile(p, png.value_or(std::vector<std::uint8_t>{}));
    return p;
}

fs::path textFile(const std::string& name, const std::string& text) {
    const fs::path p = SuiteFolder::path(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// The thumbnail as packed RGB, decoded by the media base layer (which answers 32 ARGB
// for 8-bit pictures).
std::vector<std::uint8_t> rgbOf(const Thumbnail& thumbnail) {
    const auto decoded = avm::AVMImage::imageFromData(thumbnail.png);
    if (!decoded || decoded->pixelFormat() != avm::kAVMPixelFormat32ARGB) return {};
    std::vector<std::uint8_t> out;
    const auto& buffer = decoded->pixelBuffer();
    for (int y = 0; y < thumbnail.height; ++y) {
        const std::uint8_t* row = buffer->baseAddressOfPlane(0) + y * buffer->bytesPerRowOfPlane(0);
        for (int x = 0; x < thumbnail.width; ++x) out.insert(out.end(), row + 4 * x + 1, row + 4 * x + 4);
    }
    return out;
}

// The thumbnail shows frame 0 of the generator's pattern at 160 x 90.
void expectPatternFrameZero(const Thumbnail& thumbnail) {
    ASSERT_EQ(thumbnail.width, 160);
    ASSERT_EQ(thumbnail.height, 90);
    const auto rgb = rgbOf(thumbnail);
    ASSERT_EQ(rgb.size(), 160u * 90u * 3u);
    EXPECT_EQ(tm::identifyPatternFrame(rgb.data(), 160 * 3, 160, 90), std::optional<int>(0));
    // The middle of the first bar, as the generator drew it.
    const int x = 10, y = 30;
    const auto expected = tm::patternColour(0, x * kWidth / 160, y * kHeight / 90, kWidth, kHeight);
    const std::uint8_t* pixel = rgb.data() + (y * 160 + x) * 3;
    EXPECT_NEAR(pixel[0], expected.r, 24);
    EXPECT_NEAR(pixel[1], expected.g, 24);
    EXPECT_NEAR(pixel[2], expected.b, 24);
}

TEST(ThumbnailMaker, OnlyPicturesAndMoviesGetOne) {
    const fs::path truncated = SuiteFolder::path("truncated.mov");
    mediatest::writeTruncatedCopy(proresMovie(), truncated, static_cast<std::size_t>(fs::file_size(proresMovie()) / 2));
    const fs::path jpeg = image(tm::ImageKind::JPEG, "still.jpg");
    const fs::path png = pngImage("still.png");
    // Cut in the header, and cut in the picture data.
    const fs::path headerOnly = SuiteFolder::path("header.jpg");
    mediatest::writeTruncatedCopy(jpeg, headerOnly, 200);
    const fs::path truncatedJpeg = SuiteFolder::path("truncated.jpg");
    mediatest::writeTruncatedCopy(jpeg, truncatedJpeg, static_cast<std::size_t>(fs::file_size(jpeg) * 6 / 10));
    const fs::path truncatedPng = SuiteFolder::path("truncated.png");
    mediatest::writeTruncatedCopy(png, truncatedPng, static_cast<std::size_t>(fs::file_size(png) * 6 / 10));
    const fs::path fifo = SuiteFolder::path("pipe.mov");
    ::mkfifo(fifo.c_str(), 0600);

    struct Case {
        fs::path file;
        ThumbnailSourceKind kind;
        bool thumbnail;
    };
    const Case cases[] = {
        {proresMovie(), ThumbnailSourceKind::movie, true},
        {h264Movie(), ThumbnailSourceKind::movie, true},
        {jpeg, ThumbnailSourceKind::still, true},
        {png, ThumbnailSourceKind::still, true},
        {image(tm::ImageKind::TIFF, "still.tif"), ThumbnailSourceKind::still, true},
        {image(tm::ImageKind::DPX, "still.dpx"), ThumbnailSourceKind::still, true},
        // The name says movie, the bytes say text.
        {textFile("notes.mov", "Day 1, card A001: all clips fine.\n"), ThumbnailSourceKind::none, false},
        {textFile("readme.txt", "\x1b[1mbold\x1b[0m text\n"), ThumbnailSourceKind::none, false},
        {textFile("empty.jpg", ""), ThumbnailSourceKind::none, false},
        {truncated, ThumbnailSourceKind::none, false},
        {headerOnly, ThumbnailSourceKind::still, false},
        {truncatedJpeg, ThumbnailSourceKind::still, false},
        {truncatedPng, ThumbnailSourceKind::still, false},
        {SuiteFolder::path("missing.mov"), ThumbnailSourceKind::none, false},
        {SuiteFolder::get().path(), ThumbnailSourceKind::none, false},
        {fifo, ThumbnailSourceKind::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(ThumbnailMaker::sourceKindOfFileAtURL(c.file), c.kind);
        const auto thumbnail = ThumbnailMaker::thumbnailForFileAtURL(c.file, 128, 128);
        ASSERT_EQ(thumbnail.has_value(), c.thumbnail);
        if (!thumbnail) continue;
        // 320 x 180 within 128 x 128, proportions kept.
        EXPECT_EQ(thumbnail->width, 128);
        EXPECT_EQ(thumbnail->height, 72);
        ASSERT_GT(thumbnail->png.size(), 8u);
        EXPECT_EQ(std::string(thumbnail->png.begin() + 1, thumbnail->png.begin() + 4), "PNG");
    }
}

TEST(ThumbnailMaker, AMoviesThumbnailIsItsFirstFrame) {
    for (const fs::path& movie : {proresMovie(), h264Movie()}) {
        SCOPED_TRACE(movie.filename().string());
        const auto thumbnail = ThumbnailMaker::thumbnailForFileAtURL(movie, 160, 160);
        ASSERT_TRUE(thumbnail);
        expectPatternFrameZero(*thumbnail);
    }
}

// Frames at places of a movie's length: each is the pattern frame of its place, a frame
// met twice comes once, places outside the movie are left out, and a still gives its one
// picture whatever is asked.
TEST(ThumbnailMaker, SeveralThumbnailsAreTheFramesOfTheirPlaces) {
    const auto movie = [](const std::string& name, bool prores, int frames) {
        const fs::path p = SuiteFolder::path(name);
        if (prores) {
            tm::QuickTimeOptions options;
            options.video.width = kWidth;
            options.video.height = kHeight;
            options.video.frameCount = frames;
            options.codec = tm::QuickTimeVideoCodec::ProRes;
            EXPECT_TRUE(tm::writeQuickTimeMovie(p, options).ok());
        } else {
            tm::Mp4Options options;
            options.video.width = kWidth;
            options.video.height = kHeight;
            options.video.frameCount = frames;
            EXPECT_TRUE(tm::writeMp4Movie(p, options).ok());
        }
        return p;
    };
    const double nothing = std::nan("");
    struct Case {
        fs::path file;
        std::vector<double> locations;
        std::vector<int> frames;  // the pattern frames the thumbnails show, in order
    };
    const Case cases[] = {
        {movie("several.mov", true, 24), {0.0, 0.25, 0.5, 0.75}, {0, 6, 12, 18}},
        {movie("several.mp4", false, 24), {0.0, 0.25, 0.5, 0.75}, {0, 6, 12, 18}},
        {movie("several-back.mp4", false, 24), {0.75, 1.0, 0.0, 0.5, 0.75, -0.5, 2.0, nothing}, {18, 23, 0, 12}},
        {movie("short.mp4", false, 3), {0.0, 0.25, 0.5, 0.75}, {0, 1, 2}},
        {image(tm::ImageKind::JPEG, "several.jpg"), {0.0, 0.25, 0.5, 0.75}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto thumbnails = ThumbnailMaker::thumbnailsForFileAtURL(c.file, 160, 160, c.locations);
        ASSERT_EQ(thumbnails.size(), c.frames.size());
        for (std::size_t i = 0; i < thumbnails.size(); ++i) {
            ASSERT_EQ(thumbnails[i].width, 160);
            ASSERT_EQ(thumbnails[i].height, 90);
            const auto rgb = rgbOf(thumbnails[i]);
            ASSERT_EQ(rgb.size(), 160u * 90u * 3u);
            EXPECT_EQ(tm::identifyPatternFrame(rgb.data(), 160 * 3, 160, 90), std::optional<int>(c.frames[i])) << i;
        }
    }
    EXPECT_TRUE(ThumbnailMaker::thumbnailsForFileAtURL(h264Movie(), 160, 160, {}).empty());
}

TEST(ThumbnailMaker, SmallPicturesAreNotEnlargedAndLargeOnesAreScaled) {
    const auto small = ThumbnailMaker::thumbnailForFileAtURL(image(tm::ImageKind::JPEG, "small.jpg", 48, 32), 128, 128);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 48);
    EXPECT_EQ(small->height, 32);

    // A large JPEG is decoded at a reduced scale and still shows the picture.
    const auto large = ThumbnailMaker::thumbnailForFileAtURL(image(tm::ImageKind::JPEG, "large.jpg", 4000, 2250), 160, 160);
    ASSERT_TRUE(large);
    expectPatternFrameZero(*large);

    // Boxes beyond the largest side are clamped; an empty box gives nothing.
    EXPECT_FALSE(ThumbnailMaker::thumbnailForFileAtURL(proresMovie(), 0, 100));
    const auto clamped = ThumbnailMaker::thumbnailForFileAtURL(image(tm::ImageKind::JPEG, "wide.jpg", 2400, 100), 100000, 100000);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->width, ThumbnailMaker::kLargestThumbnailSide);
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// Headers that claim pictures far beyond any camera's: refused before their pixels are
// allocated, so the test neither crashes nor runs out of memory (also under ASan).
TEST(ThumbnailMaker, AbsurdDimensionsAreRefused) {
    const std::string ihdr = bigEndian(60000) + bigEndian(60000) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                            pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
    const fs::path hugePng = textFile("huge.png", png);
    EXPECT_EQ(ThumbnailMaker::sourceKindOfFileAtURL(hugePng), ThumbnailSourceKind::still);
    EXPECT_FALSE(ThumbnailMaker::thumbnailForFileAtURL(hugePng, 128, 128));

    // A real JPEG whose frame header is rewritten to 60000 x 60000.
    auto bytes = mediatest::readFile(image(tm::ImageKind::JPEG, "resized.jpg"));
    bool rewritten = false;
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = 0xEA, bytes[i + 6] = 0x60, bytes[i + 7] = 0xEA, bytes[i + 8] = 0x60;
            rewritten = true;
            break;
        }
    }
    ASSERT_TRUE(rewritten);
    const fs::path hugeJpeg = SuiteFolder::path("huge.jpg");
    mediatest::writeFile(hugeJpeg, bytes);
    EXPECT_FALSE(ThumbnailMaker::thumbnailForFileAtURL(hugeJpeg, 128, 128));
}

// A movie whose name reads as a numbered pattern never shows the numbered file beside it.
TEST(ThumbnailMaker, ANameIsNeverAPattern) {
    tm::ImageOptions sibling;
    sibling.kind = tm::ImageKind::JPEG;
    sibling.width = kWidth;
    sibling.height = kHeight;
    sibling.frameIndex = 3;
    ASSERT_TRUE(tm::writeImageFrame(SuiteFolder::path("take001.jpg"), sibling).ok());
    const fs::path named = SuiteFolder::path("take%03d.jpg");
    fs::copy_file(proresMovie(), named, fs::copy_options::overwrite_existing);
    const auto thumbnail = ThumbnailMaker::thumbnailForFileAtURL(named, 160, 160);
    if (thumbnail) expectPatternFrameZero(*thumbnail);
}

TEST(ThumbnailMaker, ACancelledRequestGivesNothingAndThreadsShareNothing) {
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(ThumbnailMaker::thumbnailForFileAtURL(proresMovie(), 128, 128, &cancel));

    const auto expected = ThumbnailMaker::thumbnailForFileAtURL(h264Movie(), 128, 128);
    ASSERT_TRUE(expected);
    std::array<std::optional<Thumbnail>, 4> made;
    std::vector<std::thread> threads;
    for (auto& slot : made) threads.emplace_back([&slot] { slot = ThumbnailMaker::thumbnailForFileAtURL(h264Movie(), 128, 128); });
    for (auto& t : threads) t.join();
    for (const auto& t : made) {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->png, expected->png);
    }
}

}  // namespace
}  // namespace outside::Thumbnailer
