// The windows' thumbnails: a movie shows its first frame and a still its picture, framed
// at exactly the asked size; what has no thumbnail keeps its kind's icon.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <fstream>

#include "SharedInterface.hpp"
#include "WidgetTestSupport.hpp"
#include "mediorb/testmedia/MediaGenerator.hpp"
#include "mediorb/testmedia/TestPattern.hpp"

namespace sumwise::ui {
namespace {

namespace fs = std::filesystem;
namespace tm = mediorb::testmedia;

TEST(ThumbnailImage, MoviesAndStillsShowTheirPicture) {
    const fs::path dir = testing::makeTempDir();
    tm::Mp4Options movie;
    movie.video.width = 320;
    movie.video.height = 180;
    ASSERT_TRUE(tm::writeMp4Movie(dir / "A001C001.mp4", movie).ok());
    tm::ImageOptions still;
    still.kind = tm::ImageKind::JPEG;
    still.width = 320;
    still.height = 180;
    ASSERT_TRUE(tm::writeImageFrame(dir / "frame.jpg", still).ok());
    std::ofstream(dir / "clip.mov") << "text, named like a movie";

    for (const fs::path& file : {dir / "A001C001.mp4", dir / "frame.jpg"}) {
        SCOPED_TRACE(file.filename().string());
        const QImage image = thumbnailImage(file, QSize(75, 75));
        ASSERT_EQ(image.size(), QSize(75, 75));
        // 320 x 180 fitted into 75 x 75 is 75 x 42, centred: the first bar's middle.
        const QColor seen = image.pixelColor(4, 16 + 14);
        const auto drawn = tm::patternColour(0, 4 * 320 / 75, 14 * 180 / 42, 320, 180);
        EXPECT_NEAR(seen.red(), drawn.r, 32);
        EXPECT_NEAR(seen.green(), drawn.g, 32);
        EXPECT_NEAR(seen.blue(), drawn.b, 32);
        EXPECT_EQ(image.pixelColor(37, 2).alpha(), 0) << "transparent above the picture";
    }
    // Text named like a movie gets the file icon, which is drawn opaque in its middle
    // and, unlike a framed picture, differs from the pattern's first bar.
    const QImage icon = thumbnailImage(dir / "clip.mov", QSize(75, 75));
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(37, 37), QColor(250, 250, 252));
}

}  // namespace
}  // namespace sumwise::ui
