// The results chart: a pie of the three vote counters, grade 5 green from 12 o'clock
// clockwise, grade 4 blue after it, grade 3 purple for the rest.
//
// ChartShapes works out what to draw (pure geometry, no painting); ChartCanvas draws shapes
// given the way the chart describes them: a bounding box, and for a slice a start point and
// an end point on the rays that bound it.
#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <vector>

#include "Grades.h"

class QColor;
class QPainter;

namespace voxtal {

// Colours stored as 0x00BBGGRR values.
constexpr uint32_t kChartEmptyColour = 0x00FFFFFF;               // no votes: white disc
constexpr uint32_t kChartGrade3Colour = GradeOf(3).chartColour;  // the whole disc under the slices
constexpr uint32_t kChartGrade5Colour = GradeOf(5).chartColour;
constexpr uint32_t kChartGrade4Colour = GradeOf(4).chartColour;
constexpr uint32_t kChartPenColour = 0x00464646;  // set with the clear style: never seen

QColor ColourFromBGR(uint32_t value);

// One filled shape of the chart, in paint box coordinates.
struct ChartShape {
    enum class Kind { Ellipse, Pie };
    Kind kind = Kind::Ellipse;
    uint32_t colour = 0;
    // Bounding box corners; for a pie also the start point (X3, Y3) and end point (X4, Y4),
    // rounded to whole pixels.
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    int X3 = 0, Y3 = 0, X4 = 0, Y4 = 0;
    // Set for a slice smaller than the whole disc whose start and end point rounded to the
    // same pixel. Equal points would mean the whole ellipse and hide every other grade, so
    // such a slice is drawn from the unrounded points below instead: as thin as it is.
    bool thin = false;
    QPointF exactStart, exactEnd;

    // Equal shapes paint equal pixels.
    friend bool operator==(const ChartShape& a, const ChartShape& b);
};

// The shapes to draw, in order, for the counters of grades 5, 4 and 3 in a paint box of
// width w and height h: one ellipse, then up to two pies.
std::vector<ChartShape> ChartShapes(int32_t count5, int32_t count4, int32_t count3, int w, int h);

// Filled shapes without outline, antialiased, in the current brush colour.
class ChartCanvas {
public:
    explicit ChartCanvas(QPainter& painter);

    void SetBrushColour(uint32_t bgr);

    // The ellipse inscribed in the box with corners (x1, y1) and (x2, y2).
    void Ellipse(const QRectF& box);
    // The slice of the ellipse inscribed in the box between the ray from its centre through
    // start and the ray through end, swept from the start ray counter-clockwise as seen on
    // the screen. Equal points (or points on the same ray) give the whole ellipse.
    void Pie(const QRectF& box, const QPointF& start, const QPointF& end);

private:
    QPainter& painter_;
};

// Draws the chart for the counters on the canvas (the parts outside the disc are untouched).
void PaintChart(QPainter& painter, int32_t count5, int32_t count4, int32_t count3, int w, int h);

}  // namespace voxtal
