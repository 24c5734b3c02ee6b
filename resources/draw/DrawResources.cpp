// Draws every picture of the two programs and writes them as PNG files into the folder given
// on the command line: the three grade faces (128 x 128, 8-bit palette with transparency), the
// message picture, the OK button glyph and the two program icons in four sizes each.
//
// Run through resources/redraw.sh; the output is committed, so the programs never run this.

#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QVector>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

QColor Mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(
        a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QColor Scaled(const QColor& c, double f) {
    return QColor::fromRgbF(c.redF() * f, c.greenF() * f, c.blueF() * f, c.alphaF());
}

QImage NewCanvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Palette reduction.
//
// Qt's own conversion to an indexed image drops partial transparency, so the palette is built
// here: fully transparent pixels share one entry, and opaque and partly transparent pixels are
// reduced separately (median cut, then a few rounds of k-means) so that no opaque pixel ends up
// slightly see-through and the antialiased rim keeps its alpha levels. Colours are compared in
// premultiplied form, which makes faint rim pixels of different colours count as close.

struct Sample {
    std::array<double, 4> v;  // premultiplied a, r, g, b in 0..255
    double weight;
};

std::array<double, 4> Premultiplied(QRgb c) {
    const double a = qAlpha(c);
    return {a, qRed(c) * a / 255.0, qGreen(c) * a / 255.0, qBlue(c) * a / 255.0};
}

double Distance2(const std::array<double, 4>& x, const std::array<double, 4>& y) {
    double d = 0;
    for (int i = 0; i < 4; ++i) d += (x[i] - y[i]) * (x[i] - y[i]);
    return d;
}

std::array<double, 4> WeightedMean(const std::vector<Sample>& samples) {
    std::array<double, 4> sum{};
    double total = 0;
    for (const Sample& s : samples) {
        for (int i = 0; i < 4; ++i) sum[i] += s.v[i] * s.weight;
        total += s.weight;
    }
    for (double& x : sum) x /= total;
    return sum;
}

// Reduces the samples to at most `budget` representative colours (premultiplied).
std::vector<std::array<double, 4>> Reduce(const std::vector<Sample>& samples, int budget) {
    std::vector<std::array<double, 4>> centres;
    if (samples.empty() || budget <= 0) return centres;
    if (static_cast<int>(samples.size()) <= budget) {
        for (const Sample& s : samples) centres.push_back(s.v);
        return centres;
    }

    // Median cut: split the box with the largest weighted spread along its widest channel.
    std::vector<std::vector<Sample>> boxes{samples};
    auto spread = [](const std::vector<Sample>& box, int* channel) {
        double best = -1;
        for (int i = 0; i < 4; ++i) {
            auto [lo, hi] = std::minmax_element(
                box.begin(), box.end(),
                [i](const Sample& a, const Sample& b) { return a.v[i] < b.v[i]; });
            const double range = hi->v[i] - lo->v[i];
            if (range > best) {
                best = range;
                *channel = i;
            }
        }
        double weight = 0;
        for (const Sample& s : box) weight += s.weight;
        return best * std::sqrt(weight);
    };
    while (static_cast<int>(boxes.size()) < budget) {
        int pick = -1, channel = 0;
        double bestScore = 0;
        for (int b = 0; b < static_cast<int>(boxes.size()); ++b) {
            if (boxes[b].size() < 2) continue;
            int ch = 0;
            const double score = spread(boxes[b], &ch);
            if (score > bestScore) {
                bestScore = score;
                pick = b;
                channel = ch;
            }
        }
        if (pick < 0) break;
        std::vector<Sample> box = std::move(boxes[pick]);
        std::sort(box.begin(), box.end(), [channel](const Sample& a, const Sample& b) {
            return a.v[channel] < b.v[channel];
        });
        double total = 0;
        for (const Sample& s : box) total += s.weight;
        double run = 0;
        size_t cut = 1;
        for (; cut < box.size() - 1; ++cut) {
            run += box[cut - 1].weight;
            if (run >= total / 2) break;
        }
        boxes[pick] = std::vector<Sample>(box.begin(), box.begin() + cut);
        boxes.emplace_back(box.begin() + cut, box.end());
    }
    for (const auto& box : boxes) centres.push_back(WeightedMean(box));

    // Refinement: move each centre to the mean of the samples nearest to it.
    for (int round = 0; round < 8; ++round) {
        std::vector<std::array<double, 4>> sum(centres.size(), std::array<double, 4>{});
        std::vector<double> weight(centres.size(), 0.0);
        for (const Sample& s : samples) {
            size_t best = 0;
            double bestD = Distance2(s.v, centres[0]);
            for (size_t c = 1; c < centres.size(); ++c) {
                const double d = Distance2(s.v, centres[c]);
                if (d < bestD) {
                    bestD = d;
                    best = c;
                }
            }
            for (int i = 0; i < 4; ++i) sum[best][i] += s.v[i] * s.weight;
            weight[best] += s.weight;
        }
        for (size_t c = 0; c < centres.size(); ++c) {
            if (weight[c] > 0)
                for (int i = 0; i < 4; ++i) centres[c][i] = sum[c][i] / weight[c];
        }
    }
    return centres;
}

QRgb Unpremultiplied(const std::array<double, 4>& v, bool opaque) {
    const int a = opaque ? 255 : std::clamp(static_cast<int>(std::lround(v[0])), 1, 254);
    auto channel = [&](double x) {
        return std::clamp(static_cast<int>(std::lround(x * 255.0 / std::max(v[0], 1.0))), 0, 255);
    };
    return qRgba(channel(v[1]), channel(v[2]), channel(v[3]), a);
}

// Converts an image with alpha to an 8-bit palette image whose palette carries the alpha
// levels; the PNG writer then stores them in a tRNS chunk.
QImage ToPalette(const QImage& source) {
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> opaqueCounts, partialCounts;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 255)
                ++opaqueCounts[line[x]];
            else if (a > 0)
                ++partialCounts[line[x]];
        }
    }
    // Hash order changes from run to run; sorting keeps the output the same for every redraw.
    auto samplesOf = [](const QHash<QRgb, int>& counts) {
        std::vector<QRgb> colours(counts.keyBegin(), counts.keyEnd());
        std::sort(colours.begin(), colours.end());
        std::vector<Sample> samples;
        for (const QRgb c : colours) samples.push_back({Premultiplied(c), double(counts.value(c))});
        return samples;
    };

    // Entry 0 is the transparent background; the rim's alpha levels come next, so the tRNS
    // chunk stays short, and the opaque colours last.
    const int partialBudget = std::min<int>(partialCounts.size(), 96);
    const int opaqueBudget = 255 - partialBudget;
    const auto partial = Reduce(samplesOf(partialCounts), partialBudget);
    const auto opaque = Reduce(samplesOf(opaqueCounts), opaqueBudget);

    QVector<QRgb> table{qRgba(0, 0, 0, 0)};
    for (const auto& c : partial) table.push_back(Unpremultiplied(c, false));
    for (const auto& c : opaque) table.push_back(Unpremultiplied(c, true));
    const int firstOpaque = 1 + static_cast<int>(partial.size());

    // Nearest entry within the pixel's own group; each distinct colour is looked up once.
    QHash<QRgb, uchar> lookup;
    auto nearest = [&](QRgb c) -> uchar {
        const int a = qAlpha(c);
        if (a == 0) return 0;
        if (auto it = lookup.constFind(c); it != lookup.cend()) return *it;
        const auto v = Premultiplied(c);
        const int from = a == 255 ? firstOpaque : 1;
        const int to = a == 255 ? table.size() : firstOpaque;
        int best = from;
        double bestD = Distance2(v, Premultiplied(table[from]));
        for (int i = from + 1; i < to; ++i) {
            const double d = Distance2(v, Premultiplied(table[i]));
            if (d < bestD) {
                bestD = d;
                best = i;
            }
        }
        lookup.insert(c, static_cast<uchar>(best));
        return static_cast<uchar>(best);
    };

    QImage indexed(argb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(table);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) out[x] = nearest(line[x]);
    }
    return indexed;
}

// ---------------------------------------------------------------------------------------------
// Grade faces.

enum class Mouth { Smile, Straight, Frown };

QImage DrawFace(const QColor& main, Mouth mouth) {
    constexpr int kSize = 128;
    QImage image = NewCanvas(kSize, kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(64, 64);
    constexpr double kRadius = 58.5;
    constexpr double kOutline = 5.5;
    const QColor rim = Scaled(main, 0.62);
    const QColor ink = Scaled(main, 0.2);

    // Soft shading: lighter towards the upper left, a little darker at the lower right rim.
    QRadialGradient body(centre, kRadius, centre + QPointF(-20, -24));
    body.setColorAt(0.0, Mix(main, Qt::white, 0.28));
    body.setColorAt(0.5, main);
    body.setColorAt(0.85, main);
    body.setColorAt(1.0, Scaled(main, 0.86));
    p.setPen(QPen(rim, kOutline));
    p.setBrush(body);
    p.drawEllipse(centre, kRadius, kRadius);

    // A faint gloss on the upper left.
    QPainterPath disc;
    disc.addEllipse(centre, kRadius - kOutline / 2, kRadius - kOutline / 2);
    p.save();
    p.setClipPath(disc);
    QRadialGradient gloss(QPointF(46, 34), 26);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(QPointF(46, 34), 26, 20);
    p.restore();

    // Eyes: dark ovals with a white glint; solid enough to stay readable at 32 pixels.
    for (const double x : {46.0, 82.0}) {
        const QPointF eye(x, 49);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(eye, 8, 12);
        p.setBrush(Qt::white);
        p.drawEllipse(eye + QPointF(-2.5, -4.5), 3, 3.5);
    }

    QPen mouthPen(ink, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mouthPen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (mouth) {
        case Mouth::Smile:
            path.moveTo(36, 80);
            path.quadTo(64, 112, 92, 80);
            break;
        case Mouth::Straight:
            path.moveTo(42, 89);
            path.lineTo(86, 89);
            break;
        case Mouth::Frown:
            path.moveTo(40, 98);
            path.quadTo(64, 72, 88, 98);
            break;
    }
    p.drawPath(path);
    p.end();
    return ToPalette(image);
}

// ---------------------------------------------------------------------------------------------
// Message picture: a white speech bubble with its tail pointing down and an exclamation mark.

QImage DrawMessage() {
    QImage image = NewCanvas(48, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath body;
    body.addRoundedRect(QRectF(3.5, 3, 41, 31), 12, 12);
    QPainterPath tail;
    tail.moveTo(13, 30);
    tail.lineTo(10, 45);
    tail.lineTo(26, 32);
    tail.closeSubpath();
    const QPainterPath bubble = body.united(tail).simplified();

    // A soft shadow: the outline drawn several times, wider and fainter each time.
    p.save();
    p.translate(1.0, 1.5);
    p.setBrush(Qt::NoBrush);
    for (int i = 4; i >= 1; --i) {
        p.setPen(QPen(QColor(0, 0, 0, 14), i * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(bubble);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawPath(bubble);
    p.restore();

    QLinearGradient fill(0, 3, 0, 45);
    fill.setColorAt(0.0, Qt::white);
    fill.setColorAt(0.55, QColor(246, 247, 249));
    fill.setColorAt(1.0, QColor(214, 218, 224));
    p.setPen(QPen(QColor(128, 132, 140), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(bubble);

    const QColor mark(64, 64, 64);
    QPainterPath bar;
    bar.moveTo(21.2, 9.5);
    bar.lineTo(26.8, 9.5);
    bar.lineTo(25.4, 23.5);
    bar.lineTo(22.6, 23.5);
    bar.closeSubpath();
    p.setPen(QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(mark);
    p.drawPath(bar);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(24, 28.5), 2.6, 2.6);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// ---------------------------------------------------------------------------------------------
// OK button glyph: three 16 x 16 check marks, for the normal, disabled and pressed states.

QImage DrawOkGlyph() {
    QImage image = NewCanvas(48, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(30, 150, 40), QColor(150, 150, 150), QColor(205, 30, 30)};
    for (int i = 0; i < 3; ++i) {
        QPainterPath check;
        check.moveTo(16 * i + 3, 8.5);
        check.lineTo(16 * i + 6.5, 12);
        check.lineTo(16 * i + 13, 4);
        p.setPen(QPen(colours[i], 2.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(check);
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// ---------------------------------------------------------------------------------------------
// Program icons: a five-pointed star, left half one colour, right half another, thick outline.

QImage DrawStar(int size, const QColor& left, const QColor& right, const QColor& outline) {
    QImage image = NewCanvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const double pen = std::max(1.5, size / 12.0);
    // The star spans 1 + cos 36 degrees of its outer radius vertically; centre it that way.
    const double outer = (size - pen - 1.0) / (1.0 + std::cos(M_PI / 5));
    const double inner = outer * 0.382;  // the proportion of a regular pentagram
    const QPointF centre(size / 2.0, size / 2.0 + (outer - outer * std::cos(M_PI / 5)) / 2);

    QPainterPath star;
    for (int k = 0; k < 10; ++k) {
        const double angle = -M_PI / 2 + k * M_PI / 5;
        const double r = k % 2 == 0 ? outer : inner;
        const QPointF point = centre + QPointF(r * std::cos(angle), r * std::sin(angle));
        if (k == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();

    p.setPen(Qt::NoPen);
    p.save();
    p.setClipRect(QRectF(0, 0, size / 2.0, size));
    p.setBrush(left);
    p.drawPath(star);
    p.restore();
    p.save();
    p.setClipRect(QRectF(size / 2.0, 0, size / 2.0, size));
    p.setBrush(right);
    p.drawPath(star);
    p.restore();

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outline, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(star);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool Save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    bool ok = true;
    ok &= Save(DrawFace(QColor(54, 163, 54), Mouth::Smile), dir, "img5.png");
    ok &= Save(DrawFace(QColor(0, 109, 240), Mouth::Straight), dir, "img4.png");
    ok &= Save(DrawFace(QColor(147, 62, 197), Mouth::Frown), dir, "img3.png");
    ok &= Save(DrawMessage(), dir, "message.png");
    ok &= Save(DrawOkGlyph(), dir, "okglyph.png");
    for (const int size : {16, 32, 48, 64}) {
        ok &= Save(DrawStar(size, QColor(40, 200, 40), QColor(230, 30, 220), QColor(20, 50, 200)),
                   dir, QString("server_icon_%1.png").arg(size));
        ok &= Save(DrawStar(size, QColor(67, 239, 84), QColor(255, 40, 247), Qt::black), dir,
                   QString("client_icon_%1.png").arg(size));
    }
    return ok ? 0 : 1;
}
