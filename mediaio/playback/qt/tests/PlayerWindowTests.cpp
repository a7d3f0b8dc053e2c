// The player window's sliders and chrome views: geometry as tables, the action throttle on an
// injected clock, mouse tracking through real events, and what an offscreen paint shows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>

#include <chrono>

#include "window/HDPCellSlider.hpp"
#include "window/HDPPlaybackControllerView.hpp"
#include "window/HDPPlaybackWindowTitleBarView.hpp"
#include "window/HDPTransparentTableView.hpp"
#include "window/HDPPlaybackSlider.hpp"
#include "window/HDPPlayerWindowArtwork.hpp"
#include "window/HDPTrimPointSlider.hpp"
#include "window/HDPVolumeSlider.hpp"

namespace mediorb {
namespace {

// Brings up the one QApplication that the widget tests share. googletest runs SetUp before the
// first test and TearDown after the last, and Qt cannot construct a QWidget without a live
// QApplication, so the tests rely on this class being registered.
class QtEnvironment : public ::testing::Environment {
public:
    // The last argument 0 keeps a platform already set in the environment, so the tests can still
    // be run on a real display. It has to come before the constructor below, which reads the
    // variable.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv and may edit them, so they are static to
        // outlive it, and the name is a writable array rather than a string literal.
        static int argc = 1;
        static char name[] = "player_window_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    // Widgets live on the tests' stacks or in a fixture, so they are gone by the time the
    // application is deleted here.
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registration happens during static initialisation, ahead of the test run. googletest takes
// ownership of the environment and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Delivers one mouse event at half the widget's height. sendEvent is synchronous: the widget's
// handlers have finished when it returns, so a test can check state on the next line without
// running an event loop. `buttons` is the state after the event, which is why a release passes
// NoButton.
void sendMouse(QWidget& widget, QEvent::Type type, double x, Qt::MouseButtons buttons) {
    const QPointF pos(x, widget.height() / 2.0);
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}
void press(QWidget& w, double x) { sendMouse(w, QEvent::MouseButtonPress, x, Qt::LeftButton); }
void drag(QWidget& w, double x) { sendMouse(w, QEvent::MouseMove, x, Qt::LeftButton); }
void release(QWidget& w, double x) { sendMouse(w, QEvent::MouseButtonRelease, x, Qt::NoButton); }

// A grey level 0..1 read back from a pixel, with its alpha.
struct Grey {
    // Taken from the red channel alone, so it is meaningful only where red, green and blue are
    // equal. An unpainted pixel also reads 0 here, the same as black; alpha tells the two apart.
    double level;
    int alpha;
};
// What the widget paints itself, over a transparent image (no window background).
QImage paintOf(QWidget& widget) {
    // A new QImage has uninitialised pixels, so the fill is needed before rendering. Passing
    // DrawChildren without DrawWindowBackground keeps the palette background out, so a pixel the
    // widget did not touch keeps alpha 0, which several tests check.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

Grey greyAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return {c.redF(), c.alpha()};
}

// --- Trim-point slider -----------------------------------------------------------------

TEST(TrimPointSliderCell, ClickChoosesTheKnobThatMoves) {
    // Positions are fractions of the bar. Outside the two points the nearer side wins; between
    // them distance decides: with 0.2 and 0.6, a click at 0.3 is 0.1 from the in point and 0.3
    // from the out point. The half-way row uses 0.25, 0.5 and 0.75 because they are exact in
    // binary, so the tie is a real one.
    struct Case {
        double in, out, click;
        bool inChanges;
    } cases[] = {
        {0.2, 0.6, 0.1, true},   // left of the in point
        {0.2, 0.6, 0.2, true},   // on the in point
        {0.2, 0.6, 0.6, false},  // on the out point
        {0.2, 0.6, 0.9, false},  // right of the out point
        {0.2, 0.6, 0.3, true},   // nearer the in point
        {0.2, 0.6, 0.5, false},  // nearer the out point
        {0.25, 0.75, 0.5, true}, // exactly half-way: the in point
        {0.0, 0.0, 0.0, true},   // start state, click at the left end
        {0.0, 0.0, 0.5, false},  // start state, click anywhere else
    };
    for (const Case& c : cases) {
        // A fresh cell for each row, so a flag set by one click cannot leak into the next.
        HDPTrimPointSliderCell cell;
        cell.awakeFromNib();
        cell.setInPointValue(c.in);
        cell.setOutPointValue(c.out);
        cell.tieAppropriateKnobToRelativeClickPoint(c.click);
        EXPECT_EQ(cell.inPointIsChanging(), c.inChanges) << c.in << " " << c.out << " click " << c.click;
        EXPECT_NE(cell.inPointIsChanging(), cell.outPointIsChanging()) << "exactly one flag is set";
    }
}

// Drags one value through both points and checks that in ≤ out holds throughout. When the dragged
// value passes the other point, that point takes over and the first one stays where it was last
// put.
TEST(TrimPointSliderCell, CrossingThePointsHandsTheDragOver) {
    HDPTrimPointSliderCell cell;
    cell.awakeFromNib();
    cell.setMaxValue(1000);
    cell.setInPointValue(0.2);
    cell.setOutPointValue(0.6);
    cell.tieAppropriateKnobToRelativeClickPoint(0.1);

    // The rows are one continuous drag, so each depends on the state left by the row before.
    // Values are divided by the maximum of 1000: 700 gives 0.7, past the out point at 0.6, so out
    // becomes 0.7 and in stays at 0.4. Later 300 gives 0.3, below in at 0.4, so in moves and out
    // stays at 0.8.
    const struct Step {
        double value;
        double in, out;
        bool inChanging;
    } steps[] = {
        {400, 0.4, 0.6, true},
        {700, 0.4, 0.7, false},  // crossed: the in point keeps its last value
        {800, 0.4, 0.8, false},
        {300, 0.3, 0.8, true},   // back across the in point: the in point follows again
        {1200, 0.3, 1.0, false}, // beyond the maximum: held at the end of the bar
    };
    for (const Step& s : steps) {
        // The value must be set before followValue, which moves the tied point to it.
        cell.setDoubleValue(s.value);
        cell.followValue();
        EXPECT_DOUBLE_EQ(cell.inPointValue(), s.in) << s.value;
        EXPECT_DOUBLE_EQ(cell.outPointValue(), s.out) << s.value;
        EXPECT_EQ(cell.inPointIsChanging(), s.inChanging) << s.value;
        EXPECT_LE(cell.inPointValue(), cell.outPointValue());
    }
}

TEST(TrimPointSliderCell, EmptyRangeAndOutOfRangePointsStayOnTheBar) {
    HDPTrimPointSliderCell cell;
    cell.awakeFromNib();
    cell.setMaxValue(0);  // no media yet: value ÷ maximum has no meaning
    cell.setDoubleValue(5);
    cell.setOutPointValue(0.5);
    // The click at 0.0 ties the in point, so the in point is the one that would receive the result
    // of 5 ÷ 0. It has to stay at 0 instead.
    cell.tieAppropriateKnobToRelativeClickPoint(0.0);
    cell.followValue();
    EXPECT_DOUBLE_EQ(cell.inPointValue(), 0.0);

    // The setters themselves hold a point within 0..1, whatever they are given.
    cell.setInPointValue(-0.5);
    cell.setOutPointValue(1.5);
    EXPECT_DOUBLE_EQ(cell.inPointValue(), 0.0);
    EXPECT_DOUBLE_EQ(cell.outPointValue(), 1.0);
}

// The expected knobs are 10 wide and travel 200 − 10 + 1 = 191, so at 1.0 the out knob starts at
// 191 and ends one point past the bounds. At 0.5 the in knob spans 95.5 to 105.5, which rounds
// outward to 95..106, hence the width of 11. The out knob then starts at the unrounded 105.5, so
// the rounded rectangles share one point.
TEST(TrimPointSliderCell, KnobsNeverOverlap) {
    const QRectF bounds(0, 0, 200, 20);
    const struct Case {
        double in, out;
        QRectF inKnob, outKnob;
    } cases[] = {
        {0.0, 0.0, {0, 5, 10, 10}, {10, 5, 10, 10}},        // start state: out pushed right
        {1.0, 1.0, {181, 5, 10, 10}, {191, 5, 10, 10}},     // at the end: in drawn to its left
        {0.0, 1.0, {0, 5, 10, 10}, {191, 5, 10, 10}},
        {0.5, 0.5, {95, 5, 11, 10}, {105, 5, 11, 10}},      // made integral outward
        {0.5, 0.52, {95, 5, 11, 10}, {105, 5, 11, 10}},     // overlapping: out moved to in's end
    };
    for (const Case& c : cases) {
        HDPTrimPointSliderCell cell;
        cell.awakeFromNib();
        cell.setInPointValue(c.in);
        cell.setOutPointValue(c.out);
        const auto [in, out] = cell.knobRects(bounds);
        EXPECT_EQ(in, c.inKnob) << c.in << " " << c.out;
        EXPECT_EQ(out, c.outKnob) << c.in << " " << c.out;
    }
}

// The bar is 5 high and centred in 20, giving y = 7.5. Its cuts use the full width of 200, not the
// knobs' travel of 191: 0.25 falls at 50 and 0.75 at 150. Equal points leave a middle part of zero
// width.
TEST(TrimPointSliderCell, BarHasThreeParts) {
    HDPTrimPointSliderCell cell;
    cell.awakeFromNib();
    cell.setInPointValue(0.25);
    cell.setOutPointValue(0.75);
    auto parts = cell.barRects(QRectF(0, 0, 200, 20));
    EXPECT_EQ(parts[0], QRectF(0, 7.5, 50, 5));
    EXPECT_EQ(parts[1], QRectF(50, 7.5, 100, 5));
    EXPECT_EQ(parts[2], QRectF(150, 7.5, 50, 5));

    cell.setInPointValue(0.5);
    cell.setOutPointValue(0.5);
    parts = cell.barRects(QRectF(0, 0, 200, 20));
    EXPECT_DOUBLE_EQ(parts[1].width(), 0.0);
}

// Runs press, move and release through the widget itself. Values are integers in 0..1000, so one
// step is 0.001 and the tolerance of 0.002 allows two steps of rounding.
TEST(TrimPointSlider, MouseDragMovesTheChosenPointAndEndsIdle) {
    HDPTrimPointSlider slider;
    slider.resize(210, 20);
    slider.setRange(0, 1000);
    slider.cell().setInPointValue(0.2);
    slider.cell().setOutPointValue(0.6);
    int actions = 0;
    slider.setAction([&] { ++actions; });

    // The knob's travel is 201 points starting 5 points in: x = 5 + f × 201.
    press(slider, 5 + 0.1 * 201);
    EXPECT_TRUE(slider.cell().inPointIsChanging());
    EXPECT_NEAR(slider.cell().inPointValue(), 0.1, 0.002);
    // A single move jumps from 0.1 to 0.8, past the out point at 0.6. The drag is handed over
    // within that one event, and the in point keeps the 0.1 from the press.
    drag(slider, 5 + 0.8 * 201);
    EXPECT_TRUE(slider.cell().outPointIsChanging());
    EXPECT_NEAR(slider.cell().outPointValue(), 0.8, 0.002);
    EXPECT_NEAR(slider.cell().inPointValue(), 0.1, 0.002);
    release(slider, 5 + 0.8 * 201);
    EXPECT_FALSE(slider.cell().inPointIsChanging());
    EXPECT_FALSE(slider.cell().outPointIsChanging());
    // One action each for the press, the move and the release.
    EXPECT_EQ(actions, 3);
}

TEST(TrimPointSlider, PaintShowsLighterBarBetweenThePoints) {
    HDPTrimPointSlider slider;
    slider.resize(200, 20);
    slider.setRange(0, 1000);
    QImage start = paintOf(slider);
    EXPECT_EQ(start.size(), QSize(200, 20));
    EXPECT_NEAR(greyAt(start, 100, 10).level, 0.3, 0.01) << "start state: the whole bar is dark";
    EXPECT_NEAR(greyAt(start, 5, 10).level, 1.0, 0.01) << "in knob at the left";
    EXPECT_NEAR(greyAt(start, 15, 10).level, 1.0, 0.01) << "out knob just right of it";

    // The cell is changed directly and no repaint is requested; paintOf renders on the spot, so
    // the new points show. The knobs now start at 0.25 × 191 = 47.75 and 0.75 × 191 = 143.25,
    // which puts x = 52 and x = 148 inside them.
    slider.cell().setInPointValue(0.25);
    slider.cell().setOutPointValue(0.75);
    const QImage trimmed = paintOf(slider);
    EXPECT_NEAR(greyAt(trimmed, 30, 10).level, 0.3, 0.01);
    EXPECT_NEAR(greyAt(trimmed, 100, 10).level, 0.5, 0.01);
    EXPECT_NEAR(greyAt(trimmed, 175, 10).level, 0.3, 0.01);
    EXPECT_NEAR(greyAt(trimmed, 52, 10).level, 1.0, 0.01) << "in knob";
    EXPECT_NEAR(greyAt(trimmed, 148, 10).level, 1.0, 0.01) << "out knob";
    EXPECT_EQ(greyAt(trimmed, 100, 2).alpha, 0) << "nothing above the bar";
}

// --- Playback and volume sliders ---------------------------------------------------------

TEST(PlaybackSliderCell, KnobReachesBothEnds) {
    const QRectF bounds(0, 0, 200, 20);
    // The playback knob is 12 wide and travels 200 − 12 = 188, so 50 of 100 lands at 94. The
    // volume knob is 10 wide and travels 191, one more than the width left over.
    const struct Case {
        bool volume;
        double value;
        QRectF knob;
    } cases[] = {
        {false, 0, {0, 2, 12, 16}},     // 15 high, centred at 2.5: made integral outward
        {false, 100, {188, 2, 12, 16}}, // right edge on the bounds' right edge
        {false, 50, {94, 2, 12, 16}},
        {true, 0, {0, 5, 10, 10}},
        {true, 100, {191, 5, 10, 10}},  // one point further than the playback knob
        {false, 150, {188, 2, 12, 16}}, // beyond the maximum: held at the end
    };
    for (const Case& c : cases) {
        HDPPlaybackSliderCell playback;
        HDPVolumeSliderCell volume;
        // The reference lets the same calls and the same check serve both kinds of cell; the one
        // not chosen is left unused for that row.
        HDPPlaybackSliderCell& cell = c.volume ? static_cast<HDPPlaybackSliderCell&>(volume) : playback;
        cell.awakeFromNib();
        cell.setMinValue(0);
        cell.setMaxValue(100);
        cell.setDoubleValue(c.value);
        EXPECT_EQ(cell.knobRect(bounds), c.knob) << c.volume << " " << c.value;
    }
}

// The minimum is not zero, so this catches a fraction taken from the value alone: 15 in 10..20 is
// (15 − 10) ÷ 10 = 0.5, or 100 of 200 points. The two parts meet and together fill the bounds.
TEST(PlaybackSliderCell, PlayedPartFollowsTheValue) {
    HDPPlaybackSliderCell cell;
    cell.awakeFromNib();
    cell.setMinValue(10);
    cell.setMaxValue(20);
    const struct Case {
        double value, played;
    } cases[] = {{10, 0}, {15, 100}, {20, 200}};
    for (const Case& c : cases) {
        cell.setDoubleValue(c.value);
        const auto parts = cell.barRects(QRectF(0, 0, 200, 20));
        EXPECT_DOUBLE_EQ(parts[0].width(), c.played);
        EXPECT_DOUBLE_EQ(parts[1].width(), 200 - c.played);
        EXPECT_DOUBLE_EQ(parts[1].x(), c.played);
    }
    // The loop leaves the value at 20, so the cell is now asked about a value above an empty
    // range.
    cell.setMaxValue(10);  // empty range: nothing played, no division by zero
    EXPECT_DOUBLE_EQ(cell.relativeValue(), 0.0);
}

// awakeFromNib is deliberately not called here, and without it the cell has no image. The second
// half shows that a size alone is not enough: a null image with a 12 × 15 size still gives an
// empty knob.
TEST(PlaybackSliderCell, MissingKnobImageDrawsNoKnob) {
    HDPPlaybackSliderCell cell;  // never given an image
    EXPECT_TRUE(cell.backgroundImage().isNull());
    EXPECT_TRUE(cell.knobRect(QRectF(0, 0, 200, 20)).isEmpty());
    cell.updateSliderCellImage(QImage(), QSizeF(12, 15));
    EXPECT_TRUE(cell.knobRect(QRectF(0, 0, 200, 20)).isEmpty());
}

TEST(VolumeSliderCell, SpeakerImageForLevel) {
    const struct Case {
        double level;
        const char* name;
    } cases[] = {
        {0.0, "no volume-01"},           {-0.1, "volume down-01 white"}, {0.1, "volume down-01 white"},
        {0.33, "volume down-01 white"},  {0.33000001311302185, "volume two-01"},
        {0.66, "volume two-01"},         {0.6600000262260437, "volume up-01 white"},
        {1.0, "volume up-01 white"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HDPVolumeSliderCell::imageNameForAudioVolumeLevel(c.level).toStdString(), c.name) << c.level;
        EXPECT_FALSE(HDPVolumeSliderCell::imageForAudioVolumeLevel(c.level).isNull()) << c.level;
    }
    // An unknown name gives a null image, so the non-null checks in the loop do show that every
    // listed image can be found.
    EXPECT_TRUE(HDPPlayerWindowArtwork::imageNamed(QStringLiteral("no such image")).isNull());
}

// The pointer stands for the knob's centre, so half a knob is taken off first: (100 − 6) ÷ (200 −
// 12) = 0.5, giving 50. A knob wider than the slider leaves no travel, and the result is the
// minimum rather than a division by a zero or negative length.
TEST(CellSlider, ValueForPoint) {
    const struct Case {
        double x, width, knob, extra;
        int min, max, value;
    } cases[] = {
        {6, 200, 12, 0, 0, 100, 0},      // knob centre at the left end
        {194, 200, 12, 0, 0, 100, 100},  // knob centre at the right end
        {100, 200, 12, 0, 0, 100, 50},
        {-40, 200, 12, 0, 0, 100, 0},    // outside the slider: held at the ends
        {400, 200, 12, 0, 10, 20, 20},
        {100, 8, 12, 0, 0, 100, 0},      // no travel at all
        {100, 200, 12, 0, 5, 5, 5},      // empty range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HDPCellSlider::valueForPoint(c.x, c.width, c.knob, c.extra, c.min, c.max), c.value) << c.x;
    }
}

// Gives the slider a clock that moves only through advance(), so the throttle results do not
// depend on how fast the machine runs. googletest builds a new fixture for each test, so time,
// slider and count start afresh.
class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        slider.setClock([this] { return now; });
        slider.setAction([this] { ++actions; });
    }
    void advance(std::chrono::milliseconds ms) { now += ms; }

    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    HDPPlaybackSlider slider;
    int actions = 0;
};

// Calls arrive at 0, 10, ... 990 ms and one goes out only when more than 200 ms have passed since
// the last sent: at 0, 210, 420, 630 and 840, five in all. The clock then stands at 1000, and 50
// ms more makes 210 since the last, so the sixth is sent.
TEST_F(ThrottleTest, DraggingForOneSecondSendsAboutFiveActions) {
    for (int i = 0; i < 100; ++i) {
        slider.sendAction(false);
        advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(actions, 5);
    // The release right after a sent action is still sent.
    advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(slider.sendAction(false));
    ASSERT_EQ(actions, 6);
    // No time has passed since the sixth action, so this one goes out only because `true` marks
    // the end of the drag and skips the interval.
    EXPECT_TRUE(slider.sendAction(true));
    EXPECT_EQ(actions, 7);
}

// The comparison is strict: exactly 200 ms is too soon, 201 ms is enough. The refused call at 200
// ms must not restart the interval, or the last call would be refused too.
TEST_F(ThrottleTest, AtTheIntervalNothingIsSentJustAfterItIs) {
    EXPECT_TRUE(slider.sendAction(false));
    advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(slider.sendAction(false));
    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(slider.sendAction(false));
}

// The value follows the pointer even when the action is held back; the release then reports the
// final value. Here x = 100 gives (100 − 6) ÷ 188 of 100, which is 50, and x = 194 gives 100.
TEST_F(ThrottleTest, ClickWithoutDragSendsTheMouseUp) {
    slider.resize(200, 20);
    slider.setRange(0, 100);
    press(slider, 100);
    advance(std::chrono::milliseconds(50));
    release(slider, 100);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(slider.value(), 50);
    // A second click within 0.2 s of the last action: its press waits, its release is sent.
    advance(std::chrono::milliseconds(50));
    press(slider, 194);
    advance(std::chrono::milliseconds(10));
    release(slider, 194);
    EXPECT_EQ(actions, 3);
    EXPECT_EQ(slider.value(), 100);
}

// The return value tells whether an action was really sent, so without one even the end of a drag
// returns false.
TEST_F(ThrottleTest, WithoutATargetNothingIsSent) {
    slider.setAction(nullptr);
    EXPECT_FALSE(slider.sendAction(true));
    EXPECT_FALSE(slider.sendAction(false));
}

// The knob spans 0..12 at value 0 and 188..200 at value 100, so x = 6 and x = 194 are its centres.
// The middle of the bar turns from 0.3 to 0.5 as it becomes part of the played side.
TEST(PlaybackSlider, PaintShowsPlayedPartAndKnob) {
    HDPPlaybackSlider slider;
    slider.resize(200, 20);
    slider.setRange(0, 100);
    slider.setValue(0);
    const QImage atStart = paintOf(slider);
    EXPECT_EQ(atStart.size(), QSize(200, 20));
    EXPECT_NEAR(greyAt(atStart, 100, 10).level, 0.3, 0.01);
    EXPECT_NEAR(greyAt(atStart, 6, 10).level, 1.0, 0.01) << "knob at the left edge";

    slider.setValue(100);
    const QImage atEnd = paintOf(slider);
    EXPECT_NEAR(greyAt(atEnd, 100, 10).level, 0.5, 0.01);
    EXPECT_NEAR(greyAt(atEnd, 194, 10).level, 1.0, 0.01) << "knob at the right edge";
}

// The knob is 10 wide with 91 points of travel, so at half range it starts at 45.5 and its
// rectangle rounds out to begin at x = 45, y = 5. That corner pixel lies inside the rectangle but
// outside the circle.
TEST(VolumeSlider, PaintShowsRoundKnob) {
    HDPVolumeSlider slider;
    slider.resize(100, 20);
    slider.setRange(0, 10);
    slider.setValue(5);
    const QImage image = paintOf(slider);
    EXPECT_NEAR(greyAt(image, 20, 10).level, 0.5, 0.01) << "played part";
    EXPECT_NEAR(greyAt(image, 80, 10).level, 0.3, 0.01) << "rest";
    EXPECT_NEAR(greyAt(image, 50, 10).level, 1.0, 0.01) << "knob centre";
    EXPECT_EQ(greyAt(image, 45, 5).alpha, 0) << "the knob is round: its corner is empty";
}


// --- Chrome views ------------------------------------------------------------------------

TEST(PlaybackWindowTitleBarView, BandIsTheTopStripWithAGradient) {
    HDPPlaybackWindowTitleBarView view;
    view.resize(300, 60);
    view.setTitleBarHeight(22);
    view.setTitle(QStringLiteral("A001C003_201227_R1ZA.mov"));
    EXPECT_EQ(view.titleBand(), QRectF(0, 0, 300, 22));
    const QImage image = paintOf(view);
    EXPECT_NEAR(greyAt(image, 150, 0).level, 0.18, 0.03) << "white 0.18 at the top edge";
    EXPECT_EQ(greyAt(image, 150, 30).alpha, 0) << "nothing below the band";
    EXPECT_EQ(greyAt(image, 0, 0).alpha, 0) << "rounded corner";
    // Where the glyphs fall depends on the installed fonts, so the band is searched for any
    // near-white pixel instead of testing a fixed one. The band's own gradient is too dark to
    // match.
    bool white = false;
    for (int x = 20; x < 300 && !white; ++x) {
        for (int y = 1; y < 22 && !white; ++y) white = greyAt(image, x, y).level > 0.9;
    }
    EXPECT_TRUE(white) << "the title is drawn in white";
}

TEST(PlaybackWindowTitleBarView, NoTitleOrNoTitleBarDrawsNothingVisible) {
    HDPPlaybackWindowTitleBarView view;
    view.resize(300, 60);
    view.setTitleBarHeight(22);
    const QImage untitled = paintOf(view);  // a null title counts as ""
    // Row 11 is half-way down the 22-high band, where text would cross it; staying under 0.3 all
    // the way along means only the dark gradient was drawn.
    for (int x = 0; x < 300; ++x) EXPECT_LT(greyAt(untitled, x, 11).level, 0.3);

    view.setTitleBarHeight(0);
    EXPECT_TRUE(view.titleBand().isEmpty());
    const QImage none = paintOf(view);
    EXPECT_EQ(greyAt(none, 150, 0).alpha, 0);

    // No height is set on this view: the frameless flag alone brings it to 0.
    HDPPlaybackWindowTitleBarView frameless;
    frameless.setWindowFlags(Qt::FramelessWindowHint);
    EXPECT_EQ(frameless.titleBarHeight(), 0);
}

// 0x2026 is the single ellipsis character. Two hundred wide letters cannot fit in 150 points,
// while a title that fits comes back unchanged.
TEST(PlaybackWindowTitleBarView, LongTitleIsCutAtItsEnd) {
    const QString title = QString(200, QLatin1Char('W'));
    const QString shown = HDPPlaybackWindowTitleBarView::displayedString(title, 150);
    EXPECT_LT(shown.size(), title.size());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(HDPPlaybackWindowTitleBarView::displayedString(QStringLiteral("clip.mov"), 300), QStringLiteral("clip.mov"));
    EXPECT_EQ(HDPPlaybackWindowTitleBarView::titleFont().pointSizeF(), 14.0);
}

TEST(PlaybackControllerView, GreyAtTheTopToBlackAtTheBottom) {
    HDPPlaybackControllerView view;
    view.resize(400, 40);
    const QImage image = paintOf(view);
    EXPECT_NEAR(greyAt(image, 200, 0).level, 0.25, 0.03);
    EXPECT_NEAR(greyAt(image, 200, 39).level, 0.0, 0.03);
    // An unpainted pixel would also read as level 0, so the alpha check is what proves that the
    // bottom row is painted black.
    EXPECT_EQ(greyAt(image, 200, 39).alpha, 255);
    EXPECT_GT(greyAt(image, 200, 10).level, greyAt(image, 200, 30).level);
}

// Puts both tables over a red window and checks that the red shows through a cell. It uses grab()
// instead of paintOf, because here the window's own background has to be in the picture.
TEST(TransparentTableView, WindowShowsThroughRowsWithoutBackground) {
    QWidget window;
    window.resize(300, 200);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::red);
    window.setPalette(palette);
    // Only column 0 gets items, so the cells of column 1 have neither text nor background and are
    // the ones sampled. The model owns the items passed to setItem. It is declared before the
    // tables, so it outlives them, and the tables are destroyed before their parent window, which
    // would otherwise try to delete stack objects.
    QStandardItemModel model(3, 2);
    for (int row = 0; row < 3; ++row) model.setItem(row, 0, new QStandardItem(QStringLiteral("Track %1").arg(row + 1)));
    HDPTransparentTableView tracks(&window);
    HDPAudioTableView channels(&window);
    // Both pointers need the same type for the braced list to be deduced, hence the cast.
    for (HDPTransparentTableView* table : {&tracks, static_cast<HDPTransparentTableView*>(&channels)}) {
        EXPECT_FALSE(table->isOpaque());
        table->setModel(&model);
    }
    tracks.setGeometry(0, 0, 300, 100);
    channels.setGeometry(0, 100, 300, 100);
    // Showing the window and running pending events lets the tables lay themselves out, so the row
    // and column positions read below are settled.
    window.show();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    // The viewport's origin is mapped into the window so that headers and frames are counted. The
    // sample is 2 points below the top of row 1 and 40 into column 1, clear of the grid lines.
    const int y = tracks.viewport()->mapTo(&window, QPoint(0, 0)).y() + tracks.rowViewportPosition(1) + 2;
    const int x = tracks.viewport()->mapTo(&window, QPoint(0, 0)).x() + tracks.columnViewportPosition(1) + 40;
    EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::red)) << "a cell with no background of its own";
    // The second table has the same size and model and sits 100 points lower, so the same offset
    // reaches its matching cell.
    EXPECT_EQ(image.pixelColor(x, y + 100), QColor(Qt::red)) << "the audio table too";
}

}  // namespace
}  // namespace mediorb
