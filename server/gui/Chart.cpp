#include "Chart.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace voxtal {

QColor ColourFromBGR(uint32_t value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

namespace {

// The point on the rim of the disc where a hand starting at 12 o'clock stops after turning
// clockwise by the given percentage of a full turn, in a box of 2cx by 2cy.
QPointF RimPoint(double percent, int cx, int cy) {
    const double theta = (percent / 50.0 + 0.5) * std::numbers::pi;
    return {(1.0 - std::cos(theta)) * cx, (1.0 - std::sin(theta)) * cy};
}

// Nearest whole number, an exact half going to the even neighbour.
int RoundHalfEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

ChartShape MakePie(uint32_t colour, int w, int h, const QPointF& start, const QPointF& end,
                   bool wholeDisc) {
    ChartShape pie;
    pie.kind = ChartShape::Kind::Pie;
    pie.colour = colour;
    pie.X2 = w;
    pie.Y2 = h;
    pie.X3 = RoundHalfEven(start.x());
    pie.Y3 = RoundHalfEven(start.y());
    pie.X4 = RoundHalfEven(end.x());
    pie.Y4 = RoundHalfEven(end.y());
    pie.exactStart = start;
    pie.exactEnd = end;
    pie.thin = !wholeDisc && pie.X3 == pie.X4 && pie.Y3 == pie.Y4;
    return pie;
}

}  // namespace

bool operator==(const ChartShape& a, const ChartShape& b) {
    const auto exact = [](const QPointF& p, const QPointF& q) {
        return p.x() == q.x() && p.y() == q.y();
    };
    return a.kind == b.kind && a.colour == b.colour && a.X1 == b.X1 && a.Y1 == b.Y1 &&
           a.X2 == b.X2 && a.Y2 == b.Y2 && a.X3 == b.X3 && a.Y3 == b.Y3 && a.X4 == b.X4 &&
           a.Y4 == b.Y4 && a.thin == b.thin &&
           // Only a thin slice is drawn from its unrounded points.
           (!a.thin || (exact(a.exactStart, b.exactStart) && exact(a.exactEnd, b.exactEnd)));
}

std::vector<ChartShape> ChartShapes(int32_t count5, int32_t count4, int32_t count3, int w, int h) {
    std::vector<ChartShape> shapes;
    // Wide enough that neither the sum nor the percentages can overflow.
    const int64_t total = int64_t{count3} + count4 + count5;

    ChartShape disc;
    disc.kind = ChartShape::Kind::Ellipse;
    disc.X2 = w;
    disc.Y2 = h;
    if (total <= 0) {
        disc.colour = kChartEmptyColour;
        shapes.push_back(disc);
        return shapes;
    }
    disc.colour = kChartGrade3Colour;
    shapes.push_back(disc);

    const int cx = w / 2;
    const int cy = h / 2;
    const QPointF top(cx, 0);
    QPointF end = top;
    if (count5 > 0) {
        const double p = static_cast<double>(int64_t{count5} * 100) / static_cast<double>(total);
        const QPointF start = RimPoint(p, cx, cy);
        shapes.push_back(MakePie(kChartGrade5Colour, w, h, start, end, count5 == total));
        end = start;
    }
    if (count4 > 0) {
        const double p =
            static_cast<double>((int64_t{count5} + count4) * 100) / static_cast<double>(total);
        const QPointF start = RimPoint(p, cx, cy);
        shapes.push_back(MakePie(kChartGrade4Colour, w, h, start, end, count4 == total));
    }
    return shapes;
}

ChartCanvas::ChartCanvas(QPainter& painter) : painter_(painter) {
    painter_.setRenderHint(QPainter::Antialiasing, true);
    // The chart's pen (grey, width 2) has the clear style: no shape gets an outline.
    QPen pen(ColourFromBGR(kChartPenColour), 2);
    pen.setStyle(Qt::NoPen);
    painter_.setPen(pen);
}

void ChartCanvas::SetBrushColour(uint32_t bgr) {
    painter_.setBrush(ColourFromBGR(bgr));
}

void ChartCanvas::Ellipse(const QRectF& box) {
    painter_.drawEllipse(box.normalized());
}

void ChartCanvas::Pie(const QRectF& boxIn, const QPointF& start, const QPointF& end) {
    const QRectF box = boxIn.normalized();
    const QPointF c = box.center();
    const double rx = box.width() / 2.0;
    const double ry = box.height() / 2.0;
    if (rx <= 0 || ry <= 0) return;
    // Angles in degrees counter-clockwise from 3 o'clock as seen (screen y grows downwards).
    // For an ellipse the ray through a point is found after scaling by the half-axes.
    const auto angleOf = [&](const QPointF& p) {
        return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180.0 / std::numbers::pi;
    };
    const double from = angleOf(start);
    double span = angleOf(end) - from;
    while (span <= 0.0) span += 360.0;
    if (start == end || span >= 360.0) {
        painter_.drawEllipse(box);
        return;
    }
    QPainterPath path;
    path.moveTo(c);
    path.arcTo(box, from, span);
    path.closeSubpath();
    painter_.drawPath(path);
}

void PaintChart(QPainter& painter, int32_t count5, int32_t count4, int32_t count3, int w, int h) {
    ChartCanvas canvas(painter);
    for (const ChartShape& s : ChartShapes(count5, count4, count3, w, h)) {
        canvas.SetBrushColour(s.colour);
        const QRectF box(QPointF(s.X1, s.Y1), QPointF(s.X2, s.Y2));
        if (s.kind == ChartShape::Kind::Ellipse)
            canvas.Ellipse(box);
        else if (s.thin)
            canvas.Pie(box, s.exactStart, s.exactEnd);
        else
            canvas.Pie(box, QPointF(s.X3, s.Y3), QPointF(s.X4, s.Y4));
    }
}

}  // namespace voxtal
