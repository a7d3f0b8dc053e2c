#include <gtest/gtest.h>

#include <QApplication>

#include "view/AVPOpenGLView.hpp"

namespace {

int argc = 1;
char name[] = "playback_view_tests";
char* argv[] = {name, nullptr};

QApplication& app() {
    static QApplication instance(argc, argv);
    return instance;
}

TEST(OpenGLView, StartsWithUnitBoundsAndNoPicture) {
    app();
    mediorb::AVPOpenGLView view;
    EXPECT_EQ(view.cachedBounds(), QRect(0, 0, 1, 1));
    EXPECT_EQ(view.cachedImageToDraw(), nullptr);
    EXPECT_FALSE(view.holdPlayback());
}

}  // namespace
