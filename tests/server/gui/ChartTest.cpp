// The results chart: the shapes it asks for, the canvas semantics it relies on, and the
// pixels it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <numbers>
#include <optional>

#include "Chart.h"

namespace voxtal {
namespace {

using Points = std::array<int, 8>;

Points PiePoints(const ChartShape& s) {
    return {s.X1, s.Y1, s.X2, s.Y2, s.X3, s.Y3, s.X4, s.Y4};
}

struct WorkedExample {
    int32_t c5, c4, c3;
    std::optional<Points> pie5;
    std::optional<Points> pie4;
};

TEST(ChartShapes, WorkedExamples) {
    const WorkedExample examples[] = {
        {2, 1, 1, Points{0, 0, 300, 300, 150, 300, 150, 0},
         Points{0, 0, 300, 300, 0, 150, 150, 300}},
        {1, 1, 1, Points{0, 0, 300, 300, 280, 225, 150, 0},
         Points{0, 0, 300, 300, 20, 225, 280, 225}},
        {7, 5, 3, Points{0, 0, 300, 300, 181, 297, 150, 0},
         Points{0, 0, 300, 300, 7, 104, 181, 297}},
        {3, 0, 1, Points{0, 0, 300, 300, 0, 150, 150, 0}, std::nullopt},
        {0, 2, 2, std::nullopt, Points{0, 0, 300, 300, 150, 300, 150, 0}},
        {4, 0, 0, Points{0, 0, 300, 300, 150, 0, 150, 0}, std::nullopt},
    };
    for (const WorkedExample& ex : examples) {
        SCOPED_TRACE(testing::Message() << ex.c5 << " / " << ex.c4 << " / " << ex.c3);
        const auto shapes = ChartShapes(ex.c5, ex.c4, ex.c3, 300, 300);
        ASSERT_GE(shapes.size(), 1u);
        EXPECT_EQ(shapes[0].kind, ChartShape::Kind::Ellipse);
        EXPECT_EQ(shapes[0].colour, kChartGrade3Colour);
        EXPECT_EQ(PiePoints(shapes[0]), (Points{0, 0, 300, 300, 0, 0, 0, 0}));
        std::size_t next = 1;
        for (const auto& [expected, colour] :
             {std::pair{ex.pie5, kChartGrade5Colour}, std::pair{ex.pie4, kChartGrade4Colour}}) {
            if (!expected) continue;
            ASSERT_LT(next, shapes.size());
            EXPECT_EQ(shapes[next].kind, ChartShape::Kind::Pie);
            EXPECT_EQ(shapes[next].colour, colour);
            EXPECT_EQ(PiePoints(shapes[next]), *expected);
            EXPECT_FALSE(shapes[next].thin);
            ++next;
        }
        EXPECT_EQ(shapes.size(), next);
    }
}

TEST(ChartShapes, NoVotesIsOneWhiteDisc) {
    const auto shapes = ChartShapes(0, 0, 0, 300, 300);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].kind, ChartShape::Kind::Ellipse);
    EXPECT_EQ(shapes[0].colour, kChartEmptyColour);
}

// A slice below the whole disc whose rounded start and end points coincide is marked thin
// (drawn from its exact points); a slice of every vote stays the whole disc.
TEST(ChartShapes, SliceWithCoincidingRoundedPoints) {
    struct Case {
        int32_t c5, c4, c3;
        std::size_t pie;  // index of the shape in question
        bool thin;
    };
    const Case cases[] = {
        {84, 1, 625, 2, true},   // the one grade-4 vote: the smallest total where it happens
        {84, 1, 625, 1, false},  // its green neighbour is an ordinary slice
        {2000, 0, 1, 1, true},   // green all but a sliver: the sliver must stay purple
        {0, 2000, 1, 1, true},
        {4, 0, 0, 1, false},  // whole disc by the equal-points rule, as intended
        {0, 7, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c5 << " / " << c.c4 << " / " << c.c3);
        const auto shapes = ChartShapes(c.c5, c.c4, c.c3, 300, 300);
        ASSERT_LT(c.pie, shapes.size());
        const ChartShape& s = shapes[c.pie];
        EXPECT_EQ(s.thin, c.thin);
        if (c.thin) {
            EXPECT_EQ(s.X3, s.X4);
            EXPECT_EQ(s.Y3, s.Y4);
            EXPECT_NE(s.exactStart, s.exactEnd);
        }
    }
}

TEST(ChartShapes, HugeCountersDoNotOverflow) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const auto shapes = ChartShapes(big, big, big, 300, 300);
    ASSERT_EQ(shapes.size(), 3u);
    // Thirds: green ends at 4 o'clock, blue at 8 o'clock, as in the 1 / 1 / 1 example.
    EXPECT_EQ(PiePoints(shapes[1]), (Points{0, 0, 300, 300, 280, 225, 150, 0}));
    EXPECT_EQ(PiePoints(shapes[2]), (Points{0, 0, 300, 300, 20, 225, 280, 225}));
}

const QColor kBackground(10, 20, 30);

// Paints on a widget filled with a background colour of its own and grabs it.
class TestBox : public QWidget {
public:
    TestBox(int w, int h, std::function<void(QPainter&)> draw) : draw_(std::move(draw)) {
        setFixedSize(w, h);
    }
    QImage Image() { return grab().toImage().convertToFormat(QImage::Format_RGB32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), kBackground);
        draw_(p);
    }

private:
    std::function<void(QPainter&)> draw_;
};

QColor Bgr(uint32_t v) {
    return ColourFromBGR(v);
}

// A point of the 300 x 300 chart: clockwise degrees from 12 o'clock and distance from the
// centre.
QPoint At(double degrees, double radius) {
    const double a = degrees * std::numbers::pi / 180.0;
    return QPoint(static_cast<int>(std::lround(150 + radius * std::sin(a))),
                  static_cast<int>(std::lround(150 - radius * std::cos(a))));
}

struct Probe {
    QPoint where;
    QColor colour;
};

void ExpectPixels(const QImage& image, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        EXPECT_EQ(image.pixelColor(p.where).name(), p.colour.name())
            << "at " << p.where.x() << ", " << p.where.y();
    }
}

TEST(ChartCanvas, PieFollowsRaysThroughItsPoints) {
    // An ellipse twice as wide as high, so the rays through the points differ from the
    // ellipse's parametric angles.
    const QRectF box(0, 0, 200, 100);
    const QColor fill(200, 0, 0);
    struct Case {
        const char* what;
        QPointF start, end;
        std::vector<QPoint> filled, empty;
    };
    const Case cases[] = {
        {"3 to 12 o'clock: upper right quarter",
         {200, 50},
         {100, 0},
         {{150, 25}},
         {{50, 25}, {50, 75}, {150, 75}}},
        {"12 to 3 o'clock: the other three quarters",
         {100, 0},
         {200, 50},
         {{50, 25}, {50, 75}, {150, 75}},
         {{150, 25}}},
        {"equal points: the whole ellipse",
         {0, 50},
         {0, 50},
         {{50, 25}, {50, 75}, {150, 75}, {150, 25}},
         {{3, 3}}},
        // The ray through the corner (200, 0) climbs 26.6 degrees; (170, 25) lies below it at
        // 19.7 degrees and (150, 15) above it at 35 degrees.
        {"from the ray through a corner to 12 o'clock",
         {200, 0},
         {100, 0},
         {{150, 15}, {110, 10}},
         {{170, 25}, {90, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBox widget(200, 100, [&](QPainter& p) {
            ChartCanvas canvas(p);
            canvas.SetBrushColour(
                static_cast<uint32_t>(fill.red() | fill.green() << 8 | fill.blue() << 16));
            canvas.Pie(box, c.start, c.end);
        });
        const QImage image = widget.Image();
        for (const QPoint& pt : c.filled)
            EXPECT_EQ(image.pixelColor(pt).name(), fill.name()) << pt.x() << ", " << pt.y();
        for (const QPoint& pt : c.empty)
            EXPECT_EQ(image.pixelColor(pt).name(), kBackground.name()) << pt.x() << ", " << pt.y();
    }
}

struct ChartPixels {
    int32_t c5, c4, c3;
    std::vector<Probe> probes;
};

TEST(PaintChart, Pixels) {
    const QColor white = Bgr(kChartEmptyColour), purple = Bgr(kChartGrade3Colour),
                 green = Bgr(kChartGrade5Colour), blue = Bgr(kChartGrade4Colour);
    const std::vector<ChartPixels> cases = {
        {0,
         0,
         0,
         {{At(10, 100), white},
          {At(200, 140), white},
          {{2, 2}, kBackground},
          {{297, 297}, kBackground}}},
        {5,
         0,
         0,
         {{At(1, 140), green},
          {At(120, 100), green},
          {At(359, 140), green},
          {{2, 2}, kBackground}}},
        {0, 4, 0, {{At(1, 140), blue}, {At(120, 100), blue}, {At(359, 140), blue}}},
        {0, 0, 3, {{At(1, 140), purple}, {At(120, 100), purple}, {At(359, 140), purple}}},
        {2,
         1,
         1,
         {{At(45, 100), green},
          {At(135, 100), green},
          {At(225, 100), blue},
          {At(315, 100), purple}}},
        {2,
         2,
         0,
         {{At(5, 140), green}, {At(175, 140), green}, {At(185, 140), blue}, {At(355, 140), blue}}},
        // 710 votes: green to 42.6 degrees, the one blue vote 0.5 degrees wide, purple after it;
        // the blue slice must not cover the disc.
        {84,
         1,
         625,
         {{At(20, 120), green},
          {At(60, 120), purple},
          {At(200, 120), purple},
          {At(330, 120), purple}}},
    };
    for (const ChartPixels& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c5 << " / " << c.c4 << " / " << c.c3);
        TestBox widget(300, 300, [&](QPainter& p) { PaintChart(p, c.c5, c.c4, c.c3, 300, 300); });
        ExpectPixels(widget.Image(), c.probes);
    }
}

// The thin slice of the 710-vote case is still drawn: somewhere along the rim between
// the green and the purple part a pixel is nearer blue than either of them.
TEST(PaintChart, ThinSliceIsVisible) {
    TestBox widget(300, 300, [](QPainter& p) { PaintChart(p, 84, 1, 625, 300, 300); });
    const QImage image = widget.Image();
    const QColor blue = Bgr(kChartGrade4Colour), green = Bgr(kChartGrade5Colour),
                 purple = Bgr(kChartGrade3Colour);
    const auto dist = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    bool found = false;
    for (double deg = 41.5; deg <= 44.5 && !found; deg += 0.05) {
        const QColor c = image.pixelColor(At(deg, 145));
        found = dist(c, blue) < dist(c, green) && dist(c, blue) < dist(c, purple);
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace voxtal
